/*
 * Keeps a menu, a toolbar and some File menu entries in an Office host in step with the
 * descriptions the Java application sends, and reports clicks and opened or closed documents back
 * to it. RequestMenuUpdate sends the active document's location; the answer arrives in OnMessage,
 * which drops it if another document is active by then, and UpdateMenu creates or adjusts the
 * controls. A click on one of them sends the control's parameter back as the item id. Two maps
 * outlive single calls: the advised buttons, which must be empty once the menu is removed, and the
 * recorded documents, keyed by path.
 */
#include "VantorAddinUI.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <cwchar>
#include <exception>
#include <stdexcept>
#include <vector>

#include "BoundaryGuard.h"
#include "ConfigFiles.h"
#include "Exceptions.h"
#include "Logger.h"
#include "OfficeIds.h"
#include "SeTranslatorScope.h"
#include "addinMessage.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

// Null while there is no add-in object; the save detector tests it before it calls through it.
CVantorUIHandler* g_uiHandler = nullptr;
IAddinEventHandler* g_commandEventHandler = nullptr;

namespace {

// The controls are driven by name through IDispatch, so the values of the Office enumerations are
// spelled out here as long. Note that "down" is -1, not 1.
const long ControlTypeButton = 1;
const long ControlTypePopup = 10;
const long BarPositionTop = 1;
const long ButtonStateDown = -1;
const long ButtonStateUp = 0;
const long ButtonStyleIconAndCaption = 3;
const long FacePlain = 1;
const long FaceRadioOn = 6082;
const long FaceRadioOff = 6083;
// With LR_SHARED the system owns the bitmap and hands out the same handle for repeated loads, so
// nobody may delete it; LoadPicture depends on this.
const UINT BitmapLoadFlags = LR_SHARED | LR_LOADMAP3DCOLORS | LR_DEFAULTSIZE | LR_LOADTRANSPARENT;

// The slot operations let COM errors through and answer a std::exception with E_FAIL.
template <class F>
HRESULT FailOnStdException(const char* file, int line, F&& body)
{
    // _com_error does not derive from std::exception, so it passes this handler and reaches the
    // caller.
    try {
        return body();
    } catch (const std::exception& e) {
        LogCaughtException(file, line, e);
        return E_FAIL;
    }
}
// A macro so that the log names the caller's file and line; variadic because commas in a lambda's
// body would otherwise split the argument.
#define STD_EXCEPTION_TO_E_FAIL(...) FailOnStdException(__FILE__, __LINE__, __VA_ARGS__)

// An empty container gives an empty object, so the result of a failed search can be passed in
// without a test.
AutomationObject ControlsOf(const AutomationObject& container)
{
    return container ? container.GetObject(L"Controls") : AutomationObject();
}

// The overloads choose the variant's type: VT_BOOL, VT_I4 or a BSTR.
_variant_t AsVariant(bool value) { return _variant_t(value); }
_variant_t AsVariant(long value) { return _variant_t(value); }
_variant_t AsVariant(const std::wstring& value) { return _variant_t(value.c_str()); }

// The setters' rule: read the current value, write only when it differs.
template <class T, class Read>
void PutIfDifferent(const AutomationObject& object, const wchar_t* property, const T& value, Read read)
{
    // `read` is the getter that fits T, such as &AutomationObject::GetLong. Disabling a button
    // that is already disabled costs one read and no write.
    if ((object.*read)(property, AutomationObject::Args()) != value)
        object.Put(property, AsVariant(value));
}

// The module these functions are linked into: the add-in DLL, whose resources hold the bitmaps.
HMODULE OwnModule()
{
    // The address of this very function identifies the DLL; GetModuleHandle(nullptr) would name
    // the host's executable instead. The reference count is left unchanged, so the handle must not
    // be freed.
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&OwnModule), &module);
    return module;
}

}  // namespace

// Both tables listen to event 1 of the same button interface but lead to different methods, which
// keeps the add-in's own buttons apart from the host's.
const SinkEntry<CVantorUIHandler> CVantorUIHandler::kOwnButtonClicks[1] = {OnEvent<&CVantorUIHandler::OnOwnButtonClick>(1)};
const SinkEntry<CVantorUIHandler> CVantorUIHandler::kInterceptedClicks[1] = {
    OnEvent<&CVantorUIHandler::OnInterceptedClick>(1)};

// Both sinks are given *this, which is why the destructor has to cut them off before the object
// goes away.
CVantorUIHandler::CVantorUIHandler()
    : m_toolbarRefresh(ReadToolbarRefreshPref()),
      m_ownButtons(MakeDispEventSink(kIID_CommandBarButtonEvents, *this, kOwnButtonClicks)),
      m_interceptedButtons(MakeDispEventSink(kIID_CommandBarButtonEvents, *this, kInterceptedClicks))
{
}

CVantorUIHandler::~CVantorUIHandler()
{
    // Clicks that still arrive from a host holding the sink reach nobody.
    m_ownButtons->UnadviseAll();
    m_ownButtons->Disconnect();
    m_interceptedButtons->UnadviseAll();
    m_interceptedButtons->Disconnect();
}

