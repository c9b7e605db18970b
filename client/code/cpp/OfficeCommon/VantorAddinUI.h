// CVantorUIHandler: the part of each document add-in object (Word, Excel, PowerPoint) that owns the
// add-in's user interface inside the host and its record of the open tracked documents.
//   - It asks the Java application for the add-in's menu ("MenuShow") and applies the description
//     that comes back to the host's command bars: the popup "Lumiva&le" on the main menu bar, the
//     toolbar "Lumivale Toolbar" and items in the host's File menu. Controls made from items are
//     found again by their Tag ("Lumivale.<n>") and reused, and every property is written only when
//     it differs, so a repeated description writes nothing.
//   - It sends clicks on its buttons as "MenuInvoke" (the item id is kept in the control's
//     Parameter) and refuses a tracking switch while the document has unsaved edits.
//   - It keeps the map of open tracked documents, from which "FileOpened" and "FileClosed" go out:
//     "FileClosed" only for a document announced with "FileOpened". Paths are compared without
//     regard to case, as Windows compares them; each entry keeps the spelling sent with
//     "FileOpened", and "FileClosed" carries that spelling.
//
// Each add-in derives its COM object from this class, sets m_application at start-up and supplies
// the operations that need its host (advising button clicks, the command bars, the connector, the
// Save As dialog). The advise operations record their controls in m_registeredControls and
// m_interceptedControls; the COM server kit's event sinks keep the cookie of each advise, and the
// unadvise of a control passes back that cookie.
//
// Everything runs on the host's UI thread. A host call that fails throws its _com_error: the slot
// operations AddVantorMenu, DisableVantorMenu, RequestMenuUpdate and RemoveVantorMenu catch a
// std::exception (logged, E_FAIL) and let a COM error through; UpdateMenu and the document
// operations catch nothing; OnVantorMenuItemClick catches everything.
#pragma once

#include <windows.h>
#include <olectl.h>

#include <map>
#include <memory>
#include <string>

#include "AutomationObject.h"
#include "ComPtr.h"
#include "DispEventSink.h"
#include "DocumentPath.h"
#include "EditorDocument.h"
#include "FileStore.h"
#include "IAddinConnector.h"
#include "IAddinEventHandler.h"
#include "IEditorApplication.h"
#include "SaveAsUnrelatedPrompt.h"
#include "menu.h"

namespace lumivale {

// Names and texts of the add-in's user interface in the host.
constexpr wchar_t VantorMenuCaption[] = L"Lumiva&le";  // caption, parameter and tag of the popup
constexpr wchar_t VantorToolbarName[] = L"Lumivale Toolbar";
constexpr wchar_t HostWindowMenuCaption[] = L"&Window";
constexpr wchar_t HostFileMenuCaption[] = L"&File";
constexpr wchar_t HostSaveAsCaption[] = L"Save &As...";
constexpr wchar_t VantorControlTagPrefix[] = L"Lumivale.";
// The item whose click switches tracking, and the item the hosts without comparison hide.
constexpr wchar_t TrackUntrackItemId[] = L"track.untrack.file";
constexpr wchar_t ShowCompareItemId[] = L"show.compare";

class CVantorUIHandler : public IAddinEventHandler {
public:
    CVantorUIHandler();
    ~CVantorUIHandler() override;
    CVantorUIHandler(const CVantorUIHandler&) = delete;
    CVantorUIHandler& operator=(const CVantorUIHandler&) = delete;

    // IAddinEventHandler. A request is acknowledged at once with an empty reply of its name (a
    // request named "Disconnect" is ignored); a menu description for the active document's file
    // (compared without regard to case) is applied and kept in m_menu, one for another file dropped.
    void OnMessage(const ConnMsg* message) override;
    void OnConnect() override;     // RequestMenuUpdate(false)
    void OnDisconnect() override;  // DisableVantorMenu(true)
    void RefreshMenu() override;   // RequestMenuUpdate(false)
    void ApplicationSpecificNotify() override {}

