#include "HookEngine.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "Logger.h"
#include "Trampoline.h"
#include "UniqueResource.h"

namespace lumivale {
namespace {

#ifdef _WIN64
constexpr Isa kIsa = Isa::X64;
#else
constexpr Isa kIsa = Isa::X86;
#endif

// A relay per hook: jmp [slot] and the slot, which holds the hook procedure while the hook is
// installed and the trampoline once it is removed (so a hook that cannot take its bytes back,
// because another hook was written over them, still stops being called).
constexpr size_t kRelaySize = 16;
constexpr size_t kRelaySlotOffset = 6;
constexpr size_t kSlotSize = kRelaySize + kMaxTrampolineSize;
constexpr size_t kBlockSize = 64 * 1024;
constexpr size_t kHotPatchPadding = 5;
constexpr size_t kReadAhead = 32;

uint64_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

class EngineLock {
public:
    EngineLock() { EnterCriticalSection(&Section()); }
    ~EngineLock() { LeaveCriticalSection(&Section()); }

private:
    // Initialised where it lives, once: a critical section may not be copied or moved.
    struct InPlace {
        CRITICAL_SECTION section;
        InPlace() { InitializeCriticalSection(&section); }
        InPlace(const InPlace&) = delete;
        InPlace& operator=(const InPlace&) = delete;
    };

    static CRITICAL_SECTION& Section()
    {
        static InPlace lock;
        return lock.section;
    }
};

// Executable memory for relays and trampolines, never freed. On x86-64 a block must lie within
// reach of a 32-bit displacement from the code that jumps into it.
class CodeArena {
public:
    uint8_t* Allocate(const uint8_t* target)
    {
        for (auto& block : m_blocks) {
            if (block.used + kSlotSize <= kBlockSize && InReach(block.base, target)) {
                uint8_t* slot = block.base + block.used;
                block.used += kSlotSize;
                return slot;
            }
        }
        uint8_t* base = NewBlock(target);
        if (!base)
            return nullptr;
        m_blocks.push_back({base, kSlotSize});
        return base;
    }

    // Hands back the last slot when the hook it was for was not installed.
    void Release(uint8_t* slot)
    {
        for (auto& block : m_blocks)
            if (block.used >= kSlotSize && block.base + block.used - kSlotSize == slot)
                block.used -= kSlotSize;
    }

    static bool InReach(const uint8_t* block, const uint8_t* code)
    {
        if (kIsa == Isa::X86)
            return true;
        const uint64_t a = Address(block), b = Address(code);
        const uint64_t distance = a > b ? a - b : b - a;
        return distance < 0x7FFFFFFFull - kBlockSize - 64;
    }

private:
    struct Block {
        uint8_t* base;
        size_t used;
    };

    static uint8_t* Commit(uintptr_t at)
    {
        return static_cast<uint8_t*>(VirtualAlloc(reinterpret_cast<void*>(at), kBlockSize, MEM_RESERVE | MEM_COMMIT,
                                                  PAGE_EXECUTE_READWRITE));
    }

    // The free region nearest to `target`, searched downwards then upwards in allocation granules.
    static uint8_t* NewBlock(const uint8_t* target)
    {
        if (kIsa == Isa::X86)
            return Commit(0);
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        const uintptr_t granule = info.dwAllocationGranularity;
        const uintptr_t low = reinterpret_cast<uintptr_t>(info.lpMinimumApplicationAddress);
        const uintptr_t high = reinterpret_cast<uintptr_t>(info.lpMaximumApplicationAddress);
        const uintptr_t origin = reinterpret_cast<uintptr_t>(target) & ~(granule - 1);
        for (int direction = 0; direction < 2; ++direction) {
            uintptr_t at = direction == 0 ? origin - granule : origin + granule;
            for (int step = 0; step < 4096; ++step) {
                if (at < low || at > high - kBlockSize || !InReach(reinterpret_cast<uint8_t*>(at), target))
                    break;
                MEMORY_BASIC_INFORMATION mbi;
                if (!VirtualQuery(reinterpret_cast<void*>(at), &mbi, sizeof mbi))
                    break;
                if (mbi.State == MEM_FREE && mbi.RegionSize >= kBlockSize) {
                    if (uint8_t* block = Commit(at))
                        return block;
                }
                const uintptr_t regionStart = reinterpret_cast<uintptr_t>(mbi.BaseAddress);
                if (direction == 0)
                    at = (std::min(at, regionStart) & ~(granule - 1)) - granule;
                else
                    at = (regionStart + mbi.RegionSize + granule - 1) & ~(granule - 1);
            }
        }
        return nullptr;
    }

