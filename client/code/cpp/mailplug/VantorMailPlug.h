// CVantorMailPlug: the e-mail add-in object that Outlook creates from "MailPlug.VantorMailPlug" and
// drives through IDTExtensibility2. Between OnConnection and OnDisconnection it owns its settings
// from ai.config, Outlook's application, namespace and explorers, the connector with the add-in's
// own reader thread (MailPlugReadThread), the application-events sink, the foreground-idle hook and
// a thread with a hidden window that watches the machine's power state.
//
// Threads: OnConnection, OnDisconnection and the sinks run on Outlook's UI thread; the reader
// thread answers the Java application's commands under the init lock, which start-up and
// shut-down hold too. Shut-down deletes the connector (and so joins the reader thread) before it
// takes the init lock, so a command waiting for the lock can never hold up the join.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AddinDesigner.h"
#include "AutomationObject.h"
#include "ComObject.h"
#include "DispEventSink.h"
#include "DispatchImpl.h"
#include "EmailApplication.h"
#include "UiThreadCalls.h"
#include "MailFooterSend.h"
#include "UniqueResource.h"
#include "VantorConnector.h"

// The add-in's own dual interface (no operations of its own), MailPlug.idl.
struct IVantorMailPlug : public IDispatch {
};
__CRT_UUID_DECL(IVantorMailPlug, 0xe6e01d85, 0x0b65, 0x4d53, 0xaf, 0xec, 0x0f, 0x23, 0x30, 0xa1, 0xf4, 0x22)

class CVantorOutlookItem;

// OLE date with the state of COleDateTime: a parse that failed is invalid, a time never set null.
struct OleDate {
    enum Status { Valid, Invalid, Null };
    DATE value = 0;
    Status status = Null;
};
// The local time now, to the second.
OleDate LocalNow();

class CVantorMailPlug : public lumivale::DispatchImpl<IVantorMailPlug>, public lumivale::ExtensibilityImpl<E_NOTIMPL> {
public:
    using Interfaces = lumivale::InterfaceTable<lumivale::Implements<IVantorMailPlug>, lumivale::Implements<IDispatch, IVantorMailPlug>,
                                                lumivale::Implements<IDTExtensibility2>>;

    // Outlook's version as the add-in tells them apart (0: not supported).
    enum ClientVersion { VersionUnsupported = 0, Outlook2000 = 1, Outlook2002 = 2, Outlook2003 = 3 };

    CVantorMailPlug();
    virtual ~CVantorMailPlug();

    STDMETHODIMP OnConnection(IDispatch* application, long connectMode, IDispatch* addInInstance, SAFEARRAY** custom) override;
    STDMETHODIMP OnDisconnection(long removeMode, SAFEARRAY** custom) override;
    // IDispatch answers through IVantorMailPlug's type information; the count is 1.
    using lumivale::DispatchImpl<IVantorMailPlug>::GetTypeInfoCount;
    using lumivale::DispatchImpl<IVantorMailPlug>::GetTypeInfo;
    using lumivale::DispatchImpl<IVantorMailPlug>::GetIDsOfNames;
    using lumivale::DispatchImpl<IVantorMailPlug>::Invoke;

    // Second start-up stage: the default store, the mail-server test and the power-status thread;
    // the idle scan calls it again while it has not run.
    void CompleteFullInitialization();

    bool ConnectedToVantor();
    // "9", "10" or "11"; false (and empty) for an unsupported version.
    bool GetAppVersion(lumivale::UniqueBstr& version) const;
    bool WantToCheckAllFolders();
    bool HasAccessToDefaultInbox();
    bool IsConnectedToServer();

    void EnterInitCriticalSection();
    void LeaveInitCriticalSection();

