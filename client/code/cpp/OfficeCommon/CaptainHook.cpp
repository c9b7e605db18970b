#include "CaptainHook.h"

#include "BoundaryGuard.h"
#include "DocfileProperties.h"
#include "HookEngine.h"
#include "SaveDetector.h"
#include "StragglerDetector.h"
#include "comhook.h"

namespace lumivale {

HRESULT(WINAPI* UnhookedStgCreateStorageEx)(const WCHAR*, DWORD, DWORD, DWORD, STGOPTIONS*, PSECURITY_DESCRIPTOR, REFIID,
                                            void**) = &::StgCreateStorageEx;
HRESULT(WINAPI* UnhookedStgCreateDocfile)(const OLECHAR*, DWORD, DWORD, IStorage**) = &::StgCreateDocfile;
BOOL(WINAPI* UnhookedReplaceFileW)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) = &::ReplaceFileW;
BOOL(WINAPI* UnhookedMoveFileExW)(LPCWSTR, LPCWSTR, DWORD) = &::MoveFileExW;
BOOL(WINAPI* UnhookedMoveFileW)(LPCWSTR, LPCWSTR) = &::MoveFileW;
BOOL(WINAPI* UnhookedWriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) = &::WriteFile;

namespace {

// What a hook observes: nothing escapes, and the host sees the real call's last error.
template <class F>
void Observe(int line, F&& body) noexcept
{
    const DWORD error = ::GetLastError();
    GuardBoundary(__FILE__, line, std::forward<F>(body));
    ::SetLastError(error);
}

void StorageHanded(const OLECHAR* name, IStorage* storage, DWORD mode, int line)
{
    Observe(line, [&] {
        HookStorageVtable(storage);
        RememberStorageName(name, storage, mode);
    });
}

HRESULT WINAPI HookStgOpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                                  IStorage** storage)
{
    HookReentryGuard guard;
    if (!guard.Outermost())
        return UnhookedStgOpenStorage(name, priority, mode, exclude, reserved, storage);
    Observe(__LINE__, [&] { OnBeforeStorageOpen(name, mode, reserved); });
    const HRESULT hr = UnhookedStgOpenStorage(name, priority, mode, exclude, reserved, storage);
    if (hr == S_OK && storage && *storage)
        StorageHanded(name, *storage, mode, __LINE__);
    return hr;
}

HRESULT WINAPI HookStgCreateStorageEx(const WCHAR* name, DWORD mode, DWORD format, DWORD attributes,
                                      STGOPTIONS* options, PSECURITY_DESCRIPTOR reserved, REFIID iid, void** object)
{
    HookReentryGuard guard;
    if (!guard.Outermost())
        return UnhookedStgCreateStorageEx(name, mode, format, attributes, options, reserved, iid, object);
    Observe(__LINE__, [&] { OnBeforeStorageOpen(name, mode, 0); });
    const HRESULT hr = UnhookedStgCreateStorageEx(name, mode, format, attributes, options, reserved, iid, object);
    // Only a storage gets the storage table; an object asked for as another interface stays as it is.
    if (hr == S_OK && object && *object && IsEqualIID(iid, IID_IStorage))
        StorageHanded(name, static_cast<IStorage*>(*object), mode, __LINE__);
    return hr;
}

HRESULT WINAPI HookStgCreateDocfile(const OLECHAR* name, DWORD mode, DWORD reserved, IStorage** storage)
{
    HookReentryGuard guard;
    if (!guard.Outermost())
        return UnhookedStgCreateDocfile(name, mode, reserved, storage);
    Observe(__LINE__, [&] { OnBeforeStorageOpen(name, mode, reserved); });
    const HRESULT hr = UnhookedStgCreateDocfile(name, mode, reserved, storage);
    if (hr == S_OK && storage && *storage)
        StorageHanded(name, *storage, mode, __LINE__);
    return hr;
}

BOOL WINAPI HookReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
                             LPVOID reserved)
{
    HookReentryGuard guard;
    const BOOL result = UnhookedReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
    if (result && guard.Outermost())
        Observe(__LINE__, [&] { onReplaceFile(replacement, replaced); });
    return result;
}

// A move only tells the save detector something once it has happened: a failed move changes no
// file, and one delayed until the next start changes none now.
BOOL WINAPI HookMoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags)
{
    HookReentryGuard guard;
    const BOOL result = UnhookedMoveFileExW(existing, newName, flags);
    if (result && guard.Outermost() && !(flags & MOVEFILE_DELAY_UNTIL_REBOOT))
        Observe(__LINE__, [&] { onReplaceFile(existing, newName); });
    return result;
}

