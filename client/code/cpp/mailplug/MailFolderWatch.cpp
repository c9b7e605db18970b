/*
 * Watches Outlook mail folders through COM event sinks and scans them while the user is idle,
 * handing mails to a callback supplied by the owner. DeviseDispatchEvents advises the sinks on
 * windows and folders and records each source in a list, which the Undevise methods walk to undo
 * it. New or selected mails are checked from event handlers, while ScanAllFolders covers what
 * changed since the last completed scan. Both paths share m_scannedSet, so a mail one has handled
 * can be skipped by another. The idle timer's id is global, and the kill is posted to the thread
 * that owns the timer.
 */
#include "MailFolderWatch.h"

#include "BoundaryGuard.h"
#include "Exceptions.h"
#include "Logger.h"
#include "MailScan.h"
#include "OfficeIds.h"
#include "VerifyFailure.h"

using lumivale::AutomationObject;
using lumivale::DispEventSink;
using lumivale::TraceScope;

// These limits go to IdleBeyond together with an idle time in milliseconds. Read in that unit,
// 120000 is two minutes and the interval of 1800000 is thirty.
uint32_t g_idleWaitTime = 120000;
uint32_t g_idleScanInterval = 1800000;
int g_idleScanCount = 0;
// Zero means that no timer is running; KillIdleTimer relies on this.
UINT_PTR g_idleTimerId = 0;
// A pointer rather than a direct call, so that the source of the idle time can be replaced.
uint32_t (*g_idleTimeSource)() = &GetSystemIdleTime;

