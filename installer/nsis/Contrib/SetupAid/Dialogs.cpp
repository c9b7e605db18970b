#include "Dialogs.h"

#include <commctrl.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "SetupAidResources.h"
#include "SystemLibrary.h"

namespace setupaid {

HINSTANCE g_module = nullptr;

namespace {

constexpr UINT_PTR kProgressTimer = 1;
constexpr UINT kProgressTimerMs = 700;
constexpr int kMinButtonWidth = 64;
constexpr int kButtonHeight = 24;
constexpr int kButtonMargin = 10;

// Newest progress dialog first; the list lives as long as the module, like its blocks.
ProgressDialogRecord* g_progressDialogs = nullptr;

struct PinnedThreadStart {
    DWORD (*proc)(void*);
    void* argument;
    HMODULE pin;
};

DWORD WINAPI pinnedThreadMain(void* parameter)
{
    PinnedThreadStart start = *static_cast<PinnedThreadStart*>(parameter);
    ::HeapFree(::GetProcessHeap(), 0, parameter);
    const DWORD result = start.proc(start.argument);
    // Drops the thread's reference as it ends: the module may unload right here.
    ::FreeLibraryAndExitThread(start.pin, result);
    return result;
}

DialogBlock* blockOf(HWND dialog)
{
    return reinterpret_cast<DialogBlock*>(::GetWindowLongPtrA(dialog, DWLP_USER));
}

// Places one button against the right limit and returns the new limit, its left edge.
int sizeButtonToText(HWND dialog, HDC dc, int id, const char* label, const RECT& client, int rightLimit)
{
    HWND button = ::GetDlgItem(dialog, id);
    if (button == nullptr)
        return rightLimit;
    if (label[0] == '\0') {
        ::ShowWindow(button, SW_HIDE);
        return rightLimit;
    }
    ::ShowWindow(button, SW_SHOW);
    ::SetWindowTextA(button, label);
    SIZE extent{};
    ::GetTextExtentPoint32A(dc, label, static_cast<int>(std::strlen(label)), &extent);
    const int width = extent.cx < kMinButtonWidth ? kMinButtonWidth : extent.cx;
    const int right = rightLimit - kButtonMargin;
    const int bottom = client.bottom - kButtonMargin;
    ::SetWindowPos(button, nullptr, right - width, bottom - kButtonHeight, width, kButtonHeight,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    return right - width;
}

INT_PTR CALLBACK messageDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        auto* block = reinterpret_cast<DialogBlock*>(lParam);
        if (block == nullptr) {
            ::EndDialog(dialog, -1);
            return TRUE;
        }
        ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        moveUpToTwoThirds(dialog);
        ::SetWindowTextA(dialog, block->title);
        ::SetDlgItemTextA(dialog, IDC_TEXT, block->message);
        layOutButtons(dialog, *block);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_BUTTON1) {
            ::EndDialog(dialog, 0);
        } else if (LOWORD(wParam) == IDC_BUTTON2) {
            // Without a second button there is no way out but the first; without either, Escape
            // ends it with the first's result, or the installer would wait for ever.
            const DialogBlock* block = blockOf(dialog);
            if (block != nullptr && block->button2[0] != '\0')
                ::EndDialog(dialog, 1);
            else if (block != nullptr && block->button1[0] == '\0')
                ::EndDialog(dialog, 0);
        }
        return TRUE;
    }
    return FALSE;
}

void copyField(char* destination, const char* source, std::size_t size)
{
    std::size_t n = std::strlen(source);
    if (n >= size)
        n = size - 1;
    std::memcpy(destination, source, n);
    destination[n] = '\0';
}

INT_PTR CALLBACK progressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        auto* record = reinterpret_cast<ProgressDialogRecord*>(lParam);
        if (record == nullptr) {
            ::EndDialog(dialog, -1);
            return TRUE;
        }
        ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        ::EnterCriticalSection(&record->lock);
        ::SetWindowTextA(dialog, record->block.title);
        ::SetDlgItemTextA(dialog, IDC_TEXT, record->block.message);
        ::LeaveCriticalSection(&record->lock);
        moveUpToTwoThirds(dialog);
        ::SetTimer(dialog, kProgressTimer, kProgressTimerMs, nullptr);
        return TRUE;
    }
    case WM_TIMER: {
        if (wParam != kProgressTimer)
            return FALSE;
        auto* record = reinterpret_cast<ProgressDialogRecord*>(::GetWindowLongPtrA(dialog, DWLP_USER));
        if (record == nullptr)
            return TRUE;
        // Copies taken under the lock, so a text being replaced is never shown half-written.
        char title[sizeof record->block.title];
        char text[sizeof record->block.message];
        ::EnterCriticalSection(&record->lock);
        std::memcpy(title, record->block.title, sizeof title);
        std::memcpy(text, record->block.message, sizeof text);
        ::LeaveCriticalSection(&record->lock);
        if (title[0] == '\0' && text[0] == '\0') {
            ::KillTimer(dialog, kProgressTimer);
            ::EndDialog(dialog, 1);
            return TRUE;
        }
        ::SetWindowTextA(dialog, title);
        ::SetDlgItemTextA(dialog, IDC_TEXT, text);
        ::SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_STEPIT, 0, 0);
        return TRUE;
    }
    }
    return FALSE;
}

