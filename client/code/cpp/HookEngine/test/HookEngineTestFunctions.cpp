/*
 * Gives seven Windows file and storage functions a counting hook and a probe each, and builds
 * small machine-code functions for cases those exports do not offer. A probe makes its calls by
 * name or through a given pointer and turns results, last errors and effects on disk into one
 * string, so two routes can be compared as text. WatchedFunctions ties hook, next pointer, counter
 * and probe into one row and fills the next pointers, so it has to run before a hook can be
 * entered. The synthetic doublers have their own hooks, whose next pointers come from
 * SetDoublerNext. Counters and next pointers are static, hence shared by the whole process.
 */
#include "HookEngineTestFunctions.h"

#include <ole2.h>

#include <cstring>

#include "HookEngine.h"

namespace hooktest {
namespace {

// Only calls made by a probe are counted: the test program's own output goes through WriteFile too.
const DWORD g_probing = TlsAlloc();

bool Probing()
{
    // TlsGetValue sets the last error to zero when it succeeds. Hook calls this before the real
    // function, so without the save and restore the 0xBEEF that Measure planted would be gone.
    const DWORD error = GetLastError();
    const bool probing = TlsGetValue(g_probing) != nullptr;
    SetLastError(error);
    return probing;
}

// Empty means no nested write. The hook reads it without a lock, so change it only while no probe
// is running.
std::wstring g_nestedWrite;

// Runs inside the WriteFile hook. When its own WriteFile enters that hook again, the reentry guard
// there keeps the call from being counted and from nesting once more.
void NestedWrite()
{
    const DWORD error = GetLastError();
    // FILE_APPEND_DATA without general write access makes each write land at the end of the file.
    // OPEN_ALWAYS sets the last error to ERROR_ALREADY_EXISTS when the file is there, one reason
    // the caller's value is put back below.
    HANDLE file = CreateFileW(g_nestedWrite.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written;
        WriteFile(file, "xxxx", 4, &written, nullptr);
        CloseHandle(file);
    }
    SetLastError(error);
}

// Id makes each instantiation a type of its own, with its own next and calls, even if two
// functions share a signature. R and A give Hook exactly the parameters of the function it stands
// in for, which a WINAPI function on x86 needs because it pops its own arguments.
template <int Id, class R, class... A>
struct Counted {
    // Null until Row sets it. Hook reads it afresh on each call, and Watched hands its address to
    // the engine.
    static inline R(WINAPI* next)(A...) = nullptr;
    static inline volatile LONG calls = 0;
    static R WINAPI Hook(A... a)
    {
        // Lives until next has returned, so a hook entered from within the real function is not
        // the outermost one: a MoveFileW that works through MoveFileExW adds to one counter, not
        // two.
        lumivale::HookReentryGuard guard;
        if (guard.Outermost() && Probing()) {
            InterlockedIncrement(&calls);
            // 6 is the Id of Write below, so the other hooks skip this.
            if (Id == 6 && !g_nestedWrite.empty())
                NestedWrite();
        }
        return next(a...);
    }
};

// Declared without a body because it is used only inside decltype: the compiler deduces R and A
// from the function pointer, and nothing is called.
template <int Id, class R, class... A>
Counted<Id, R, A...> CountedFor(R(WINAPI*)(A...));

#define HOOKTEST_COUNTED(id, function) decltype(CountedFor<id>(&function))

using OpenStorage = HOOKTEST_COUNTED(0, StgOpenStorage);
using CreateStorageEx = HOOKTEST_COUNTED(1, StgCreateStorageEx);
using CreateDocfile = HOOKTEST_COUNTED(2, StgCreateDocfile);
using Replace = HOOKTEST_COUNTED(3, ReplaceFileW);
using MoveEx = HOOKTEST_COUNTED(4, MoveFileExW);
using Move = HOOKTEST_COUNTED(5, MoveFileW);
using Write = HOOKTEST_COUNTED(6, WriteFile);

// Runs one measured call with the probing mark set and a known last error before it, and writes
// down its result and the last error after it.
template <class Call>
void Measure(std::string& seen, Call call)
{
    // Any non-null value serves as the mark. It belongs to this thread alone, so calls made by
    // other threads meanwhile are not counted.
    TlsSetValue(g_probing, reinterpret_cast<void*>(1));
    // Set after TlsSetValue and right before the call, so that a function which leaves the last
    // error alone shows up as 48879.
    SetLastError(0xBEEF);
    const auto result = call();
    // Has to be read before anything else runs: clearing the mark or building the string could
    // change it.
    const DWORD error = GetLastError();
    TlsSetValue(g_probing, nullptr);
    // A BOOL success that leaves the last error untouched adds "1/48879 ". A failed HRESULT comes
    // out negative, for instance 0x80030002 as -2147287038.
    seen += std::to_string(static_cast<long long>(result)) + "/" + std::to_string(error) + " ";
}

// Returns a path without creating anything. The counter grows across all probes, so the numbers
// differ from run to run; the probes therefore leave paths out of their answers.
std::wstring Unique(const testsupport::TempFolder& folder, const wchar_t* tag)
{
    static volatile LONG counter = 0;
    return folder / (tag + std::to_wstring(InterlockedIncrement(&counter)));
}

// Any failure to read the attributes counts as absent, not just a missing file.
std::string Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES ? "absent " : "present ";
}

void MakeFile(const std::wstring& path, const char* text)
{
    testsupport::WriteBytes(path, text);
}

// Casts the address to the type of `direct`. The probes come here only with a non-null function,
// so there `direct` supplies just the type; the null case they write as a plain call by name.
template <class F>
F Pick(void* function, F direct)
{
    return function ? reinterpret_cast<F>(function) : direct;
}

std::string ProbeOpenStorage(const testsupport::TempFolder& folder, void* function)
{
    const std::wstring path = Unique(folder, L"open");
    IStorage* storage = nullptr;
    // Made outside Measure, so a hook on StgCreateDocfile does not count it. It is released before
    // the opening below because it was created with exclusive sharing.
    StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage);
    if (storage)
        storage->Release();
    std::string seen;
    for (const std::wstring& name : {path, path + L".missing"}) {
        // Cleared for each pass, or the pointer released in the first pass could be reported, and
        // released again, in the second.
        storage = nullptr;
        Measure(seen, [&] {
            return function ? Pick(function, &StgOpenStorage)(name.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE,
                                                               nullptr, 0, &storage)
                            : StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                                             &storage);
        });
        seen += storage ? "storage " : "none ";
        if (storage)
            storage->Release();
    }
    return seen;
}