    std::vector<Block> m_blocks;
};

constexpr DWORD kThreadAccess = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_INFORMATION;

// Handles of the process's other threads. NtGetNextThread walks only this process; where it is
// missing (before Vista) a system-wide snapshot does, at far greater cost under Wine.
std::vector<UniqueHandle> OtherThreads()
{
    using NextThread = LONG(WINAPI*)(HANDLE, HANDLE, ACCESS_MASK, ULONG, ULONG, HANDLE*);
    using ThreadId = DWORD(WINAPI*)(HANDLE);
    static const auto nextThread =
        reinterpret_cast<NextThread>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtGetNextThread"));
    static const auto threadId =
        reinterpret_cast<ThreadId>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadId"));
    std::vector<UniqueHandle> threads;
    const DWORD self = GetCurrentThreadId();
    if (nextThread && threadId) {
        HANDLE previous = nullptr, next = nullptr;
        while (nextThread(GetCurrentProcess(), previous, kThreadAccess, 0, 0, &next) == 0) {
            threads.emplace_back(next);
            previous = next;
        }
        threads.erase(std::remove_if(threads.begin(), threads.end(),
                                     [&](const UniqueHandle& t) { return threadId(t.get()) == self; }),
                      threads.end());
        return threads;
    }
    UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    if (snapshot && Thread32First(snapshot.get(), &entry)) {
        do {
            if (entry.th32OwnerProcessID == GetCurrentProcessId() && entry.th32ThreadID != self) {
                UniqueHandle thread(OpenThread(kThreadAccess, FALSE, entry.th32ThreadID));
                if (thread)
                    threads.push_back(std::move(thread));
            }
            entry.dwSize = sizeof entry;
        } while (Thread32Next(snapshot.get(), &entry));
    }
    return threads;
}

// Other threads of the process stay suspended while code they may run is rewritten, and a thread
// stopped inside the instructions being moved continues at their copy. Nothing here may allocate
// while the threads are held: one of them may own the heap lock.
class ThreadFreeze {
public:
    // Every buffer is made before the first suspension and freed after the last resumption.
    ThreadFreeze() : m_threads(OtherThreads()), m_held(m_threads.size(), false)
    {
        for (size_t i = 0; i < m_threads.size(); ++i)
            m_held[i] = SuspendThread(m_threads[i].get()) != static_cast<DWORD>(-1);
        // A suspension takes effect later than SuspendThread returns (under Wine a signal stops the
        // thread); reading the context waits until the thread really stands still.
        for (size_t i = 0; i < m_threads.size(); ++i) {
            if (!m_held[i])
                continue;
            CONTEXT context;
            std::memset(&context, 0, sizeof context);
            context.ContextFlags = CONTEXT_CONTROL;
            GetThreadContext(m_threads[i].get(), &context);
        }
    }

    ~ThreadFreeze()
    {
        for (size_t i = 0; i < m_threads.size(); ++i)
            if (m_held[i])
                ResumeThread(m_threads[i].get());
    }

    ThreadFreeze(const ThreadFreeze&) = delete;
    ThreadFreeze& operator=(const ThreadFreeze&) = delete;