// ---- the add-in's own buttons

// The texts of a failed advise or unadvise, as the add-ins have always logged them.
#define OWN_BUTTON_ADVISE_TEXT "SUCCEEDED(CommandBarButtonEvents::DispEventAdvise(pControl))"
#define OWN_BUTTON_UNADVISE_TEXT "SUCCEEDED(CommandBarButtonEvents::DispEventUnadvise(pControl))"
#define INTERCEPTED_ADVISE_TEXT "SUCCEEDED(CommandBarControlEvents::DispEventAdvise(pControl))"
#define INTERCEPTED_UNADVISE_TEXT "SUCCEEDED(CommandBarControlEvents::DispEventUnadvise(pControl))"

void CVantorUIHandler::OnOwnButtonClick(IDispatch* control, VARIANT_BOOL* cancelDefault)
{
    // A hardware fault inside the click becomes an exception that the click's guard logs; without
    // the scope it would take the host down.
    const SeTranslatorScope translator;
    // Needs no guard here, since the called method brings its own. Its HRESULT has no receiver in
    // an event and is dropped.
    OnVantorMenuItemClick(control, cancelDefault);
}

void CVantorUIHandler::AdviseOwnButton(const AutomationObject& button)
{
    // Advised before it is recorded: a failed advise throws and leaves no entry for a button that
    // delivers no clicks.
    CHECK_RUNTIME_TEXT(OWN_BUTTON_ADVISE_TEXT, SUCCEEDED(m_ownButtons->Advise(button.Get())));
    m_registeredControls[button.GetText(L"Tag")] = button;
}

void CVantorUIHandler::UnadviseOwnButton(const AutomationObject& button)
{
    // The Tag only finds the record; the object unadvised is the one that was advised, not the one
    // passed in. A Tag without a record is no error.
    const auto recorded = m_registeredControls.find(button.GetText(L"Tag"));
    if (recorded == m_registeredControls.end())
        return;
    const HRESULT hr = m_ownButtons->Unadvise(recorded->second.Get());
    // A button that cannot be unadvised is forgotten all the same: its caller deletes it next.
    m_registeredControls.erase(recorded);
    CHECK_RUNTIME_TEXT(OWN_BUTTON_UNADVISE_TEXT, SUCCEEDED(hr));
}

void CVantorUIHandler::UnadviseAllOwnButtons()
{
    // Every button is unadvised and deleted for good, also after one of them failed; the first
    // failure is thrown once the map is empty.
    bool unadvised = true;
    std::exception_ptr deleteFailure;
    for (const auto& recorded : m_registeredControls) {
        // Unadvise stands to the left of && so that it runs for every button. With three buttons
        // and a failure at the second, the flag goes true, false, false, and the third is still
        // unadvised and deleted.
        unadvised = SUCCEEDED(m_ownButtons->Unadvise(recorded.second.Get())) && unadvised;
        try {
            recorded.second.Call(L"Delete", {false});
        } catch (...) {
            if (!deleteFailure)
                deleteFailure = std::current_exception();
        }
    }
    m_registeredControls.clear();
    // A button advised again under a Tag that was in use is no longer in the map: its click goes too.
    m_ownButtons->UnadviseAll();
    // When both an unadvise and a delete failed, the unadvise failure is the one thrown.
    CHECK_RUNTIME_TEXT(OWN_BUTTON_UNADVISE_TEXT, unadvised);
    if (deleteFailure)
        std::rethrow_exception(deleteFailure);
}

// ---- the host's built-in controls the add-in steps in front of

void CVantorUIHandler::OnInterceptedClick(IDispatch* control, VARIANT_BOOL* cancelDefault)
{
    const SeTranslatorScope translator;
    // The guard is needed on this path because the handler below throws for a control nobody
    // handles, and no exception may travel into the host.
    BOUNDARY_GUARD([&] { OnInterceptedControlClick(control, cancelDefault); });
}

void CVantorUIHandler::OnInterceptedControlClick(IDispatch*, VARIANT_BOOL*) { throw std::logic_error("unhandled command"); }

void CVantorUIHandler::AdviseInterceptedControl(const AutomationObject& control)
{
    CHECK_RUNTIME_TEXT(INTERCEPTED_ADVISE_TEXT, SUCCEEDED(m_interceptedButtons->Advise(control.Get())));
    // Built-in controls are recorded by their command Id, the add-in's own buttons by Tag; the two
    // maps must not be mixed.
    m_interceptedControls[control.GetLong(L"Id")] = control;
}

void CVantorUIHandler::UnadviseInterceptedControl(const AutomationObject& control)
{
    const auto recorded = m_interceptedControls.find(control.GetLong(L"Id"));
    if (recorded == m_interceptedControls.end())
        return;
    // The record goes before the result is checked, so a failed unadvise leaves no stale entry
    // behind.
    const HRESULT hr = m_interceptedButtons->Unadvise(recorded->second.Get());
    m_interceptedControls.erase(recorded);
    CHECK_RUNTIME_TEXT(INTERCEPTED_UNADVISE_TEXT, SUCCEEDED(hr));
}