std::string ProbeCreateStorageEx(const testsupport::TempFolder& folder, void* function)
{
    std::string seen;
    // The second name lies in a folder that was never created, so that call has to fail: one
    // success and one failure per probe.
    for (const std::wstring& name : {Unique(folder, L"createex"), Unique(folder, L"missing") + L"\\x"}) {
        IStorage* storage = nullptr;
        const DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
        Measure(seen, [&] {
            return function ? Pick(function, &StgCreateStorageEx)(name.c_str(), mode, STGFMT_DOCFILE, 0, nullptr,
                                                                   nullptr, IID_IStorage,
                                                                   reinterpret_cast<void**>(&storage))
                            : StgCreateStorageEx(name.c_str(), mode, STGFMT_DOCFILE, 0, nullptr, nullptr, IID_IStorage,
                                                 reinterpret_cast<void**>(&storage));
        });
        seen += storage ? "storage " : "none ";
        if (storage)
            storage->Release();
        // Looked at after the release, when the storage no longer holds the file open.
        seen += Exists(name);
    }
    return seen;
}

std::string ProbeCreateDocfile(const testsupport::TempFolder& folder, void* function)
{
    std::string seen;
    // The same pair of cases as in ProbeCreateStorageEx: a creatable name, then one below a
    // missing folder.
    for (const std::wstring& name : {Unique(folder, L"create"), Unique(folder, L"missing") + L"\\x"}) {
        IStorage* storage = nullptr;
        const DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
        Measure(seen, [&] {
            return function ? Pick(function, &StgCreateDocfile)(name.c_str(), mode, 0, &storage)
                            : StgCreateDocfile(name.c_str(), mode, 0, &storage);
        });
        seen += storage ? "storage " : "none ";
        if (storage)
            storage->Release();
        seen += Exists(name);
    }
    return seen;
}