    // Moves every held thread whose next instruction is one of `plan`'s moved instructions at
    // `from` to its copy at `to`.
    void MoveInstructionPointers(const uint8_t* from, const uint8_t* to, const TrampolinePlan& plan)
    {
        for (size_t i = 0; i < m_threads.size(); ++i) {
            if (!m_held[i])
                continue;
            const UniqueHandle& thread = m_threads[i];
            CONTEXT context;
            std::memset(&context, 0, sizeof context);
            context.ContextFlags = CONTEXT_CONTROL;
            if (!GetThreadContext(thread.get(), &context))
                continue;
#ifdef _WIN64
            DWORD64& ip = context.Rip;
#else
            DWORD& ip = context.Eip;
#endif
            const uintptr_t at = static_cast<uintptr_t>(ip);
            for (const auto& offset : plan.offsets) {
                if (offset.first != 0 && at == reinterpret_cast<uintptr_t>(from) + offset.first) {
                    ip = reinterpret_cast<uintptr_t>(to) + offset.second;
                    SetThreadContext(thread.get(), &context);
                    break;
                }
            }
        }
    }

private:
    std::vector<UniqueHandle> m_threads;
    std::vector<bool> m_held;
};

// The 8-byte window of one locked compare-exchange that holds `size` bytes at `at`, within one
// cache line (preferably aligned). False when no window fits.
bool FindWindow(const uint8_t* at, size_t size, uintptr_t& window)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(at);
    if (size > 8)
        return false;
    const uintptr_t aligned = a & ~uintptr_t(7);
    if (a + size <= aligned + 8) {
        window = aligned;
        return true;
    }
    for (uintptr_t w = a + size - 8; w <= a; ++w) {
        if ((w & 63) <= 56) {
            window = w;
            return true;
        }
    }
    return false;
}

// Code made writable for the scope. Made before other threads are held: a held thread may own a
// lock that changing page protections needs (Wine's virtual-memory section).
class WritableCode {
public:
    WritableCode(const uint8_t* at, size_t size) : m_at(const_cast<uint8_t*>(at)), m_size(size)
    {
        m_ok = m_size && VirtualProtect(m_at, m_size, PAGE_EXECUTE_READWRITE, &m_old);
    }
    ~WritableCode()
    {
        if (!m_ok)
            return;
        DWORD ignored;
        VirtualProtect(m_at, m_size, m_old, &ignored);
        FlushInstructionCache(GetCurrentProcess(), m_at, m_size);
    }
    WritableCode(const WritableCode&) = delete;
    WritableCode& operator=(const WritableCode&) = delete;
    explicit operator bool() const { return m_ok; }

private:
    uint8_t* m_at;
    size_t m_size;
    DWORD m_old = 0;
    bool m_ok = false;
};

// Writes `size` bytes at `at` with one locked compare-exchange over `window` (FindWindow), so that
// no thread ever runs a half-written instruction. The code must be writable.
bool ExchangeInWindow(uint8_t* at, const uint8_t* bytes, size_t size, uintptr_t window)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(at);
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint8_t expected[8], desired[8];
        std::memcpy(expected, reinterpret_cast<const void*>(window), 8);
        std::memcpy(desired, expected, 8);
        std::memcpy(desired + (a - window), bytes, size);
        LONG64 e, d;
        std::memcpy(&e, expected, 8);
        std::memcpy(&d, desired, 8);
        if (InterlockedCompareExchange64(reinterpret_cast<LONG64 volatile*>(window), d, e) == e)
            return true;
    }
    return false;
}

bool WriteAtomically(uint8_t* at, const uint8_t* bytes, size_t size)
{
    uintptr_t window = 0;
    if (!FindWindow(at, size, window))
        return false;
    WritableCode writable(reinterpret_cast<const uint8_t*>(window), 8);
    return writable && ExchangeInWindow(at, bytes, size, window);
}

