/*
 * Runs the add-in inside PowerPoint, from the connection call that starts it to the disconnection
 * that stops it. Starting wraps the application object, opens the connector, subscribes to events,
 * takes over built-in controls and installs file hooks and a timer. Stopping undoes this, except
 * that the application object stays, and also cleans up after a start that failed. In between,
 * application events lead to tracking, menu requests and save marks, while control clicks lead to
 * the Save As and Send To handlers. The two paths share g_sendInProgress: a send sets it, and the
 * next before-save event or timer tick clears it.
 */
#include "CSlidePlug.h"

#include <boost/algorithm/string/predicate.hpp>

#include <stdexcept>

#include "AddinEventScope.h"
#include "BoundaryGuard.h"
#include "CaptainHook.h"
#include "ConfigFiles.h"
#include "Exceptions.h"
#include "Logger.h"
#include "OfficeHosts.h"
#include "OfficeIds.h"
#include "SaveDetector.h"
#include "SeTranslatorScope.h"
#include "StragglerDetector.h"
#include "documentCommands.h"
#include "workerWindow.h"

using namespace lumivale;

namespace lumivale {
AutomationObject g_powerPointApplication;
bool g_sendInProgress = false;
}  // namespace lumivale

namespace {

Logger* const logger = Logger::GetInstance();

// PowerPoint's built-in controls the add-in steps in front of, in the order they are looked up.
const long kSendAsAttachmentControl = 2188;
const long kSendForReviewControl = 5958;
const long kSaveAsControl = 748;
// msoFileDialogSaveAs.
const long kSaveAsFileDialog = 2;

// The add-in's timer: the shared tick, and the end of a Send To. The send runs as PowerPoint's own
// command once the click returns, and the save it makes comes before the next tick; a send that
// ends without one (the user cancelled the mail) must not leave the flag for the user's next save,
// which would then be stamped "Current" instead of being versioned.
void CALLBACK SlidePlugTimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time)
{
    BOUNDARY_GUARD([&] {
        // A tick already queued when the timer is stopped can still be delivered, so a late one
        // ends here before it touches the flag or the connector.
        if (IsConnectorTimerStopped())
            return;
        // Cleared before the shared tick runs, so a failure in that tick cannot keep the flag
        // alive.
        g_sendInProgress = false;
        OnConnectorTimer(window, message, timerId, time);
    });
}

// Pairs each event's dispatch id with the method that takes its arguments; a new handler needs its
// entry here as well as the method.
const SinkEntry<CCSlidePlug> kApplicationEvents[] = {
    OnEvent<&CCSlidePlug::OnPresentationOpen>(2006),
    OnEvent<&CCSlidePlug::OnWindowActivate>(2009),
    OnEvent<&CCSlidePlug::OnPresentationBeforeSave>(2018),
};

}  // namespace

// The sink is bound to this object here but receives nothing until StartAddin advises it.
CCSlidePlug::CCSlidePlug() : m_applicationEvents(MakeDispEventSink(kIID_PowerPointEApplication, *this, kApplicationEvents)) {}

// The sink is a COM object with its own reference count, so it may outlive this object and must
// lose its way back to it first.
CCSlidePlug::~CCSlidePlug()
{
    // Events that still arrive after PowerPoint released the add-in reach nobody.
    m_applicationEvents->Disconnect();
}

STDMETHODIMP CCSlidePlug::OnConnection(IDispatch* application, long connectMode, IDispatch*, SAFEARRAY**)
{
    TraceScope trace("CCSlidePlug::OnConnection");
    SeTranslatorScope translator;
    return BOUNDARY_GUARD(E_FAIL, [&] {
        // Any other connect mode starts nothing and still reports success. Only a connection made
        // after start-up sets registerFlag, which also makes StartAddin ask for a menu at once.
        if (connectMode == ConnectAfterStartup || connectMode == ConnectStartup)
            StartAddin(application, connectMode == ConnectAfterStartup);
        return S_OK;
    });
}

STDMETHODIMP CCSlidePlug::OnDisconnection(long removeMode, SAFEARRAY**)
{
    TraceScope trace("CCSlidePlug::OnDisconnection");
    SeTranslatorScope translator;
    return BOUNDARY_GUARD(E_FAIL, [&] {
        if (removeMode == DisconnectHostShutdown || removeMode == DisconnectUserClosed)
            StopAddin();
        return S_OK;
    });
}