std::string ProbeReplace(const testsupport::TempFolder& folder, void* function)
{
    std::string seen;
    const std::wstring replaced = Unique(folder, L"replaced"), replacement = Unique(folder, L"replacement");
    MakeFile(replaced, "old");
    MakeFile(replacement, "new");
    // The first pass moves the new contents into place and uses up the replacement, leaving "new
    // absent ". In the second both names are missing, so the call fails and the files read the
    // same again.
    for (const std::wstring& target : {replaced, Unique(folder, L"missing")}) {
        Measure(seen, [&] {
            return function ? Pick(function, &ReplaceFileW)(target.c_str(), replacement.c_str(), nullptr, 0, nullptr, nullptr)
                            : ReplaceFileW(target.c_str(), replacement.c_str(), nullptr, 0, nullptr, nullptr);
        });
        seen += testsupport::ReadBytes(replaced) + " " + Exists(replacement);
    }
    return seen;
}

// Shared by MoveFileExW and MoveFileW: `move` takes just the two paths, and any flags stay in the
// caller's lambda.
template <class Call>
std::string ProbeMove(const testsupport::TempFolder& folder, Call move)
{
    std::string seen;
    const std::wstring from = Unique(folder, L"from"), to = Unique(folder, L"to");
    MakeFile(from, "moved");
    // After the first pass `from` is absent and `to` holds "moved". The second source does not
    // exist, so that call fails and must leave both as they were.
    for (const std::wstring& source : {from, Unique(folder, L"missing")}) {
        Measure(seen, [&] { return move(source.c_str(), to.c_str()); });
        seen += Exists(from) + testsupport::ReadBytes(to) + " ";
    }
    return seen;
}

std::string ProbeMoveEx(const testsupport::TempFolder& folder, void* function)
{
    return ProbeMove(folder, [&](const wchar_t* a, const wchar_t* b) {
        return function ? Pick(function, &MoveFileExW)(a, b, MOVEFILE_REPLACE_EXISTING)
                        : MoveFileExW(a, b, MOVEFILE_REPLACE_EXISTING);
    });
}

std::string ProbeMoveFile(const testsupport::TempFolder& folder, void* function)
{
    return ProbeMove(folder, [&](const wchar_t* a, const wchar_t* b) {
        return function ? Pick(function, &MoveFileW)(a, b) : MoveFileW(a, b);
    });
}

std::string ProbeWrite(const testsupport::TempFolder& folder, void* function)
{
    std::string seen;
    const std::wstring path = Unique(folder, L"write");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    for (HANDLE target : {file, INVALID_HANDLE_VALUE}) {
        // A value neither call would report, so a count left untouched is visible as 99 in the
        // answer.
        DWORD written = 99;
        Measure(seen, [&] {
            return function ? Pick(function, &WriteFile)(target, "hello", 5, &written, nullptr)
                            : WriteFile(target, "hello", 5, &written, nullptr);
        });
        seen += std::to_string(written) + " ";
    }
    // The file was opened without sharing, so it must be closed before ReadBytes can open it.
    CloseHandle(file);
    return seen + testsupport::ReadBytes(path);
}

// H cannot be deduced and is named by the caller. Since `real` has the type of H::next, pairing a
// hook with a function of another signature does not compile.
template <class H>
Watched Row(const char* module, const char* name, decltype(H::next) real,
            std::string (*probe)(const testsupport::TempFolder&, void*))
{
    // Lets the hook pass calls on even before the engine has been given this pointer.
    H::next = real;
    // The 2 is callsPerProbe: each probe loops over two cases, with one measured call in each.
    return Watched{module, name, reinterpret_cast<void*>(&H::Hook), reinterpret_cast<void**>(&H::next), &H::calls, 2,
                   probe};
}

// The synthetic doublers' hooks.
Doubler g_countingNext = nullptr, g_otherNext = nullptr;
// Unlike the counters in Counted, these rise on every call, with no probing mark and no reentry
// guard.
volatile LONG g_countingCalls = 0, g_otherCalls = 0;

// StoppedThread puts this address on the stack as the return address. It is reached by a ret and
// has no caller to go back to, so it must end the thread itself.
[[noreturn]] void ExitStub() { ExitThread(0); }

