#include "Connect.h"

#include <stdexcept>
#include <utility>

#include "BoundaryGuard.h"
#include "CaptainHook.h"
#include "CompareFiles.h"
#include "ConfigFiles.h"
#include "Exceptions.h"
#include "Logger.h"
#include "OfficeHosts.h"
#include "OfficeIds.h"
#include "SeTranslatorScope.h"
#include "workerWindow.h"

using namespace lumivale;

namespace lumivale {
AutomationObject g_wordApplication;
bool g_showCompareEndDialog = true;
}  // namespace lumivale

namespace {

Logger* const logger = Logger::GetInstance();

const wchar_t kCompareEndDialogKey[] = L"showcompareenddialog.flag";
// Word's application events: DocumentChange (ApplicationEvents), DocumentOpen and
// DocumentBeforeSave (ApplicationEvents2).
const SinkEntry<CConnect> kApplicationEvents[] = {OnEvent<&CConnect::OnDocumentChange>(3)};
const SinkEntry<CConnect> kApplicationEvents2[] = {OnEvent<&CConnect::OnDocOpen>(4), OnEvent<&CConnect::OnDocBeforeSave>(8)};

// One shut-down step: its failure is logged and the next step runs.
template <class F>
void StopStep(F&& step)
{
    BOUNDARY_GUARD(std::forward<F>(step));
}

}  // namespace

CConnect::CConnect()
    : m_applicationEvents(MakeDispEventSink(kIID_WordApplicationEvents, *this, kApplicationEvents)),
      m_applicationEvents2(MakeDispEventSink(kIID_WordApplicationEvents2, *this, kApplicationEvents2))
{
}

CConnect::~CConnect()
{
    // Events that still arrive after Word released the add-in reach nobody.
    m_applicationEvents->Disconnect();
    m_applicationEvents2->Disconnect();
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

        m_connection.Open();
        bool showCompareEndDialog = true;
        if (ReadAiConfigBool(kCompareEndDialogKey, showCompareEndDialog))
            g_showCompareEndDialog = showCompareEndDialog;
        else
            g_showCompareEndDialog = true;

        AdviseApplicationEvents();
        InterceptBuiltInControls();
        InstallFileHooks();
        m_hooksInstalled = true;
        CommandHost commandHost = WordCommandHost();
        commandHost.compareFiles = &handleCompareFiles;
        SetCommandHost(commandHost);
        m_timer = StartConnectorTimer();

        m_connection.StartThread(L"doc", registerFlag);
        SetCommandEventHandler(this);

        RemoveVantorMenu();
        if (registerFlag)
            RequestMenuUpdate(false);
        g_uiHandler = this;
        m_settingsToWriteBack = true;
    } catch (...) {
        // Nothing may keep running inside a DLL that Word may unload after the refusal.
        StopAddin();
        throw;
    }
}

void CConnect::StopAddin()
{
    StopStep([&] { UnadviseApplicationEvents(); });
    StopStep([&] { UnadviseAllBuiltInControls(); });
    if (m_hooksInstalled) {
        // Removes the hooks before it gives the hooked storages their own tables back: no hook
        // may hand out a replacement table after the restore.
        StopStep([&] { RemoveFileHooks(); });
        m_hooksInstalled = false;
    }
    if (m_timer) {
        // Kills the timer, sets the stop flag and handles what is still queued.
        StopStep([&] { StopConnectorTimer(m_timer); });
        m_timer = 0;
    }
    m_connection.Close();
    StopStep([&] { RemoveVantorMenu(); });
    if (g_commandEventHandler == this)
        SetCommandEventHandler(nullptr);
    if (g_uiHandler == this)
        g_uiHandler = nullptr;
    if (m_settingsToWriteBack) {
        StopStep([&] { WriteAiConfigBool(kCompareEndDialogKey, g_showCompareEndDialog); });
        m_settingsToWriteBack = false;
    }
}

void CConnect::AdviseApplicationEvents()
{
    m_eventSource = g_wordApplication;
    // Without the events the add-in still answers the Java application; the failure is logged.
    if (FAILED(m_applicationEvents->Advise(m_eventSource.Get())))
        logger->Error(L"Advising Word's ApplicationEvents failed");
    if (FAILED(m_applicationEvents2->Advise(m_eventSource.Get())))
        logger->Error(L"Advising Word's ApplicationEvents2 failed");
}

void CConnect::UnadviseApplicationEvents()
{
    if (!m_eventSource)
        return;
    m_applicationEvents->Unadvise(m_eventSource.Get());
    m_applicationEvents2->Unadvise(m_eventSource.Get());
    m_eventSource = AutomationObject();
}

AutomationObject CConnect::GetCommandBars() { return g_wordApplication.GetObject(L"CommandBars"); }