void CCSlidePlug::StartAddin(IDispatch* host, bool registerFlag)
{
    try {
        g_powerPointApplication = AutomationObject::Query(host, kIID_PowerPointApplication);
        SetApplication(std::make_shared<PowerPointApplication>(host));
        const std::shared_ptr<IEditorApplication>& application = GetApplication();
        // Checked before the connector, events and hooks exist, so an unsupported version is
        // refused with almost nothing to take back. The throw reaches PowerPoint as E_FAIL from
        // OnConnection.
        CHECK_RUNTIME(application->GetOfficeVersion() != IEditorApplication::Unsupported);

        m_connection.Open();
        // Kept apart from the global because StopAddin must unadvise the same object that was
        // advised, and uses this member to tell whether there is anything to unadvise.
        m_eventSource = g_powerPointApplication;
        if (FAILED(m_applicationEvents->Advise(m_eventSource.Get())))
            logger->Warn(L"The add-in receives no presentation events: advising PowerPoint's application events failed");
        InterceptBuiltInControls();
        InstallFileHooks();
        // Still false if an earlier step threw, such as the control lookup, so StopAddin then
        // leaves the file hooks alone.
        m_hooksInstalled = true;
        SetCommandHost(PowerPointCommandHost());
        m_timer = StartConnectorTimer(&SlidePlugTimerProc);
        m_connection.StartThread(L"ppt", registerFlag);
        SetCommandEventHandler(this);
        g_uiHandler = this;
        // Joining a running PowerPoint: the menu for what is open now.
        if (registerFlag)
            RequestMenuUpdate(false);
    } catch (...) {
        // Nothing may keep running inside a DLL that PowerPoint may unload after the refusal.
        StopAddin();
        // Passed on after the clean-up so that OnConnection reports the failure instead of S_OK.
        throw;
    }
}

// Must cope with a start that broke off at any step, so it relies on the members' initial values:
// an empty event source, no hooks and timer 0 mean that step was never reached. Resetting them
// along the way keeps a second call from undoing the same step twice.
void CCSlidePlug::StopAddin()
{
    if (m_eventSource) {
        BOUNDARY_GUARD([&] { m_applicationEvents->Unadvise(m_eventSource.Get()); });
        m_eventSource = AutomationObject();
    }
    BOUNDARY_GUARD([&] { UnadviseAllBuiltInControls(); });
    if (m_hooksInstalled) {
        // Removes the hooks, then gives the hooked storages their own tables back.
        BOUNDARY_GUARD([&] { RemoveFileHooks(); });
        m_hooksInstalled = false;
    }
    BOUNDARY_GUARD([&] { StopConnectorTimer(m_timer); });
    m_timer = 0;
    m_connection.Close();
    BOUNDARY_GUARD([&] { RemoveVantorMenu(); });
    // The global handlers are cleared only while they still point at this object, so a handler
    // that someone else has registered stays in place.
    if (g_commandEventHandler == this)
        SetCommandEventHandler(nullptr);
    if (g_uiHandler == this)
        g_uiHandler = nullptr;
}

void CCSlidePlug::InterceptBuiltInControls()
{
    const AutomationObject commandBars = GetCommandBars();
    // A control that PowerPoint does not have is skipped, while a failure to reach the command
    // bars ends the start. Each id listed here needs a branch in OnInterceptedControlClick.
    for (const long id : {kSendAsAttachmentControl, kSendForReviewControl, kSaveAsControl})
        if (const AutomationObject control = FindControlById(commandBars, id))
            AdviseBuiltInControl(control);
}

AutomationObject CCSlidePlug::GetCommandBars() { return g_powerPointApplication.GetObject(L"CommandBars"); }

HRESULT CCSlidePlug::UpdateMenu(const MenuDescription& description)
{
    // Lives until the shared update has returned, so the saved state is read before the first
    // control is built and written back after the last one. A presentation with unsaved changes
    // keeps them, and one without stays unchanged.
    const ModifiedStateGuard keep(GetApplication() ? GetApplication()->GetActiveDocument() : nullptr);
    return CVantorUIHandler::UpdateMenu(description);
}