// Spins in its own code: a thread stopped inside a system call does not get all its registers
// back from SetThreadContext under Wine. It says when it is there, since a thread that is still
// starting may be in a system call or hold the loader's lock.
DWORD WINAPI Spin(void* spinning)
{
    InterlockedExchange(static_cast<volatile LONG*>(spinning), 1);
    // Volatile, so the compiler must keep reading it and cannot drop the loop. The thread leaves
    // only when StoppedThread changes its instruction pointer.
    volatile int forever = 1;
    while (forever)
        YieldProcessor();
    return 0;
}

}  // namespace

// GetModuleHandleA finds only modules already loaded and takes no reference on them.
void* Watched::Address() const
{
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(module), name));
}

void* Watched::KernelbaseAddress() const
{
    HMODULE kernelbase = GetModuleHandleA("kernelbase.dll");
    if (std::strcmp(module, "kernel32.dll") != 0 || !kernelbase)
        return nullptr;
    void* exported = reinterpret_cast<void*>(GetProcAddress(kernelbase, name));
    // GetProcAddress follows forwarded exports, so both lookups can give one address. That is the
    // same function, not a second one, and yields null.
    return exported != Address() ? exported : nullptr;
}

// `next` points at a static of the hook's Counted type, so it stays valid for copies of this row
// too, and Remove can name the hook by the same pointer.
bool Watched::Install() const { return HookAPI(module, name, hook, next, 0) != FALSE; }

bool Watched::Remove() const { return UnhookAPI(next) != FALSE; }

// Built once, on the first call. Running Row again while a hook is installed would overwrite the
// next pointer with the function's plain address, and the hook could then call itself without end.
std::vector<Watched>& WatchedFunctions()
{
    static std::vector<Watched> functions = {
        Row<OpenStorage>("ole32.dll", "StgOpenStorage", &StgOpenStorage, &ProbeOpenStorage),
        Row<CreateStorageEx>("ole32.dll", "StgCreateStorageEx", &StgCreateStorageEx, &ProbeCreateStorageEx),
        Row<CreateDocfile>("ole32.dll", "StgCreateDocfile", &StgCreateDocfile, &ProbeCreateDocfile),
        Row<Replace>("kernel32.dll", "ReplaceFileW", &ReplaceFileW, &ProbeReplace),
        Row<MoveEx>("kernel32.dll", "MoveFileExW", &MoveFileExW, &ProbeMoveEx),
        Row<Move>("kernel32.dll", "MoveFileW", &MoveFileW, &ProbeMoveFile),
        Row<Write>("kernel32.dll", "WriteFile", &WriteFile, &ProbeWrite),
    };
    return functions;
}

// Null or an empty string turns the nested write off.
void SetNestedWrite(const wchar_t* path) { g_nestedWrite = path ? path : L""; }

// Takes one page, so the code must fit in 4096 bytes. It stays writable as well as executable so
// that a hook can be patched into it.
SyntheticCode::SyntheticCode(const std::vector<uint8_t>& code, size_t entry)
    : m_base(static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE))),
      m_entry(entry)
{
    Place(code);
}

// For code with absolute or relative addresses in it: the page is allocated first, and `build`
// gets its address.
SyntheticCode::SyntheticCode(const std::function<std::vector<uint8_t>(uintptr_t)>& build, size_t entry)
    : m_base(static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE))),
      m_entry(entry)
{
    Place(build(reinterpret_cast<uintptr_t>(m_base)));
}

void SyntheticCode::Place(const std::vector<uint8_t>& code)
{
    // Filled with int3, so that running off the function's end shows.
    std::memset(m_base, 0xCC, 4096);
    std::memcpy(m_base, code.data(), code.size());
    // The int3 filling is left out, so Bytes returns just the function, including whatever has
    // been patched into it since.
    m_size = code.size();
    // Keeps the processor from running stale instructions from an earlier use of this address.
    FlushInstructionCache(GetCurrentProcess(), m_base, 4096);
}

// Freed only when no hook can point into it: the tests remove their hooks first.
SyntheticCode::~SyntheticCode() { VirtualFree(m_base, 0, MEM_RELEASE); }

intptr_t SyntheticCode::Call(intptr_t x) const { return reinterpret_cast<Doubler>(Entry())(x); }

