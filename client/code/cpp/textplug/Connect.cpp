#include "Connect.h"

#include <process.h>

#include <stdexcept>

#include "BoundaryGuard.h"
#include "ConfigFiles.h"
#include "Exceptions.h"
#include "Logger.h"
#include "OfficeHosts.h"
#include "OfficeIds.h"
#include "SeTranslatorScope.h"

using namespace lumivale;

namespace lumivale {
AutomationObject g_wordApplication;
bool g_showCompareEndDialog = true;
}  // namespace lumivale

namespace {

Logger* const logger = Logger::GetInstance();

const wchar_t kCompareEndDialogKey[] = L"showcompareenddialog.flag";
// How long shut-down waits for the connector thread after the close.
const DWORD kConnectorThreadWaitMs = 3000;
// Word's Save As dialog (wdDialogFileSaveAs).
const long kWordSaveAsDialog = 84;

const SinkEntry<CConnect> kControlEvents[] = {OnEvent<&CConnect::OnCommandBarControlClick>(1)};

// One shut-down step: its failure is logged and the next step runs.
template <class F>
void StopStep(F&& step)
{
    BOUNDARY_GUARD(std::forward<F>(step));
}

}  // namespace

CConnect::CConnect()
    : m_controlEvents(MakeDispEventSink(kIID_CommandBarButtonEvents, *this, kControlEvents))
{
}

CConnect::~CConnect()
{
    // Events that still arrive after Word released the add-in reach nobody.
    m_controlEvents->Disconnect();
}

STDMETHODIMP CConnect::OnConnection(IDispatch* application, long connectMode, IDispatch*, SAFEARRAY**)
{
    TraceScope trace("CConnect::OnConnection");
    SeTranslatorScope translator;
    return BOUNDARY_GUARD(E_FAIL, [&] {
        if (connectMode == ConnectAfterStartup || connectMode == ConnectStartup)
            StartAddin(application, connectMode == ConnectAfterStartup);
        return S_OK;
    });
}

STDMETHODIMP CConnect::OnDisconnection(long removeMode, SAFEARRAY**)
{
    TraceScope trace("CConnect::OnDisconnection");
    SeTranslatorScope translator;
    return BOUNDARY_GUARD(E_FAIL, [&] {
        if (removeMode == DisconnectHostShutdown || removeMode == DisconnectUserClosed)
            StopAddin();
        return S_OK;
    });
}

void CConnect::StartAddin(IDispatch* host, bool registerFlag)
{
    try {
        g_wordApplication = AutomationObject::Query(host, kIID_WordApplication);
        SetApplication(std::make_shared<WordApplication>(host));
        g_wordApplication.GetObject(L"Options").Put(L"AllowFastSave", false);
        const std::shared_ptr<IEditorApplication>& application = GetApplication();
        CHECK_RUNTIME(application->GetOfficeVersion() != IEditorApplication::Unsupported);

        if (!m_connector) {
            m_connector = std::make_unique<CVantorConnector>();
            m_connector->Initialize();
            g_addinConnector = m_connector.get();
        }
        bool showCompareEndDialog = true;
        if (ReadAiConfigBool(kCompareEndDialogKey, showCompareEndDialog))
            g_showCompareEndDialog = showCompareEndDialog;
        else
            g_showCompareEndDialog = true;

        m_threadArgs.connector = m_connector.get();
        m_threadArgs.registerFlag = registerFlag;
        m_threadArgs.editorKind = L"doc";
        m_thread.reset(reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, &VantorThreadProc, &m_threadArgs, 0, nullptr)));
        CHECK_RUNTIME(m_thread);

        RemoveVantorMenu();
        if (registerFlag)
            RequestMenuUpdate(false);
        g_uiHandler = this;
    } catch (...) {
        // Nothing may keep running inside a DLL that Word may unload after the refusal.
        StopAddin();
        throw;
    }
}

void CConnect::StopAddin()
{
    StopStep([&] { UnadviseAllBuiltInControls(); });
    if (m_connector) {
        bool ended = true;
        StopStep([&] { m_connector->Shutdown(); });
        if (m_thread) {
            ended = ::WaitForSingleObject(m_thread.get(), kConnectorThreadWaitMs) == WAIT_OBJECT_0;
            m_thread.reset();
        }
        g_addinConnector = nullptr;
        if (ended) {
            m_connector.reset();
        } else {
            // Deleting it would free what that thread still runs on; the process's end takes it.
            logger->Error(L"The connector thread did not end; the connector is left to the process's end");
            m_connector.release();
        }
    }
    StopStep([&] { RemoveVantorMenu(); });
    if (g_uiHandler == this)
        g_uiHandler = nullptr;
    StopStep([&] { WriteAiConfigBool(kCompareEndDialogKey, g_showCompareEndDialog); });
}

bool CConnect::ShowSaveAsDialog()
{
    const _variant_t result = g_wordApplication.GetObject(L"Dialogs").Item(kWordSaveAsDialog).Call(L"Show");
    return static_cast<long>(result) == 0;
}

bool CConnect::PromptSaveAs(const FileStore&, bool)
{
    // The Word Save As prompt of the intercepted commands is not built yet.
    throw std::logic_error("logic_error : PromptSaveAs is not available in this add-in yet");
}

void CConnect::AdviseMenuButton(const AutomationObject& button) { AdviseOwnButton(button); }

void CConnect::UnadviseMenuButton(const AutomationObject& button) { UnadviseOwnButton(button); }

void CConnect::UnadviseAllMenuButtons() { UnadviseAllOwnButtons(); }

void CConnect::AdviseBuiltInControl(const AutomationObject& control)
{
    if (FAILED(m_controlEvents->Advise(control.Get())))
        throw std::runtime_error("SUCCEEDED(CommandBarControlEvents::DispEventAdvise(pControl))");
    m_interceptedControls[control.GetLong(L"Id")] = control;
}

void CConnect::UnadviseBuiltInControl(const AutomationObject& control)
{
    const auto found = m_interceptedControls.find(control.GetLong(L"Id"));
    if (found == m_interceptedControls.end())
        return;
    if (FAILED(m_controlEvents->Unadvise(found->second.Get())))
        throw std::runtime_error("SUCCEEDED(CommandBarControlEvents::DispEventUnadvise(pControl))");
    m_interceptedControls.erase(found);
}

void CConnect::UnadviseAllBuiltInControls()
{
    bool failed = false;
    for (const auto& entry : m_interceptedControls)
        failed |= FAILED(m_controlEvents->Unadvise(entry.second.Get()));
    m_interceptedControls.clear();
    if (failed)
        throw std::runtime_error("SUCCEEDED(CommandBarControlEvents::DispEventUnadvise(pControl))");
}

AutomationObject CConnect::GetCommandBars() { return g_wordApplication.GetObject(L"CommandBars"); }

void CConnect::OnCommandBarControlClick(IDispatch*, VARIANT_BOOL*)
{
    TraceScope trace("CConnect::OnCommandBarControlClick");
    SeTranslatorScope translator;
    // No Word command is intercepted yet: every id is one the add-in does not handle.
    BOUNDARY_GUARD([] { throw std::logic_error("unhandled command"); });
}
