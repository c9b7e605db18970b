/*
 * Runs the add-in inside Outlook from connection to disconnection. OnConnection reads the
 * settings, identifies Outlook's version, makes the UI calls and the connector, then hooks idle
 * time and the send event; folder watches and the power-status thread follow in a second stage,
 * which waits until an explorer exists. From then on the foreground-idle hook arms a one-shot
 * timer whose ticks scan the folders, and OnItemSend asks for a footer. The hook, timer and window
 * procedures have no object of their own and reach the add-in through g_pAddin, which is null
 * outside its working life. Teardown deletes the connector without holding the init lock, because
 * its reader thread may want that lock.
 */
#include "VantorMailPlug.h"

#include <process.h>

#include <cwchar>
#include <new>
#include <utility>

#include "BoundaryGuard.h"
#include "ConfigFiles.h"
#include "Exceptions.h"
#include "Logger.h"
#include "MailPlugSettings.h"
#include "MailScan.h"
#include "OfficeIds.h"
#include "VantorOutlookItem.h"
#include "addinMessage.h"

using lumivale::AutomationObject;
using lumivale::CVantorConnector;
using lumivale::TraceScope;

// Null before start-up and again after teardown; the callbacks copy it to a local and test that
// copy before they use it.
CVantorMailPlug* volatile g_pAddin = nullptr;
CVantorConnector* volatile g_pVantorConnector = nullptr;
// Held while g_pVantorConnector is set or cleared, so the pointer cannot change under a thread
// that holds the lock.
lumivale::CriticalSection g_connectorLock;
HHOOK hForegroundIdleHook = nullptr;

const wchar_t kPowerStatusWindowClass[] = L"Lumivale Outlook PowerStatus Window";

namespace {

lumivale::Logger* const logger = lumivale::Logger::GetInstance();

// Zero while the class is not registered. StopPowerStatusThread sets it back, so a later start
// registers the class again.
ATOM g_powerStatusClass = 0;

const long olFolderInbox = 6;
const DISPID kItemSend = 0xF002;

const wchar_t kSelectionScanKey[] = L"selectionscan.flag";
const wchar_t kIdleTimeScanKey[] = L"idletimescan.flag";
const wchar_t kHandleEmailExistsKey[] = L"handleemailexists.flag";
const wchar_t kMaxMonitoredFoldersKey[] = L"monitoredfolder.maxnumber";
const wchar_t kIdleWaitTimeKey[] = L"idletime.waittime";
const wchar_t kIdleScanIntervalKey[] = L"idletimescan.interval";
const wchar_t kLastScanKey[] = L"lastscan.datetime";


// 1900-01-01 00:00:00 as an OLE date: a last scan at or before it counts as never.
const DATE kEarliestScan = 2.0;

// Text shorter than the prefix compares unequal: "1" does not start with "11".
bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.compare(0, std::wcslen(prefix), prefix) == 0; }

// The result counts days from 1899-12-30 with the time as a fraction, so 1900-01-01 12:00:00
// becomes 2.5. Fields that the system cannot convert give the status Invalid instead of a date.
OleDate ToOleDate(const lumivale::ScanTime& t)
{
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(t.year);
    st.wMonth = static_cast<WORD>(t.month);
    st.wDay = static_cast<WORD>(t.day);
    st.wHour = static_cast<WORD>(t.hour);
    st.wMinute = static_cast<WORD>(t.minute);
    st.wSecond = static_cast<WORD>(t.second);
    OleDate date;
    date.status = ::SystemTimeToVariantTime(&st, &date.value) ? OleDate::Valid : OleDate::Invalid;
    return date;
}

// On false `t` keeps what it held, so callers must test the result before they use it.
bool FromOleDate(const OleDate& date, lumivale::ScanTime& t)
{
    SYSTEMTIME st;
    if (date.status != OleDate::Valid || !::VariantTimeToSystemTime(date.value, &st))
        return false;
    t = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
    return true;
}

// A setting read at start-up; the default stays when it is absent or unreadable.
void ReadInt(const wchar_t* key, int& value)
{
    // Read into a local, so that a failed read cannot touch the caller's default.
    int read = 0;
    if (lumivale::ReadAiConfigInt(key, read))
        value = read;
}

}  // namespace

const lumivale::SinkEntry<CVantorMailPlug> CVantorMailPlug::kApplicationEvents[] = {
    lumivale::OnEvent<&CVantorMailPlug::OnItemSend>(kItemSend),
};

CVantorMailPlug::CVantorMailPlug()
    : MailFolderWatch([this] { return WantToCheckAllFolders(); },
                      [this](const AutomationObject& mail) {
                          // The owner data is gathered anew for each mail. The connector and
                          // Outlook's version are not known yet when the base class is
                          // constructed, so they could not be captured there.
                          CVantorOutlookItem item(ItemOwner(), mail);
                          return item.CheckItem();
                      })
{
}

