// The file-API hooks of the save detection. Seven functions of the host process are redirected to
// hook procedures, in this order:
//   ole32    StgOpenStorage, StgCreateStorageEx, StgCreateDocfile   the storage is hooked (comhook.h)
//                                                                   and its file name remembered
//   kernel32 ReplaceFileW, MoveFileExW, MoveFileW                   onReplaceFile after a successful call
//   kernel32 WriteFile                                              passed through, nothing else
// Every hooked call reaches the real function with the same arguments and its result and last
// error come back unchanged; what the hooks observe runs inside a catch-all that logs. Only the
// outermost hook on a thread observes: the calls that the real functions and the save detector
// make themselves (metadata writes, the logger's roll) pass through unseen.
//
// The pass-through pointers point at the real functions from load on, and again after the hooks
// are removed or when hooking a function fails; a hook removed while another module's later hook
// lies over it keeps its pass-through on the engine's trampoline, which runs the real function.
// The add-in's own opens go through
// UnhookedStgOpenStorage (DocfileProperties.h), the pass-through of StgOpenStorage, and are never
// seen.
//
// Start-up: InstallFileHooks() on the UI thread. Shut-down: RemoveFileHooks(), which removes the
// hooks and then gives every storage still hooked its own table back (RestoreStorageVtables). The
// module stays loaded for good once the hooks were installed: host threads may still be inside a
// hook procedure or a replacement table.
#pragma once

#include <windows.h>
#include <objbase.h>

namespace lumivale {

extern HRESULT(WINAPI* UnhookedStgCreateStorageEx)(const WCHAR*, DWORD, DWORD, DWORD, STGOPTIONS*,
                                                   PSECURITY_DESCRIPTOR, REFIID, void**);
extern HRESULT(WINAPI* UnhookedStgCreateDocfile)(const OLECHAR*, DWORD, DWORD, IStorage**);
extern BOOL(WINAPI* UnhookedReplaceFileW)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID);
extern BOOL(WINAPI* UnhookedMoveFileExW)(LPCWSTR, LPCWSTR, DWORD);
extern BOOL(WINAPI* UnhookedMoveFileW)(LPCWSTR, LPCWSTR);
extern BOOL(WINAPI* UnhookedWriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);

void InstallFileHooks();
void RemoveFileHooks();

// How many of the seven functions are hooked now.
int InstalledFileHooks();

}  // namespace lumivale
