// The API hook engine: redirects a function of the process to a hook procedure, for every caller
// (import tables of modules loaded before or after, GetProcAddress), and gives the hook a
// pass-through pointer that calls the real function.
//
//   static BOOL (WINAPI* RealMoveFileW)(LPCWSTR, LPCWSTR) = &MoveFileW;
//   BOOL WINAPI HookMoveFileW(LPCWSTR from, LPCWSTR to)
//   {
//       lumivale::HookReentryGuard guard;
//       BOOL result = RealMoveFileW(from, to);
//       if (guard.Outermost()) { DWORD error = GetLastError(); ...observe...; SetLastError(error); }
//       return result;
//   }
//   HookEngineModule(module, 1, nullptr);
//   HookAPI("kernel32.dll", "MoveFileW", (void*)&HookMoveFileW, (void**)&RealMoveFileW, 0);
//   ...
//   UnhookAPI((void**)&RealMoveFileW);
//   HookEngineModule(module, 0, nullptr);
//
// The hook is an inline patch at the address GetProcAddress returns: a jump written over the
// function's first instructions (or, on a hot-patchable start, a long jump into the padding before
// it and a two-byte jump over the start), with those instructions moved into a trampoline that the
// pass-through pointer calls. Trampolines are never freed; a module that installed a hook pins
// itself, since host threads may still be inside a hook or a trampoline when it unloads.
//
// A function that only forwards through its module's import table (kernel32's stubs into
// kernelbase) is patched where it forwards to, so that callers of either meet the hook. A short
// jump at the start is followed only when it is another hook's (a hot patch's, or one onto a
// hook's long jump); the new hook then goes over that hook's jump and runs before it.
//
// The pass-through pointer always calls the real function: HookAPI points it at the function
// before anything else, at the trampoline once the patch is in place, and back at the function
// when installation fails or UnhookAPI removes the hook. When a later hook was written over this
// one, UnhookAPI leaves it on the trampoline: pointed at the function, a call still inside this
// hook's procedure would run the later hook twice.
//
// A hot-patchable start takes its long jump plainly (nothing runs the padding yet) and its two-byte
// jump in one locked write, or, where that jump crosses a cache line, with the process's other
// threads held; so it is hooked wherever it lies.
//
// What the engine refuses (the function is then left untouched): a start the decoder does not
// know; a function that ends inside the patch; a loop instruction (no long form); a moved call
// that is not the last moved instruction or that calls the next instruction; a branch back into
// the moved bytes or to the first byte; an EIP-relative or out-of-reach RIP-relative operand; a
// jump over a plain (not hot-patchable) start that no single locked 8-byte write can cover (one
// across a cache line).
//
// What it accepts knowingly, as neither occurs in the system functions hooked here: a branch from
// code after the patch into the patched bytes (only the moved bytes are seen; such a branch would
// land inside the jump); a moved last call whose callee reads its return address (it returns into
// the trampoline, which goes on at the function's next instruction, but the callee sees the
// trampoline's address, not the function's).
#pragma once

#include <windows.h>

// The engine's start-up (reason 1) and finish (reason 0) for the module that owns hook
// procedures. Finish removes that module's hooks that are still installed.
BOOL HookEngineModule(HINSTANCE module, DWORD reason, LPVOID reserved);

// Redirects `function` of `module` (loaded when it is not yet) to `hook`; `*nextHook` becomes the
// pass-through. Flags: none are defined; pass 0. FALSE when the function is missing, its start
// cannot be moved safely or the pass-through pointer is already in use; the function is then
// left untouched.
BOOL HookAPI(const char* module, const char* function, void* hook, void** nextHook, DWORD flags);

// HookAPI for code at an address (not looked up by name).
BOOL HookCode(void* code, void* hook, void** nextHook, DWORD flags);

// Removes the hook whose pass-through pointer is at `nextHook`; `*nextHook` becomes the function's
// own address, or stays on the trampoline when a later hook lies over this one. FALSE when no hook
// uses that pointer.
BOOL UnhookAPI(void** nextHook);

namespace lumivale {

// Per-thread re-entrancy guard of hook procedures: the outermost hook on a thread's stack observes
// its call; the calls it makes itself (file work, the logger writing or rolling its file) pass
// through unobserved. The thread's last-error value is left as it was.
class HookReentryGuard {
public:
    HookReentryGuard() noexcept;
    ~HookReentryGuard();
    HookReentryGuard(const HookReentryGuard&) = delete;
    HookReentryGuard& operator=(const HookReentryGuard&) = delete;

    // True for the outermost hook on this thread.
    bool Outermost() const { return m_outermost; }

private:
    bool m_outermost;
};

}  // namespace lumivale
