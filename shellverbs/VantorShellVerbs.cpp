/*
 * Adds a submenu to the context menu of one selected document, fills it with the items the Java
 * application supplies, and reports the picked one back. Initialize makes a fresh record for the
 * selection, and QueryContextMenu builds the submenu with a placeholder and requests the items,
 * directly or on a thread. When a popup opens, the items that have arrived replace the
 * placeholder, and InvokeCommand and GetCommandString then look them up by command offset. All
 * these steps share the one record and its lock, and a request thread still at work keeps its
 * record alive after the handler has let go of it.
 */
#include "VantorShellVerbs.h"

#include <process.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "BoundaryGuard.h"
#include "CodePageText.h"
#include "ComModule.h"
#include "Logger.h"
#include "RuntimeError.h"
#include "ShellSelection.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

// The bench creates the class by its own copy of this value, so the two must stay equal.
const CLSID CLSID_VantorShellVerbs = {0x7B73BD88, 0x4288, 0x4E4E, {0xAA, 0xC8, 0x47, 0x51, 0x4B, 0xA0, 0x09, 0xF7}};
const wchar_t* const ShellVerbsAppIdText = L"{02636EA1-6A4A-4DFE-87A8-E2213245FE48}";

// Checks whose text names the field as the request code knows it.
#define CHECK_THREAD_ARGS(expr, text) LUMIVALE_CHECK_(std::logic_error, "logic_error : " text, expr)

namespace {

const char ExplorerName[] = "EXPLORER.EXE";
// sizeof counts the terminator as well; without it the name has 12 characters.
const size_t ExplorerNameLength = sizeof ExplorerName - 1;
// With LR_SHARED the system owns the bitmap and hands out the same one on repeated loads, so no
// caller may delete it and refilling the submenu does not pile up handles.
const UINT LoadBitmapFlags = LR_SHARED | LR_DEFAULTSIZE | LR_LOADTRANSPARENT;  // 0x8060

// The context menu into which the submenu went last, so that the next selection can take it out
// again when the host reuses the menu.
HMENU volatile g_lastContextMenu = nullptr;

// Inside Explorer the menu is asked for on its thread; in other hosts on a thread of its own.
bool IsExplorerHost()
{
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    // The lower bound keeps the pointer inside the buffer, and a length of MAX_PATH means the path
    // was cut off. For "C:\Windows\explorer.exe" (23 characters) the comparison starts at index
    // 11.
    return length >= ExplorerNameLength && length < MAX_PATH &&
           _stricmp(path + length - ExplorerNameLength, ExplorerName) == 0;
}

// Takes every "Lumiva&le" item out of the menu the submenu went into last, and forgets it.
void RemoveSubmenuFromLastContextMenu()
{
    // Taking the handle and clearing it is one atomic step, so two threads cannot both work on the
    // same remembered menu.
    const HMENU menu = static_cast<HMENU>(::InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&g_lastContextMenu), nullptr));
    if (!menu)
        return;
    const std::string caption = Narrow(SubmenuCaption);
    // The count is read anew each round because a removal shortens the menu. For a menu destroyed
    // in the meantime it is -1, and the loop does not run.
    for (int position = 0; position < ::GetMenuItemCount(menu);) {
        char text[64] = {};
        ::GetMenuStringA(menu, position, text, sizeof text, MF_BYPOSITION);
        // After a removal the next item has moved to this position, so the position stays. A
        // failed removal moves on instead, which keeps the loop finite. RemoveMenu detaches the
        // popup without destroying it, unlike DeleteMenu.
        if (caption == text && ::RemoveMenu(menu, position, MF_BYPOSITION))
            continue;
        ++position;
    }
}

void RememberContextMenu(HMENU menu)
{
    ::InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&g_lastContextMenu), menu);
}

void SetItemBitmap(HMENU menu, UINT position, HBITMAP bitmap)
{
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_BITMAP;
    info.hbmpItem = bitmap;
    CHECK_RUNTIME(::SetMenuItemInfoW(menu, position, TRUE, &info));
}

// What the request thread holds while it runs: the record, a module lock (which also keeps the
// process connector from being retired under it) and a reference to the module itself, which it
// gives back only as it ends (FreeLibraryAndExitThread), so the module is never unloaded under it.
struct RequestThreadHold {
    explicit RequestThreadHold(MenuThreadArgs* record) : args(record) { ComModule::Instance().Lock(); }
    // The module lock goes first and the record after it, since members are destroyed after this
    // body. The thread's own module reference still keeps the code loaded in between.
    ~RequestThreadHold() { ComModule::Instance().Unlock(); }
    RequestThreadHold(const RequestThreadHold&) = delete;
    RequestThreadHold& operator=(const RequestThreadHold&) = delete;