    // The flags and settings (ai.config in brackets).
    bool GetSelectionScanFlag();    // "selectionscan.flag"
    bool GetIdleTimeScanFlag();     // "idletimescan.flag"
    bool GetHandleEmailExistsFlag();  // "handleemailexists.flag"
    bool SetSelectionScanFlag();
    bool SetIdleTimeScanFlag();
    bool SetHandleEmailExistsFlag();
    bool GetMonitorFolderScope();   // "monitoredfolder.scope"
    bool SetMonitorFolderScope();
    bool ReadLastScanDateTimeFromConfigFile();
    bool WriteLastScanDateTimeToConfigFile();

    // What the reader thread, the power-status window and the tests look at.
    bool IsInitialized() const { return m_initialized; }
    bool IsFullyInitialized() const { return m_fullyInitialized; }
    bool IdleScanEnabled() const { return m_idleScanEnabled; }
    void SetIdleScanEnabled(bool enabled) { m_idleScanEnabled = enabled; }
    // Any thread: has the UI thread, which owns the idle timer, kill it.
    void KillIdleTimerOnUiThread();
    bool MailServerReachable() const { return m_mailServerReachable; }
    int ClientVersionCode() const { return m_clientVersion; }
    int MonitoredFolderScope() const { return m_scope; }
    int MonitoredFolderLimit() const { return m_maxMonitoredFolders; }
    bool SelectionScanFlag() const { return m_selectionScan; }
    bool IdleTimeScanFlag() const { return m_idleTimeScan; }
    bool HandleEmailExistsFlag() const { return m_handleEmailExists; }
    const OleDate& LastScanTime() const { return m_lastScan; }
    const std::wstring& DefaultStoreId() const { return m_defaultStoreId; }
    DWORD PowerStatusThreadId() const { return m_powerThreadId; }
    lumivale::CVantorConnector* Connector() const { return m_connector; }

    // Reader-thread commands (MailPlugReadThread). "AYT" is answered on the reader thread; the
    // other two use Outlook's objects and run on the UI thread (RunOnUiThread).
    bool HandleAreYouThereMsg(lumivale::ConnMsg* message);
    bool HandleEmailExistsMsg(lumivale::ConnMsg* message);
    void HandleStageAttachment(lumivale::ConnMsg* message);
    // The lookup behind "EmailExists": false when Outlook could not answer (error 600).
    bool SearchMailItemByEntryIdDirect(const std::wstring& entryId, const std::wstring& folderIdPath,
                                       const std::wstring& folderNamePath, const std::wstring& profile, bool& found);
    // The work behind "StageAttachment"; throws CVantorMailPlugException.
    void StageMailAttachment(lumivale::ConnMsg* message);
    // Runs `work` on Outlook's UI thread and waits for it; false when it did not run (shut-down).
    bool RunOnUiThread(const std::function<void()>& work);

    // Application events: ItemSend (item, &Cancel).
    void OnItemSend(IDispatch* item, VARIANT_BOOL* cancel);

    // The calls the reader thread hands to the UI thread; a send that waits without pumping
    // messages serves them (null before start-up and after shut-down).
    UiThreadCalls* UiCalls() const { return m_uiCalls.get(); }

    // Footer-reply routing (reader thread): whether the message answers the pending send's
    // request, and the reply handed to that send (when it still waits for it; otherwise the
    // message stays with the caller). Always true.
    bool ReplyExchangeIdMatching(const lumivale::ConnMsg* message);
    bool HandleEmailItemFooterReplyMsg(lumivale::UniqueConnMsg& message);
    // The send-item access that pairs the routing with the send: a lock made with the add-in
    // object, so it outlives the reader thread. Obtain always succeeds (true); Release leaves it.
    bool ObtainSendItemAccess();
    bool ReleaseSendItemAccess();
    // A send item goes: it is no longer pending, whatever path its send took.
    void CloseSendItemMutex(const CVantorOutlookItem* item);
    // Under the send-item access: the item whose footer request waits for its reply (null: none).
    void SetPendingSendItem(CVantorOutlookItem* item);

