#include "Capture.h"

#include <stdexcept>

#include "AddinEventScope.h"
#include "BoundaryGuard.h"
#include "CaptainHook.h"
#include "ConfigFiles.h"
#include "DirtyWorkbooks.h"
#include "Exceptions.h"
#include "Logger.h"
#include "OfficeHosts.h"
#include "OfficeIds.h"
#include "SeTranslatorScope.h"
#include "StragglerDetector.h"
#include "workerWindow.h"

using namespace lumivale;

namespace lumivale {
AutomationObject g_excelApplication;
}  // namespace lumivale

namespace {

Logger* const logger = Logger::GetInstance();

// Excel's built-in controls the add-in steps in front of, in the order they are looked up.
const long kSendAsAttachmentControl = 2188;
const long kSaveAsControl = 748;
// Excel's Save As dialog (xlDialogSaveAs) and the optional arguments its Show takes.
const long kExcelSaveAsDialog = 5;
const int kDialogShowArguments = 30;

const SinkEntry<CCapture> kApplicationEvents[] = {
    OnEvent<&CCapture::OnWorkbookOpen>(0x61F),
    OnEvent<&CCapture::OnWorkbookBeforeSave>(0x623),
    OnEvent<&CCapture::OnWorkbookActivate>(0x620),
    OnEvent<&CCapture::OnWorkbookDeactivate>(0x621),
    OnEvent<&CCapture::OnSheetChange>(0x61C),
};

}  // namespace

CCapture::CCapture() : m_applicationEvents(MakeDispEventSink(kIID_ExcelAppEvents, *this, kApplicationEvents))
{
    AddConnectionPoint(m_captureEvents);
}

CCapture::~CCapture()
{
    // Events that still arrive after Excel released the add-in reach nobody.
    m_applicationEvents->Disconnect();
}

STDMETHODIMP CCapture::OnConnection(IDispatch* application, long connectMode, IDispatch*, SAFEARRAY**)
{
    TraceScope trace("CCapture::OnConnection");
    SeTranslatorScope translator;
    return BOUNDARY_GUARD(E_FAIL, [&] {
        // Whether Excel was already running makes no difference to this add-in's start.
        if (connectMode == ConnectAfterStartup || connectMode == ConnectStartup)
            StartAddin(application);
        return S_OK;
    });
}

STDMETHODIMP CCapture::OnDisconnection(long removeMode, SAFEARRAY**)
{
    TraceScope trace("CCapture::OnDisconnection");
    SeTranslatorScope translator;
    return BOUNDARY_GUARD(E_FAIL, [&] {
        if (removeMode == DisconnectHostShutdown || removeMode == DisconnectUserClosed)
            StopAddin();
        return S_OK;
    });
}

void CCapture::StartAddin(IDispatch* host)
{
    try {
        g_excelApplication = AutomationObject::Query(host, kIID_ExcelApplication);
        SetApplication(std::make_shared<ExcelApplication>(host));
        const std::shared_ptr<IEditorApplication>& application = GetApplication();
        CHECK_RUNTIME(application->GetOfficeVersion() != IEditorApplication::Unsupported);

        m_connection.Open();
        m_eventSource = g_excelApplication;
        if (FAILED(m_applicationEvents->Advise(m_eventSource.Get())))
            logger->Warn(L"The add-in receives no workbook events: advising Excel's application events failed");
        InterceptBuiltInControls();
        CommandHost commands = ExcelCommandHost();
        commands.clearDirtyFlag = &clearDirtyFlag;
        SetCommandHost(commands);
        m_timer = StartConnectorTimer(&sheetplug::VantorConnectorTimerProc);
        // Excel's add-in never announces its documents at the first registration: only a
        // reconnection does.
        m_connection.StartThread(L"xls", false);
        SetCommandEventHandler(this);
        g_uiHandler = this;
        if (g_excelApplication.GetBool(L"UserControl"))
            RequestMenuUpdate(false);
        InstallFileHooks();
        m_hooksInstalled = true;
    } catch (...) {
        // Nothing may keep running inside a DLL that Excel may unload after the refusal.
        StopAddin();
        throw;
    }
}

void CCapture::StopAddin()
{
    // The hooks go first (which gives the hooked storages their tables back): nothing of the add-in
    // may run from a host thread once its events and connector are gone.
    if (m_hooksInstalled) {
        BOUNDARY_GUARD([&] { RemoveFileHooks(); });
        m_hooksInstalled = false;
    }
    if (m_eventSource) {
        BOUNDARY_GUARD([&] { m_applicationEvents->Unadvise(m_eventSource.Get()); });
        m_eventSource = AutomationObject();
    }
    BOUNDARY_GUARD([&] { UnadviseAllBuiltInControls(); });
    BOUNDARY_GUARD([&] { StopConnectorTimer(m_timer); });
    m_timer = 0;
    m_connection.Close();
    BOUNDARY_GUARD([&] { RemoveVantorMenu(); });
    if (g_commandEventHandler == this)
        SetCommandEventHandler(nullptr);
    if (g_uiHandler == this)
        g_uiHandler = nullptr;
    // The retries run on the timer, which is gone: the workbooks are not held past the add-in.
    g_dirtyWorkbooks.clear();
}