    // Shows the host's Save As dialog (for the active document); true when it was cancelled.
    virtual bool ShowSaveAsDialog() = 0;
    // The Save As prompt of SetFileProperties for the document the request named (a recorded one):
    // the document is made the active one, the host's Save As dialog saves it with the source's
    // metadata. True when cancelled, and when the document is no longer the active one once
    // activated (closed meanwhile): nothing is then written.
    virtual bool PromptSaveAs(const std::shared_ptr<EditorDocument>& document, const FileStore& source, bool force) = 0;
    // The popup, and the toolbar when asked (a toolbar that exists stays). 0, or E_FAIL.
    virtual HRESULT AddVantorMenu(bool withToolbar);
    // Disables the popup's items and the add-in's File-menu items, and the toolbar's when asked.
    virtual HRESULT DisableVantorMenu(bool toolbarToo);
    // Disables the menu and sends "MenuShow" for the active document (for none when asked).
    virtual HRESULT RequestMenuUpdate(bool withoutDocument);
    // Applies a description: controls made for new item numbers, existing ones updated.
    virtual HRESULT UpdateMenu(const MenuDescription& description);
    // Deletes everything the add-in made and unadvises every button.
    virtual HRESULT RemoveVantorMenu();
    // The host calls OnVantorMenuItemClick for the button from now on; recorded by Tag.
    virtual void AdviseMenuButton(const AutomationObject& button) = 0;
    virtual void UnadviseMenuButton(const AutomationObject& button) = 0;
    virtual void UnadviseAllMenuButtons() = 0;
    // The add-in's own click handler runs for the built-in control; recorded by Id.
    virtual void AdviseBuiltInControl(const AutomationObject& control) = 0;
    virtual void UnadviseBuiltInControl(const AutomationObject& control) = 0;
    virtual void UnadviseAllBuiltInControls() = 0;
    // The host's CommandBars collection.
    virtual AutomationObject GetCommandBars() = 0;
    // The add-in's connector; null outside start-up and shut-down.
    virtual IAddinConnector* GetConnector() = 0;

    // The add-in's click handler for its own buttons calls this with the host's arguments.
    HRESULT OnVantorMenuItemClick(IDispatch* control, VARIANT_BOOL* cancelDefault);
    // The add-in's click handler for the host's Save As calls this first: for a tracked document
    // the Save As Unrelated prompt (SaveAsUnrelatedPrompt.h), whose "Save As Unrelated" clicks the
    // popup's item "create.unrelated.document". Sets *cancelDefault when the host's Save As must not
    // run; S_OK. A host failure passes to the caller's catch-all, and the host's Save As runs.
    HRESULT PromptSaveAsUnrelated(VARIANT_BOOL* cancelDefault);

    // Records an open document (neither new nor embedded, else invalid_argument) when it is
    // trackable, and sends "FileOpened" for it. A host may hold some documents back.
    virtual void TrackOpenedDocument(const std::shared_ptr<EditorDocument>& document);
    // After a storage of this path was finally released (a save, or the host closed the file):
    // records the document under its new path, or reports it closed.
    void RegisterDocumentPath(const std::wstring& path);
    // Forgets the document and sends "FileClosed" when it was recorded.
    void SendClosedForDocument(const std::wstring& path);
    std::shared_ptr<EditorDocument> FindTrackedDocument(const std::wstring& path) const;

    // Folder and name of the active document: E_FAIL when there is none, it is not trackable or it
    // was never saved (the outputs are then not to be used).
    HRESULT GetActiveDocumentLocation(std::wstring& folder, std::wstring& name);
    // S_OK, S_FALSE after the refusal for a document with unsaved edits, E_FAIL without document.
    HRESULT CanToggleTracking(bool trackingOn);
    // An empty reply of the request's name; throws runtime_error when none can be made.
    static UnsentMessage CreateEmptyReply(IAddinConnector* connector, const wchar_t* requestName);

    void SetApplication(std::shared_ptr<IEditorApplication> application) { m_application = std::move(application); }
    const std::shared_ptr<IEditorApplication>& GetApplication() const { return m_application; }
    const MenuDescription& GetMenu() const { return m_menu; }