CVantorMailPlug::~CVantorMailPlug()
{
    // As for the folder and explorer sinks: events Outlook still sends reach nobody.
    if (m_applicationEvents) {
        m_applicationEvents->Disconnect();
        // Unadvising calls into Outlook and can fail; the guard keeps an exception from leaving
        // the destructor.
        BOUNDARY_GUARD([&] { m_applicationEvents->UnadviseAll(); });
    }
}

void CVantorMailPlug::EnterInitCriticalSection()
{
    TraceScope trace("CVantorMailPlug::EnterInitCriticalSection");
    BOUNDARY_GUARD([&] {
        // Counts a thread while it waits for the lock, not while it holds it.
        ++m_initLockWaiters;
        m_initLock.Enter();
        --m_initLockWaiters;
    });
}

void CVantorMailPlug::LeaveInitCriticalSection()
{
    TraceScope trace("CVantorMailPlug::LeaveInitCriticalSection");
    BOUNDARY_GUARD([&] { m_initLock.Leave(); });
}

// Holds the init lock through the whole start. `locked` records whether the failure path has
// released it already, so that it is left exactly once. An exception is rolled back in the inner
// catch and then becomes E_FAIL at the guard.
STDMETHODIMP CVantorMailPlug::OnConnection(IDispatch* application, long connectMode, IDispatch*, SAFEARRAY**)
{
    TraceScope trace("CVantorMailPlug::OnConnection");
    EnterInitCriticalSection();
    bool locked = true;
    const HRESULT hr = BOUNDARY_GUARD(E_FAIL, [&]() -> HRESULT {
        try {
            if (application) {
                const AutomationObject outlook = AutomationObject::Query(application, lumivale::kIID_OutlookApplication);
                m_outlookApplication = std::make_shared<lumivale::OutlookApplication>(outlook.Get());
            } else {
                m_outlookApplication = std::make_shared<lumivale::OutlookApplication>(nullptr);
            }
            switch (connectMode) {
            case lumivale::ConnectAfterStartup:
            case lumivale::ConnectStartup:
                break;
            // The connect modes from here on keep just the application object: they report
            // success, but no connector, hook or sink is made and m_initialized is not set.
            case lumivale::ConnectExternal:
                logger->Debug(L"External gets called");
                return S_OK;
            case lumivale::ConnectCommandLine:
                logger->Debug(L"Command line gets called");
                return S_OK;
            default:
                logger->Debug(L"Ran into default case (solution or UISetup)");
                return S_OK;
            }

            logger->Debug(L"Beginning of OnConnection startup");
            // Decided before anything else changes m_lastScan and acted on further down. A stored
            // 1900-01-01 00:00:00 converts to 2.0, which is not above kEarliestScan, so it is
            // replaced by the current time just like a missing or unreadable date.
            const bool initialScanWrite = !ReadLastScanDateTimeFromConfigFile() || m_lastScan.status != OleDate::Valid ||
                                          m_lastScan.value <= kEarliestScan;
            ReadSettings();

            if (!m_application)
                m_application = m_outlookApplication->Application();
            CHECK_RUNTIME_TEXT("m_pOutlookApp != NULL", m_application);

            const std::wstring AppVersion = m_application.GetText(L"Version");
            CHECK_RUNTIME_TEXT("AppVersion.Length() > 0", AppVersion.length() > 0);
            // Only the leading digits count: "11.0" gives Outlook2003 and "10.0" Outlook2002,
            // while "12.0" matches no prefix and is unsupported.
            if (StartsWith(AppVersion, L"11"))
                m_clientVersion = Outlook2003;
            else if (StartsWith(AppVersion, L"10"))
                m_clientVersion = Outlook2002;
            else if (StartsWith(AppVersion, L"9"))
                m_clientVersion = Outlook2000;
            else
                m_clientVersion = VersionUnsupported;
            // An unsupported version is not a failed start: Outlook gets S_OK and m_initialized is
            // set, but the add-in stays idle without connector, hook or event sink.
            if (m_clientVersion == VersionUnsupported) {
                logger->Error(L"Detect older version of Outlook than Outlook 2000.");
                m_initialized = true;
                logger->Debug(L"End of OnConnection startup\n");
                return S_OK;
            }

            if (!m_session)
                m_session = AutomationObject::FromVariant(m_application.Get(L"Session")).WithLocale(m_application.Locale());
            CHECK_RUNTIME_TEXT("m_pOutlookSession != NULL", m_session);

            // Set before the idle hook is installed, whose procedure does nothing while this is
            // null.
            g_pAddin = this;
            // Must be made on this thread, because the calls run on the thread that constructs the
            // object, and before the connector, whose reader thread hands calls to it.
            if (!m_uiCalls)
                m_uiCalls = std::make_unique<UiThreadCalls>();
            if (!m_connector) {
                m_connector = new (std::nothrow) CVantorConnector(&MailPlugReadThread);
                if (m_connector) {
                    m_connector->Initialize();
                    m_connector->SetConnectCallback(&OnReconnect);
                }
                // Published only after Initialize and SetConnectCallback, so other threads do not
                // find a connector that is half set up.
                lumivale::CriticalSectionLock published(g_connectorLock);
                g_pVantorConnector = m_connector;
            }
            if (ConnectedToVantor())
                lumivale::VantorEvent(m_connector).sendEmailClientRegisterEvent();

            // A usable stored date is left alone, so the time of the last scan survives a restart
            // of Outlook.
            if (initialScanWrite) {
                m_lastScan = LocalNow();
                if (!WriteLastScanDateTimeToConfigFile())
                    logger->Error(L"Failed to write lastscan datetime in initial scan in onconnection");
            }

            MakeIdleTimerWindow();
            // The flag is looked at here once: if idle scanning is off at start-up, no hook is
            // set. The hook covers just the current thread, and for a thread of the same process
            // the module handle is null.
            if (m_idleTimeScan && !hForegroundIdleHook) {
                hForegroundIdleHook = ::SetWindowsHookExW(WH_FOREGROUNDIDLE, &ForegroundIdleProc, nullptr, ::GetCurrentThreadId());
                if (!hForegroundIdleHook)
                    logger->Error(L"Failed to set windows hook on hForegroundIdleHook");
            }

            if (!m_applicationEvents)
                m_applicationEvents = lumivale::MakeDispEventSink(lumivale::kIID_OutlookApplicationEvents, *this, kApplicationEvents);
            if (FAILED(m_applicationEvents->Advise(m_application.Get())))
                logger->Error(L"Failed to advise application events");

            if (!m_explorers)
                m_explorers = AutomationObject::FromVariant(m_application.Get(L"Explorers"));
            // Outlook can start without a window. The second stage is then left to DoIdleTimeScan,
            // which runs it once an explorer is open.
            if (m_explorers && m_explorers.GetLong(L"Count") > 0)
                CompleteFullInitialization();

            m_initialized = true;
            logger->Debug(L"End of OnConnection startup\n");
            return S_OK;
        } catch (...) {
            // Nothing of a half-made start stays: the sink, the hook, the power-status thread and,
            // once the init lock is left, the connector with its reader thread.
            RollBackStartup();
            // Left before the connector is deleted: the deletion waits for the reader thread,
            // which may itself be waiting for this lock.
            LeaveInitCriticalSection();
            locked = false;
            // The order counts: closing wakes a reader blocked in Run, deleting the connector ends
            // that thread, and only then may the object it was using be destroyed.
            CloseUiCalls();
            DeleteConnector();
            m_uiCalls.reset();
            g_pAddin = nullptr;
            throw;
        }
    });
    if (locked)
        LeaveInitCriticalSection();
    return hr;
}