bool CCSlidePlug::IsWebOrEmbedded(const std::wstring& fullName)
{
    if (boost::istarts_with(fullName, L"http:") || boost::istarts_with(fullName, L"ftp:"))
        return true;
    // Letter case is ignored at both ends of the name: "Presentation in Deck.doc" and
    // "Presentation in Deck.pptx" count as embedded, "Presentation in DECK.PPT" does not.
    return boost::istarts_with(fullName, L"Presentation in ") && !boost::iends_with(fullName, L".ppt");
}

void CCSlidePlug::OnPresentationOpen(IUnknown* presentation)
{
    RunAddinEvent("CCSlidePlug::OnPresentationOpen", [&] {
        if (!HasUserId())
            return;
        const std::shared_ptr<EditorDocument> document = std::make_shared<PowerPointDocument>(presentation);
        if (document->IsNew() || !document->IsTrackable())
            return;
        if (document->IsReadOnly()) {
            // A straggler is restamped in the open presentation, which would otherwise look
            // modified although the user changed nothing.
            const ModifiedStateGuard keep(document);
            CheckStraggler(document->GetFullName().c_str(), nullptr, document.get());
        }
        TrackOpenedDocument(document);
    });
}

void CCSlidePlug::OnWindowActivate(IUnknown*, IUnknown*)
{
    RunAddinEvent("CCSlidePlug::OnWindowActivate", [&] {
        // The decision is made for the active presentation, not the event's.
        if (GetApplication()->GetDocumentCount() == 0)
            return;
        const std::shared_ptr<EditorDocument> active = GetApplication()->GetActiveDocument();
        if (!active)
            return;
        // Web and embedded presentations get a disabled menu and no request to the Java
        // application.
        if (IsWebOrEmbedded(active->GetRawFullName()))
            DisableVantorMenu(true);
        else
            RequestMenuUpdate(false);
    });
}

void CCSlidePlug::OnPresentationBeforeSave(IUnknown* presentation, VARIANT_BOOL*)
{
    RunAddinEvent("CCSlidePlug::OnPresentationBeforeSave", [&] {
        if (!HasUserId())
            return;
        // A fresh wrapper serves only to find the name; if that presentation is already tracked,
        // the tracked object replaces it so that the mark is made on the one the add-in keeps.
        std::shared_ptr<EditorDocument> document = std::make_shared<PowerPointDocument>(presentation);
        if (const std::shared_ptr<EditorDocument> tracked = FindTrackedDocument(document->GetRawFullName()))
            document = tracked;
        // The save a Send To makes only gets "Current"; the user's next save is decided again.
        const bool sending = g_sendInProgress;
        // Cleared before the marking, so that a failure there cannot carry the flag over to the
        // next save.
        g_sendInProgress = false;
        MarkSavePending(document, sending);
    });
}

// Runs before PowerPoint's own command, which still follows unless cancelDefault is set to
// VARIANT_TRUE. Send for review is not handed that argument, so it cannot stop the command.
void CCSlidePlug::OnInterceptedControlClick(IDispatch* control, VARIANT_BOOL* cancelDefault)
{
    TraceScope trace("CCSlidePlug::OnCommandBarControlClick");
    SeTranslatorScope translator;
    const long id = AutomationObject(control).GetLong(L"Id");
    if (id == kSaveAsControl)
        PromptSaveAsUnrelated(cancelDefault);
    else if (id == kSendAsAttachmentControl)
        OnSendAsAttachment(cancelDefault);
    else if (id == kSendForReviewControl)
        OnSendForReview();
    else
        throw std::logic_error("unhandled command");
}

void CCSlidePlug::OnSendAsAttachment(VARIANT_BOOL* cancelDefault)
{
    TraceScope trace("CCSlidePlug::OnSendAsAttachment");
    if (!HasUserId())
        return;
    const std::shared_ptr<EditorDocument> document = GetApplication()->GetActiveDocument();
    if (!document || !document->IsTrackable())
        return;
    // Only unsaved changes can block the send. With changes, a tracked presentation is refused,
    // and so is an untracked one that its first save would start tracking; with
    // track_files_on_first_save=false, or once the user has untracked it, the latter is sent.
    if (document->IsModified() && (document->IsTracked() || (TrackFilesOnFirstSave() && !document->IsUntracked()))) {
        ShowMessage(L"You must first save this document before you can send it.", L"Lumivale Document");
        if (cancelDefault)
            *cancelDefault = VARIANT_TRUE;
        return;
    }
    {
        // Writing a property would change the saved state, so the guard puts it back: the marker
        // neither adds unsaved changes nor hides existing ones.
        const ModifiedStateGuard keep(document);
        document->SetProperty(SavePendingProperty, L"Current");
    }
    // PowerPoint 2003 saves the presentation itself for the send.
    if (GetApplication()->GetOfficeVersion() == 11)
        g_sendInProgress = true;
}