// Code that no thread can be running: written plainly (made writable, then flushed).
bool WritePlainly(uint8_t* at, const uint8_t* bytes, size_t size)
{
    WritableCode writable(at, size);
    if (!writable)
        return false;
    std::memcpy(at, bytes, size);
    return true;
}

// A jump that threads may be running swapped whole for what it replaced, or the other way round:
// in one locked write where one covers it, else with the process's other threads held (a held
// thread stands before the jump or after it, never inside it).
bool WriteLive(uint8_t* at, const uint8_t* bytes, size_t size)
{
    uintptr_t window = 0;
    if (FindWindow(at, size, window))
        return WriteAtomically(at, bytes, size);
    WritableCode writable(at, size);
    if (!writable)
        return false;
    ThreadFreeze freeze;
    std::memcpy(at, bytes, size);
    FlushInstructionCache(GetCurrentProcess(), at, size);
    return true;
}

// Bytes of committed memory readable from `at`, at most `limit`.
size_t Readable(const uint8_t* at, size_t limit)
{
    MEMORY_BASIC_INFORMATION mbi;
    if (VirtualQuery(at, &mbi, sizeof mbi) != sizeof mbi || mbi.State != MEM_COMMIT ||
        (mbi.Protect & (PAGE_NOACCESS | PAGE_GUARD)) || !(mbi.Protect & 0xF0))
        return 0;  // 0xF0: the executable protections
    const uint64_t end = Address(mbi.BaseAddress) + mbi.RegionSize;
    return static_cast<size_t>(std::min<uint64_t>(limit, end - Address(at)));
}

// One patch: bytes written at `at`, and what they replaced.
struct Patch {
    uint8_t* at = nullptr;
    size_t size = 0;
    uint8_t original[16];
    uint8_t written[16];

    bool Intact() const { return at && std::memcmp(at, written, size) == 0; }
};

struct Hook {
    void** next;
    uint8_t* function;
    HMODULE owner;
    void* volatile* relaySlot;
    void* trampoline;
    Patch first;   // the jump (into the padding, on a hot-patch start)
    Patch second;  // hot-patch start only: the two-byte jump over the function's start
    bool restorePadding;
};

std::vector<Hook>& Hooks()
{
    static std::vector<Hook> hooks;
    return hooks;
}

CodeArena& Arena()
{
    static CodeArena arena;
    return arena;
}

// Modules that installed a hook; each pinned once.
std::vector<HMODULE>& PinnedModules()
{
    static std::vector<HMODULE> modules;
    return modules;
}

HMODULE OwnerOf(void* code, bool pin)
{
    HMODULE module = nullptr;
    DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                  (pin ? GET_MODULE_HANDLE_EX_FLAG_PIN : GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT);
    GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(code), &module);
    return module;
}

// A two-byte no-op that a hot-patchable function starts with, after padding that nothing runs.
bool IsHotPatchStart(const uint8_t* code, size_t available)
{
    if (available < 2)
        return false;
    const bool noop = kIsa == Isa::X86 ? ((code[0] == 0x8B || code[0] == 0x89) && code[1] == 0xFF)
                                       : (code[0] == 0x66 && code[1] == 0x90);
    if (!noop || Readable(code - kHotPatchPadding, kHotPatchPadding) < kHotPatchPadding)
        return false;
    const uint8_t pad = code[-1];
    if (pad != 0x90 && pad != 0xCC)
        return false;
    for (size_t i = 1; i <= kHotPatchPadding; ++i)
        if (code[-static_cast<ptrdiff_t>(i)] != pad)
            return false;
    return true;
}

// True when `slot` is an entry of the import address table of the module holding `code`.
bool InImportTable(const uint8_t* code, uint64_t slot)
{
    const auto* base = reinterpret_cast<const uint8_t*>(OwnerOf(const_cast<uint8_t*>(code), false));
    if (!base)
        return false;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& iat = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IAT];
    const uint64_t start = Address(base) + iat.VirtualAddress;
    return iat.VirtualAddress && uint64_t(iat.VirtualAddress) + iat.Size <= nt->OptionalHeader.SizeOfImage && slot >= start &&
           slot + sizeof(void*) <= start + iat.Size && (slot - start) % sizeof(void*) == 0;
}