void CVantorUIHandler::UnadviseAllInterceptedControls()
{
    // Unlike the add-in's own buttons these controls belong to the host: they are let go, not
    // deleted.
    const HRESULT hr = m_interceptedButtons->UnadviseAll();
    m_interceptedControls.clear();
    CHECK_RUNTIME_TEXT(INTERCEPTED_UNADVISE_TEXT, SUCCEEDED(hr));
}

// ---- messages from the Java application

void CVantorUIHandler::OnMessage(const ConnMsg* message)
{
    if (!message || !message->header)
        return;
    // A "Disconnect" request ends here, with neither a reply nor a menu update.
    const ConnMsgKind kind = message->GetKind();
    if (kind == REQ && message->header->name == L"Disconnect")
        return;
    std::wstring fileName;
    if (kind == REQ || kind == RPY) {
        if (const wchar_t* value = message->GetElementValue(L"FileName"))
            fileName = value;
    } else {
        logger->Error(L"Vantor callback message is neither a request nor reply message");
    }
    // The reply goes out before the file name is compared, so the sender gets its answer even when
    // the message concerns another document or the update fails. release() gives the message up to
    // the send call.
    if (kind == REQ)
        if (IAddinConnector* connector = GetConnector())
            connector->SendAddInEventMsg(CreateEmptyReply(connector, message->GetName()).release());
    // The user may have switched documents since the request: an answer for "C:\docs\a.doc" is
    // dropped while "b.doc" is active. Case does not matter.
    if (!boost::iequals(MenuKey(), fileName))
        return;
    MenuDescription description;
    description.ReadResponse(*message);
    UpdateMenu(description);
    // Stored only after a successful update; the click handler reads from it whether tracking is
    // shown as on.
    m_menu = description;
}

// The key a message's "FileName" has to match. On failure it is built from fresh empty strings,
// because a document never saved fails with folder and name already filled in.
std::wstring CVantorUIHandler::MenuKey()
{
    std::wstring folder, name;
    if (FAILED(GetActiveDocumentLocation(folder, name)))
        return JoinPath(std::wstring(), std::wstring());
    return JoinPath(folder, name);
}

void CVantorUIHandler::OnConnect() { RequestMenuUpdate(false); }

// Includes the toolbar: without a connection no button has anyone to answer it. RequestMenuUpdate
// leaves the toolbar enabled, as it expects a new description.
void CVantorUIHandler::OnDisconnect() { DisableVantorMenu(true); }

void CVantorUIHandler::RefreshMenu() { RequestMenuUpdate(false); }

HRESULT CVantorUIHandler::RequestMenuUpdate(bool withoutDocument)
{
    TraceScope trace("CVantorUIHandler::RequestMenuUpdate");
    return STD_EXCEPTION_TO_E_FAIL([&] {
        // The entries stay grey until the answer comes, so none can be clicked on behalf of a
        // document it was not described for. UpdateMenu enables them again.
        DisableVantorMenu(false);
        std::wstring folder, name;
        std::vector<std::wstring> files;
        // The other branch clears the folder because a document never saved has filled it before
        // the failure was returned.
        if (!withoutDocument && SUCCEEDED(GetActiveDocumentLocation(folder, name)))
            files.push_back(name);
        else
            folder.clear();
        SendMenuShowEvent(GetConnector(), IntegrationMenuId, folder, files);
        return S_OK;
    });
}

// S_OK only for a trackable document that has a file. For a new one the strings are filled but the
// result is E_FAIL, so callers must not use them after a failure. A COM error from the host counts
// as "no document".
HRESULT CVantorUIHandler::GetActiveDocumentLocation(std::wstring& folder, std::wstring& name)
{
    try {
        const std::shared_ptr<EditorDocument> document = m_application ? m_application->GetActiveDocument() : nullptr;
        if (!document || !document->IsTrackable())
            return E_FAIL;
        folder = document->GetPath();
        name = document->GetName();
        return document->IsNew() ? E_FAIL : S_OK;
    } catch (const _com_error&) {
        return E_FAIL;
    }
}

HRESULT CVantorUIHandler::OnVantorMenuItemClick(IDispatch* control, VARIANT_BOOL* cancelDefault)
{
    TraceScope trace("CVantorUIHandler::OnVantorMenuItemClick");
    return BOUNDARY_GUARD(E_FAIL, [&]() -> HRESULT {
        // The parameter is the item id that UpdateMenu stored in the control.
        const std::wstring id = OfficeControl(OfficeControl::Clicked(), control).GetParameter();
        // A refusal comes back as S_FALSE, which SUCCEEDED would accept, so the result is compared
        // with S_OK. The check mark is read from the own menu's item, wherever the click happened.
        if (id == TrackUntrackItemId) {
            const HRESULT allowed = CanToggleTracking(m_menu.Find(MenuParentOwnMenu, id).checked);
            if (allowed != S_OK)
                return allowed;
        }
        std::wstring folder, name;
        std::vector<std::wstring> files;
        if (SUCCEEDED(GetActiveDocumentLocation(folder, name)))
            files.push_back(name);
        else
            folder.clear();
        ::AllowSetForegroundWindow(ASFW_ANY);
        // The foreground permission is granted before this send, so that a window the Java
        // application opens in answer can come to the front.
        SendMenuInvokeEvent(GetConnector(), id, folder, files);
        return S_OK;
    });
}

