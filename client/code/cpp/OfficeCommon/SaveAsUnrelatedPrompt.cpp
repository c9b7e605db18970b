/*
 * Asks during a host's Save As whether the file should become an unrelated document, and carries
 * out the answer. RunSaveAsUnrelatedPrompt checks the preference, lets the asker show the dialog
 * and turns its result into cancelling, saving as unrelated or leaving the host's Save As alone.
 * SaveAsUnrelatedDialogProc attaches a PromptWindowState to the window at WM_INITDIALOG and frees
 * it at WM_DESTROY; painting and commands reach the caller's data through it. That data lives on
 * the caller's stack, which holds because the dialog is modal.
 */
#include "SaveAsUnrelatedPrompt.h"

#include <cstring>
#include <memory>

#include "AddinDialogModule.h"
#include "BoundaryGuard.h"
#include "CodePageText.h"
#include "ConfigFiles.h"
#include "Exceptions.h"
#include "UniqueResource.h"

namespace lumivale {

namespace {

const COLORREF kPromptBackground = RGB(230, 238, 247);

// What one prompt window keeps: the caller's data and its background brush, made once and
// deleted with the window.
struct PromptWindowState {
    SaveAsUnrelatedPromptData* data;
    UniqueGdiObject background;
};

// Null before WM_INITDIALOG and after WM_DESTROY, so the handlers test the result before using it.
PromptWindowState* StateOf(HWND dialog)
{
    return reinterpret_cast<PromptWindowState*>(::GetWindowLongPtrW(dialog, DWLP_USER));
}

// Pairs BeginPaint with EndPaint, also when DrawDialogText throws in between.
class PaintScope {
public:
    explicit PaintScope(HWND window) : m_window(window) { m_context = ::BeginPaint(window, &m_paint); }
    ~PaintScope() { ::EndPaint(m_window, &m_paint); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
    HDC Context() const { return m_context; }

private:
    HWND m_window;
    PAINTSTRUCT m_paint{};
    HDC m_context;
};

// Selects an object into a context for a scope and puts the old one back.
class SelectionScope {
public:
    SelectionScope(HDC context, HGDIOBJ object) : m_context(context), m_old(object ? ::SelectObject(context, object) : nullptr) {}
    ~SelectionScope()
    {
        if (m_old)
            ::SelectObject(m_context, m_old);
    }
    SelectionScope(const SelectionScope&) = delete;
    SelectionScope& operator=(const SelectionScope&) = delete;

private:
    HDC m_context;
    HGDIOBJ m_old;
};

// Converts to the ANSI code page because the text is drawn with the A functions. With no data or
// an empty name the fixed wording completes the sentence drawn above it.
std::string DocumentNameText(const SaveAsUnrelatedPromptData* data)
{
    std::string name;
    if (data && !data->documentName.empty())
        FromWide(CP_ACP, data->documentName.data(), data->documentName.size(), name);
    return name.empty() ? std::string("the current document.") : name;
}

void PaintPrompt(HWND dialog)
{
    const PromptWindowState* state = StateOf(dialog);
    PaintScope paint(dialog);
    const HDC context = paint.Context();
    ::SetBkColor(context, kPromptBackground);
    const UniqueGdiObject font(::CreateFontA(15, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, "arial"));
    // Declared after font and so destroyed first: the old font is back in the context before the
    // new one is deleted, since a GDI object must not be deleted while selected.
    const SelectionScope selected(context, font.get());
    DrawDialogText(dialog, context, 60, 15, 225, 30, "The file you are about to save will be tracked as a version of");
    DrawDialogText(dialog, context, 60, 25, 225, 30, DocumentNameText(state ? state->data : nullptr).c_str());
    DrawDialogText(dialog, context, 60, 45, 225, 30, "To track it as a new document, choose Save As Unrelated.");
    DrawDialogText(dialog, context, 60, 55, 225, 30, "In the future, you can do so directly from the File menu.");
    DrawDialogText(dialog, context, 105, 93, 200, 30, "Do not offer to Save As Unrelated");
}

INT_PTR OnPromptCommand(HWND dialog, WPARAM wParam)
{
    // The box is read at each command, before EndDialog, so the caller finds its last state in the
    // data. Ticked means offerAgain is false.
    if (PromptWindowState* state = StateOf(dialog); state && state->data)
        state->data->offerAgain = ::IsDlgButtonChecked(dialog, IDC_DO_NOT_OFFER_AGAIN) != BST_CHECKED;
    const int id = LOWORD(wParam);
    if (id != IDCANCEL && id != IDC_SAVE_AS_UNRELATED && id != IDC_SAVE_AS)
        return FALSE;
    ::EndDialog(dialog, id);
    return TRUE;
}

}  // namespace

INT_PTR CALLBACK SaveAsUnrelatedDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    return BOUNDARY_GUARD(static_cast<INT_PTR>(FALSE), [&]() -> INT_PTR {
        switch (message) {
        case WM_INITDIALOG: {
            auto state = std::make_unique<PromptWindowState>();
            state->data = reinterpret_cast<SaveAsUnrelatedPromptData*>(lParam);
            state->background.reset(::CreateSolidBrush(kPromptBackground));
            ::SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(state.release()));
            return TRUE;
        }
        case WM_DESTROY:
            // The slot is cleared after the delete, so that later messages such as WM_NCDESTROY
            // find null and not a freed state.
            delete StateOf(dialog);
            ::SetWindowLongPtrW(dialog, DWLP_USER, 0);
            return FALSE;
        case WM_PAINT:
            PaintPrompt(dialog);
            return TRUE;
        case WM_COMMAND:
            return OnPromptCommand(dialog, wParam);
        case WM_CTLCOLORDLG: {
            const PromptWindowState* state = StateOf(dialog);
            // The state keeps ownership of the brush, which must live as long as the window paints
            // with it. A null brush leaves the default background.
            return state ? reinterpret_cast<INT_PTR>(state->background.get()) : FALSE;
        }
        default:
            return FALSE;
        }
    });
}