// Where a forwarding stub goes (kernel32's stubs into kernelbase), or null. Only a jump through
// the stub module's own import table counts: a jump through memory elsewhere may be another
// hook's, whose procedure must not be patched.
uint8_t* ForwardTarget(const uint8_t* code)
{
    uint64_t slot = 0;
    if (!ForwardingStubSlot(kIsa, code, Readable(code, kReadAhead), Address(code), slot) || !InImportTable(code, slot))
        return nullptr;
    auto* target = *reinterpret_cast<uint8_t* const volatile*>(static_cast<uintptr_t>(slot));
    return target && OwnerOf(target, false) && Readable(target, kReadAhead) ? target : nullptr;
}

// Another hook's jump: a long jump or a jump through memory.
bool IsHookJump(const uint8_t* code)
{
    Instruction ins;
    if (!DecodeInstruction(kIsa, code, Readable(code, kReadAhead), ins))
        return false;
    return (ins.flow == Flow::Jump && ins.relSize == 4) || (ins.flow == Flow::JumpIndirect && code[0] == 0xFF && code[1] == 0x25);
}

// Where to patch `function`. A forwarding stub is followed to the function it forwards to, so
// that callers of either meet the hook. A short jump is followed only when it is another hook's
// (the hot patch's EB F9, or a jump onto a hook's long jump): the patch then goes over that
// hook's jump and the hooks stack. Any other short jump is the function's own (to its loop test,
// say) and stays the start: patching its target would run the hook on every pass.
uint8_t* PatchSite(uint8_t* function)
{
    uint8_t* code = function;
    for (int hop = 0; hop < 4; ++hop) {
        uint8_t* forwarded = ForwardTarget(code);
        if (!forwarded)
            break;
        code = forwarded;
    }
    Instruction ins;
    if (!DecodeInstruction(kIsa, code, Readable(code, kReadAhead), ins) || ins.flow != Flow::Jump || ins.relSize != 1)
        return code;
    auto* target = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(BranchTarget(kIsa, code, ins, Address(code))));
    const bool hotPatch = code[1] == static_cast<uint8_t>(-static_cast<int>(kHotPatchPadding + 2));
    return (hotPatch && Readable(target, kHotPatchPadding) == kHotPatchPadding) || IsHookJump(target) ? target : code;
}

void MakePatch(Patch& patch, uint8_t* at, const std::vector<uint8_t>& bytes)
{
    patch.at = at;
    patch.size = bytes.size();
    std::memcpy(patch.original, at, bytes.size());
    std::memcpy(patch.written, bytes.data(), bytes.size());
}