// S_OK lets the toggle go ahead, S_FALSE means the user was told to save first, E_FAIL that no
// document is active. trackingOn only selects the wording of the message.
HRESULT CVantorUIHandler::CanToggleTracking(bool trackingOn)
{
    const std::shared_ptr<EditorDocument> document = m_application ? m_application->GetActiveDocument() : nullptr;
    if (!document)
        return E_FAIL;
    if (!document->IsModified())
        return S_OK;
    ShowMessage(trackingOn ? L"Lumivale v.2 cannot turn off tracking for this document because it contains unsaved edits. "
                             L"Please save your changes and try again."
                           : L"Lumivale v.2 cannot turn on tracking for this document because it contains unsaved edits. "
                             L"Please save your changes and try again.",
                L"Lumivale");
    return S_FALSE;
}

void CVantorUIHandler::ShowMessage(const std::wstring& text, const std::wstring& caption)
{
    ::MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK);
}

UnsentMessage CVantorUIHandler::CreateEmptyReply(IAddinConnector* connector, const wchar_t* requestName)
{
    ConnMsg* pReply = connector->CreateMessage(RPY, requestName);
    CHECK_RUNTIME(pReply != NULL);
    // The deleter gives an unsent message back to the connector that made it, so the connector
    // must outlive the returned object.
    return UnsentMessage(pReply, ConnMsgDeleter{connector});
}

// ---- the tracked documents

void CVantorUIHandler::TrackOpenedDocument(const std::shared_ptr<EditorDocument>& document)
{
    // Callers have to rule out new and embedded documents beforehand, as both checks throw. An
    // untrackable one is passed over quietly: neither recorded nor announced.
    CHECK_ARGUMENT(!document->IsNew());
    CHECK_ARGUMENT(!document->IsEmbedded());
    if (!document->IsTrackable())
        return;
    const std::wstring path = document->GetFullName();
    // A new spelling of a recorded path replaces the key too: "FileClosed" goes out as "FileOpened" did.
    m_documents[PathKey(path)] = TrackedDocument{path, document};
    VantorEvent(GetConnector()).SendOpenedEvent(path);
}

void CVantorUIHandler::SendClosedForDocument(const std::wstring& path)
{
    const auto found = m_documents.find(PathKey(path));
    if (found == m_documents.end())
        return;
    // Copied before the erase destroys it. The event carries the recorded spelling, not the
    // caller's.
    const std::wstring recorded = found->second.path;
    m_documents.erase(found);
    VantorEvent(GetConnector()).SendClosedEvent(recorded);
}

// The name of a recorded document, or nothing once the host no longer answers for it (a document
// closed without a close event, as a hidden one can be, is not the one just saved).
static std::wstring FullNameOrEmpty(EditorDocument& document)
{
    try {
        return document.GetFullName();
    } catch (const _com_error& e) {
        LogCaughtComError(__FILE__, __LINE__, e);
    } catch (const std::exception& e) {
        LogCaughtException(__FILE__, __LINE__, e);
    }
    return std::wstring();
}

// Looks only at the recorded paths and does not ask the host, so after a Save As a document is
// still found under its old path until RegisterDocumentPath has run.
std::shared_ptr<EditorDocument> CVantorUIHandler::FindTrackedDocument(const std::wstring& path) const
{
    const auto found = m_documents.find(PathKey(path));
    return found == m_documents.end() ? nullptr : found->second.document;
}

// Brings the records in line with the host. After a Save As from "a.doc" to "b.doc" the host finds
// "b.doc" open but only "a.doc" is recorded; the loop finds the entry whose document now answers
// "b.doc", reports "a.doc" closed and "b.doc" opened. A path already recorded for an open document
// changes nothing.
void CVantorUIHandler::RegisterDocumentPath(const std::wstring& path)
{
    const std::shared_ptr<EditorDocument> document = m_application->FindDocument(path);
    if (!document) {
        SendClosedForDocument(path);
        return;
    }
    if (FindTrackedDocument(path))
        return;
    // Recorded under its old path and saved under a new one?
    for (const auto& entry : m_documents) {
        if (!SamePath(FullNameOrEmpty(*entry.second.document), path))
            continue;
        // A copy, because the next call erases the entry that `entry` refers to.
        const std::wstring oldPath = entry.second.path;
        SendClosedForDocument(oldPath);
        TrackOpenedDocument(document);
        // An untrackable document was passed over by the call above, so the menu has nothing left
        // to act on.
        if (!document->IsTrackable())
            RemoveVantorMenu();
        // The map has changed under the loop, so its iterator must not be advanced.
        break;
    }
    // Catches a document that was recorded under no path, such as a new one saved for the first
    // time. If the loop has just recorded it, the lookup succeeds and no second "FileOpened" is
    // sent.
    if (!FindTrackedDocument(path))
        TrackOpenedDocument(document);
}

// ---- menu and toolbar