    ComPtr<MenuThreadArgs> args;
};

unsigned __stdcall RequestThreadProc(void* parameter)
{
    BOUNDARY_GUARD([&] {
        // Owned inside the guarded block, so the hold is gone before FreeLibraryAndExitThread,
        // which does not return and would run no destructors.
        const std::unique_ptr<RequestThreadHold> hold(static_cast<RequestThreadHold*>(parameter));
        CVantorShellVerbs::RequestVantorMenu(hold->args.Get());
    });
    ::FreeLibraryAndExitThread(ComModule::Instance().Handle(), 0);
    return 0;
}

// The menu item for a command offset; out_of_range as for any missing item.
const MenuItem& ItemAtOffset(const MenuDescription& menu, UINT_PTR offset)
{
    // Offsets count from 0 and items from 1, so offset 4 is item 5. The bound comes before the
    // cast because a larger value would be cut down or overflow when 1 is added.
    if (offset >= static_cast<UINT_PTR>(INT32_MAX))
        throw std::out_of_range(FormatExceptionMessage("invalid index", __FILE__, __LINE__));
    return menu.At(static_cast<int32_t>(offset) + 1);
}

}  // namespace

HBITMAP LoadMenuBitmap(int id)
{
    const HANDLE image = ::LoadImageW(ComModule::Instance().Handle(), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LoadBitmapFlags);
    if (!image) {
        char text[64];
        std::snprintf(text, sizeof text, "unable to load bitmap, id = %d", id);
        throw std::runtime_error(text);
    }
    return static_cast<HBITMAP>(image);
}

CVantorShellVerbs::CVantorShellVerbs() = default;

CVantorShellVerbs::~CVantorShellVerbs() { ReleaseThreadArgs(); }

STDMETHODIMP CVantorShellVerbs::Initialize(PCIDLIST_ABSOLUTE, IDataObject* data, HKEY)
{
    return BOUNDARY_GUARD(E_FAIL, [&] {
        TraceScope trace("CVantorShellVerbs::Initialize");
        // Comes before the scan, so no file is asked about when there is no connection to supply a
        // menu.
        if (FAILED(ProcessConnector::Instance().InitializeConnector()))
            return E_FAIL;
        RemoveSubmenuFromLastContextMenu();
        // Only "exactly one supported file" matters: the scan stops at the second one.
        const std::vector<std::wstring> selection = GetSelectionFromDataObject(data, 2);
        if (selection.size() != 1) {
            logger->Debug(L"invalid number of supported files selected");
            return E_INVALIDARG;
        }
        // Tells a request still running for the previous selection that its reply is no longer
        // wanted.
        ReleaseThreadArgs();
        // Each accepted selection gets a record of its own, so a late reply to an earlier one
        // cannot end up in this menu.
        ComPtr<MenuThreadArgs> args(new MenuThreadArgs);
        args->directory = DirectoryPart(selection.front());
        for (const std::wstring& path : selection)
            args->fileNames.push_back(FileNamePart(path));
        if (logger->GetLevel() >= Logger::LevelDebug) {
            logger->Debug(L"select folder: %1", args->directory);
            for (const std::wstring& name : args->fileNames)
                logger->Debug(L"select file: %1", name);
        }
        // Stored once it is complete; an exception while filling it leaves the handler without a
        // record.
        m_pThreadArgs = args;
        return S_OK;
    });
}