// Undoes whatever part of the start was reached. An exception can come at any point of
// OnConnection, so the steps test for what exists before they take it down.
void CVantorMailPlug::RollBackStartup()
{
    BOUNDARY_GUARD([&] {
        if (m_applicationEvents && m_application && m_applicationEvents->IsAdvised(m_application.Get()))
            m_applicationEvents->Unadvise(m_application.Get());
        if (hForegroundIdleHook && ::UnhookWindowsHookEx(hForegroundIdleHook))
            hForegroundIdleHook = nullptr;
        StopPowerStatusThread();
        DestroyIdleTimerWindow();
        if (m_fullyInitialized)
            UndeviseDispatchEvents();
        m_fullyInitialized = false;
    });
}

// Closes but does not destroy: the reader thread may still be inside Run. Callers reset m_uiCalls
// after DeleteConnector has ended that thread.
void CVantorMailPlug::CloseUiCalls()
{
    if (m_uiCalls)
        m_uiCalls->Close();
}

// Does nothing when there is no connector, so teardown after a failed or partial start can call it
// as well.
void CVantorMailPlug::DeleteConnector()
{
    BOUNDARY_GUARD([&] {
        CVantorConnector* connector = m_connector;
        if (!connector)
            return;
        {
            // A reconnect that runs now finishes first; one that comes later finds no connector.
            lumivale::CriticalSectionLock unpublished(g_connectorLock);
            g_pVantorConnector = nullptr;
        }
        // Runs after g_connectorLock is released, so a thread blocked on that lock can go on and
        // finish while Shutdown waits.
        connector->Shutdown();
        delete connector;
        m_connector = nullptr;
    });
}