HRESULT CVantorUIHandler::AddVantorMenu(bool withToolbar)
{
    TraceScope trace("CVantorUIHandler::AddVantorMenu");
    return STD_EXCEPTION_TO_E_FAIL([&] {
        // Both creation methods return an existing object as it is, so this can run for every
        // description that arrives.
        CreateVantorMenu();
        if (withToolbar)
            CreateVantorToolbar();
        return S_OK;
    });
}

// The caption is what identifies the menu. A missing menu bar or popup gives an empty object, not
// an exception.
AutomationObject CVantorUIHandler::FindVantorMenu()
{
    TraceScope trace("CVantorUIHandler::FindVantorMenu");
    const std::shared_ptr<OfficeCommandBar> menuBar = m_application->GetMenuBar();
    const std::shared_ptr<OfficeControl> popup = menuBar ? menuBar->FindControlByCaption(VantorMenuCaption) : nullptr;
    return popup ? popup->GetObjectModel() : AutomationObject();
}

AutomationObject CVantorUIHandler::FindFileMenu()
{
    TraceScope trace("CVantorUIHandler::FindFileMenu");
    const std::shared_ptr<OfficeCommandBar> menuBar = m_application->GetMenuBar();
    const std::shared_ptr<OfficeControl> popup = menuBar ? menuBar->FindControlByCaption(HostFileMenuCaption) : nullptr;
    return popup ? popup->GetObjectModel() : AutomationObject();
}

AutomationObject CVantorUIHandler::FindVantorToolbar()
{
    TraceScope trace("CVantorUIHandler::FindVantorToolbar");
    const std::shared_ptr<OfficeCommandBar> toolbar = m_application->GetCommandBar(VantorToolbarName);
    return toolbar ? toolbar->GetObjectModel() : AutomationObject();
}

AutomationObject CVantorUIHandler::CreateVantorMenu()
{
    TraceScope trace("CVantorUIHandler::CreateVantorMenu");
    if (AutomationObject popup = FindVantorMenu())
        return popup;
    const std::shared_ptr<OfficeCommandBar> menuBar = m_application->GetMenuBar();
    CHECK_RUNTIME(menuBar);
    const AutomationObject controls = menuBar->GetObjectModel().GetObject(L"Controls");
    // Without a Window menu the new one goes before the last two controls: with 9 controls
    // `before` is 8, so it takes position 8 and the former eighth and ninth follow. Otherwise it
    // takes the Window menu's place.
    long before = controls.GetLong(L"Count") - 1;
    if (const AutomationObject window = FindControlByCaption(controls, HostWindowMenuCaption))
        before = window.GetLong(L"Index");
    // The arguments are type, id, parameter, before and temporary. A temporary control is removed
    // by Office when the host closes, so the menu is built anew in each session.
    const AutomationObject popup =
        AutomationObject::FromVariant(controls.Call(L"Add", {ControlTypePopup, Missing(), VantorMenuCaption, before, true}));
    // FindVantorMenu searches for this caption; without it the next update would add a second
    // menu.
    popup.Put(L"Caption", VantorMenuCaption);
    popup.Put(L"Enabled", true);
    popup.Put(L"Visible", true);
    popup.Put(L"Tag", VantorMenuCaption);
    return popup;
}

AutomationObject CVantorUIHandler::CreateVantorToolbar()
{
    TraceScope trace("CVantorUIHandler::CreateVantorToolbar");
    if (AutomationObject toolbar = FindVantorToolbar())
        return toolbar;
    const AutomationObject toolbar =
        AutomationObject::FromVariant(GetCommandBars().Call(L"Add", {VantorToolbarName, BarPositionTop, Missing(), true}));
    // Placed while still hidden. This is the call that honours the refresh preference; UpdateMenu
    // passes false.
    PositionVantorToolbar(toolbar, m_toolbarRefresh);
    toolbar.Put(L"Enabled", true);
    toolbar.Put(L"Visible", false);  // hidden until it has buttons
    return toolbar;
}