STDMETHODIMP CVantorShellVerbs::QueryContextMenu(HMENU menu, UINT index, UINT idCmdFirst, UINT idCmdLast, UINT flags)
{
    return BOUNDARY_GUARD(E_FAIL, [&] {
        TraceScope trace("CVantorShellVerbs::QueryContextMenu");
        if (flags & CMF_DEFAULTONLY) {
            logger->Debug(L"CMF_DEFAULTONLY flag is set");
            return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
        }
        CHECK_THREAD_ARGS(m_pThreadArgs, "m_pThreadArgs != NULL");
        MenuThreadArgs& args = *m_pThreadArgs.Get();
        CHECK_THREAD_ARGS(!args.hThread, "m_pThreadArgs->hThread == NULL");
        // A popup already made means this selection's menu was built once: not twice.
        CHECK_THREAD_ARGS(!args.hPopup, "m_pThreadArgs->hPopup == NULL");
        // Never more ids than the host granted: ids past idCmdLast belong to other handlers.
        const ULONGLONG granted = idCmdLast >= idCmdFirst ? ULONGLONG(idCmdLast) - idCmdFirst + 1 : 0;
        // Ids 100 to 140 grant 41, of which 30 are claimed; ids 100 to 109 grant 10, and all are
        // claimed. The 64-bit count does not wrap even for the full UINT range.
        const UINT claimed = static_cast<UINT>(granted < ReservedCommandIds ? granted : ReservedCommandIds);
        if (claimed == 0) {
            logger->Debug(L"no command ids granted");
            return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
        }
        const HMENU popup = ::CreatePopupMenu();
        if (!popup) {
            logger->Error(L"Failed to create the vantor submenu");
            return E_FAIL;
        }
        {
            CriticalSectionLock hold(args.lock);
            args.hPopup = popup;
        }
        // The placeholder uses the first granted id, which passes to item 1 once the submenu is
        // filled.
        CHECK_RUNTIME(::AppendMenuW(popup, MF_STRING, idCmdFirst, NotAvailableCaption));
        // Each insertion at the same index pushes the earlier ones down, so the parts go in last
        // to first and end up as separator, submenu, separator.
        CHECK_RUNTIME(::InsertMenuW(menu, index, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr));
        CHECK_RUNTIME(::InsertMenuW(menu, index, MF_BYPOSITION | MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popup), SubmenuCaption));
        // Must precede the last separator: until then the submenu is at index, afterwards at index
        // + 1.
        SetItemBitmap(menu, index, LoadMenuBitmap(SubmenuBitmapId));
        CHECK_RUNTIME(::InsertMenuW(menu, index, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr));

        // Held to the end of the function. A request thread waits on it before reading the record,
        // so it finds the ids and its own handle set. The direct call takes it again on this same
        // thread, which a critical section allows.
        CriticalSectionLock hold(args.lock);
        args.idCmdFirst = idCmdFirst;
        args.idCmdCount = claimed;
        RememberContextMenu(menu);
        if (IsExplorerHost())
            RequestVantorMenu(&args);
        else
            StartRequest(args);
        // The low word tells the host how many ids are taken. It is the full claim, not the number
        // of items, because the reply may still be on its way.
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, claimed);
    });
}

// Called with the record's lock held: the thread reads the record only after the menu is built.
void CVantorShellVerbs::StartRequest(MenuThreadArgs& args)
{
    HMODULE self = nullptr;
    // Without the flag that leaves the count unchanged, this call adds a module reference. The new
    // thread gives it back as it ends, or the failure branch below does.
    CHECK_RUNTIME(::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&RequestThreadProc), &self));
    std::unique_ptr<RequestThreadHold> hold(new RequestThreadHold(&args));
    // The hold stays owned here until the thread is known to exist; if it could not be started,
    // the hold's destructor undoes the module lock.
    const uintptr_t thread = ::_beginthreadex(nullptr, 0, &RequestThreadProc, hold.get(), 0, nullptr);
    if (!thread) {
        ::FreeLibrary(self);
        THROW_RUNTIME_ERROR("the menu request thread could not be started");
    }
    hold.release();
    // Kept so that ReleaseThreadArgs can ask whether the thread is still running.
    args.hThread.reset(reinterpret_cast<HANDLE>(thread));
}

unsigned CVantorShellVerbs::RequestVantorMenu(MenuThreadArgs* pThreadArgs)
{
    return BOUNDARY_GUARD(static_cast<unsigned>(E_FAIL), [&]() -> unsigned {
        TraceScope trace("CVantorShellVerbs::RequestVantorMenu");
        CHECK_ARGUMENT(pThreadArgs != NULL);
        std::wstring directory;
        std::vector<std::wstring> fileNames;
        {
            // Copied so that this function's own lock is not held during the wait. On a request
            // thread this lets the host open the submenu meanwhile and see the placeholder.
            CriticalSectionLock hold(pThreadArgs->lock);
            directory = pThreadArgs->directory;
            fileNames = pThreadArgs->fileNames;
        }
        std::unique_ptr<MenuDescription> menu(new MenuDescription);
        // The bound covers the wait for this request's turn too: no request waits out another
        // one's bound and then its own.
        const DWORD start = ::GetTickCount();
        bool received = false;
        const MenuRequestTurn turn(MenuRequestTimeoutMs);
        const HeldConnector connector;
        // Unsigned subtraction stays right when the tick count wraps around. The time taken to get
        // the connector counts as well.
        const DWORD spent = ::GetTickCount() - start;
        // With a bound of 5000 ms and 1200 ms spent waiting, the request gets 3800 ms. The
        // comparison also keeps the subtraction from going below zero.
        if (turn.Taken() && spent < MenuRequestTimeoutMs)
            received = menu->RequestForFiles(connector.Get(), ContextMenuId, directory, fileNames, MenuRequestTimeoutMs - spent);
        else
            logger->Warn(L"timeout waiting for menu");
        CriticalSectionLock hold(pThreadArgs->lock);
        // Checked under the lock that ReleaseThreadArgs holds when it sets the flag. An unwanted
        // menu is dropped with its pointer. A timeout also returns 0 and shows only as a record
        // without a menu.
        if (received && !pThreadArgs->abandoned)
            pThreadArgs->menu = std::move(menu);
        return 0;
    });
}