// Settings that cannot be read do not stop the start: the results of the getters are ignored here,
// and ReadInt keeps the default.
void CVantorMailPlug::ReadSettings()
{
    ReadInt(kMaxMonitoredFoldersKey, m_maxMonitoredFolders);
    GetMonitorFolderScope();
    GetSelectionScanFlag();
    GetIdleTimeScanFlag();
    GetHandleEmailExistsFlag();
    ReadInt(kIdleWaitTimeKey, m_idleWaitSeconds);
    ReadInt(kIdleScanIntervalKey, m_idleScanIntervalSeconds);
    // The members stay in seconds, as WriteSettings stores them; the globals hold milliseconds for
    // SetTimer and the tick decision.
    g_idleWaitTime = lumivale::SecondsToMilliseconds(m_idleWaitSeconds);
    g_idleScanInterval = lumivale::SecondsToMilliseconds(m_idleScanIntervalSeconds);
    g_idleScanCount = 0;
}

// Second stage of the start, reached from OnConnection or from an idle scan. False leaves
// m_fullyInitialized unset, which is what makes the next scan try again.
bool CVantorMailPlug::CompleteFullInitialization()
{
    TraceScope trace("CVantorMailPlug::CompleteFullInitialization");
    if (!m_session) {
        logger->Error(L"outlook session is null in CompleteFullInitialization");
        return false;
    }
    const AutomationObject inbox = AutomationObject::FromVariant(m_session.Call(L"GetDefaultFolder", {olFolderInbox}));
    if (inbox)
        m_defaultStoreId = inbox.GetText(L"StoreID");
    // A watch that cannot be made (a passing COM error) is logged and fails the stage, which the
    // next idle scan runs again; the rest of the add-in goes on. The watches made so far are taken
    // back first, so that none is made twice.
    const bool watched = BOUNDARY_GUARD([&] {
        // A false result is logged and the stage still completes; it takes an exception to make
        // `watched` false.
        if (!DeviseDispatchEvents())
            logger->Error(L"Failed to devise dispatch events");
    });
    if (!watched) {
        BOUNDARY_GUARD([&] { UndeviseDispatchEvents(); });
        return false;
    }
    // Set only once the watches stand, because the teardown paths read it to decide whether there
    // are watches to take back.
    m_fullyInitialized = true;
    m_mailServerReachable = WantToCheckAllFolders();
    StartPowerStatusThread();
    return true;
}

// Tears down only when Outlook shuts down or the user closes the add-in; other modes leave
// everything running. Failed steps are logged and the rest goes on, so E_FAIL is returned only for
// an exception.
STDMETHODIMP CVantorMailPlug::OnDisconnection(long removeMode, SAFEARRAY**)
{
    TraceScope trace("CVantorMailPlug::OnDisconnection");
    if (removeMode != lumivale::DisconnectHostShutdown && removeMode != lumivale::DisconnectUserClosed) {
        logger->Debug(L"Default on the RemoveMode in onDisconnection");
        return S_OK;
    }
    m_initialized = false;
    // The connector goes first, outside the init lock: its deletion joins the reader thread, which
    // may be waiting for that lock, or for this thread, with a command in hand.
    CloseUiCalls();
    DeleteConnector();
    // Possible only now: with the connector gone, no reader thread is left inside Run.
    m_uiCalls.reset();
    bool locked = false;
    const HRESULT hr = BOUNDARY_GUARD(E_FAIL, [&] {
        EnterInitCriticalSection();
        locked = true;
        if (m_application && m_applicationEvents && m_applicationEvents->IsAdvised(m_application.Get()) &&
            FAILED(m_applicationEvents->Unadvise(m_application.Get())))
            logger->Error(L"Failed to unadvise application events\n");
        if (m_fullyInitialized && !UndeviseDispatchEvents())
            logger->Error(L"Failed to unadvise dispatch events");
        // Cleared before the hook and the power-status thread are stopped, so a callback that
        // still arrives in between finds no add-in.
        g_pAddin = nullptr;
        WriteSettings();
        // The handle is cleared only when unhooking worked, so it is non-null for as long as the
        // hook may still be in place.
        if (hForegroundIdleHook) {
            if (::UnhookWindowsHookEx(hForegroundIdleHook))
                hForegroundIdleHook = nullptr;
            else
                logger->Error(L"Failed to unhook windows hook on WH_FOREGROUNDIDLE");
        }
        StopPowerStatusThread();
        DestroyIdleTimerWindow();
        if (!KillIdleTimer())
            logger->Error(L"Failed to kill the timer");
        m_fullyInitialized = false;
        return S_OK;
    });
    if (locked)
        LeaveInitCriticalSection();
    return hr;
}