    // Folder events, watches and scans (MailFolderWatch.cpp); all on the UI thread.
    bool NeedScan(const lumivale::AutomationObject& folder);
    bool DeviseDispatchEvents();
    bool UndeviseDispatchEvents();
    bool DeviseAllFoldersItemsEvents();
    bool UndeviseAllFoldersItemsEvents();
    bool DeviseEventsForFolder(const lumivale::AutomationObject& folder, bool& limitReached, bool filter);
    bool DeviseEventsForFolderOnly(const lumivale::AutomationObject& folder, lumivale::AutomationObject& subFolders, bool& limitReached,
                                   bool filter);
    void OnItemAdd(IDispatch* item);
    void OnFolderAdd(IDispatch* folder);
    void OnFolderRemove();
    void OnNewExplorer(IDispatch* explorer);
    void OnExplorerClose();
    void OnSelectionChange();
    bool DoIdleTimeScan(bool& completed);
    bool ScanAllFolders(bool& completed);
    bool ScanFolder(const lumivale::AutomationObject& folder, bool& completed);
    bool ScanEmailsInFolder(const lumivale::AutomationObject& folder, bool& completed);
    bool ContinueIdleTimeScan();
    bool IsSystemStillIdle();
    void AddToScannedSet(const lumivale::AutomationObject& mail);
    bool ScannedSetContains(const lumivale::AutomationObject& mail);
    // Examines one mail item for tracked attachments and reports them; true when done
    // (CVantorOutlookItem::CheckItem unless a test sets its own).
    using MailCheck = std::function<bool(const lumivale::AutomationObject& mail)>;
    void SetMailCheck(MailCheck check) { m_mailCheck = std::move(check); }
    int WatchedFolderCount() const { return m_watchedFolderCount; }
    size_t WatchedItemsCount() const { return m_watchedItems.size(); }
    size_t WatchedExplorersCount() const { return m_watchedExplorers.size(); }
    size_t ScannedSetSize() const { return m_scannedSet.size(); }
    void SetLastScanTime(const OleDate& lst1) { m_lastScan = lst1; }

private:
    struct StartedParts;
    void ReadSettings();
    void WriteSettings();
    void StartPowerStatusThread();
    void StopPowerStatusThread();
    // The window through which other threads reach the idle timer (UI thread; MailFolderWatch.cpp).
    void MakeIdleTimerWindow();
    void DestroyIdleTimerWindow();
    // Takes back what a start-up that failed half way had made (the init lock is held).
    void RollBackStartup();
    // Shuts the connector down and deletes it, which joins the reader thread; never under the init lock.
    void DeleteConnector();
    // Wakes a reader thread that waits for the UI thread, which is about to join it.
    void CloseUiCalls();

    std::shared_ptr<lumivale::OutlookApplication> m_outlookApplication;
    lumivale::CVantorConnector* m_connector = nullptr;
    lumivale::AutomationObject m_application;  // _Application
    lumivale::AutomationObject m_session;      // _NameSpace
    lumivale::AutomationObject m_explorers;    // _Explorers
    lumivale::ComObjectPtr<lumivale::DispEventSink<CVantorMailPlug>> m_applicationEvents;
    OleDate m_lastScan;
    std::wstring m_defaultStoreId;
    int m_maxMonitoredFolders = 3;
    // The interval settings as ai.config holds them (seconds), written back unchanged.
    int m_idleWaitSeconds = 120;
    int m_idleScanIntervalSeconds = 1800;
    lumivale::UniqueHandle m_powerThread;
    lumivale::UniqueWindow m_idleTimerWindow;
    DWORD m_powerThreadId = 0;
    std::atomic<bool> m_mailServerReachable{false};
    lumivale::CriticalSection m_initLock;
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_fullyInitialized{false};
    bool m_idleTimeScan = true;
    bool m_selectionScan = false;
    bool m_handleEmailExists = true;
    std::atomic<bool> m_idleScanEnabled{true};
    int m_scope = 0;
    int m_clientVersion = VersionUnsupported;
    bool m_applicationEventsAdvised = false;
    // Made on the UI thread before the connector, closed before the connector goes.
    std::unique_ptr<UiThreadCalls> m_uiCalls;

