// MailFolderWatch: the e-mail add-in's folder events and scans: the sinks on the Items and Folders
// collections of the watched folders and on the explorers, the handlers that check a new or
// selected mail, and the idle-time scan over the mail changed since the last completed scan.
//
// The add-in object (CVantorMailPlug) is one: it fills in Outlook's objects and the settings at
// start-up, and tells the watch the two things it cannot know itself: whether mail is worth
// checking now, and how one mail is checked. Everything here runs on Outlook's UI thread.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "AutomationObject.h"
#include "ComObject.h"
#include "DispEventSink.h"
#include "OutlookMail.h"
#include "UniqueResource.h"

// OLE date with the state of COleDateTime: a parse that failed is invalid, a time never set null.
struct OleDate {
    enum Status { Valid, Invalid, Null };
    DATE value = 0;
    Status status = Null;
};
// The local time now, to the second.
OleDate LocalNow();

// The idle-time scan's series, shared by the idle timer, the foreground-idle hook and the scan.
extern uint32_t g_idleWaitTime;      // milliseconds
extern uint32_t g_idleScanInterval;  // milliseconds
extern int g_idleScanCount;
extern UINT_PTR g_idleTimerId;
// The time since the last user input (ms); tests put their own source in g_idleTimeSource.
uint32_t GetSystemIdleTime();
extern uint32_t (*g_idleTimeSource)();
// Kills the idle timer (UI thread only: it is that thread's timer); false when the kill failed.
bool KillIdleTimer();

class MailFolderWatch : public OutlookVersion {
public:
    MailFolderWatch(const MailFolderWatch&) = delete;
    MailFolderWatch& operator=(const MailFolderWatch&) = delete;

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
    bool ScanAllFolders(bool& completed);
    bool ScanFolder(const lumivale::AutomationObject& folder, bool& completed);
    bool ScanEmailsInFolder(const lumivale::AutomationObject& folder, bool& completed);
    bool ContinueIdleTimeScan();
    bool IsSystemStillIdle();
    void AddToScannedSet(const lumivale::AutomationObject& mail);
    bool ScannedSetContains(const lumivale::AutomationObject& mail);

    // Examines one mail item for tracked attachments and reports them; true when done (the
    // add-in's is CVantorOutlookItem::CheckItem; a test may set its own).
    using MailCheck = std::function<bool(const lumivale::AutomationObject& mail)>;
    void SetMailCheck(MailCheck check) { m_mailCheck = std::move(check); }

    // Any thread: has the UI thread, which owns the idle timer, kill it.
    void KillIdleTimerOnUiThread();

    // What the add-in, the power-status window and the tests look at.
    bool IdleScanEnabled() const { return m_idleScanEnabled; }
    void SetIdleScanEnabled(bool enabled) { m_idleScanEnabled = enabled; }
    bool MailServerReachable() const { return m_mailServerReachable; }
    int ClientVersionCode() const { return m_clientVersion; }
    int MonitoredFolderScope() const { return m_scope; }
    int MonitoredFolderLimit() const { return m_maxMonitoredFolders; }
    bool SelectionScanFlag() const { return m_selectionScan; }
    const OleDate& LastScanTime() const { return m_lastScan; }
    void SetLastScanTime(const OleDate& lst1) { m_lastScan = lst1; }
    const std::wstring& DefaultStoreId() const { return m_defaultStoreId; }
    int WatchedFolderCount() const { return m_watchedFolderCount; }
    size_t WatchedItemsCount() const { return m_watchedItems.size(); }
    size_t WatchedExplorersCount() const { return m_watchedExplorers.size(); }
    size_t ScannedSetSize() const { return m_scannedSet.size(); }

protected:
    // `wantToCheckAllFolders`: whether mail is worth checking now (connected to the Java
    // application, the mail server answering), asked before each check and during a scan;
    // `checkMail`: the check of one mail.
    MailFolderWatch(std::function<bool()> wantToCheckAllFolders, MailCheck checkMail);
    // Outlook may still hold a sink whose unadvise it refused: every sink stops reaching this
    // object, and what Outlook still holds is asked to go once more.
    ~MailFolderWatch();

    // The window through which other threads reach the idle timer (UI thread).
    void MakeIdleTimerWindow();
    void DestroyIdleTimerWindow();

    // Outlook's objects, held between start-up and shut-down.
    lumivale::AutomationObject m_application;  // _Application
    lumivale::AutomationObject m_session;      // _NameSpace
    lumivale::AutomationObject m_explorers;    // _Explorers
    // The settings the watch and the scans follow.
    int m_clientVersion = VersionUnsupported;
    bool m_selectionScan = false;
    int m_scope = 0;
    int m_maxMonitoredFolders = 3;
    std::wstring m_defaultStoreId;
    // LST1: when the last completed scan began.
    OleDate m_lastScan;
    std::atomic<bool> m_mailServerReachable{false};
    std::atomic<bool> m_idleScanEnabled{true};

private:
    bool CheckMail(const lumivale::AutomationObject& mail);
    // Asks the add-in, and remembers the answer for those that look at it.
    bool AskWantToCheckAllFolders();
    // One sink of each kind serves every source of its kind, each source unadvised with its own
    // cookie.
    bool AdviseOn(lumivale::DispEventSink<MailFolderWatch>* sink, const lumivale::AutomationObject& source,
                  std::vector<lumivale::AutomationObject>& listed);
    void UnadviseAll(lumivale::DispEventSink<MailFolderWatch>* sink, std::vector<lumivale::AutomationObject>& listed, const wchar_t* failure);
    bool DeviseDefaultFolder(long kind, std::wstring& entryId, bool withSubFolders, const wchar_t* failure, bool& limitReached);
    bool WalkRootFolders(const lumivale::AutomationObject& roots, bool defaultStore, bool& limitReached);
    void SetUpFolderSinks();

    std::function<bool()> m_wantToCheckAllFolders;
    MailCheck m_mailCheck;
    lumivale::ComObjectPtr<lumivale::DispEventSink<MailFolderWatch>> m_itemsEvents, m_foldersEvents, m_explorersEvents, m_explorerEvents;
    std::vector<lumivale::AutomationObject> m_watchedItems, m_watchedFolders, m_watchedExplorers;
    bool m_explorersAdvised = false;
    int m_watchedFolderCount = 0;
    std::wstring m_inboxId, m_sentItemsId, m_deletedItemsId;
    OleDate m_scanStart;  // LST2: when the running scan began
    std::map<std::wstring, DATE> m_scannedSet;
    lumivale::UniqueWindow m_idleTimerWindow;
    static const lumivale::SinkEntry<MailFolderWatch> kItemsEvents[], kFoldersEvents[], kExplorersEvents[], kExplorerEvents[];
};