// Stores what ReadSettings and the last-scan read loaded, with any changes made since. The writes
// are independent: one that fails is logged and the next is still tried.
void CVantorMailPlug::WriteSettings()
{
    if (!lumivale::WriteAiConfigInt(kIdleWaitTimeKey, m_idleWaitSeconds))
        logger->Error(L"Failed to write the idletime.waittime property value");
    if (!lumivale::WriteAiConfigInt(kIdleScanIntervalKey, m_idleScanIntervalSeconds))
        logger->Error(L"Failed to write the idletimescan.interval property value");
    if (!lumivale::WriteAiConfigInt(kMaxMonitoredFoldersKey, m_maxMonitoredFolders))
        logger->Error(L"Failed to write the max number of monitored folder into config file");
    if (!SetMonitorFolderScope())
        logger->Error(L"Failed to write monitor folder scope property into config file");
    if (!SetSelectionScanFlag())
        logger->Error(L"Failed to write selection scan property into config file");
    if (!SetIdleTimeScanFlag())
        logger->Error(L"Failed to write idletime scan property into config file");
    if (!SetHandleEmailExistsFlag())
        logger->Error(L"Failed to write handle email exists property into config file");
    if (!WriteLastScanDateTimeToConfigFile())
        logger->Error(L"Failed to write last scan datetime stamp into config file");
}

// The result says whether the setting could be read, not what it is; the value itself goes to the
// member.
bool CVantorMailPlug::GetSelectionScanFlag()
{
    TraceScope trace("CVantorMailPlug::GetSelectionScanFlag");
    return lumivale::ReadAiConfigBool(kSelectionScanKey, m_selectionScan);
}
bool CVantorMailPlug::GetIdleTimeScanFlag()
{
    TraceScope trace("CVantorMailPlug::GetIdleTimeScanFlag");
    return lumivale::ReadAiConfigBool(kIdleTimeScanKey, m_idleTimeScan);
}
bool CVantorMailPlug::GetHandleEmailExistsFlag()
{
    TraceScope trace("CVantorMailPlug::GetHandleEmailExistsFlag");
    return lumivale::ReadAiConfigBool(kHandleEmailExistsKey, m_handleEmailExists);
}
// False means the value was not stored; WriteSettings logs it and carries on.
bool CVantorMailPlug::SetSelectionScanFlag()
{
    TraceScope trace("CVantorMailPlug::SetSelectionScanFlag");
    return lumivale::WriteAiConfigBool(kSelectionScanKey, m_selectionScan);
}
bool CVantorMailPlug::SetIdleTimeScanFlag()
{
    TraceScope trace("CVantorMailPlug::SetIdleTimeScanFlag");
    return lumivale::WriteAiConfigBool(kIdleTimeScanKey, m_idleTimeScan);
}
bool CVantorMailPlug::SetHandleEmailExistsFlag()
{
    TraceScope trace("CVantorMailPlug::SetHandleEmailExistsFlag");
    return lumivale::WriteAiConfigBool(kHandleEmailExistsKey, m_handleEmailExists);
}

// Without a stored text the current scope stays as it is.
bool CVantorMailPlug::GetMonitorFolderScope()
{
    TraceScope trace("CVantorMailPlug::GetMonitorFolderScope");
    wchar_t text[50];
    if (!lumivale::ReadScopeSetting(text, 50))
        return false;
    lumivale::ScopeFromText(text, m_scope);
    return true;
}

bool CVantorMailPlug::SetMonitorFolderScope()
{
    TraceScope trace("CVantorMailPlug::SetMonitorFolderScope");
    // A scope that has no text yields null; nothing is written then and the result is false.
    const wchar_t* text = lumivale::ScopeText(m_scope);
    return text && lumivale::WriteScopeSetting(text);
}

// True only for a date that can be used. A missing entry leaves m_lastScan untouched, while text
// that cannot be parsed, or that names an impossible date, marks it Invalid.
bool CVantorMailPlug::ReadLastScanDateTimeFromConfigFile()
{
    TraceScope trace("CVantorMailPlug::ReadLastScanDateTimeFromConfigFile");
    wchar_t text[50];
    if (!lumivale::ReadAiConfigString(text, 50, kLastScanKey))
        return false;
    lumivale::ScanTime time;
    if (!lumivale::ParseScanTime(text, time)) {
        m_lastScan.status = OleDate::Invalid;
        return false;
    }
    m_lastScan = ToOleDate(time);
    return m_lastScan.status == OleDate::Valid;
}