// Builds the relay and trampoline for `function` and writes the patch. `why` on refusal.
bool Install(uint8_t* function, void* hook, void** next, Hook& made, const char*& why)
{
    uint8_t* site = PatchSite(function);
    uint8_t code[kReadAhead];
    const size_t available = Readable(site, kReadAhead);
    if (!available) {
        why = "the code is not readable";
        return false;
    }
    std::memcpy(code, site, available);

    uint8_t* slot = Arena().Allocate(site);
    if (!slot) {
        why = "no executable memory within reach";
        return false;
    }
    uint8_t* relay = slot;
    uint8_t* trampoline = slot + kRelaySize;

    made = Hook();
    made.function = function;
    made.next = next;
    made.relaySlot = reinterpret_cast<void* volatile*>(relay + kRelaySlotOffset);
    TrampolinePlan plan;
    const bool hotPatch = IsHotPatchStart(site, available);
    if (hotPatch) {
        uint8_t* padding = site - kHotPatchPadding;
        const auto jump = EncodeJump(kIsa, Address(padding), Address(relay));
        if (jump.size() != kHotPatchPadding) {
            Arena().Release(slot);
            why = "the relay is out of reach of the padding";
            return false;
        }
        MakePatch(made.first, padding, jump);
        MakePatch(made.second, site, {0xEB, static_cast<uint8_t>(-static_cast<int>(kHotPatchPadding + 2))});
        made.restorePadding = padding[0] == 0x90;
        made.trampoline = site + 2;
    } else {
        const auto jump = EncodeJump(kIsa, Address(site), Address(relay));
        if (!PlanTrampoline(kIsa, code, available, Address(site), Address(trampoline), jump.size(), plan, why)) {
            Arena().Release(slot);
            return false;
        }
        std::memcpy(trampoline, plan.code.data(), plan.code.size());
        MakePatch(made.first, site, jump);
        made.trampoline = trampoline;
    }
    // jmp [slot]: x86-64 addresses the slot relative to the next instruction, x86 absolutely.
    const uint8_t relayJump[] = {0xFF, 0x25, 0, 0, 0, 0};
    std::memcpy(relay, relayJump, sizeof relayJump);
    if (kIsa == Isa::X86) {
        const uint32_t slotAddress = static_cast<uint32_t>(Address(relay + kRelaySlotOffset));
        std::memcpy(relay + 2, &slotAddress, 4);
    }
    *made.relaySlot = hook;
    FlushInstructionCache(GetCurrentProcess(), slot, kSlotSize);
    InterlockedExchangePointer(next, made.trampoline);

    // A thread can stop between two of the moved instructions only when there are two or more:
    // then the others are held while the jump goes in. One atomic store needs no more.
    bool written;
    if (hotPatch) {
        // Nothing runs the padding until the two-byte jump is in: the long jump goes in plainly.
        // When the two-byte jump cannot follow, the padding is put back as it was.
        written = WritePlainly(made.first.at, made.first.written, made.first.size);
        if (written && !WriteLive(made.second.at, made.second.written, made.second.size)) {
            WritePlainly(made.first.at, made.first.original, made.first.size);
            written = false;
        }
    } else if (plan.offsets.size() > 1) {
        uintptr_t window = 0;
        written = FindWindow(made.first.at, made.first.size, window);
        if (written) {
            WritableCode writable(reinterpret_cast<const uint8_t*>(window), 8);
            written = bool(writable);
            if (written) {
                ThreadFreeze freeze;
                written = ExchangeInWindow(made.first.at, made.first.written, made.first.size, window);
                if (written)
                    freeze.MoveInstructionPointers(site, trampoline, plan);
            }
        }
    } else {
        written = WriteAtomically(made.first.at, made.first.written, made.first.size);
    }
    if (!written) {
        InterlockedExchangePointer(next, function);
        Arena().Release(slot);
        why = hotPatch ? "the code could not be made writable" : "no atomic write covers the patch";
        return false;
    }
    return true;
}

// Takes the hook out of the call path and gives its bytes back where nobody wrote over them.
void Remove(const Hook& hook)
{
    // Each write swaps one whole jump for what it replaced: no thread can be between the moved
    // instructions here (the jump covers them), so nobody needs holding but where no locked write
    // covers a hot patch's jump.
    InterlockedExchangePointer(const_cast<void**>(hook.relaySlot), hook.trampoline);
    const bool ours = hook.first.Intact() && (!hook.second.at || hook.second.Intact());
    if (!ours) {
        // A later hook was written over ours and now leads through our relay to the trampoline.
        // A call still inside our hook procedure reads the pass-through after this: pointed at the
        // function it would run the later hook a second time, so it stays on the trampoline
        // (never freed), which runs the real function.
        return;
    }
    if (hook.second.at) {
        // 0xCC padding keeps the long jump: a thread between the two jumps would meet int3. One
        // there meets either the long jump or the no-ops that lead it to the function's start. The
        // padding stays a jump while the two-byte jump does: no-ops there would loop.
        if (WriteLive(hook.second.at, hook.second.original, hook.second.size) && hook.restorePadding)
            WriteLive(hook.first.at, hook.first.original, hook.first.size);
    } else {
        WriteAtomically(hook.first.at, hook.first.original, hook.first.size);
    }
    InterlockedExchangePointer(hook.next, hook.function);
}