    // Command bars.
    AutomationObject CreateVantorMenu();
    AutomationObject CreateVantorToolbar();
    // The toolbar goes to the right end of the topmost occupied row on its side; with refresh the
    // bars of that row are toggled so that the host lays the row out anew.
    void PositionVantorToolbar(const AutomationObject& toolbar, bool refresh);
    // A button for the item in the container (File-menu items below "Save &As..."); empty when
    // the File menu has no "Save &As...".
    AutomationObject CreateControl(const AutomationObject& container, const MenuItem& item);
    void SetIcon(const AutomationObject& control, const MenuItem& item);
    void SetPicture(const AutomationObject& button, const std::wstring& bitmapId);
    AutomationObject FindVantorMenu();
    AutomationObject FindVantorToolbar();
    AutomationObject FindFileMenu();
    void DeleteControls(const AutomationObject& controls);
    void DeletePopupMenu(const AutomationObject& popup);
    void DeleteCommandBar(const AutomationObject& commandBar);

    // Lookups without handler state; each gives an empty object when nothing matches.
    static AutomationObject FindControlById(const AutomationObject& commandBars, long id);
    static AutomationObject FindControlByCaption(const AutomationObject& controls, const std::wstring& text);
    static AutomationObject FindControlByParameter(const AutomationObject& controls, const std::wstring& text);
    static AutomationObject FindControlByTag(const AutomationObject& controls, const std::wstring& text);

    // Setters: the current value is read and the new one written only when it differs.
    static void SetVisible(const AutomationObject& object, bool visible);
    static void SetEnabled(const AutomationObject& control, bool enabled);
    static void SetBeginGroup(const AutomationObject& control, bool beginGroup);
    static void SetButtonState(const AutomationObject& button, long state);
    static void SetButtonStyle(const AutomationObject& button, long style);
    static void SetFaceId(const AutomationObject& button, long faceId);
    static void SetCaption(const AutomationObject& control, const std::wstring& caption);
    static void SetTooltip(const AutomationObject& control, const std::wstring& tooltip);
    static void SetParameter(const AutomationObject& control, const std::wstring& parameter);

    // The bitmap resource of this module whose id is the decimal text (cut to 16 bits); throws
    // runtime_error when there is none. The picture does not own the (shared) bitmap.
    static HBITMAP LoadBitmapA(const std::wstring& bitmapId);
    static ComPtr<IPictureDisp> LoadPicture(const std::wstring& bitmapId);

protected:
    // What the add-ins' button operations share: the handler's own click sink, whose clicks go
    // to OnVantorMenuItemClick under a structured-exception translator, advised on the button (the
    // sink keeps each advise's cookie and passes it back) and the button recorded by Tag.
    // CVantorSinkUIHandler's advise operations call these. Advise and unadvise failures throw
    // runtime_error; UnadviseAllOwnButtons unadvises and deletes every button for good (also after
    // a failure, which it throws once the map is empty).
    void AdviseOwnButton(const AutomationObject& button);
    void UnadviseOwnButton(const AutomationObject& button);
    void UnadviseAllOwnButtons();
    // The same for the host's built-in controls that the add-in steps in front of: the handler's
    // second click sink, whose clicks go to OnInterceptedControlClick, recorded by Id. Advise and
    // unadvise failures throw runtime_error; UnadviseAllInterceptedControls tries every control and
    // forgets them all before it throws.
    void AdviseInterceptedControl(const AutomationObject& control);
    void UnadviseInterceptedControl(const AutomationObject& control);
    void UnadviseAllInterceptedControls();
    // The click on an intercepted control, inside the sink's guard; the host's command runs unless
    // *cancelDefault is set.
    virtual void OnInterceptedControlClick(IDispatch* control, VARIANT_BOOL* cancelDefault);

