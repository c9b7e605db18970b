// The fake Word, Excel and PowerPoint object models on the generic fake object, and what a user does
// to them (open, activate, edit, save, save as, close, click, quit), with the events each host fires.
// Documents are real compound files (DocumentFile.h). README.md lists the members.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "CommandBars.h"
#include "FakeObject.h"

namespace fakeoffice {

enum class HostKind { Word, Excel, PowerPoint, Outlook };

struct HostSettings {
    std::wstring version = L"11.0";
    std::wstring userName = L"Fake User";
    bool userControl = true;
    // First cookie of every connection point (application events and each control).
    DWORD firstCookie = 0x3A1;
    // Saves of an existing compound document rewrite its own storage instead of a temporary file.
    bool saveInPlace = false;
};

// Host names: the executable (WINWORD.EXE...) and the key under Software\Microsoft\Office.
const wchar_t* ExecutableName(HostKind kind);
const wchar_t* RegistryName(HostKind kind);
// The host named by an executable file name (case-insensitive); false when none.
bool HostFromExecutable(const std::wstring& name, HostKind& kind);

class OfficeModel {
public:
    OfficeModel(HostKind kind, std::shared_ptr<Journal> journal, const HostSettings& settings);
    ~OfficeModel();
    OfficeModel(const OfficeModel&) = delete;
    OfficeModel& operator=(const OfficeModel&) = delete;

    HostKind Kind() const;
    IDispatch* Application() const;
    CommandBarModel& Bars();
    Journal& Log() const;

    // What a user does. Documents are named by file name, full path or (new ones) the host's name.
    FakeObject* Open(const std::wstring& path, bool readOnly);
    FakeObject* New();
    // Word: documents opened from this file report this ProtectionType (-1 none) and that many
    // unaccepted tracked changes (Revisions.Count), as Word reads them from the file.
    void SetFileState(const std::wstring& path, long protection, long trackedChanges);
    // What documents opened from this file do (a document that is open already gets it at once):
    // the member fails as FakeObject::Fail says, or is held as FakeObject::Hold says (an empty
    // event name: a failure). The member "Open" is the opening itself: Documents.Open of the file
    // fails with the code.
    void FailFile(const std::wstring& path, const std::wstring& member, HRESULT code, const std::wstring& description, int times);
    void HoldFile(const std::wstring& path, const std::wstring& member, const std::wstring& eventName, bool after);
    // A document embedded in another one ("Document in Report.doc"): no path, a container.
    FakeObject* OpenEmbedded(const std::wstring& containerName);
    // A document opened from a web address ("http://server/folder/Name.xls"): its full name is
    // the address, and no file on disk backs it.
    FakeObject* OpenWeb(const std::wstring& url);
    FakeObject* Find(const std::wstring& name) const;
    FakeObject* Active() const;
    void Activate(FakeObject* document);
    // Appends text: the document has unsaved changes.
    void Edit(FakeObject* document, const std::wstring& text);
    // The user's Save and Save As: the before-save event (with its Cancel), then the write. False
    // when cancelled or refused.
    bool Save(FakeObject* document);
    bool SaveAs(FakeObject* document, const std::wstring& path);
    // The user's close: the host's close event (Cancel honoured where the host has one), then the
    // document leaves the collection and is disconnected.
    bool Close(FakeObject* document);
    // A click on a control by Tag, or by id when the text is a number; the built-in command runs
    // unless a sink set CancelDefault. False when no such control exists.
    bool Click(const std::wstring& tagOrId);
    // A click whose control argument is a broken object (its IDispatch methods cannot be read): a
    // fault injected into the add-in's click handling. False when no such control.
    bool ClickFaulting(const std::wstring& tagOrId);
    // A click on the first control whose control argument is the second control (a command the
    // add-in did not ask for). False when either is missing.
    bool ClickPassing(const std::wstring& tagOrId, const std::wstring& passedTagOrId);
    // The next Save As dialog (Dialogs, FileDialog) chooses this path; an empty path cancels it.
    void AnswerSaveAs(const std::wstring& path);
    // The next Save As dialog fails with Word's error and this description (an invalid name...).
    void AnswerSaveAsWithError(const std::wstring& description);
    // Word: the user changed the Normal template (its Saved is false until it is saved).
    void ChangeNormalTemplate();
    // PowerPoint: the next Send To (2188, 5958) saves the presentation for the mail (true) or ends
    // without a save, the mail cancelled (false, also without an answer).
    void AnswerSend(bool save);
    // Excel's UserControl from now on: a user (true) or another program runs Excel.
    void SetUserControl(bool user);
    // Excel only: the next `times` writes of Saved = True do not hold.
    void KeepDirty(FakeObject* document, int times);
    // Closes every document with the host's events, then fires the host's quit events.
    void Quit();
    // Drops every object's members and sinks (the end of the host).
    void Dispose();

    // Fires a named application event with the active document (or none) as its object argument;
    // false when the host has no such event. Used by the script's "fire".
    bool FireNamed(const std::wstring& event);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace fakeoffice