DWORD progressDialogThread(void* argument)
{
    ::DialogBoxParamA(g_module, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, progressDialogProc,
                      reinterpret_cast<LPARAM>(argument));
    return 0;
}

}  // namespace

void loadDialogControls()
{
    // RICHED32.DLL makes the rich-edit classes of the dialogs available; kept for the process. It
    // is no known system DLL: by bare name the installer's own folder (often Downloads) would be
    // searched first, and a copy planted there would run with the installer's token.
    static HMODULE richEdit = nullptr;
    if (richEdit == nullptr)
        richEdit = lumivale::LoadSystemLibrary(L"riched32.dll").release();
    // COMCTL32.DLL likewise (progress bars): found at run time in the system folder, not imported,
    // since the loader would search the installer's folder for an imported one.
    static HMODULE commonControls = nullptr;
    if (commonControls == nullptr)
        commonControls = lumivale::LoadSystemLibrary(L"comctl32.dll").release();
    using InitCommonControlsExFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    const auto initCommonControlsEx = commonControls == nullptr ? nullptr
        : reinterpret_cast<InitCommonControlsExFunction>(reinterpret_cast<void*>(::GetProcAddress(commonControls, "InitCommonControlsEx")));
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    if (initCommonControlsEx != nullptr)
        initCommonControlsEx(&controls);
}

lumivale::UniqueHandle startPinnedThread(DWORD (*proc)(void*), void* argument)
{
    // The pin and the start block belong to the thread once it runs; until then, to this scope.
    lumivale::UniqueModule pin;
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&pinnedThreadMain),
                              pin.put()))
        return {};
    lumivale::UniqueHeapBlock block(::HeapAlloc(::GetProcessHeap(), 0, sizeof(PinnedThreadStart)));
    if (!block)
        return {};
    auto* start = static_cast<PinnedThreadStart*>(block.get());
    *start = PinnedThreadStart{proc, argument, pin.get()};
    lumivale::UniqueHandle thread(::CreateThread(nullptr, 0, pinnedThreadMain, start, 0, nullptr));
    if (thread) {
        block.release();
        pin.release();
    }
    return thread;
}

INT_PTR showMessageDialog(DialogBlock& block)
{
    // DialogBoxParam answers an owner that is no window with 0, which reads as button 1.
    if (block.parent != nullptr && !::IsWindow(block.parent))
        return -1;
    loadDialogControls();
    return ::DialogBoxParamA(g_module, MAKEINTRESOURCEA(IDD_MESSAGE), block.parent, messageDialogProc,
                             reinterpret_cast<LPARAM>(&block));
}

void moveUpToTwoThirds(HWND dialog)
{
    RECT r{};
    ::GetWindowRect(dialog, &r);
    ::SetWindowPos(dialog, nullptr, r.left, r.top * 2 / 3, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void layOutButtons(HWND dialog, const DialogBlock& block)
{
    RECT client{};
    ::GetClientRect(dialog, &client);
    HDC dc = ::GetDC(dialog);
    int rightLimit = client.right;
    rightLimit = sizeButtonToText(dialog, dc, IDC_BUTTON2, block.button2, client, rightLimit);
    sizeButtonToText(dialog, dc, IDC_BUTTON1, block.button1, client, rightLimit);
    ::ReleaseDC(dialog, dc);
}

ProgressDialogRecord* findProgressDialog(const char* handle)
{
    // The handle is only ever compared with the blocks we made, never used as an address.
    char* end = nullptr;
    const long long value = std::strtoll(handle, &end, 10);
    if (end == handle || *end != '\0')
        return nullptr;
    for (ProgressDialogRecord* r = g_progressDialogs; r != nullptr; r = r->previous)
        if (static_cast<long long>(reinterpret_cast<intptr_t>(r)) == value)
            return r;
    return nullptr;
}

ProgressDialogRecord* newProgressDialog(HWND parent)
{
    void* memory = ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ProgressDialogRecord));
    if (memory == nullptr)
        return nullptr;
    auto* record = new (memory) ProgressDialogRecord{};
    ::InitializeCriticalSection(&record->lock);
    record->block.parent = parent;
    record->previous = g_progressDialogs;
    g_progressDialogs = record;
    return record;
}

void setProgressTexts(ProgressDialogRecord& record, const char* title, const char* text)
{
    ::EnterCriticalSection(&record.lock);
    copyField(record.block.title, title, sizeof record.block.title);
    copyField(record.block.message, text, sizeof record.block.message);
    ::LeaveCriticalSection(&record.lock);
}

bool startProgressDialog(ProgressDialogRecord& record)
{
    loadDialogControls();
    record.thread = startPinnedThread(progressDialogThread, &record);
    return record.thread.valid();
}

void joinProgressDialog(ProgressDialogRecord& record)
{
    if (!record.thread)
        return;
    ::WaitForSingleObject(record.thread.get(), INFINITE);
    record.thread.reset();
}

void closeProgressDialogs()
{
    for (ProgressDialogRecord* r = g_progressDialogs; r != nullptr; r = r->previous) {
        if (!r->thread)
            continue;
        setProgressTexts(*r, "", "");
        joinProgressDialog(*r);
    }
}

}  // namespace setupaid