// Puts the toolbar at the right end of the lowest-numbered row that holds another visible bar on
// the same side. With one bar in row 4 at Left 0, Width 400, and another in row 5, the result is
// row 4, Left 400.
void CVantorUIHandler::PositionVantorToolbar(const AutomationObject& toolbar, bool refresh)
{
    TraceScope trace("CVantorUIHandler::PositionVantorToolbar");
    const AutomationObject bars = GetCommandBars();
    const std::shared_ptr<OfficeCommandBar> menuBar = m_application->GetMenuBar();
    const std::wstring menuBarName = menuBar ? menuBar->GetName() : std::wstring();
    // The side is the toolbar's current one, so a toolbar the user has docked elsewhere stays
    // there.
    const long side = toolbar.GetLong(L"Position");
    auto onSameSide = [&](const AutomationObject& bar) { return bar.GetBool(L"Visible") && bar.GetLong(L"Position") == side; };
    auto isOther = [&](const AutomationObject& bar) {
        if (!onSameSide(bar))
            return false;
        // The toolbar must not count itself: its own right edge would push it further along with
        // every update.
        const std::wstring name = bar.GetText(L"Name");
        return name != menuBarName && name != VantorToolbarName;
    };

    bool found = false;
    long row = 0;
    for (long i = 1; i <= bars.GetLong(L"Count"); ++i) {
        const AutomationObject bar = bars.Item(i);
        if (!isOther(bar))
            continue;
        const long barRow = bar.GetLong(L"RowIndex");
        // The first bar sets the row outright, since a minimum taken with the initial 0 would hide
        // every higher row.
        row = found ? std::min(row, barRow) : barRow;
        found = true;
    }
    // With no other bar the toolbar goes directly below a visible menu bar on its side, for
    // example to row 3 when the menu bar is in row 2, else to row 0.
    if (!found)
        row = menuBar && menuBar->IsVisible() && menuBar->GetPosition() == side ? menuBar->GetRowIndex() + 1 : 0;

    // The largest right edge among the other bars of the row; if there are none it stays 0.
    long left = 0;
    for (long i = 1; i <= bars.GetLong(L"Count"); ++i) {
        const AutomationObject bar = bars.Item(i);
        if (isOther(bar) && bar.GetLong(L"RowIndex") == row)
            left = std::max(left, bar.GetLong(L"Left") + bar.GetLong(L"Width"));
    }
    // Written only when they differ, so that a repeated menu update writes nothing.
    PutIfDifferent(toolbar, L"RowIndex", row, &AutomationObject::GetLong);
    PutIfDifferent(toolbar, L"Left", left, &AutomationObject::GetLong);

    if (!refresh)
        return;
    // Switches each enabled bar of the row off and on. Bars that were disabled are skipped, as
    // they would otherwise end up enabled. The test is onSameSide, so a menu bar in that row takes
    // part too.
    for (long i = 1; i <= bars.GetLong(L"Count"); ++i) {
        const AutomationObject bar = bars.Item(i);
        if (onSameSide(bar) && bar.GetLong(L"RowIndex") == row && bar.GetBool(L"Enabled")) {
            bar.Put(L"Enabled", false);
            bar.Put(L"Enabled", true);
        }
    }
}

HRESULT CVantorUIHandler::UpdateMenu(const MenuDescription& description)
{
    TraceScope trace("CVantorUIHandler::UpdateMenu");
    // An E_FAIL is not tested here: the searches below then give empty objects, and the items
    // meant for them are skipped.
    AddVantorMenu(description.HasToolbar());
    const AutomationObject popup = FindVantorMenu();
    const AutomationObject toolbar = FindVantorToolbar();
    const AutomationObject fileMenuControls = ControlsOf(FindFileMenu());
    const AutomationObject popupControls = ControlsOf(popup);
    const AutomationObject toolbarControls = ControlsOf(toolbar);

    // Items count from 1. A control whose item is absent from the description is not removed here
    // and keeps the state it had.
    for (int32_t i = 1; i <= description.Size(); ++i) {
        const MenuItem& item = description.At(i);
        // Any parent other than the toolbar or the File menu falls to the add-in's own menu.
        const AutomationObject& container = item.parent == MenuParentToolbar    ? toolbarControls
                                            : item.parent == MenuParentFileMenu ? fileMenuControls
                                                                                : popupControls;
        // A separator gets no control; it shows as the group line of the item after it.
        if (!container || item.kind == MenuKindSeparator)
            continue;
        // Matched by Tag because the caption may change with each description.
        AutomationObject control = FindControlByTag(container, item.tag);
        if (!control) {
            control = CreateControl(container, item);
            if (!control)
                continue;
            // Only a control just created is advised; one found by its Tag was advised when it was
            // made.
            AdviseMenuButton(control);
        }
        SetEnabled(control, item.enabled);
        SetCaption(control, item.caption);
        SetTooltip(control, item.tooltip);
        SetParameter(control, item.id);
        // With items "Open", separator, "History", the control for item 3 begins a group because
        // item 2 is a separator. The test i > 1 keeps At(0) from being asked.
        SetBeginGroup(control, i > 1 && description.At(i - 1).kind == MenuKindSeparator);
        // Comes after the general setters because it has to undo a group line they may have set.
        if (!HasDocumentComparison() && item.id == ShowCompareItemId) {
            SetVisible(control, false);
            SetBeginGroup(control, false);
        }
        SetIcon(control, item);
    }

    // An empty popup is greyed. popupControls is valid whenever popup is.
    if (popup)
        SetEnabled(popup, popupControls.GetLong(L"Count") > 0);
    if (toolbar) {
        const bool visible = toolbarControls.GetLong(L"Count") > 0;
        // Repeated on each update, as other bars may have moved since, and done before the toolbar
        // is shown.
        if (visible)
            PositionVantorToolbar(toolbar, false);
        SetVisible(toolbar, visible);
    }
    return S_OK;
}