    // What the three add-ins do alike with the host's events (VantorAddinUIEvents.cpp):
    // The "SavePending" decision before the host saves the document, under a ModifiedStateGuard:
    // "Merge" stays, and so does what the add-in's Save As prompt set while its dialog is showing;
    // else "Current", and "New" (untracked, when first saves are tracked) or "Successor" (tracked
    // with unsaved changes) unless the add-in itself saves (EditorDocument::IsSaving, or
    // addinSaving for a save the host makes on the add-in's behalf), or the document is not
    // trackable or marked untracked.
    static void MarkSavePending(const std::shared_ptr<EditorDocument>& document, bool addinSaving = false);
    // Send To as attachment: a tracked (or, with first saves tracked, trackable) active document
    // with unsaved changes is not sent; the user is told to save first and *cancelDefault is set.
    void RefuseSendingUnsavedDocument(VARIANT_BOOL* cancelDefault);
    // Makes the document the host's active one, for the host's Save As dialog; false (logged) when
    // the host's active document is then another one. A document closed meanwhile throws the
    // host's error. Nothing is written either way.
    bool ActivateForSaveAs(const std::shared_ptr<EditorDocument>& document);
    // True when the document is still the host's active one (else logged).
    bool IsStillActive(const std::shared_ptr<EditorDocument>& document);
    // The Save As prompt of SetFileProperties on the document, made the active one: its metadata
    // replaced by the source's, "PreventAdoption" marked (and the document marked modified when
    // asked), the host's Save As shown; a cancel puts the metadata and the modified state back.
    // True when cancelled or when the document could not be made the active one.
    bool PromptSaveAsDocument(const std::shared_ptr<EditorDocument>& document, const FileStore& source, bool force,
                              bool markModified);

    // Hosts without document comparison (Excel, PowerPoint) keep the item "show.compare" hidden.
    virtual bool HasDocumentComparison() const { return true; }
    // The message box of the refusals (owner none, OK only); a seam for the tests.
    virtual void ShowMessage(const std::wstring& text, const std::wstring& caption);
    // Asks the user with the Save As Unrelated prompt (dialog 9 of the add-in's module); a seam for
    // the tests.
    virtual INT_PTR AskSaveAsUnrelated(SaveAsUnrelatedPromptData& data);

    const bool m_toolbarRefresh;
    // A tracked document under the path it was announced with ("FileClosed" goes out the same).
    struct TrackedDocument {
        std::wstring path;
        std::shared_ptr<EditorDocument> document;
    };
    // By PathKey: one entry per file, whatever the spelling.
    std::map<std::wstring, TrackedDocument> m_documents;
    MenuDescription m_menu;
    std::shared_ptr<IEditorApplication> m_application;
    // The add-in's own buttons by Tag, and the intercepted built-in controls by Id.
    std::map<std::wstring, AutomationObject> m_registeredControls;
    std::map<long, AutomationObject> m_interceptedControls;

private:
    std::wstring MenuKey();
    void OnOwnButtonClick(IDispatch* control, VARIANT_BOOL* cancelDefault);
    void OnInterceptedClick(IDispatch* control, VARIANT_BOOL* cancelDefault);
    static const SinkEntry<CVantorUIHandler> kOwnButtonClicks[1];
    static const SinkEntry<CVantorUIHandler> kInterceptedClicks[1];

    ComObjectPtr<DispEventSink<CVantorUIHandler>> m_ownButtons;
    ComObjectPtr<DispEventSink<CVantorUIHandler>> m_interceptedButtons;
};

// The advise operations of an add-in whose own buttons and intercepted controls use the handler's
// click sinks, as the Word, Excel and PowerPoint add-ins all do.
class CVantorSinkUIHandler : public CVantorUIHandler {
public:
    void AdviseMenuButton(const AutomationObject& button) override { AdviseOwnButton(button); }
    void UnadviseMenuButton(const AutomationObject& button) override { UnadviseOwnButton(button); }
    void UnadviseAllMenuButtons() override { UnadviseAllOwnButtons(); }
    void AdviseBuiltInControl(const AutomationObject& control) override { AdviseInterceptedControl(control); }
    void UnadviseBuiltInControl(const AutomationObject& control) override { UnadviseInterceptedControl(control); }
    void UnadviseAllBuiltInControls() override { UnadviseAllInterceptedControls(); }
};

// The add-in object as the UI handler; set during the add-in's start-up.
extern CVantorUIHandler* g_uiHandler;

// True only while the add-in's own Save As dialog is showing (set with ScopedFlag around the
// host's dialog): the before-save handling then leaves "SavePending" as the Save As prompt set it
// for the save the dialog makes. UI thread only.
extern bool g_saveAsDialogShowing;

}  // namespace lumivale