void CCapture::InterceptBuiltInControls()
{
    const AutomationObject commandBars = GetCommandBars();
    for (const long id : {kSendAsAttachmentControl, kSaveAsControl})
        if (const AutomationObject control = FindControlById(commandBars, id))
            AdviseBuiltInControl(control);
}

AutomationObject CCapture::GetCommandBars() { return g_excelApplication.GetObject(L"CommandBars"); }

bool CCapture::ShowSaveAsDialog()
{
    const AutomationObject dialog = g_excelApplication.GetObject(L"Dialogs").Item(kExcelSaveAsDialog);
    const AutomationObject::Args omitted(kDialogShowArguments, Missing());
    // Cleared on every way out: a failed Show must not leave the before-save handling skipping.
    const ScopedFlag showing(g_saveAsDialogShowing);
    const _variant_t result = dialog.Call(L"Show", omitted);
    return result.vt == VT_BOOL ? result.boolVal != VARIANT_TRUE : static_cast<long>(result) == 0;
}

bool CCapture::PromptSaveAs(const std::shared_ptr<EditorDocument>& document, const FileStore& source, bool force)
{
    // Excel's workbook is not marked modified before the dialog.
    return PromptSaveAsDocument(document, source, force, false);
}

void CCapture::OnWorkbookOpen(IUnknown* workbook)
{
    RunAddinEvent("CCapture::OnWorkbookOpen", [&] {
        if (!HasUserId())
            return;
        const std::shared_ptr<EditorDocument> document = std::make_shared<ExcelDocument>(workbook);
        // A workbook that another program opens through automation is not tracked.
        if (document->IsNew() || document->IsEmbedded() || !g_excelApplication.GetBool(L"UserControl"))
            return;
        if (document->IsReadOnly()) {
            const ModifiedStateGuard keep(document);
            CheckStraggler(document->GetFullName().c_str(), nullptr, document.get());
        }
        TrackOpenedDocument(document);
    });
}

void CCapture::OnWorkbookActivate(IUnknown* workbook)
{
    RunAddinEvent("CCapture::OnWorkbookActivate", [&] {
        const ExcelDocument document(workbook);
        if (document.IsLocalFile() && !document.IsEmbedded())
            RequestMenuUpdate(false);
        else
            RemoveVantorMenu();
    });
}

void CCapture::OnWorkbookDeactivate(IUnknown* workbook)
{
    RunAddinEvent("CCapture::OnWorkbookDeactivate", [&] {
        const ExcelDocument document(workbook);
        // Leaving the only open workbook: the menu without a file.
        if (document.IsLocalFile() && !document.IsEmbedded() && GetApplication()->GetDocumentCount() == 1)
            RequestMenuUpdate(true);
    });
}

void CCapture::OnWorkbookBeforeSave(IUnknown* workbook, VARIANT_BOOL, VARIANT_BOOL*)
{
    RunAddinEvent("CCapture::OnWorkbookBeforeSave", [&] {
        RetryDirtyWorkbooks();
        if (!HasUserId())
            return;
        std::shared_ptr<EditorDocument> document = std::make_shared<ExcelDocument>(workbook);
        if (const std::shared_ptr<EditorDocument> tracked = FindTrackedDocument(document->GetRawFullName()))
            document = tracked;
        MarkSavePending(document);
    });
}

void CCapture::OnSheetChange(IDispatch* sheet, IDispatch*)
{
    RunAddinEvent("CCapture::OnSheetChange", [&] {
        // Every cell the user types fires this: ask Excel for nothing unless a workbook waits.
        if (g_dirtyWorkbooks.empty() || !sheet)
            return;
        ForgetDirtyWorkbook(AutomationObject(sheet).GetObject(L"Parent").Get());
    });
}

void CCapture::OnInterceptedControlClick(IDispatch* control, VARIANT_BOOL* cancelDefault)
{
    TraceScope trace("CCapture::OnCommandBarControlClick");
    SeTranslatorScope translator;
    const long id = AutomationObject(control).GetLong(L"Id");
    if (id == kSaveAsControl)
        PromptSaveAsUnrelated(cancelDefault);
    else if (id == kSendAsAttachmentControl)
        RefuseSendingUnsavedDocument(cancelDefault);
    else
        throw std::logic_error("unhandled command");
}