#ifdef _WIN64
// mov rax,rcx; add rax,rax; ret
std::vector<uint8_t> DoublerCode() { return {0x48, 0x89, 0xC8, 0x48, 0x01, 0xC0, 0xC3}; }
// Seven bytes of padding, the two-byte no-op at offset 7, then the doubler at 9. The padding has
// room for a five-byte jump, which a two-byte short jump written over the no-op can reach.
std::vector<uint8_t> HotPatchDoublerCode(uint8_t pad) { return {pad, pad, pad, pad, pad, pad, pad, 0x66, 0x90, 0x48, 0x89, 0xC8, 0x48, 0x01, 0xC0, 0xC3}; }
std::vector<std::vector<uint8_t>> HotPatchNoOps() { return {{0x66, 0x90}}; }
// call rcx; three no-ops; ret
std::vector<uint8_t> CallThenMoreCode() { return {0xFF, 0xD1, 0x90, 0x90, 0x90, 0xC3}; }
// ... then mov [rdx],rax before the ret
std::vector<uint8_t> StoringDoublerCode() { return {0x48, 0x89, 0xC8, 0x48, 0x01, 0xC0, 0x48, 0x89, 0x02, 0xC3}; }
// mov rax,rcx is three bytes long.
size_t SecondInstructionOffset() { return 3; }
// The base is not needed: the operand is relative to the next instruction, and a displacement of 0
// points right behind the six-byte jump, where the eight address bytes start.
std::vector<uint8_t> ThunkCode(uintptr_t, void* target)
{
    std::vector<uint8_t> code(14, 0);  // jmp [rip+0], then the address
    code[0] = 0xFF;
    code[1] = 0x25;
    const uint64_t address = reinterpret_cast<uintptr_t>(target);
    std::memcpy(&code[6], &address, 8);
    return code;
}
#else
// mov eax,[esp+4]; add eax,eax; ret
std::vector<uint8_t> DoublerCode() { return {0x8B, 0x44, 0x24, 0x04, 0x01, 0xC0, 0xC3}; }
std::vector<uint8_t> HotPatchDoublerCode(uint8_t pad) { return {pad, pad, pad, pad, pad, pad, pad, 0x8B, 0xFF, 0x8B, 0x44, 0x24, 0x04, 0x01, 0xC0, 0xC3}; }
std::vector<std::vector<uint8_t>> HotPatchNoOps() { return {{0x8B, 0xFF}, {0x89, 0xFF}}; }
// call [esp+4]; a no-op; ret
std::vector<uint8_t> CallThenMoreCode() { return {0xFF, 0x54, 0x24, 0x04, 0x90, 0xC3}; }
// ... then mov edx,[esp+8]; mov [edx],eax before the ret
std::vector<uint8_t> StoringDoublerCode() { return {0x8B, 0x44, 0x24, 0x04, 0x01, 0xC0, 0x8B, 0x54, 0x24, 0x08, 0x89, 0x02, 0xC3}; }
// mov eax,[esp+4] is four bytes long.
size_t SecondInstructionOffset() { return 4; }
// Here the jump's operand is an absolute address, so `base` must be where the code will really
// lie. With base 0x10000 the jump reads its target from 0x10006, right behind itself.
std::vector<uint8_t> ThunkCode(uintptr_t base, void* target)
{
    const uint32_t slot = static_cast<uint32_t>(base + 6), address = reinterpret_cast<uintptr_t>(target);
    std::vector<uint8_t> code(10, 0);  // jmp [slot], then the slot
    code[0] = 0xFF;
    code[1] = 0x25;
    std::memcpy(&code[2], &slot, 4);
    std::memcpy(&code[6], &address, 4);
    return code;
}
#endif

std::vector<uint8_t> ShortJumpDoublerCode()
{
    // The jump is counted from its own end at offset 2, so it lands at 4, where the doubler
    // starts. The two int3 bytes trap if anything runs into the gap.
    std::vector<uint8_t> code = {0xEB, 0x02, 0xCC, 0xCC};
    const auto doubler = DoublerCode();
    code.insert(code.end(), doubler.begin(), doubler.end());
    return code;
}

