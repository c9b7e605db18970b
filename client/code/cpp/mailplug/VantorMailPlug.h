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
#include <memory>
#include <string>

#include "AddinDesigner.h"
#include "AutomationObject.h"
#include "ComObject.h"
#include "DispEventSink.h"
#include "DispatchImpl.h"
#include "EmailApplication.h"
#include "MailFolderWatch.h"
#include "MailFooterSend.h"
#include "OutlookMail.h"
#include "UiThreadCalls.h"
#include "UniqueResource.h"
#include "VantorConnector.h"

// The add-in's own dual interface (no operations of its own), MailPlug.idl.
struct IVantorMailPlug : public IDispatch {
};
__CRT_UUID_DECL(IVantorMailPlug, 0xe6e01d85, 0x0b65, 0x4d53, 0xaf, 0xec, 0x0f, 0x23, 0x30, 0xa1, 0xf4, 0x22)

// The folder watches and scans are the add-in's own (MailFolderWatch), as is its Outlook version
// (CVantorMailPlug::Outlook2003...).
class CVantorMailPlug : public lumivale::DispatchImpl<IVantorMailPlug>,
                        public lumivale::ExtensibilityImpl<E_NOTIMPL>,
                        public MailFolderWatch {
public:
    using Interfaces = lumivale::InterfaceTable<lumivale::Implements<IVantorMailPlug>, lumivale::Implements<IDispatch, IVantorMailPlug>,
                                                lumivale::Implements<IDTExtensibility2>>;

    CVantorMailPlug();
    virtual ~CVantorMailPlug();

    STDMETHODIMP OnConnection(IDispatch* application, long connectMode, IDispatch* addInInstance, SAFEARRAY** custom) override;
    STDMETHODIMP OnDisconnection(long removeMode, SAFEARRAY** custom) override;
    // IDispatch answers through IVantorMailPlug's type information; the count is 1.
    using lumivale::DispatchImpl<IVantorMailPlug>::GetTypeInfoCount;
    using lumivale::DispatchImpl<IVantorMailPlug>::GetTypeInfo;
    using lumivale::DispatchImpl<IVantorMailPlug>::GetIDsOfNames;
    using lumivale::DispatchImpl<IVantorMailPlug>::Invoke;

    // Second start-up stage: the default store, the folder watches, the mail-server test and the
    // power-status thread; the idle scan calls it again while it has not run. False, logged, when
    // a watch could not be made (the stage stays undone) or there is no session.
    bool CompleteFullInitialization();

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
    // Threads waiting in EnterInitCriticalSection (a command held up by start-up or shut-down).
    int InitLockWaiters() const { return m_initLockWaiters; }
    bool IsFullyInitialized() const { return m_fullyInitialized; }
    bool IdleTimeScanFlag() const { return m_idleTimeScan; }
    bool HandleEmailExistsFlag() const { return m_handleEmailExists; }
    DWORD PowerStatusThreadId() const { return m_powerThreadId; }
    lumivale::CVantorConnector* Connector() const { return m_connector; }
    // What a mail item wrapper made now is lent of the add-in.
    MailItemOwner ItemOwner();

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

    // The send-item access, made with the add-in object so that it outlives the reader thread,
    // which hands footer replies over through it.
    lumivale::mail::FooterExchange& SendItemExchange() { return m_sendItemExchange; }

    // The idle-time scan, run by the idle timer: completes the start-up while that has not run.
    bool DoIdleTimeScan(bool& completed);

private:
    struct StartedParts;
    void ReadSettings();
    void WriteSettings();
    void StartPowerStatusThread();
    void StopPowerStatusThread();
    // Takes back what a start-up that failed half way had made (the init lock is held).
    void RollBackStartup();
    // Shuts the connector down and deletes it, which joins the reader thread; never under the init lock.
    void DeleteConnector();
    // Wakes a reader thread that waits for the UI thread, which is about to join it.
    void CloseUiCalls();

    std::shared_ptr<lumivale::OutlookApplication> m_outlookApplication;
    lumivale::CVantorConnector* m_connector = nullptr;
    lumivale::ComObjectPtr<lumivale::DispEventSink<CVantorMailPlug>> m_applicationEvents;
    // The interval settings as ai.config holds them (seconds), written back unchanged.
    int m_idleWaitSeconds = 120;
    int m_idleScanIntervalSeconds = 1800;
    lumivale::UniqueHandle m_powerThread;
    DWORD m_powerThreadId = 0;
    lumivale::CriticalSection m_initLock;
    std::atomic<int> m_initLockWaiters{0};
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_fullyInitialized{false};
    bool m_idleTimeScan = true;
    bool m_handleEmailExists = true;
    bool m_applicationEventsAdvised = false;
    // Made on the UI thread before the connector, closed before the connector goes.
    std::unique_ptr<UiThreadCalls> m_uiCalls;

    static const lumivale::SinkEntry<CVantorMailPlug> kApplicationEvents[];
    lumivale::mail::FooterExchange m_sendItemExchange;
};
__CRT_UUID_DECL(CVantorMailPlug, 0x8be49760, 0xa026, 0x42b3, 0x9c, 0xa6, 0xe0, 0xce, 0xad, 0xdc, 0x6a, 0xfb)

// Module-wide state of a loaded MailPlug.
extern CVantorMailPlug* volatile g_pAddin;
extern lumivale::CVantorConnector* volatile g_pVantorConnector;
// Held while g_pVantorConnector is set or cleared, and by OnReconnect for as long as it uses the
// connector: the connector is cleared under it before it goes, so a reconnect either finishes with
// a live connector first or finds none.
extern lumivale::CriticalSection g_connectorLock;
extern HHOOK hForegroundIdleHook;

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