BOOL HookFunction(uint8_t* function, void* hook, void** next, DWORD flags, const char* name)
{
    static Logger* const logger = Logger::GetInstance();
    if (!function || !hook || !next || flags != 0)
        return FALSE;
    const char* why = nullptr;
    {
        EngineLock lock;
        auto& hooks = Hooks();
        if (std::any_of(hooks.begin(), hooks.end(), [&](const Hook& h) { return h.next == next; })) {
            why = "its pass-through pointer is already in use";
        } else {
            InterlockedExchangePointer(next, function);
            Hook made;
            hooks.reserve(hooks.size() + 1);
            if (Install(function, hook, next, made, why)) {
                made.owner = OwnerOf(hook, false);
                auto& pinned = PinnedModules();
                if (made.owner && std::find(pinned.begin(), pinned.end(), made.owner) == pinned.end()) {
                    OwnerOf(hook, true);
                    pinned.push_back(made.owner);
                }
                hooks.push_back(made);
                return TRUE;
            }
        }
    }
    logger->Warn(L"Could not hook %1!hs!: %2!hs!", name, why);
    return FALSE;
}

DWORD g_guardSlot = TlsAlloc();

}  // namespace

HookReentryGuard::HookReentryGuard() noexcept
{
    const DWORD error = GetLastError();
    m_outermost = g_guardSlot != TLS_OUT_OF_INDEXES && !TlsGetValue(g_guardSlot);
    if (m_outermost)
        TlsSetValue(g_guardSlot, reinterpret_cast<void*>(1));
    SetLastError(error);
}

HookReentryGuard::~HookReentryGuard()
{
    if (m_outermost) {
        const DWORD error = GetLastError();
        TlsSetValue(g_guardSlot, nullptr);
        SetLastError(error);
    }
}

}  // namespace lumivale

using namespace lumivale;

BOOL HookEngineModule(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason != 0)
        return TRUE;
    // Finish: the module's hooks that are still installed go.
    EngineLock lock;
    auto& hooks = Hooks();
    for (auto it = hooks.begin(); it != hooks.end();) {
        if (it->owner == module) {
            Remove(*it);
            it = hooks.erase(it);
        } else {
            ++it;
        }
    }
    return TRUE;
}

BOOL HookAPI(const char* module, const char* function, void* hook, void** nextHook, DWORD flags)
{
    if (!module || !function)
        return FALSE;
    // A module loaded here stays loaded: its code is patched.
    HMODULE handle = GetModuleHandleA(module);
    if (!handle)
        handle = LoadLibraryA(module);
    uint8_t* code = handle ? reinterpret_cast<uint8_t*>(GetProcAddress(handle, function)) : nullptr;
    if (!code) {
        static Logger* const logger = Logger::GetInstance();
        logger->Warn(L"Could not hook %1!hs!: %2!hs! has no such function", function, module);
        return FALSE;
    }
    return HookFunction(code, hook, nextHook, flags, function);
}

BOOL HookCode(void* code, void* hook, void** nextHook, DWORD flags)
{
    return HookFunction(static_cast<uint8_t*>(code), hook, nextHook, flags, "code");
}

BOOL UnhookAPI(void** nextHook)
{
    EngineLock lock;
    auto& hooks = Hooks();
    auto it = std::find_if(hooks.begin(), hooks.end(), [&](const Hook& h) { return h.next == nextHook; });
    if (it == hooks.end())
        return FALSE;
    Remove(*it);
    hooks.erase(it);
    return TRUE;
}