std::vector<uint8_t> ShortJumpOntoJumpCode(uintptr_t base, void* target)
{
    std::vector<uint8_t> code = {0xEB, 0x02, 0xCC, 0xCC, 0xE9, 0, 0, 0, 0};
    // The long jump is counted from its end, which is also the end of the code, at base + 9. With
    // base 0x10000 and target 0x20000, rel is 0xFFF7. On x86-64 the target has to lie within 2 GB
    // of the code, since only 32 bits are kept.
    const int32_t rel = static_cast<int32_t>(reinterpret_cast<uintptr_t>(target) - (base + code.size()));
    std::memcpy(&code[5], &rel, 4);
    return code;
}

intptr_t CountingDoublerHook(intptr_t x)
{
    InterlockedIncrement(&g_countingCalls);
    return g_countingNext(x);
}

intptr_t OtherDoublerHook(intptr_t x)
{
    InterlockedIncrement(&g_otherCalls);
    return g_otherNext(x);
}

// Call before either hook can be entered: both call their pointer without checking it for null.
void SetDoublerNext(Doubler counting, Doubler other)
{
    g_countingNext = counting;
    g_otherNext = other;
}

// Plain stores, so reset while no thread is inside the hooks.
void ResetDoublerCalls() { g_countingCalls = g_otherCalls = 0; }
LONG CountingDoublerCalls() { return g_countingCalls; }
LONG OtherDoublerCalls() { return g_otherCalls; }

// The order of the members matters: m_spinning is declared before m_thread, so it is zero before
// the thread can set it. m_stack and m_result are initialised once the thread may already be
// running, which is fine because Spin touches only m_spinning.
StoppedThread::StoppedThread(const SyntheticCode& code, size_t offset)
    : m_thread(CreateThread(nullptr, 0, &Spin, const_cast<LONG*>(&m_spinning), 0, nullptr)), m_stack(64 * 1024)
{
    // Stopped while it spins, then given the registers it would have at `offset`.
    for (int waited = 0; InterlockedCompareExchange(&m_spinning, 0, 0) == 0 && waited < 30000; waited += 10)
        Sleep(10);
    SuspendThread(m_thread);
    CONTEXT context;
    std::memset(&context, 0, sizeof context);
    // Has to be set before GetThreadContext, which fills in only the register groups named here;
    // SetThreadContext then writes back the same groups.
    context.ContextFlags = CONTEXT_FULL;
    GetThreadContext(m_thread, &context);
    // The middle of the buffer leaves room below for pushes and above for the arguments. On x86-64
    // the ret pops eight bytes off this 16-byte boundary, which gives ExitStub the stack alignment
    // a called function expects.
    uintptr_t* sp = reinterpret_cast<uintptr_t*>((reinterpret_cast<uintptr_t>(m_stack.data()) + m_stack.size() / 2) & ~uintptr_t(15));
    const uintptr_t at = reinterpret_cast<uintptr_t>(code.Entry()) + offset;
    sp[0] = reinterpret_cast<uintptr_t>(&ExitStub);
#ifdef _WIN64
    context.Rsp = reinterpret_cast<uintptr_t>(sp);
    // The state right after the first instruction: rax already holds 21, so the add makes 42 and
    // the store goes through rdx into m_result.
    context.Rax = kArgument;
    context.Rdx = reinterpret_cast<uintptr_t>(&m_result);
    context.Rip = at;
#else
    // The arguments sit above the return address, as after a call. The function still loads its
    // second one from [esp+8], so it must be on the stack, while the first is already in eax.
    sp[1] = kArgument;
    sp[2] = reinterpret_cast<uintptr_t>(&m_result);
    context.Esp = reinterpret_cast<uintptr_t>(sp);
    context.Eax = kArgument;
    context.Eip = at;
#endif
    // The thread remains suspended until ResumeAndWait, so the code can be patched while it stands
    // there.
    SetThreadContext(m_thread, &context);
}

// Closes the handle but does not end the thread. The thread's stack and result are in this object,
// so it must have finished before the object goes.
StoppedThread::~StoppedThread() { CloseHandle(m_thread); }

// For kArgument 21 a finished thread gives 42. The wait lasts at most ten seconds, and m_result is
// read only after the thread has ended.
intptr_t StoppedThread::ResumeAndWait()
{
    ResumeThread(m_thread);
    if (WaitForSingleObject(m_thread, 10000) != WAIT_OBJECT_0)
        return -1;
    return m_result;
}

}  // namespace hooktest