HRESULT CVantorShellVerbs::MenuMessageHandler(UINT message, WPARAM, LPARAM, LRESULT*)
{
    if (message != WM_INITMENUPOPUP)
        return S_OK;
    CHECK_THREAD_ARGS(m_pThreadArgs, "m_pThreadArgs != NULL");
    CriticalSectionLock hold(m_pThreadArgs->lock);
    // Before the reply is there the placeholder stays; a later opening finds the menu and fills
    // the submenu.
    if (m_pThreadArgs->menu)
        PopulateSubmenu();
    return S_OK;
}

STDMETHODIMP CVantorShellVerbs::HandleMenuMsg(UINT message, WPARAM wParam, LPARAM lParam)
{
    return BOUNDARY_GUARD(E_FAIL, [&] {
        TraceScope trace("CVantorShellVerbs::HandleMenuMsg");
        LRESULT result = 0;
        return MenuMessageHandler(message, wParam, lParam, &result);
    });
}

STDMETHODIMP CVantorShellVerbs::HandleMenuMsg2(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    return BOUNDARY_GUARD(E_FAIL, [&] {
        TraceScope trace("CVantorShellVerbs::HandleMenuMsg2");
        LRESULT local = 0;
        return MenuMessageHandler(message, wParam, lParam, result ? result : &local);
    });
}

void CVantorShellVerbs::PopulateSubmenu()
{
    CHECK_THREAD_ARGS(m_pThreadArgs, "m_pThreadArgs != NULL");
    MenuThreadArgs& args = *m_pThreadArgs.Get();
    // MenuMessageHandler already holds this lock on the same thread, so it is entered a second
    // time.
    CriticalSectionLock hold(args.lock);
    CHECK_THREAD_ARGS(args.menu, "m_pThreadArgs->pMenu != NULL");
    const HMENU popup = args.hPopup;
    // Deleting position 0 as often as there were items empties the popup, since the rest move up
    // each time.
    for (int count = ::GetMenuItemCount(popup); count > 0; --count)
        ::DeleteMenu(popup, 0, MF_BYPOSITION);
    const MenuDescription& menu = *args.menu;
    // Items past the granted ids are left out: their ids would be other handlers'.
    const int shown = menu.Size() < static_cast<int>(args.idCmdCount) ? menu.Size() : static_cast<int>(args.idCmdCount);
    for (int i = 1; i <= shown; ++i) {
        const MenuItem& item = menu.At(i);
        if (item.kind == MenuKindSeparator) {
            CHECK_RUNTIME(::AppendMenuW(popup, MF_SEPARATOR, 0, nullptr));
            continue;
        }
        // Separators use up a position and an id offset too, which keeps ids in step with item
        // numbers. With idCmdFirst 100 and the items Open, separator, Print, Print is item 3 at
        // position 2 with id 102; the host later passes offset 2, which leads back to item 3.
        const UINT position = static_cast<UINT>(i - 1);
        MENUITEMINFOW entry = {};
        entry.cbSize = sizeof entry;
        entry.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
        entry.fType = item.checked && item.kind == MenuKindRadio ? MFT_STRING | MFT_RADIOCHECK : MFT_STRING;
        // The state bits as the menu flags name them: MF_GRAYED, not MFS_GRAYED (which adds MF_DISABLED).
        entry.fState = (item.enabled ? 0 : MF_GRAYED) | (item.checked ? MF_CHECKED : 0);
        entry.wID = args.idCmdFirst + position;
        // The structure wants a non-const pointer, but inserting an item copies the text and does
        // not change it.
        entry.dwTypeData = const_cast<wchar_t*>(item.caption.c_str());
        CHECK_RUNTIME(::InsertMenuItemW(popup, position, TRUE, &entry));
        // Set after the item is in, so an item whose bitmap fails is there without it.
        if (!item.bitmap.empty())
            SetItemBitmap(popup, position, LoadMenuBitmap(MenuItemNumber(item.bitmap)));
    }
    if (menu.Size() > shown)
        logger->Debug(L"menu items past the granted command ids left out: %1!d!", menu.Size() - shown);
}