bool CVantorMailPlug::WriteLastScanDateTimeToConfigFile()
{
    TraceScope trace("CVantorMailPlug::WriteLastScanDateTimeToConfigFile");
    lumivale::ScanTime time;
    // A last scan that is not valid is not written, so the entry already in the configuration
    // stays.
    if (!FromOleDate(m_lastScan, time)) {
        VERIFY_FAILED();
        return false;
    }
    if (!lumivale::WriteAiConfigString(kLastScanKey, lumivale::FormatScanTime(time).c_str())) {
        logger->Warn(L"Faile dto write lastscan datetime to configure file");
        return false;
    }
    return true;
}

bool CVantorMailPlug::ConnectedToVantor()
{
    return ConnectedToJavaApplication(m_connector);
}

// Clears the caller's string first, so it is empty whenever the result is false: for an
// unsupported version and also when the allocation fails.
bool CVantorMailPlug::GetAppVersion(lumivale::UniqueBstr& version) const
{
    TraceScope trace("CVantorMailPlug::GetAppVersion");
    version.reset();
    const wchar_t* const text = OutlookVersion::Text(m_clientVersion);
    if (!text)
        return false;
    version.reset(::SysAllocString(text));
    return static_cast<bool>(version);
}

// Lends plain pointers that the add-in goes on owning. They are good for one operation on the UI
// thread and must not be kept, since teardown deletes the connector and the UI calls.
MailItemOwner CVantorMailPlug::ItemOwner()
{
    MailItemOwner owner;
    owner.clientVersion = m_clientVersion;
    owner.connector = m_connector;
    owner.uiCalls = m_uiCalls.get();
    owner.footerExchange = &m_sendItemExchange;
    return owner;
}

// Decides whether a scan of all folders makes sense now. The connection to the Java application is
// tested first, which spares the calls into Outlook when nobody could receive the results. The
// version then selects the test of the mail store.
bool CVantorMailPlug::WantToCheckAllFolders()
{
    TraceScope trace("CVantorMailPlug::WantToCheckAllFolders");
    if (!ConnectedToVantor())
        return false;
    switch (m_clientVersion) {
    case Outlook2003:
        return HasAccessToDefaultInbox();
    case Outlook2000:
    case Outlook2002:
        return IsConnectedToServer();
    default:
        return false;
    }
}

// Counts as access when the default inbox and its Items collection can both be fetched; an
// exception on the way means no.
bool CVantorMailPlug::HasAccessToDefaultInbox()
{
    TraceScope trace("CVantorMailPlug::HasAccessToDefaultInbox");
    return BOUNDARY_GUARD(false, [&] {
        const AutomationObject inbox = AutomationObject::FromVariant(m_session.Call(L"GetDefaultFolder", {olFolderInbox}));
        return inbox && static_cast<bool>(inbox.GetObject(L"Items"));
    });
}

// Walks from Public Folders to All Public Folders and asks for its first child, Outlook's
// collections being counted from 1. A missing level, an empty folder or an exception all give
// false.
bool CVantorMailPlug::IsConnectedToServer()
{
    TraceScope trace("CVantorMailPlug::IsConnectedToServer");
    return BOUNDARY_GUARD(false, [&] {
        const AutomationObject publicFolders = m_session.GetObject(L"Folders").Item(L"Public Folders");
        const AutomationObject all = publicFolders ? publicFolders.GetObject(L"Folders").Item(L"All Public Folders") : AutomationObject();
        return all && static_cast<bool>(all.GetObject(L"Folders").Item(1));
    });
}

// Runs while Outlook is sending. Leaving `cancel` untouched lets the mail go out, and that is what
// happens on every early return and on an exception.
void CVantorMailPlug::OnItemSend(IDispatch* item, VARIANT_BOOL* cancel)
{
    TraceScope trace("CVantorMailPlug::OnItemSend");
    BOUNDARY_GUARD([&] {
        if (!item || !cancel) {
            logger->Warn(L"Invalid mail item in OnItemSend - ignoring");
            return;
        }
        if (!ConnectedToVantor()) {
            logger->Debug(L"Not connected to Vantor, so not processing OnItemSend event.");
            return;
        }
        // Anything but a mail item (a meeting request, a task request) goes out as it is.
        lumivale::ComPtr<IDispatch> mail;
        if (FAILED(item->QueryInterface(lumivale::kIID_OutlookMailItem, mail.PutVoid())) || !mail)
            return;
        CVantorOutlookItem wrapped(ItemOwner(), AutomationObject(mail.Get(), lumivale::kIID_OutlookMailItem));
        // Also covers a format that could not be read, since GetBodyFormat returns 0 on failure.
        // Such a mail goes out without a footer request.
        if (wrapped.GetBodyFormat() == CVantorOutlookItem::FormatUnspecified)
            return;
        // Cancel is only ever set here, never cleared: another add-in or the user may have set it.
        bool cancelSend = false;
        // There are three outcomes: a failed request is logged and the mail is sent, a request
        // that asks for cancelling stops the send, and otherwise the mail goes on.
        if (!wrapped.RequestFooter(cancelSend))
            logger->Error(L"Failed to retrieve footer");
        else if (cancelSend)
            *cancel = VARIANT_TRUE;
    });
}