namespace {

lumivale::Logger* const logger = lumivale::Logger::GetInstance();

const long olFolderDeletedItems = 3;
const long olFolderSentMail = 5;
const long olFolderInbox = 6;
const long olMailItem = 0;
// Scope 0 stops after the Inbox tree and 2 walks the folders of all stores. A value between them,
// 1, walks the default store only.
const int kScopeInboxOnly = 0;
const int kScopeAll = 2;

// Dispatch ids are unique only within one event interface: 0xF001 is ItemAdd, FolderAdd or
// NewExplorer depending on the source. That is why each interface has its own sink and table.
const DISPID kItemAdd = 0xF001;
const DISPID kFolderAdd = 0xF001;
const DISPID kFolderRemove = 0xF003;
const DISPID kNewExplorer = 0xF001;
const DISPID kSelectionChange = 0xF007;
const DISPID kExplorerClose = 0xF008;

// The object as the Outlook interface `iid`; empty when it is not one.
AutomationObject AsInterface(IUnknown* object, const IID& iid)
{
    // The pointer received is of type `iid` but is held as IDispatch, which works only for
    // interfaces derived from IDispatch, as Outlook's dual interfaces are.
    lumivale::ComPtr<IDispatch> dual;
    if (!object || FAILED(object->QueryInterface(iid, dual.PutVoid())) || !dual)
        return AutomationObject();
    return AutomationObject(dual.Get(), iid);
}

// The item as a mail item (_MailItem); empty for anything else (meeting requests, reports).
AutomationObject AsMailItem(IUnknown* item) { return AsInterface(item, lumivale::kIID_OutlookMailItem); }

// An empty folder gives false before the property is read, so callers may pass the result of a
// failed lookup.
bool IsMailFolder(const AutomationObject& folder) { return folder && folder.GetLong(L"DefaultItemType") == olMailItem; }

// Two empty ids do not count as equal. A default folder that could not be found leaves its stored
// id empty, and a folder without an id must not be taken for it.
bool SameEntryId(const std::wstring& a, const std::wstring& b)
{
    return !a.empty() && !b.empty() && ::CompareStringW(LOCALE_USER_DEFAULT, 0, a.c_str(), -1, b.c_str(), -1) == CSTR_EQUAL;
}

// ChangeType throws when the value cannot be turned into a date, so callers need a handler around
// this.
DATE ModificationTime(const AutomationObject& mail)
{
    _variant_t time = mail.Get(L"LastModificationTime");
    time.ChangeType(VT_DATE);
    return time.date;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.compare(0, std::wcslen(prefix), prefix) == 0; }

// The template picks its values by position, year first and second last. A date that is not valid
// is logged as zeros.
void LogTime(const wchar_t* templ, const OleDate& date)
{
    SYSTEMTIME st = {};
    if (date.status == OleDate::Valid)
        ::VariantTimeToSystemTime(date.value, &st);
    logger->Error(templ, st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

}  // namespace

// Local time, because Outlook reports LastModificationTime in local time and the two are compared
// directly. Milliseconds are dropped so that the value is a whole second.
OleDate LocalNow()
{
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    now.wMilliseconds = 0;
    OleDate date;
    date.status = ::SystemTimeToVariantTime(&now, &date.value) ? OleDate::Valid : OleDate::Invalid;
    return date;
}

// Either callback may be empty: AskWantToCheckAllFolders and CheckMail then answer false, and no
// mail is checked.
MailFolderWatch::MailFolderWatch(std::function<bool()> wantToCheckAllFolders, MailCheck checkMail)
    : m_wantToCheckAllFolders(std::move(wantToCheckAllFolders)), m_mailCheck(std::move(checkMail))
{
}

const lumivale::SinkEntry<MailFolderWatch> MailFolderWatch::kItemsEvents[] = {
    lumivale::OnEvent<&MailFolderWatch::OnItemAdd>(kItemAdd),
};
const lumivale::SinkEntry<MailFolderWatch> MailFolderWatch::kFoldersEvents[] = {
    lumivale::OnEvent<&MailFolderWatch::OnFolderAdd>(kFolderAdd),
    lumivale::OnEvent<&MailFolderWatch::OnFolderRemove>(kFolderRemove),
};
const lumivale::SinkEntry<MailFolderWatch> MailFolderWatch::kExplorersEvents[] = {
    lumivale::OnEvent<&MailFolderWatch::OnNewExplorer>(kNewExplorer),
};
const lumivale::SinkEntry<MailFolderWatch> MailFolderWatch::kExplorerEvents[] = {
    lumivale::OnEvent<&MailFolderWatch::OnSelectionChange>(kSelectionChange),
    lumivale::OnEvent<&MailFolderWatch::OnExplorerClose>(kExplorerClose),
};

// Watches -----------------------------------------------------------------------------------------
// The watch's operations trace under the add-in's name, as the logs know them.

bool MailFolderWatch::NeedScan(const AutomationObject& folder)
{
    TraceScope trace("CVantorMailPlug::NeedScan");
    // An empty folder is reported as a failure here, so callers test IsMailFolder first, which
    // filters it out quietly.
    if (!folder) {
        VERIFY_FAILED();
        return false;
    }
    return !lumivale::mail::IsExcludedFolderName(folder.GetText(L"Name"));
}

MailFolderWatch::~MailFolderWatch()
{
    // The refusals were logged where they happened; a sink still held after this retry stays a
    // valid object that ignores Outlook's events until Outlook lets it go.
    for (DispEventSink<MailFolderWatch>* sink : {m_itemsEvents.Get(), m_foldersEvents.Get(), m_explorersEvents.Get(), m_explorerEvents.Get()}) {
        if (!sink)
            continue;
        // Disconnect comes before UnadviseAll, so that a sink Outlook refuses to release can no
        // longer call into the watch being destroyed.
        sink->Disconnect();
        BOUNDARY_GUARD([&] { sink->UnadviseAll(); });
    }
}

// Creates only the sinks that are missing, so it can run before each round of advising. The sinks
// outlive an Undevise and are reused by the next Devise.
void MailFolderWatch::SetUpFolderSinks()
{
    if (!m_itemsEvents)
        m_itemsEvents = lumivale::MakeDispEventSink(lumivale::kIID_OutlookItemsEvents, *this, kItemsEvents);
    if (!m_foldersEvents)
        m_foldersEvents = lumivale::MakeDispEventSink(lumivale::kIID_OutlookFoldersEvents, *this, kFoldersEvents);
    if (!m_explorersEvents)
        m_explorersEvents = lumivale::MakeDispEventSink(lumivale::kIID_OutlookExplorersEvents, *this, kExplorersEvents);
    if (!m_explorerEvents)
        m_explorerEvents = lumivale::MakeDispEventSink(lumivale::kIID_OutlookExplorerEvents, *this, kExplorerEvents);
}

// One sink serves many sources. A source enters the list only after Advise succeeded, so
// UnadviseAll does not try to undo a connection that was never made.
bool MailFolderWatch::AdviseOn(DispEventSink<MailFolderWatch>* sink, const AutomationObject& source, std::vector<AutomationObject>& listed)
{
    if (!sink || !source || FAILED(sink->Advise(source.Get())))
        return false;
    listed.push_back(source);
    return true;
}

void MailFolderWatch::UnadviseAll(DispEventSink<MailFolderWatch>* sink, std::vector<AutomationObject>& listed, const wchar_t* failure)
{
    for (const AutomationObject& source : listed)
        if (!sink || FAILED(sink->Unadvise(source.Get())))
            logger->Error(failure);
    // The list is emptied even after failures, so a refused source is not tried again from here;
    // the destructor makes the last attempt through the sink itself.
    listed.clear();
}

bool MailFolderWatch::DeviseDispatchEvents()
{
    TraceScope trace("CVantorMailPlug::DeviseDispatchEvents");
    // Without a session or explorers there is nothing to watch yet, which is not an error. The
    // later failures are logged one by one rather than returned.
    if (!m_session || !m_explorers)
        return true;
    SetUpFolderSinks();
    // Window events serve the selection scan and Outlook 2000; otherwise only the folders are
    // watched.
    if (m_selectionScan || m_clientVersion == Outlook2000) {
        if (FAILED(m_explorersEvents->Advise(m_explorers.Get())))
            logger->Error(L"Failed to advise explorers event");
        else
            m_explorersAdvised = true;
        const long count = m_explorers.GetLong(L"Count");
        // Outlook collections are indexed from 1, here and in the other loops over them.
        for (long i = 1; i <= count; ++i)
            if (!AdviseOn(m_explorerEvents.Get(), m_explorers.Item(i), m_watchedExplorers))
                logger->Error(L"Failed to advise explorer event");
    }
    // Folders are watched only if at least one Outlook window is open.
    if (m_explorers.GetLong(L"Count") > 0)
        CHECK_RUNTIME(DeviseAllFoldersItemsEvents());
    return true;
}

bool MailFolderWatch::UndeviseDispatchEvents()
{
    TraceScope trace("CVantorMailPlug::UndeviseDispatchEvents");
    // The flag is set only when Advise succeeded, so the explorers collection is released just
    // once per successful advise.
    if (m_explorersAdvised) {
        if (FAILED(m_explorersEvents->Unadvise(m_explorers.Get())))
            logger->Error(L"Failed to unadvise explorers events\n");
        m_explorersAdvised = false;
    }
    UnadviseAll(m_explorerEvents.Get(), m_watchedExplorers, L"Failed to unadvise explorer objects event");
    if (!UndeviseAllFoldersItemsEvents())
        logger->Error(L"Failed to unadvise all items and folders events");
    return true;
}

// Stores the folder's entry id so that the later root walk can recognise it. The filter is off
// here: with it on, the folder would match the id just stored and be skipped. A folder that
// Outlook does not return counts as success.
bool MailFolderWatch::DeviseDefaultFolder(long kind, std::wstring& entryId, bool withSubFolders, const wchar_t* failure, bool& limitReached)
{
    const AutomationObject folder = AutomationObject::FromVariant(m_session.Call(L"GetDefaultFolder", {kind}));
    if (!folder)
        return true;
    entryId = folder.GetText(L"EntryID");
    AutomationObject subFolders;
    const bool done = withSubFolders ? DeviseEventsForFolder(folder, limitReached, false)
                                     : DeviseEventsForFolderOnly(folder, subFolders, limitReached, false);
    if (!done)
        logger->Error(failure);
    return done;
}

// Advises on the folders in order of importance, so that the default ones get their share of the
// limit first. With a limit of 2, Deleted Items and Sent Items use it up and the Inbox sets
// limitReached. Callers must have undone earlier watches, because the count restarts at 0 and the
// lists are only appended to.
bool MailFolderWatch::DeviseAllFoldersItemsEvents()
{
    TraceScope trace("CVantorMailPlug::DeviseAllFoldersItemsEvents");
    CHECK_RUNTIME_TEXT("m_pOutlookSession != NULL", m_session);
    SetUpFolderSinks();
    m_watchedFolderCount = 0;
    bool limitReached = false;
    // Only the folder itself is taken here. Its subfolders come later, when the root walk meets it
    // again, and then only if the scope goes beyond the Inbox.
    DeviseDefaultFolder(olFolderDeletedItems, m_deletedItemsId, false, L"Failed to register Deleted Items folder", limitReached);
    if (limitReached)
        return true;
    DeviseDefaultFolder(olFolderSentMail, m_sentItemsId, false, L"Failed to register Sent Items folder", limitReached);
    if (limitReached)
        return true;
    DeviseDefaultFolder(olFolderInbox, m_inboxId, true, L"Failed to register Inbox folder", limitReached);
    if (limitReached || m_scope == kScopeInboxOnly)
        return true;

    const AutomationObject roots = m_session.GetObject(L"Folders");
    CHECK_RUNTIME_TEXT("pFolders != NULL", roots);
    // Advising on the root collection reports new top-level folders. This comes after the
    // Inbox-only exit, so that scope does not hear of them.
    if (!AdviseOn(m_foldersEvents.Get(), roots, m_watchedFolders))
        logger->Error(L"Failed to advise root folders event");
    // The second pass, over the other stores, runs only for the full scope and only while the
    // limit has room left.
    if (!WalkRootFolders(roots, true, limitReached) || limitReached || m_scope != kScopeAll)
        return true;
    WalkRootFolders(roots, false, limitReached);
    return true;
}

// One pass over the top-level folders, descending into each with the filter on so that the default
// folders are not watched twice. Folders that fail are logged and passed over, so the result is
// true even then.
bool MailFolderWatch::WalkRootFolders(const AutomationObject& roots, bool defaultStore, bool& limitReached)
{
    const long count = roots.GetLong(L"Count");
    for (long i = 1; i <= count && !limitReached; ++i) {
        const AutomationObject folder = roots.Item(i);
        if (!folder) {
            logger->Error(L"Folder is null with folder index %1!d!\n", i);
            continue;
        }
        const std::wstring name = folder.GetText(L"Name");
        // The first pass takes the default store's folders, the second the other stores'; without
        // a known default store the first pass takes them all.
        const bool inPass = m_defaultStoreId.empty() ? defaultStore : (folder.GetText(L"StoreID") == m_defaultStoreId) == defaultStore;
        if (!inPass || !IsMailFolder(folder) || !NeedScan(folder))
            continue;
        logger->Info(L"%1", name);
        if (!DeviseEventsForFolder(folder, limitReached, true))
            logger->Error(L"check root folder %1 failed\n", name);
    }
    return true;
}

// Watches one folder and hands back its subfolders. An empty `subFolders` tells the caller not to
// descend, and limitReached tells it to stop the whole walk. Both are reset first, so callers must
// look at limitReached after each call.
bool MailFolderWatch::DeviseEventsForFolderOnly(const AutomationObject& folder, AutomationObject& subFolders, bool& limitReached, bool filter)
{
    TraceScope trace("CVantorMailPlug::DeviseEventsForFolderOnly");
    subFolders = AutomationObject();
    limitReached = false;
    if (!folder)
        return true;
    // The limit shows only when one more folder is tried: with a limit of 3, the third folder is
    // still watched and the fourth sets the flag.
    if (m_watchedFolderCount >= m_maxMonitoredFolders) {
        limitReached = true;
        return true;
    }
    if (filter) {
        const std::wstring id = folder.GetText(L"EntryID");
        // Sent Items and Deleted Items are already watched, but their subfolders are not, so these
        // are passed on without advising or counting the folder again.
        if (SameEntryId(id, m_sentItemsId) || SameEntryId(id, m_deletedItemsId)) {
            subFolders = folder.GetObject(L"Folders");
            return true;
        }
        // The Inbox was taken together with its whole tree, so `subFolders` stays empty and the
        // walk does not enter it.
        if (SameEntryId(id, m_inboxId))
            return true;
    }
    // Counted before the advise, so a folder whose events are refused still uses up one place.
    ++m_watchedFolderCount;
    if (!AdviseOn(m_itemsEvents.Get(), folder.GetObject(L"Items"), m_watchedItems))
        logger->Error(L"Failed to advise items event\n");
    subFolders = folder.GetObject(L"Folders");
    if (subFolders && !AdviseOn(m_foldersEvents.Get(), subFolders, m_watchedFolders))
        logger->Error(L"Failed to advise folders event");
    return true;
}

// Depth-first walk: the folder first, then each mail subfolder that is not excluded by name. All
// levels share one limitReached, so a limit hit deep in the tree ends the loops above it too.
bool MailFolderWatch::DeviseEventsForFolder(const AutomationObject& folder, bool& limitReached, bool filter)
{
    TraceScope trace("CVantorMailPlug::DeviseEventsForFolder");
    AutomationObject subFolders;
    if (!DeviseEventsForFolderOnly(folder, subFolders, limitReached, filter))
        logger->Error(L"Failed to devise events for folder only");
    if (limitReached || !subFolders)
        return true;
    const long count = subFolders.GetLong(L"Count");
    for (long i = 1; i <= count && !limitReached; ++i) {
        const AutomationObject sub = subFolders.Item(i);
        if (!IsMailFolder(sub) || !NeedScan(sub))
            continue;
        const std::wstring name = sub.GetText(L"Name");
        logger->Info(L"%1", name);
        if (!DeviseEventsForFolder(sub, limitReached, filter))
            logger->Error(L"Failed to devise events for the subfolder %1", name);
    }
    return true;
}

// Works from the recorded lists rather than the folder tree, so it also releases folders that were
// moved or deleted since.
bool MailFolderWatch::UndeviseAllFoldersItemsEvents()
{
    TraceScope trace("CVantorMailPlug::UndeviseAllFoldersItemsEvents");
    UnadviseAll(m_itemsEvents.Get(), m_watchedItems, L"Failed to unadvise items event\n");
    UnadviseAll(m_foldersEvents.Get(), m_watchedFolders, L"Failed to unadvise folders event\n");
    return true;
}

// Event handlers ----------------------------------------------------------------------------------

bool MailFolderWatch::CheckMail(const AutomationObject& mail)
{
    return m_mailCheck && m_mailCheck(mail);
}

bool MailFolderWatch::AskWantToCheckAllFolders()
{
    // The answer is kept because ScanEmailsInFolder reads it before it touches a folder's mails.
    m_mailServerReachable = m_wantToCheckAllFolders && m_wantToCheckAllFolders();
    return m_mailServerReachable;
}

void MailFolderWatch::OnItemAdd(IDispatch* item)
{
    TraceScope trace("CVantorMailPlug::OnItemAdd");
    BOUNDARY_GUARD([&] {
        // The type test comes before the question to the callback, so meeting requests and reports
        // cost no further work.
        const AutomationObject mail = AsMailItem(item);
        if (!mail)
            return;
        if (!AskWantToCheckAllFolders())
            return;
        if (CheckMail(mail))
            AddToScannedSet(mail);
        else
            logger->Error(L"CheckItem failed in OnItemAdd");
    });
}

void MailFolderWatch::OnFolderAdd(IDispatch* added)
{
    TraceScope trace("CVantorMailPlug::OnFolderAdd");
    BOUNDARY_GUARD([&] {
        const AutomationObject folder = AsInterface(added, lumivale::kIID_OutlookMAPIFolder);
        CHECK_RUNTIME_TEXT("pAddFolder != NULL", folder);
        CHECK_RUNTIME_TEXT("m_pOutlookApp != NULL", m_application);
        // Version 11 adds just the new folder and its subfolders to the current watches. Other
        // versions drop all folder watches and build them anew, which also restarts the folder
        // count.
        if (!StartsWith(m_application.GetText(L"Version"), L"11")) {
            CHECK_RUNTIME(UndeviseAllFoldersItemsEvents());
            CHECK_RUNTIME(DeviseAllFoldersItemsEvents());
        } else {
            bool bMaxOut = false;
            CHECK_RUNTIME_TEXT("DeviseEventsForFolder(pAddFolder, bMaxOut, true)", DeviseEventsForFolder(folder, bMaxOut, true));
        }
    });
}

void MailFolderWatch::OnFolderRemove()
{
    TraceScope trace("CVantorMailPlug::OnFolderRemove");
    BOUNDARY_GUARD([&] {
        CHECK_RUNTIME_TEXT("m_pOutlookApp != NULL", m_application);
        // The reverse of OnFolderAdd: only version 11 rebuilds the watches when a folder goes
        // away, and others leave them as they are.
        if (StartsWith(m_application.GetText(L"Version"), L"11")) {
            CHECK_RUNTIME(UndeviseAllFoldersItemsEvents());
            CHECK_RUNTIME(DeviseAllFoldersItemsEvents());
        }
    });
}

void MailFolderWatch::OnNewExplorer(IDispatch* explorer)
{
    TraceScope trace("CVantorMailPlug::OnNewExplorer");
    BOUNDARY_GUARD([&] {
        if ((m_selectionScan || m_clientVersion == Outlook2000) && !AdviseOn(m_explorerEvents.Get(), AutomationObject(explorer), m_watchedExplorers))
            logger->Error(L"Failed to advise new explorer events");
    });
}

void MailFolderWatch::OnExplorerClose()
{
    TraceScope trace("CVantorMailPlug::OnExplorerClose");
    BOUNDARY_GUARD([&] {
        CHECK_RUNTIME_TEXT("m_pOutlookApp != NULL", m_application);
        const std::wstring version = m_application.GetText(L"Version");
        // True for whatever does not start with 10 or 11, so for 12.0 but also for 9.0.
        const bool laterVersion = !StartsWith(version, L"10") && !StartsWith(version, L"11");
        // The close event does not say which window closed, so all window watches are dropped and
        // then set up again on those Outlook still lists.
        UnadviseAll(m_explorerEvents.Get(), m_watchedExplorers, L"Failed to unadvise explorer objects event");
        if (m_explorers && (m_selectionScan || m_clientVersion == Outlook2000)) {
            const long count = m_explorers.GetLong(L"Count");
            for (long i = 1; i <= count; ++i) {
                const AutomationObject explorer = m_explorers.Item(i);
                if (laterVersion && explorer)
                    explorer.Call(L"Activate");
                if (!AdviseOn(m_explorerEvents.Get(), explorer, m_watchedExplorers))
                    logger->Error(L"Failed to advise explorer event");
            }
        }
        // With no window left to watch, the folder watches go as well, matching
        // DeviseDispatchEvents, which sets them up only when a window is open.
        if (m_watchedExplorers.empty() && laterVersion)
            UndeviseAllFoldersItemsEvents();
    });
}

void MailFolderWatch::OnSelectionChange()
{
    TraceScope trace("CVantorMailPlug::OnSelectionChange");
    BOUNDARY_GUARD([&] {
        if (!m_selectionScan || !m_application)
            return;
        if (!AskWantToCheckAllFolders())
            return;
        const AutomationObject explorer = m_application.GetObject(L"ActiveExplorer");
        const AutomationObject folder = explorer ? explorer.GetObject(L"CurrentFolder") : AutomationObject();
        if (!IsMailFolder(folder) || !NeedScan(folder))
            return;
        // The explorer cannot be empty at this point, since without one the folder would be empty
        // and the test above would have returned.
        const AutomationObject selection = explorer.GetObject(L"Selection");
        if (!selection || selection.GetLong(L"Count") < 1)
            return;
        // Only the first item of a multiple selection is looked at.
        const AutomationObject mail = AsMailItem(selection.Item(1).Get());
        // Mails older than the last completed scan are left to what the scans already did.
        if (!mail || m_lastScan.status != OleDate::Valid || ModificationTime(mail) < m_lastScan.value || ScannedSetContains(mail))
            return;
        if (CheckMail(mail))
            AddToScannedSet(mail);
        else
            logger->Error(L"CheckItem failed with selection index %1!d!", 1);
    });
}

// Scanned set -------------------------------------------------------------------------------------

namespace {

// The key is made from the entry id and the modification time to the second, so a mail changed
// later is not taken for the one already checked. An empty key means that the id is missing or the
// time cannot be converted.
std::wstring ScannedKey(const AutomationObject& mail, DATE& modified)
{
    const std::wstring entryId = mail.GetText(L"EntryID");
    if (entryId.empty())
        return std::wstring();
    modified = ModificationTime(mail);
    SYSTEMTIME st;
    if (!::VariantTimeToSystemTime(modified, &st))
        return std::wstring();
    return lumivale::mail::ScannedSetKey(entryId, st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

}  // namespace

void MailFolderWatch::AddToScannedSet(const AutomationObject& mail)
{
    TraceScope trace("CVantorMailPlug::AddToScannedSet");
    DATE modified = 0;
    const std::wstring key = ScannedKey(mail, modified);
    if (key.empty()) {
        logger->Error(L"Failed to get entryid while AddToScannedSet");
        return;
    }
    // The modification time is stored as the value so that ScanAllFolders can drop old entries
    // without asking Outlook.
    m_scannedSet[key] = modified;
}

bool MailFolderWatch::ScannedSetContains(const AutomationObject& mail)
{
    TraceScope trace("CVantorMailPlug::ScannedSetContains");
    DATE modified = 0;
    const std::wstring key = ScannedKey(mail, modified);
    if (key.empty()) {
        logger->Error(L"Failed to get entryid while check ScannedSetContains");
        // Without a key the mail counts as not yet scanned, so it is checked again rather than
        // passed over.
        return false;
    }
    return m_scannedSet.count(key) != 0;
}

// Idle-time scan ----------------------------------------------------------------------------------

uint32_t GetSystemIdleTime()
{
    TraceScope trace("GetSystemIdleTime");
    // GetLastInputInfo fails unless the structure's size is filled in first.
    LASTINPUTINFO info = {sizeof info, 0};
    if (!::GetLastInputInfo(&info)) {
        logger->Warn(L"Failed to get last input info");
        return 0;
    }
    const DWORD now = ::GetTickCount();
    // The tick counter is 32 bits wide and wraps after about 49.7 days. When it reads lower than
    // the last input, the result is 0, as if the user had just been active, and not a huge idle
    // time.
    return now > info.dwTime ? now - info.dwTime : 0;
}

bool MailFolderWatch::IsSystemStillIdle()
{
    TraceScope trace("CVantorMailPlug::IsSystemStillIdle");
    return lumivale::mail::IdleBeyond(g_idleTimeSource(), g_idleScanCount, g_idleScanInterval, g_idleWaitTime);
}

bool MailFolderWatch::ContinueIdleTimeScan()
{
    TraceScope trace("CVantorMailPlug::ContinueIdleTimeScan");
    if (!IsSystemStillIdle())
        return false;
    // The question is asked before the enabled flag is tested, so m_mailServerReachable is
    // refreshed even when the idle scan has been switched off.
    return AskWantToCheckAllFolders() && m_idleScanEnabled;
}

bool MailFolderWatch::ScanAllFolders(bool& completed)
{
    TraceScope trace("CVantorMailPlug::ScanAllFolders");
    // `completed` and the return value answer different questions: an interrupted scan returns
    // true with `completed` false, while false is the value given to the guard for a failure.
    completed = true;
    return BOUNDARY_GUARD(false, [&] {
        // Taken before the first folder is read, so that a mail changed during the scan belongs to
        // the next one.
        m_scanStart = LocalNow();
        // Mails older than the last completed scan are no longer looked at, so their entries can
        // go. With a last scan at 10:00:00, an entry of 9:59:59 is erased and one of 10:00:00
        // stays. Until there is a valid last scan, the set is kept whole.
        for (auto it = m_scannedSet.begin(); it != m_scannedSet.end();)
            it = (m_lastScan.status == OleDate::Valid && it->second < m_lastScan.value) ? m_scannedSet.erase(it) : std::next(it);
        CHECK_RUNTIME_TEXT("m_pOutlookApp != NULL", m_application);
        CHECK_RUNTIME_TEXT("m_pOutlookSession != NULL", m_session);
        const AutomationObject roots = m_session.GetObject(L"Folders");
        if (!roots) {
            logger->Error(L"Failed to retrieve folders in checkAllFolders\n");
            return true;
        }
        const long count = roots.GetLong(L"Count");
        for (long i = 1; i <= count && completed; ++i) {
            const AutomationObject folder = roots.Item(i);
            if (!folder) {
                logger->Warn(L"Folder is null with folder index %1!d!\n", i);
                continue;
            }
            const std::wstring name = folder.GetText(L"Name");
            // On Outlook 2000 only the default store is scanned, provided its id is known.
            if (m_clientVersion == Outlook2000 && !m_defaultStoreId.empty() && folder.GetText(L"StoreID") != m_defaultStoreId)
                continue;
            if (IsMailFolder(folder) && NeedScan(folder)) {
                logger->Info(L"%1", name);
                if (!ScanFolder(folder, completed))
                    logger->Warn(L"check root folder %1 failed\n", name);
            }
        }
        // Moves to the start of this scan, not its end. An interrupted scan leaves the old value,
        // so the next one covers the same period again, and the scanned set spares it the mails
        // already done.
        if (completed)
            m_lastScan = m_scanStart;
        return true;
    });
}

// Scans the folder's mails and then its subfolders, recursively. Interruption is reported only
// through `completed`, which ends the loops at each level above; the return value stays true.
bool MailFolderWatch::ScanFolder(const AutomationObject& folder, bool& completed)
{
    TraceScope trace("CVantorMailPlug::ScanFolder");
    completed = true;
    if (!ContinueIdleTimeScan()) {
        completed = false;
        return true;
    }
    const std::wstring name = folder ? folder.GetText(L"Name") : std::wstring(L"<folder name is NULL>");
    // A failure in the folder's own mails does not keep its subfolders from being scanned.
    if (!ScanEmailsInFolder(folder, completed))
        logger->Warn(L"Failed to scan emails in folder %1", name);
    // Declared outside the try block so that the handler can still name the subfolder.
    std::wstring subName;  // the sub-folder being walked, empty before the first
    try {
        const AutomationObject subFolders = folder ? folder.GetObject(L"Folders") : AutomationObject();
        const long count = subFolders ? subFolders.GetLong(L"Count") : 0;
        for (long i = 1; i <= count && completed; ++i) {
            subName.clear();
            const AutomationObject sub = subFolders.Item(i);
            if (sub)
                subName = sub.GetText(L"Name");
            if (!IsMailFolder(sub) || !NeedScan(sub))
                continue;
            logger->Info(L"%1", subName);
            if (!ScanFolder(sub, completed))
                logger->Warn(L"Failed to check the subfolder %1", subName);
        }
    } catch (...) {
        logger->Warn(L"exception thrown while traverse through subfolder %1 in ScanFolder", subName);
    }
    return true;
}

bool MailFolderWatch::ScanEmailsInFolder(const AutomationObject& folder, bool& completed)
{
    TraceScope trace("CVantorMailPlug::ScanEmailsInFolder");
    completed = true;
    if (!m_mailServerReachable) {
        completed = false;
        return true;
    }
    // The last scan must lie strictly before the start of this one. If both read 10:00:05, or the
    // clock was set back in between, there is no period to compare against and the folder is
    // refused.
    if (m_lastScan.status != OleDate::Valid || m_scanStart.status != OleDate::Valid || m_lastScan.value >= m_scanStart.value) {
        logger->Error(L"Invalid LST1 or LST2 value in ScanEmailsInFolder");
        LogTime(L"  LST1: %1!d!/%2!d!/%3!d! %4!d!:%5!d!:%6!d!", m_lastScan);
        LogTime(L"  LST2: %1!d!/%2!d!/%3!d! %4!d!:%5!d!:%6!d!", m_scanStart);
        return false;
    }
    AutomationObject items;
    long count = 0;
    try {
        items = folder ? folder.GetObject(L"Items") : AutomationObject();
        count = items ? items.GetLong(L"Count") : 0;
        if (count < 1)
            return true;
        try {
            // The true asks for descending order, newest first. This is what lets the loop below
            // end at the first mail that is too old.
            items.Call(L"Sort", {L"LastModificationTime", true});
        } catch (...) {
            logger->Error(L"Failed to sort folder by lastmodification time %1", folder.GetText(L"Name"));
        }
    } catch (...) {
        logger->Error(L"exception thrown when sorting mail items in ScanEmailsInFolder");
        return false;
    }
    // The sort of a large folder is the longest single call of the scan: the user may be back
    // before the first mail.
    if (!ContinueIdleTimeScan()) {
        completed = false;
        return true;
    }
    for (long i = 1; i <= count; ++i) {
        bool stop = false;
        try {
            const AutomationObject mail = AsMailItem(items.Item(i).Get());
            if (!mail) {
                logger->Debug(L"Failed to construct a mailitem in folder %1 with index %2!d!", folder.GetText(L"Name"), i);
            } else {
                try {
                    switch (lumivale::mail::ClassifyModification(ModificationTime(mail), m_lastScan.value, m_scanStart.value)) {
                    case lumivale::mail::ScanStep::Skip:
                        break;
                    case lumivale::mail::ScanStep::Check:
                        // Passes over mails already handled by an event handler or by an earlier
                        // scan that was interrupted.
                        if (!ScannedSetContains(mail)) {
                            if (CheckMail(mail))
                                AddToScannedSet(mail);
                            else
                                logger->Error(L"CheckItem failed with mail index %1!d!", i);
                        }
                        break;
                    case lumivale::mail::ScanStep::Stop:
                        logger->Debug(L"Skip the rest of the mailitems due to older last mode timestamp");
                        // A break here would only leave the switch, so the flag carries the
                        // decision out to the loop.
                        stop = true;
                        break;
                    }
                } catch (...) {
                    // A mail whose time cannot be read or whose check throws is logged, and the
                    // loop goes on with the next one.
                    logger->Error(L"Failed to compare the last mod date time with LST1 and LST2");
                }
            }
        } catch (...) {
            logger->Warn(L"exception thrown when ScanEmailsInFolder on email item");
            continue;
        }
        if (stop)
            break;
        // The user may be back: give the UI thread back after every mail.
        if (!ContinueIdleTimeScan()) {
            completed = false;
            return true;
        }
    }
    return true;
}

// The idle timer is a thread timer of the UI thread, and only that thread can kill it: other
// threads (the power-status window's) post the kill to a message-only window made on it.
namespace {

const wchar_t kIdleTimerWindowClass[] = L"Lumivale Outlook Idle Timer Window";

// A registered message: no number the host may use for messages of its own.
UINT KillIdleTimerMessage()
{
    // Registered once, on first use. The result is 0 if registration fails, and both users of the
    // message test for that.
    static const UINT message = ::RegisterWindowMessageW(L"Lumivale Outlook Kill Idle Timer");
    return message;
}

LRESULT CALLBACK IdleTimerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return BOUNDARY_GUARD(LRESULT(0), [&]() -> LRESULT {
        const UINT kill = KillIdleTimerMessage();
        // The test for 0 matters because 0 is also WM_NULL: without it, a failed registration
        // would let an ordinary WM_NULL kill the timer.
        if (!kill || message != kill)
            return ::DefWindowProcW(window, message, wParam, lParam);
        KillIdleTimer();
        return 0;
    });
}

}  // namespace

bool KillIdleTimer()
{
    const UINT_PTR timer = g_idleTimerId;
    if (!timer)
        return true;
    // Cleared before the call, so a second request finds no timer and returns true at once, even
    // if KillTimer failed the first time.
    g_idleTimerId = 0;
    return ::KillTimer(nullptr, timer) != FALSE;
}

// Must run on the UI thread: a window's messages are handled by the thread that created it, and
// the timer can be killed only there.
void MailFolderWatch::MakeIdleTimerWindow()
{
    if (m_idleTimerWindow)
        return;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &IdleTimerWindowProc;
    wc.lpszClassName = kIdleTimerWindowClass;
    // A class left over from an earlier window is accepted. Other errors are only logged, and the
    // creation below then reports its own failure.
    if (!::RegisterClassW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        logger->Error(L"Failed to register the idle timer window class with error %1!d!", ::GetLastError());
    m_idleTimerWindow.reset(::CreateWindowExW(0, kIdleTimerWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr));
    if (!m_idleTimerWindow)
        logger->Error(L"Failed to create the idle timer window with error %1!d!", ::GetLastError());
}

void MailFolderWatch::DestroyIdleTimerWindow()
{
    if (!m_idleTimerWindow)
        return;
    // The window goes first, since a class cannot be unregistered while a window of it exists.
    m_idleTimerWindow.reset();
    ::UnregisterClassW(kIdleTimerWindowClass, nullptr);
}

// May be called from another thread. The message is posted, not sent, so the caller does not wait,
// and the timer may still fire until the UI thread gets to it. Without a window, nothing is done
// or logged.
void MailFolderWatch::KillIdleTimerOnUiThread()
{
    const UINT kill = KillIdleTimerMessage();
    if (m_idleTimerWindow && (!kill || !::PostMessageW(m_idleTimerWindow.get(), kill, 0, 0)))
        logger->Error(L"Failed to kill the timer");
}