AutomationObject CVantorUIHandler::CreateControl(const AutomationObject& container, const MenuItem& item)
{
    TraceScope trace("CVantorUIHandler::CreateControl");
    _variant_t before = Missing();
    // File menu items go directly behind Save As: if that is control 5, the new one is added
    // before 6. Without Save As an empty object is returned and UpdateMenu skips the item.
    if (item.parent == MenuParentFileMenu) {
        const AutomationObject saveAs = FindControlByCaption(container, HostSaveAsCaption);
        if (!saveAs)
            return AutomationObject();
        before = _variant_t(saveAs.GetLong(L"Index") + 1);  // a new variant: assigning a long keeps VT_ERROR
    }
    const AutomationObject control =
        AutomationObject::FromVariant(container.Call(L"Add", {ControlTypeButton, Missing(), item.id.c_str(), before, true}));
    // The Tag lets the next update find the control, and its prefix lets RemoveVantorMenu tell it
    // from the host's own File menu entries.
    control.Put(L"Tag", item.tag.c_str());
    control.Put(L"Visible", true);
    // Priority 1 keeps Office from dropping the button when a docked bar runs out of room.
    control.Put(L"Priority", 1L);
    return control;
}

void CVantorUIHandler::SetIcon(const AutomationObject& control, const MenuItem& item)
{
    TraceScope trace("CVantorUIHandler::SetIcon");
    const AutomationObject& button = control;  // every control the add-in makes is a button
    // A radio item without bitmap shows its selection as the face with the button up: its state
    // is written up at once, so that a repeated description writes nothing.
    const bool radioFace = item.bitmap.empty() && item.kind == MenuKindRadio;
    // A checked item with a bitmap is shown pressed; a checked radio item without one stays up and
    // gets FaceRadioOn below.
    SetButtonState(button, item.checked && !radioFace ? ButtonStateDown : ButtonStateUp);
    SetButtonStyle(button, ButtonStyleIconAndCaption);
    if (!item.bitmap.empty()) {
        // Any failure, be it a missing bitmap or a COM error, costs only the picture; without the
        // catch it would end the update for the items that follow.
        try {
            SetPicture(button, item.bitmap);
        } catch (...) {
            SetFaceId(button, FacePlain);
        }
    } else if (item.kind == MenuKindRadio) {
        SetFaceId(button, item.checked ? FaceRadioOn : FaceRadioOff);
    } else {
        SetFaceId(button, FacePlain);
    }
}

void CVantorUIHandler::SetPicture(const AutomationObject& button, const std::wstring& bitmapId)
{
    const ComPtr<IPictureDisp> picture = LoadPicture(bitmapId);
    // Written every time, unlike the other properties, which are compared first. The variant holds
    // its own reference during the call.
    button.Put(L"Picture", _variant_t(static_cast<IDispatch*>(picture.Get())));
}

HBITMAP CVantorUIHandler::LoadBitmapA(const std::wstring& bitmapId)
{
    // The id is a decimal resource number in text form: "105" loads resource 105, and text without
    // leading digits gives 0. A failed load throws, and SetIcon then falls back to the plain face.
    const WORD resource = static_cast<WORD>(std::wcstol(bitmapId.c_str(), nullptr, 10));
    HANDLE handle = ::LoadImageA(OwnModule(), MAKEINTRESOURCEA(resource), IMAGE_BITMAP, 0, 0, BitmapLoadFlags);
    CHECK_RUNTIME(handle != NULL);
    return static_cast<HBITMAP>(handle);
}

ComPtr<IPictureDisp> CVantorUIHandler::LoadPicture(const std::wstring& bitmapId)
{
    PICTDESC pictdesc = {};
    pictdesc.cbSizeofstruct = sizeof(pictdesc);
    pictdesc.picType = PICTYPE_BITMAP;
    pictdesc.bmp.hbitmap = LoadBitmapA(bitmapId);
    pictdesc.bmp.hpal = nullptr;
    ComPtr<IPictureDisp> spPicture;
    // FALSE leaves the bitmap out of the picture's ownership; with TRUE the picture would delete a
    // shared handle.
    CHECK_RUNTIME(SUCCEEDED(OleCreatePictureIndirect(&pictdesc, IID_IPictureDisp, FALSE, spPicture.PutVoid())));
    return spPicture;
}

HRESULT CVantorUIHandler::DisableVantorMenu(bool toolbarToo)
{
    TraceScope trace("CVantorUIHandler::DisableVantorMenu");
    return STD_EXCEPTION_TO_E_FAIL([&] {
        auto disableAll = [](const AutomationObject& controls, bool onlyOwn) {
            for (long i = 1; i <= controls.GetLong(L"Count"); ++i) {
                const AutomationObject control = controls.Item(i);
                // The File menu also holds the host's own commands, so there only controls with
                // the add-in's Tag prefix are greyed.
                if (!onlyOwn || boost::starts_with(control.GetText(L"Tag"), VantorControlTagPrefix))
                    SetEnabled(control, false);
            }
        };
        if (const AutomationObject popup = FindVantorMenu())
            disableAll(ControlsOf(popup), false);
        if (toolbarToo)
            if (const AutomationObject toolbar = FindVantorToolbar())
                disableAll(ControlsOf(toolbar), false);
        if (const AutomationObject fileMenu = FindFileMenu())
            disableAll(ControlsOf(fileMenu), true);
        return S_OK;
    });
}