void CCSlidePlug::OnSendForReview()
{
    TraceScope trace("CCSlidePlug::OnSendForReview");
    if (!HasUserId())
        return;
    const std::shared_ptr<EditorDocument> document = GetApplication()->GetActiveDocument();
    if (!document)
        return;
    // Read before the property is written, so the decision below rests on the user's changes
    // alone.
    const bool modified = document->IsModified();
    {
        const ModifiedStateGuard keep(document);
        document->SetProperty(SavePendingProperty, L"");
    }
    // With unsaved changes the flag is not set, and the save is then judged like any other save by
    // the user.
    if (!modified)
        g_sendInProgress = true;
}

AutomationObject CCSlidePlug::SaveAsDialogFor(const AutomationObject& presentation)
{
    const AutomationObject dialog = g_powerPointApplication.GetObject(L"FileDialog", {_variant_t(kSaveAsFileDialog)});
    dialog.Put(L"InitialFileName", _variant_t(presentation.GetText(L"FullName").c_str()));
    return dialog;
}

// True means the user cancelled, not that the name is taken: a taken name brings the warning and
// shows the dialog again.
bool CCSlidePlug::CheckNameInUse(const AutomationObject& dialog)
{
    for (;;) {
        // Show returns 0 for Cancel; any other result means a name was chosen.
        if (static_cast<long>(dialog.Call(L"Show")) == 0)
            return true;
        const _variant_t item = dialog.GetObject(L"SelectedItems").ItemValue(1);
        const std::wstring chosen = item.vt == VT_BSTR && item.bstrVal ? item.bstrVal : L"";
        const std::wstring active = g_powerPointApplication.GetObject(L"ActivePresentation").GetText(L"FullName");
        // With Active.ppt active and Other.ppt also open, choosing Other.ppt warns and loops,
        // while Copy.ppt or Active.ppt itself is accepted.
        if (!getDocument(chosen) || active == chosen)
            return false;
        ShowNameInUse(chosen);
    }
}

void CCSlidePlug::ShowNameInUse(const std::wstring& path)
{
    ::MessageBoxW(nullptr, (path + L" is currently in use.  Please use a different file name.").c_str(),
                  L"Microsoft Office PowerPoint", MB_OK | MB_ICONWARNING);
}

bool CCSlidePlug::ShowSaveAsDialog()
{
    const std::shared_ptr<EditorDocument> active = GetApplication()->GetActiveDocument();
    CHECK_STATE(active);
    const AutomationObject dialog = SaveAsDialogFor(active->GetObjectModel());
    if (CheckNameInUse(dialog))
        return true;
    // Covers Execute alone, because the save and its before-save event happen inside that call;
    // the flag is dropped even if the call throws.
    const ScopedFlag saving(g_saveAsDialogShowing);
    dialog.Call(L"Execute");
    return false;
}

bool CCSlidePlug::PromptSaveAs(const std::shared_ptr<EditorDocument>& document, const FileStore& source, bool force)
{
    // Execute saves whichever presentation is active, so the requested one has to be brought to
    // the front first. True tells the caller that nothing was saved.
    if (!ActivateForSaveAs(document))
        return true;
    const AutomationObject dialog = SaveAsDialogFor(document->GetObjectModel());
    // The metadata goes in only once a name is chosen: a cancel leaves the presentation untouched.
    // The user may have switched presentations (or closed this one) while the dialog was open.
    if (CheckNameInUse(dialog) || !IsStillActive(document))
        return true;
    // Both writes come before Execute so that they are part of the file it saves, and the mark
    // follows the copied metadata so that the copy cannot replace it.
    document->CopyMetadata(source, force);
    document->SetProperty(SavePendingProperty, L"PreventAdoption");
    const ScopedFlag saving(g_saveAsDialogShowing);
    dialog.Call(L"Execute");
    return false;
}