BOOL WINAPI HookMoveFileW(LPCWSTR existing, LPCWSTR newName)
{
    HookReentryGuard guard;
    const BOOL result = UnhookedMoveFileW(existing, newName);
    if (result && guard.Outermost())
        Observe(__LINE__, [&] { onReplaceFile(existing, newName); });
    return result;
}

// Every write of the host passes here: nothing but the real call, and never a log line.
BOOL WINAPI HookWriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    return UnhookedWriteFile(file, buffer, size, written, overlapped);
}

struct HookRow {
    const char* module;
    const char* function;
    void* hook;
    void** next;
    void* real;
    bool installed;
};

HookRow* Rows()
{
    static HookRow rows[] = {
        {"ole32.dll", "StgOpenStorage", reinterpret_cast<void*>(&HookStgOpenStorage),
         reinterpret_cast<void**>(&UnhookedStgOpenStorage), reinterpret_cast<void*>(&::StgOpenStorage)},
        {"ole32.dll", "StgCreateStorageEx", reinterpret_cast<void*>(&HookStgCreateStorageEx),
         reinterpret_cast<void**>(&UnhookedStgCreateStorageEx), reinterpret_cast<void*>(&::StgCreateStorageEx)},
        {"ole32.dll", "StgCreateDocfile", reinterpret_cast<void*>(&HookStgCreateDocfile),
         reinterpret_cast<void**>(&UnhookedStgCreateDocfile), reinterpret_cast<void*>(&::StgCreateDocfile)},
        {"kernel32.dll", "ReplaceFileW", reinterpret_cast<void*>(&HookReplaceFileW),
         reinterpret_cast<void**>(&UnhookedReplaceFileW), reinterpret_cast<void*>(&::ReplaceFileW)},
        {"kernel32.dll", "MoveFileExW", reinterpret_cast<void*>(&HookMoveFileExW),
         reinterpret_cast<void**>(&UnhookedMoveFileExW), reinterpret_cast<void*>(&::MoveFileExW)},
        {"kernel32.dll", "MoveFileW", reinterpret_cast<void*>(&HookMoveFileW),
         reinterpret_cast<void**>(&UnhookedMoveFileW), reinterpret_cast<void*>(&::MoveFileW)},
        {"kernel32.dll", "WriteFile", reinterpret_cast<void*>(&HookWriteFile),
         reinterpret_cast<void**>(&UnhookedWriteFile), reinterpret_cast<void*>(&::WriteFile)},
    };
    return rows;
}
constexpr int RowCount = 7;

// The hook engine's start-up state: the base of this module, 0 while the engine is not started.
HINSTANCE g_moduleBase = nullptr;

HINSTANCE FindModuleBase()
{
    MEMORY_BASIC_INFORMATION region;
    if (::VirtualQuery(reinterpret_cast<const void*>(&InstallFileHooks), &region, sizeof region) != sizeof region ||
        region.State != MEM_COMMIT || !region.AllocationBase)
        return nullptr;
    return static_cast<HINSTANCE>(region.AllocationBase);
}

}  // namespace

void InstallFileHooks()
{
    if (!g_moduleBase) {
        g_moduleBase = FindModuleBase();
        if (g_moduleBase)
            HookEngineModule(g_moduleBase, 1, nullptr);
    }
    // Calls that went through the replacement table before an earlier removal are long over.
    DropRestoredStorageRecords();
    HookRow* rows = Rows();
    for (int i = 0; i < RowCount; ++i)
        rows[i].installed = HookAPI(rows[i].module, rows[i].function, rows[i].hook, rows[i].next, 0) || rows[i].installed;
}

void RemoveFileHooks()
{
    HookRow* rows = Rows();
    for (int i = 0; i < RowCount; ++i) {
        // A removed hook's pass-through is the engine's to set: under another module's later hook
        // it stays on the trampoline, so that a call still inside our hook procedure does not run
        // that hook a second time.
        if (!UnhookAPI(rows[i].next))
            InterlockedExchangePointer(rows[i].next, rows[i].real);
        rows[i].installed = false;
    }
    // After the hooks: no storage can be hooked once its table was given back.
    RestoreStorageVtables();
    if (g_moduleBase) {
        HookEngineModule(g_moduleBase, 0, nullptr);
        g_moduleBase = nullptr;
    }
}

int InstalledFileHooks()
{
    int n = 0;
    HookRow* rows = Rows();
    for (int i = 0; i < RowCount; ++i)
        n += rows[i].installed;
    return n;
}

}  // namespace lumivale
