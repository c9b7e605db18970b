// The Save As Unrelated prompt: when the user starts the host's own Save As on a tracked document,
// the add-in first explains that the copy will be tracked as a version of the document and offers
// "Save As Unrelated" instead (the Java application performs it). A check box switches the prompt
// off for good (user preference "native.prompt.for.save.as.unrelated").
//
// The decision (RunSaveAsUnrelatedPrompt) asks through SaveAsUnrelatedAsker, so it runs without a
// display; SaveAsUnrelatedDialog asks with dialog 9 of the add-in's own module. UI thread only.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <functional>
#include <string>

#include "AddinDialogResources.h"

namespace lumivale {

constexpr wchar_t SaveAsUnrelatedPreference[] = L"native.prompt.for.save.as.unrelated";
// The menu item whose "MenuInvoke" makes the Java application save an unrelated copy.
constexpr wchar_t CreateUnrelatedDocumentItemId[] = L"create.unrelated.document";
// The longest text DrawDialogText draws, with its terminator.
constexpr size_t SAVE_AS_UNRELATED_BUFSIZE = 1024;

// Handed to the prompt's dialog procedure.
struct SaveAsUnrelatedPromptData {
    std::wstring documentName;  // full path of the document
    bool offerAgain = true;     // false once the user ticked "Do not offer to Save As Unrelated"
};

// Asks the user; returns the id of the button that ended the prompt (IDCANCEL,
// IDC_SAVE_AS_UNRELATED, IDC_SAVE_AS) or anything else when no dialog could be shown, and sets
// data.offerAgain.
class SaveAsUnrelatedAsker {
public:
    virtual ~SaveAsUnrelatedAsker() = default;
    virtual INT_PTR Ask(SaveAsUnrelatedPromptData& data) = 0;
};

// Dialog 9 of this module, modal, without owner window.
class SaveAsUnrelatedDialog : public SaveAsUnrelatedAsker {
public:
    INT_PTR Ask(SaveAsUnrelatedPromptData& data) override;
};

// The prompt for a tracked document: nothing while the preference is false; otherwise asks, and
//   Cancel: *cancelDefault := VARIANT_TRUE (the host's Save As does not run), preference untouched;
//   Save As Unrelated: saveAsUnrelated(), then *cancelDefault := VARIANT_TRUE;
//   Save As, or no dialog: the host's Save As runs.
// Except after Cancel, a ticked box writes the preference false.
void RunSaveAsUnrelatedPrompt(const std::wstring& documentName, SaveAsUnrelatedAsker& asker,
                              const std::function<void()>& saveAsUnrelated, VARIANT_BOOL* cancelDefault);

// The prompt's dialog procedure; lParam of WM_INITDIALOG is the SaveAsUnrelatedPromptData.
INT_PTR CALLBACK SaveAsUnrelatedDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Draws `text` as it is (never as a format) in the rectangle given in the dialog's units; a long
// path is shortened in the middle. Throws runtime_error for a text of SAVE_AS_UNRELATED_BUFSIZE
// bytes or more.
void DrawDialogText(HWND dialog, HDC context, int x, int y, int width, int height, const char* text);

}  // namespace lumivale