// Power-status window ---------------------------------------------------------------------------

bool RegisterOutlookPowerStatusWndClass()
{
    TraceScope trace("RegisterOutlookPowerStatusWndClass");
    WNDCLASSW wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &PowerStatusWndProc;
    // A system colour used as a class brush is given as its index plus one.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.lpszClassName = kPowerStatusWindowClass;
    g_powerStatusClass = ::RegisterClassW(&wc);
    if (!g_powerStatusClass) {
        logger->Error(L"Failed to register the Lumivale outlook power status window with last error %1!d!. You might encounter a "
                      L"problem in Outlook when Windows goes to standby/hibernate state",
                      ::GetLastError());
        return false;
    }
    return true;
}

// Makes the window on the thread that pumps its messages, since a window's messages go to its
// creating thread. Leaving the scope destroys the window on that same thread, as DestroyWindow
// requires.
unsigned __stdcall CreatePowerStatusWndThread(void*)
{
    TraceScope trace("CreatePowerStatusWndThread");
    return BOUNDARY_GUARD(0u, [&]() -> unsigned {
        // An ordinary top-level window that is never shown: message-only windows do not receive
        // broadcasts such as WM_POWERBROADCAST.
        const lumivale::UniqueWindow window(::CreateWindowExW(0, kPowerStatusWindowClass, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                                              CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr));
        if (!window) {
            logger->Error(L"Failed to create the Lumivale outlook power status window");
            return 0;
        }
        MSG msg;
        // Stops on 0, which is WM_QUIT from StopPowerStatusThread, and also on -1, which reports
        // an error.
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        return static_cast<unsigned>(msg.wParam);
    });
}

// Runs on the power-status thread, not on Outlook's UI thread, so it may only use what the add-in
// offers across threads.
LRESULT CALLBACK PowerStatusWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    TraceScope trace("PowerStatusWndProc");
    return BOUNDARY_GUARD(LRESULT(0), [&]() -> LRESULT {
        if (message == WM_POWERBROADCAST) {
            switch (wParam) {
            case PBT_APMQUERYSUSPEND:
            case PBT_APMQUERYSTANDBY:
            case PBT_APMSUSPEND:
            case PBT_APMSTANDBY:
                if (CVantorMailPlug* addin = g_pAddin) {
                    addin->SetIdleScanEnabled(false);
                    // The idle timer belongs to the thread that set it and cannot be killed from
                    // here, so the request has to be passed to the UI thread.
                    addin->KillIdleTimerOnUiThread();
                }
                return TRUE;
            case PBT_APMRESUMECRITICAL:
            case PBT_APMRESUMESUSPEND:
            case PBT_APMRESUMESTANDBY:
                // Resuming only allows scans again. No timer is started here; the foreground-idle
                // hook sets one the next time Outlook's thread is idle.
                if (CVantorMailPlug* addin = g_pAddin)
                    addin->SetIdleScanEnabled(true);
                return TRUE;
            default:
                break;
            }
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    });
}

// The thread handle marks a running thread, so a repeated call starts no second one.
void CVantorMailPlug::StartPowerStatusThread()
{
    if (m_powerThread)
        return;
    if (!g_powerStatusClass)
        RegisterOutlookPowerStatusWndClass();
    unsigned id = 0;
    m_powerThread.reset(reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, &CreatePowerStatusWndThread, nullptr, 0, &id)));
    if (!m_powerThread) {
        logger->Error(L"Failed to start the power status standby thread with error %1!d!", ::GetLastError());
        return;
    }
    m_powerThreadId = id;
}

// Ends the thread and then removes the window class. Without a running thread the first two parts
// are skipped, so it can be called at any stage of teardown.
void CVantorMailPlug::StopPowerStatusThread()
{
    if (m_powerThreadId) {
        // A thread that has not made its message queue yet refuses the post: try again until it
        // takes it or has ended, within the wait below.
        const DWORD start = ::GetTickCount();
        // Pauses up to 10 ms between attempts and gives up after 5000 ms. The unsigned subtraction
        // stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it yields 32.
        while (!::PostThreadMessageW(m_powerThreadId, WM_QUIT, 0, 0) && m_powerThread &&
               ::WaitForSingleObject(m_powerThread.get(), 10) == WAIT_TIMEOUT && ::GetTickCount() - start < 5000) {
        }
        // Cleared so that a second stop does not post WM_QUIT to a thread id that Windows may have
        // given to another thread.
        m_powerThreadId = 0;
    }
    if (m_powerThread) {
        ::WaitForSingleObject(m_powerThread.get(), 5000);
        m_powerThread.reset();
    }
    // Comes after the wait for the thread, because the class cannot be unregistered while its
    // window exists.
    if (g_powerStatusClass) {
        ::UnregisterClassW(kPowerStatusWindowClass, nullptr);
        g_powerStatusClass = 0;
    }
}