    static const lumivale::SinkEntry<CVantorMailPlug> kApplicationEvents[];
    lumivale::CriticalSection m_sendItemLock;
    CVantorOutlookItem* m_pendingSendItem = nullptr;  // under m_sendItemLock

    // Folder watches: one sink of each kind serves every source of its kind, each source
    // unadvised with its own cookie.
    bool CheckMail(const lumivale::AutomationObject& mail);
    bool AdviseOn(lumivale::DispEventSink<CVantorMailPlug>* sink, const lumivale::AutomationObject& source,
                  std::vector<lumivale::AutomationObject>& listed);
    void UnadviseAll(lumivale::DispEventSink<CVantorMailPlug>* sink, std::vector<lumivale::AutomationObject>& listed, const wchar_t* failure);
    bool DeviseDefaultFolder(long kind, std::wstring& entryId, bool withSubFolders, const wchar_t* failure, bool& limitReached);
    bool WalkRootFolders(const lumivale::AutomationObject& roots, bool defaultStore, bool& limitReached);
    void SetUpFolderSinks();
    lumivale::ComObjectPtr<lumivale::DispEventSink<CVantorMailPlug>> m_itemsEvents, m_foldersEvents, m_explorersEvents, m_explorerEvents;
    std::vector<lumivale::AutomationObject> m_watchedItems, m_watchedFolders, m_watchedExplorers;
    bool m_explorersAdvised = false;
    int m_watchedFolderCount = 0;
    std::wstring m_inboxId, m_sentItemsId, m_deletedItemsId;
    OleDate m_scanStart;  // LST2: when the running scan began
    std::map<std::wstring, DATE> m_scannedSet;
    MailCheck m_mailCheck;
    static const lumivale::SinkEntry<CVantorMailPlug> kItemsEvents[], kFoldersEvents[], kExplorersEvents[], kExplorerEvents[];
};
__CRT_UUID_DECL(CVantorMailPlug, 0x8be49760, 0xa026, 0x42b3, 0x9c, 0xa6, 0xe0, 0xce, 0xad, 0xdc, 0x6a, 0xfb)

// Module-wide state of a loaded MailPlug.
extern CVantorMailPlug* volatile g_pAddin;
extern lumivale::CVantorConnector* volatile g_pVantorConnector;
extern uint32_t g_idleWaitTime;      // milliseconds
extern uint32_t g_idleScanInterval;  // milliseconds
extern int g_idleScanCount;
extern HHOOK hForegroundIdleHook;
extern UINT_PTR g_idleTimerId;

// The reader thread the connector runs (its argument is the connector).
unsigned __stdcall MailPlugReadThread(void* connector);
// True when some element's value is the command name (exact, whole string); names are not looked at.
bool CommandNameMatch(const lumivale::ConnMsg* message, const wchar_t* command);
void OnReconnect();

// The hidden power-status window and its thread.
extern const wchar_t kPowerStatusWindowClass[];
LRESULT CALLBACK PowerStatusWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
unsigned __stdcall CreatePowerStatusWndThread(void*);
bool RegisterOutlookPowerStatusWndClass();
LRESULT CALLBACK ForegroundIdleProc(int code, WPARAM wParam, LPARAM lParam);
void CALLBACK IdleTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
// Kills the idle timer (UI thread only: it is that thread's timer); false when the kill failed.
bool KillIdleTimer();
// The time since the last user input (ms); tests put their own source in g_idleTimeSource.
uint32_t GetSystemIdleTime();
extern uint32_t (*g_idleTimeSource)();