HRESULT CVantorUIHandler::RemoveVantorMenu()
{
    TraceScope trace("CVantorUIHandler::RemoveVantorMenu");
    return STD_EXCEPTION_TO_E_FAIL([&] {
        if (const AutomationObject popup = FindVantorMenu())
            DeletePopupMenu(popup);
        if (const AutomationObject toolbar = FindVantorToolbar())
            DeleteCommandBar(toolbar);
        if (const AutomationObject fileMenu = FindFileMenu()) {
            const AutomationObject controls = ControlsOf(fileMenu);
            // Backwards, because a deletion moves the later controls down: after deleting number 3
            // of 5, the old 4 is the new 3 and a forward loop would step over it.
            for (long i = controls.GetLong(L"Count"); i >= 1; --i) {
                const AutomationObject control = controls.Item(i);
                if (!boost::starts_with(control.GetText(L"Tag"), VantorControlTagPrefix))
                    continue;
                // Unadvised while the control still exists; once deleted it cannot be asked for
                // its properties.
                UnadviseMenuButton(control);
                control.Call(L"Delete", {false});
            }
        }
        // Every advised button must have been met in the menu, the toolbar or the File menu. A
        // leftover record would mean an event connection still open.
        CHECK_LOGIC(m_registeredControls.empty());
        return S_OK;
    });
}

void CVantorUIHandler::DeleteControls(const AutomationObject& controls)
{
    TraceScope trace("CVantorUIHandler::DeleteControls");
    // Runs from the end for the same reason as in RemoveVantorMenu. The argument false makes the
    // deletion permanent instead of lasting for the session only.
    for (long i = controls.GetLong(L"Count"); i >= 1; --i) {
        const AutomationObject control = controls.Item(i);
        UnadviseMenuButton(control);
        control.Call(L"Delete", {false});
    }
}

void CVantorUIHandler::DeletePopupMenu(const AutomationObject& popup)
{
    TraceScope trace("CVantorUIHandler::DeletePopupMenu");
    // The contents go first, so that each button is unadvised before its parent disappears.
    DeleteControls(ControlsOf(popup));
    popup.Call(L"Delete", {false});
}

void CVantorUIHandler::DeleteCommandBar(const AutomationObject& commandBar)
{
    TraceScope trace("CVantorUIHandler::DeleteCommandBar");
    DeleteControls(ControlsOf(commandBar));
    // Unlike a control's Delete, that of a command bar takes no argument.
    commandBar.Call(L"Delete");
}

AutomationObject CVantorUIHandler::FindControlById(const AutomationObject& commandBars, long id)
{
    // The arguments are type, id, tag and visible; only the id narrows the search.
    return AutomationObject::FromVariant(commandBars.Call(L"FindControl", {Missing(), id, Missing(), Missing()}));
}

AutomationObject CVantorUIHandler::FindControlByCaption(const AutomationObject& controls, const std::wstring& text)
{
    return FindControlIn(controls, L"Caption", text);
}

AutomationObject CVantorUIHandler::FindControlByParameter(const AutomationObject& controls, const std::wstring& text)
{
    return FindControlIn(controls, L"Parameter", text);
}

AutomationObject CVantorUIHandler::FindControlByTag(const AutomationObject& controls, const std::wstring& text)
{
    return FindControlIn(controls, L"Tag", text);
}

// This setter and those below read before they write, so a description that repeats the current
// state changes nothing in the host.
void CVantorUIHandler::SetVisible(const AutomationObject& object, bool visible)
{
    PutIfDifferent(object, L"Visible", visible, &AutomationObject::GetBool);
}

void CVantorUIHandler::SetEnabled(const AutomationObject& control, bool enabled)
{
    PutIfDifferent(control, L"Enabled", enabled, &AutomationObject::GetBool);
}

void CVantorUIHandler::SetBeginGroup(const AutomationObject& control, bool beginGroup)
{
    PutIfDifferent(control, L"BeginGroup", beginGroup, &AutomationObject::GetBool);
}

void CVantorUIHandler::SetButtonState(const AutomationObject& button, long state)
{
    PutIfDifferent(button, L"State", state, &AutomationObject::GetLong);
}

void CVantorUIHandler::SetButtonStyle(const AutomationObject& button, long style)
{
    PutIfDifferent(button, L"Style", style, &AutomationObject::GetLong);
}

void CVantorUIHandler::SetFaceId(const AutomationObject& button, long faceId)
{
    PutIfDifferent(button, L"FaceId", faceId, &AutomationObject::GetLong);
}

void CVantorUIHandler::SetCaption(const AutomationObject& control, const std::wstring& caption)
{
    PutIfDifferent(control, L"Caption", caption, &AutomationObject::GetText);
}

void CVantorUIHandler::SetTooltip(const AutomationObject& control, const std::wstring& tooltip)
{
    PutIfDifferent(control, L"TooltipText", tooltip, &AutomationObject::GetText);
}

// The parameter carries the item id that a click sends back, while the Tag serves to find the
// control again.
void CVantorUIHandler::SetParameter(const AutomationObject& control, const std::wstring& parameter)
{
    PutIfDifferent(control, L"Parameter", parameter, &AutomationObject::GetText);
}

}  // namespace lumivale