void DrawDialogText(HWND dialog, HDC context, int x, int y, int width, int height, const char* text)
{
    CHECK_ARGUMENT(text != nullptr);
    // The text is copied as it is: a path holding "%s" or "%n" is drawn, never used as a format.
    const size_t length = std::strlen(text);
    // Strictly less, so that the terminating null fits too: the copy takes length + 1 bytes.
    CHECK_RUNTIME(length < SAVE_AS_UNRELATED_BUFSIZE);
    char buffer[SAVE_AS_UNRELATED_BUFSIZE];
    std::memcpy(buffer, text, length + 1);
    // These are dialog units until MapDialogRect turns them into pixels: x 60, y 15, width 225 and
    // height 30 give the corners 60, 15 and 285, 45.
    RECT rectangle = {x, y, x + width, y + height};
    ::MapDialogRect(dialog, &rectangle);
    ::DrawTextExA(context, buffer, static_cast<int>(length), &rectangle, DT_PATH_ELLIPSIS, nullptr);
}

INT_PTR SaveAsUnrelatedDialog::Ask(SaveAsUnrelatedPromptData& data)
{
    const HMODULE module = AddinDialogModule();
    const ModuleActivationScope activation(module);
    return ::DialogBoxParamA(module, MAKEINTRESOURCEA(IDD_SAVE_AS_UNRELATED), nullptr, &SaveAsUnrelatedDialogProc,
                             reinterpret_cast<LPARAM>(&data));
}

void RunSaveAsUnrelatedPrompt(const std::wstring& documentName, SaveAsUnrelatedAsker& asker,
                              const std::function<void()>& saveAsUnrelated, VARIANT_BOOL* cancelDefault)
{
    CHECK_ARGUMENT(cancelDefault != nullptr);
    // Returning here leaves cancelDefault as the caller set it, just as the default branch below
    // does.
    if (!ReadUserPrefBool(SaveAsUnrelatedPreference, true))
        return;
    SaveAsUnrelatedPromptData data;
    data.documentName = documentName;
    switch (asker.Ask(data)) {
    case IDCANCEL:
        // Cancel takes back the whole Save As, the box included.
        *cancelDefault = VARIANT_TRUE;
        return;
    case IDC_SAVE_AS_UNRELATED:
        // Runs before cancelDefault is set: if it throws, the host's Save As is not cancelled and
        // the preference is not written.
        saveAsUnrelated();
        *cancelDefault = VARIANT_TRUE;
        break;
    default:  // "Save As", or no dialog: the host's Save As runs
        break;
    }
    if (!data.offerAgain)
        WriteUserPrefBool(SaveAsUnrelatedPreference, false);
}

}  // namespace lumivale