// Idle-time scan -----------------------------------------------------------------------------------

bool CVantorMailPlug::DoIdleTimeScan(bool& completed)
{
    TraceScope trace("CVantorMailPlug::DoIdleTimeScan");
    completed = false;
    return BOUNDARY_GUARD(false, [&] {
        if (!m_explorers || m_explorers.GetLong(L"Count") == 0) {
            completed = true;
            return true;
        }
        // Catches up on the second stage when Outlook started without a window or an earlier try
        // failed.
        if (!m_fullyInitialized && !CompleteFullInitialization())
            return false;
        // A failed scan is logged but still returns true. `completed` stays false when the folders
        // are not to be checked at present, so the tick treats the pass as unfinished.
        if (WantToCheckAllFolders() && !ScanAllFolders(completed))
            logger->Error(L"Check all folders in during idle time failed");
        return true;
    });
}

// Called whenever the hooked thread is about to become idle. It does no scanning itself; it arms
// the timer and passes the call on to the next hook.
LRESULT CALLBACK ForegroundIdleProc(int code, WPARAM wParam, LPARAM lParam)
{
    TraceScope trace("ForegroundIdleProc");
    BOUNDARY_GUARD([&] {
        CVantorMailPlug* addin = g_pAddin;
        // A negative code must be passed on without processing. A non-zero timer id means a tick
        // is already pending, and a second timer would double the scans.
        if (code < 0 || !addin || !addin->IdleScanEnabled() || g_idleTimerId)
            return;
        logger->Debug(L"set timer in Foreground Idle proc");
        g_idleScanCount = 0;
        // Without a window the system picks the timer id, and the tick arrives through this
        // thread's message loop.
        g_idleTimerId = ::SetTimer(nullptr, 0, g_idleWaitTime, &IdleTimerProc);
        if (!g_idleTimerId)
            logger->Error(L"Failed to set the idle timer in ForegroundIdleProc. This prevents idletime scan from launching");
    });
    return ::CallNextHookEx(hForegroundIdleHook, code, wParam, lParam);
}

// Treats the timer as one-shot: it kills the timer, decides whether to scan, and sets a new one at
// the end. No tick of the same timer can therefore arrive during a long scan.
void CALLBACK IdleTimerProc(HWND, UINT, UINT_PTR id, DWORD)
{
    TraceScope trace("IdleTimerProc");
    BOUNDARY_GUARD([&] {
        // The timer that ticked goes, whether or not it is still the one the id names.
        ::KillTimer(nullptr, id);
        if (g_idleTimerId == id)
            g_idleTimerId = 0;
        CVantorMailPlug* addin = g_pAddin;
        if (!addin || !addin->IdleScanEnabled())
            return;
        if (g_idleScanCount < 0) {
            logger->Error(L"number of times of scan is less than 0");
            return;
        }
        // The count of completed passes, the idle time so far and the two intervals decide whether
        // this tick scans; the decision also returns the count to go on with.
        const lumivale::mail::IdleTick tick =
            lumivale::mail::DecideIdleTick(g_idleScanCount, g_idleTimeSource(), g_idleScanInterval, g_idleWaitTime);
        g_idleScanCount = tick.scanCount;
        if (tick.scan) {
            bool completed = false;
            if (!addin->DoIdleTimeScan(completed)) {
                logger->Error(L"Failed to do idle time scan");
                completed = false;
            }
            // With a count of 2, a completed pass makes it 3, while an unfinished or failed one
            // sets it to 0 so that counting starts afresh.
            g_idleScanCount = completed ? g_idleScanCount + 1 : 0;
        }
        // Read again because the add-in may have gone while the scan ran. The timer id is tested
        // for the same reason: the idle hook may have set a new timer meanwhile.
        addin = g_pAddin;
        if (addin && addin->IdleScanEnabled() && !g_idleTimerId) {
            g_idleTimerId = ::SetTimer(nullptr, 0, g_idleWaitTime, &IdleTimerProc);
            if (!g_idleTimerId)
                logger->Error(L"Failed to set timer in TimerProc. This prevents idletime scan from launching");
        }
    });
}
