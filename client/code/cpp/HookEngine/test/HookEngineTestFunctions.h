// What the hook engine's tests, stress program and benchmark hook: the seven file and storage
// functions the save detection watches, each with a counting hook and a probe that calls it in a
// fixed way and writes down what it answered; and small synthetic functions for the starts Wine's
// exports do not have.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace hooktest {

struct Watched {
    const char* module;
    const char* name;
    void* hook;
    void** next;
    volatile LONG* calls;
    int callsPerProbe;
    // Calls the function callsPerProbe times (through `function`, or by name through the import
    // table when it is null) and returns each call's result, last error and effect.
    std::function<std::string(const testsupport::TempFolder&, void* function)> probe;

    void* Address() const;
    // Kernelbase's export of the same name, or null (ole32's functions, kernel32's own ones, and
    // Windows before 7, which has no kernelbase): on Wine and later Windows kernel32's
    // ReplaceFileW, MoveFileExW and WriteFile are stubs that forward to it.
    void* KernelbaseAddress() const;
    void* PassThrough() const { return *next; }
    bool Install() const;
    bool Remove() const;
    void Reset() const { *calls = 0; }
    LONG Calls() const { return *calls; }
};

// The seven, in the order the save detection installs them.
std::vector<Watched>& WatchedFunctions();

// While set, the WriteFile hook appends "xxxx" to this file (with WriteFile) inside every call it
// observes: the hook's own file work.
void SetNestedWrite(const wchar_t* path);

// Executable memory holding a synthetic function.
class SyntheticCode {
public:
    explicit SyntheticCode(const std::vector<uint8_t>& code, size_t entry = 0);
    // Code that needs its own address: built once the memory is there.
    SyntheticCode(const std::function<std::vector<uint8_t>(uintptr_t base)>& build, size_t entry = 0);
    ~SyntheticCode();
    SyntheticCode(const SyntheticCode&) = delete;
    SyntheticCode& operator=(const SyntheticCode&) = delete;

    void* Entry() const { return m_base + m_entry; }
    uint8_t* Base() const { return m_base; }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(m_base, m_base + m_size); }
    intptr_t Call(intptr_t x) const;

private:
    void Place(const std::vector<uint8_t>& code);
    uint8_t* m_base;
    size_t m_size = 0;
    size_t m_entry;
};

using Doubler = intptr_t (*)(intptr_t);

// Twice the argument, in two instructions of at least five bytes together, then return.
std::vector<uint8_t> DoublerCode();
// The same after hot-patch padding (seven bytes of `pad`, 0x90 or 0xCC) and a two-byte no-op;
// entry at offset 7.
std::vector<uint8_t> HotPatchDoublerCode(uint8_t pad = 0x90);
// The two-byte no-ops the engine takes as a hot-patchable start on this instruction set (x86:
// mov edi,edi in both encodings; x86-64: the two-byte nop).
std::vector<std::vector<uint8_t>> HotPatchNoOps();
// A short jump over two bytes into the doubler: the function's own jump, not a hook's.
std::vector<uint8_t> ShortJumpDoublerCode();
// A short jump over two bytes onto a long jump to `target`, as another hook leaves a function
// (built at `base`).
std::vector<uint8_t> ShortJumpOntoJumpCode(uintptr_t base, void* target);
// Calls its argument (a function without arguments), then more instructions within the first
// five bytes; returns what the call returned.
std::vector<uint8_t> CallThenMoreCode();
// A jump through memory to `target`, as an import thunk is (built at `base`).
std::vector<uint8_t> ThunkCode(uintptr_t base, void* target);
// Doubler that also stores its result through its second argument.
std::vector<uint8_t> StoringDoublerCode();
// Offset of the second instruction of DoublerCode and StoringDoublerCode.
size_t SecondInstructionOffset();

// Hooks for synthetic doublers: each counts and passes on to its own next pointer.
intptr_t CountingDoublerHook(intptr_t x);
intptr_t OtherDoublerHook(intptr_t x);
void SetDoublerNext(Doubler counting, Doubler other);
void ResetDoublerCalls();
LONG CountingDoublerCalls();
LONG OtherDoublerCalls();

// A thread created stopped at `offset` of a StoringDoublerCode function, as if it had run the
// instructions before: resumed, it finishes the function and stores the result.
class StoppedThread {
public:
    static constexpr intptr_t kArgument = 21;
    StoppedThread(const SyntheticCode& code, size_t offset);
    ~StoppedThread();
    // The stored result, or -1 when the thread did not finish in time.
    intptr_t ResumeAndWait();

private:
    volatile LONG m_spinning = 0;
    HANDLE m_thread;
    std::vector<uint8_t> m_stack;
    volatile intptr_t m_result = -1;
};

}  // namespace hooktest