STDMETHODIMP CVantorShellVerbs::GetCommandString(UINT_PTR offset, UINT type, UINT*, CHAR* buffer, UINT size)
{
    return BOUNDARY_GUARD(E_FAIL, [&] {
        TraceScope trace("CVantorShellVerbs::GetCommandString");
        // This bit is set in both the ANSI and the Unicode help-text request and clear in those
        // for verbs and validation.
        if (!(type & GCS_HELPTEXTA))
            return E_FAIL;  // verbs and validation are not offered
        CHECK_THREAD_ARGS(m_pThreadArgs, "m_pThreadArgs != NULL");
        CriticalSectionLock hold(m_pThreadArgs->lock);
        if (!m_pThreadArgs->menu)
            return S_OK;
        // A reference into the menu, valid because the lock is held until the text has been
        // copied. A missing item throws, and the guard turns that into E_FAIL.
        const std::wstring& tooltip = ItemAtOffset(*m_pThreadArgs->menu, offset).tooltip;
        if (tooltip.empty() || !buffer || size == 0)
            return S_OK;
        // The buffer holds wide characters in this case despite its type. The size counts
        // characters including the terminator, and lstrcpyn cuts a longer tooltip to fit and still
        // ends it.
        if (type & GCS_UNICODE) {
            ::lstrcpynW(reinterpret_cast<wchar_t*>(buffer), tooltip.c_str(), static_cast<int>(size));
        } else {
            std::string text;
            FromWide(CP_ACP, tooltip.c_str(), tooltip.size(), text);
            ::lstrcpynA(buffer, text.c_str(), static_cast<int>(size));
        }
        return S_OK;
    });
}

STDMETHODIMP CVantorShellVerbs::InvokeCommand(CMINVOKECOMMANDINFO* info)
{
    return BOUNDARY_GUARD(E_FAIL, [&] {
        TraceScope trace("CVantorShellVerbs::InvokeCommand");
        // Values from 0x10000 up are pointers to a verb's name, and this handler accepts offsets
        // alone.
        if (!info || reinterpret_cast<UINT_PTR>(info->lpVerb) >= 0x10000)
            return E_INVALIDARG;
        // The same step from offset to item number as in ItemAtOffset: offset 0 is item 1.
        const int32_t number = LOWORD(reinterpret_cast<UINT_PTR>(info->lpVerb)) + 1;
        std::wstring id, directory;
        std::vector<std::wstring> fileNames;
        {
            if (!m_pThreadArgs)
                return E_INVALIDARG;
            CriticalSectionLock hold(m_pThreadArgs->lock);
            if (!m_pThreadArgs->menu)
                return E_INVALIDARG;
            const MenuItem& item = m_pThreadArgs->menu->At(number);
            if (item.kind == MenuKindSeparator) {
                logger->Error(L"Invalid menu item index %1!d! in InvokeCommand", number);
                return E_INVALIDARG;
            }
            // Copied out so that the event is sent without holding the record's lock.
            id = item.id;
            directory = m_pThreadArgs->directory;
            fileNames = m_pThreadArgs->fileNames;
        }
        ::AllowSetForegroundWindow(ASFW_ANY);
        const HeldConnector connector;
        SendMenuInvokeEvent(connector.Get(), id, directory, fileNames);
        return S_OK;
    });
}

void CVantorShellVerbs::ReleaseThreadArgs()
{
    if (!m_pThreadArgs)
        return;
    {
        // The block ends before the Reset below, which may destroy the record and this lock with
        // it.
        CriticalSectionLock hold(m_pThreadArgs->lock);
        DWORD code = 0;
        // Asks without waiting, so the host's final Release is not held up by a slow reply. A
        // thread that has ended needs no mark.
        if (m_pThreadArgs->hThread && ::GetExitCodeThread(m_pThreadArgs->hThread.get(), &code) && code == STILL_ACTIVE)
            m_pThreadArgs->abandoned = true;
    }
    m_pThreadArgs.Reset();
}

}  // namespace lumivale
