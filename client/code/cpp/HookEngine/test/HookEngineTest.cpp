// The hook engine in a real process: the seven file and storage functions the save detection
// watches, hooked at their real starts in Wine's kernel32 and ole32, called through the import
// table, through GetProcAddress, through kernelbase's export where kernel32 forwards to it and
// from another thread; then removed. Synthetic code covers the starts Wine's functions do not
// have (hot-patch padding of no-ops and of int3, a hot-patchable start at every byte of a cache
// line, alone and while other threads call it, a thunk, another hook's jumps, the starts that are
// refused, a thread stopped inside the bytes being moved, calls still inside a hook that is
// removed).
#include <gtest/gtest.h>
#include <ole2.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HookEngine.h"
#include "HookEngineTestFunctions.h"
#include "TestSupport.h"
#include "UniqueResource.h"

using namespace hooktest;

namespace {

// Runs `probe` on a new thread and returns what it observed.
std::string OnAnotherThread(const std::function<std::string()>& probe)
{
    std::string seen;
    std::thread([&] { seen = probe(); }).join();
    return seen;
}

std::vector<uint8_t> BytesAt(void* code, ptrdiff_t from, size_t size)
{
    const uint8_t* p = static_cast<uint8_t*>(code) + from;
    return std::vector<uint8_t>(p, p + size);
}

TEST(HookEngine, HooksTheSevenFunctionsForEveryCaller)
{
    auto& functions = WatchedFunctions();
    testsupport::TempFolder folder(L"hookengine");
    // What each call answers unhooked, and the function's bytes (with the padding before it).
    std::vector<std::string> expected;
    std::vector<std::vector<uint8_t>> original, forwardedOriginal;
    for (auto& f : functions) {
        expected.push_back(f.probe(folder, nullptr));
        original.push_back(BytesAt(f.Address(), -5, 24));
        // From the start only: Wine's i386 kernelbase pads with int3, whose long jump stays.
        forwardedOriginal.push_back(f.KernelbaseAddress() ? BytesAt(f.KernelbaseAddress(), 0, 24) : std::vector<uint8_t>());
    }
    HookEngineModule(GetModuleHandleW(nullptr), 1, nullptr);
    for (auto& f : functions)
        ASSERT_TRUE(f.Install()) << f.name;

    for (size_t i = 0; i < functions.size(); ++i) {
        auto& f = functions[i];
        SCOPED_TRACE(f.name);
        // Each probe makes f.callsPerProbe calls; each must be seen exactly once.
        f.Reset();
        EXPECT_EQ(expected[i], f.probe(folder, nullptr)) << "through the import table";
        EXPECT_EQ(f.callsPerProbe, f.Calls());
        EXPECT_EQ(expected[i], f.probe(folder, f.Address())) << "through GetProcAddress";
        EXPECT_EQ(2 * f.callsPerProbe, f.Calls());
        EXPECT_EQ(expected[i], OnAnotherThread([&] { return f.probe(folder, nullptr); })) << "from another thread";
        EXPECT_EQ(3 * f.callsPerProbe, f.Calls());
        // Kernel32's stub forwards to kernelbase, whose export other modules call directly.
        LONG calls = 3 * f.callsPerProbe;
        if (void* kernelbase = f.KernelbaseAddress()) {
            EXPECT_EQ(expected[i], f.probe(folder, kernelbase)) << "through kernelbase's export";
            EXPECT_EQ(calls += f.callsPerProbe, f.Calls());
        }
        EXPECT_EQ(expected[i], f.probe(folder, f.PassThrough())) << "through the pass-through";
        EXPECT_EQ(calls, f.Calls());
    }

    for (auto& f : functions)
        ASSERT_TRUE(f.Remove()) << f.name;
    for (size_t i = 0; i < functions.size(); ++i) {
        auto& f = functions[i];
        SCOPED_TRACE(f.name);
        f.Reset();
        EXPECT_EQ(f.Address(), f.PassThrough());
        EXPECT_EQ(expected[i], f.probe(folder, nullptr));
        EXPECT_EQ(expected[i], f.probe(folder, f.PassThrough()));
        EXPECT_EQ(0, f.Calls());
        EXPECT_EQ(original[i], BytesAt(f.Address(), -5, 24)) << "the function's bytes are given back";
        if (f.KernelbaseAddress()) {
            EXPECT_EQ(forwardedOriginal[i], BytesAt(f.KernelbaseAddress(), 0, 24)) << "and kernelbase's";
            EXPECT_EQ(expected[i], f.probe(folder, f.KernelbaseAddress()));
            EXPECT_EQ(0, f.Calls());
        }
        EXPECT_FALSE(f.Remove()) << "a second removal finds nothing";
    }
    HookEngineModule(GetModuleHandleW(nullptr), 0, nullptr);
}

TEST(HookEngine, ReentryGuardLetsTheHooksOwnFileWorkPass)
{
    testsupport::TempFolder folder(L"hookengine");
    auto& write = WatchedFunctions()[6];
    ASSERT_STREQ("WriteFile", write.name);
    SetNestedWrite((folder / L"nested.txt").c_str());
    ASSERT_TRUE(write.Install());
    write.Reset();
    const std::string seen = write.probe(folder, nullptr);
    ASSERT_TRUE(write.Remove());
    SetNestedWrite(nullptr);
    // The hook wrote to another file inside every call; those writes were not seen again.
    EXPECT_EQ(write.callsPerProbe, write.Calls());
    EXPECT_EQ(std::string(write.callsPerProbe * 4, 'x'), testsupport::ReadBytes(folder / L"nested.txt"));
    EXPECT_EQ(write.probe(folder, nullptr), seen);
}

TEST(HookEngine, ReentryGuardKeepsTheLastError)
{
    SetLastError(1234);
    {
        lumivale::HookReentryGuard outer;
        EXPECT_TRUE(outer.Outermost());
        EXPECT_EQ(1234u, GetLastError());
        lumivale::HookReentryGuard inner;
        EXPECT_FALSE(inner.Outermost());
        SetLastError(42);
    }
    EXPECT_EQ(42u, GetLastError());
    lumivale::HookReentryGuard again;
    EXPECT_TRUE(again.Outermost());
}

struct RefusedStart {
    const char* what;
    std::vector<uint8_t> code;
    size_t entry;
};

// Starts whose first five bytes cannot be moved; each returns what it returns called with the
// address of a function that returns 42. The bytes mean the same on both instruction sets except
// where a builder of the test functions makes them.
std::vector<RefusedStart> RefusedStarts()
{
    return {
        {"jecxz/jrcxz has no long form", {0xE3, 0x00, 0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3}, 0},
        {"call $+5; pop: the call reads its own address", {0xE8, 0, 0, 0, 0, 0x58, 0xB8, 0x2A, 0, 0, 0, 0xC3}, 0},
        {"a call with more moved code after it", CallThenMoreCode(), 0},
        {"a branch back to the first byte", {0x31, 0xC0, 0x90, 0x75, 0xFB, 0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3}, 0},
        {"a short jump of the function's own", ShortJumpDoublerCode(), 0},
        {"a function shorter than the patch (push 42; pop; ret)", {0x6A, 0x2A, 0x58, 0xC3}, 0},
    };
}

TEST(HookEngine, RefusalsLeaveTheFunctionAndAWorkingPassThrough)
{
    SyntheticCode fortyTwo({0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3});  // mov eax,42; ret
    const intptr_t argument = reinterpret_cast<intptr_t>(fortyTwo.Entry());
    for (const auto& start : RefusedStarts()) {
        SCOPED_TRACE(start.what);
        SyntheticCode code(start.code, start.entry);
        const auto before = code.Bytes();
        const intptr_t expected = code.Call(argument);
        Doubler next = nullptr;
        if (HookCode(code.Entry(), reinterpret_cast<void*>(&CountingDoublerHook), reinterpret_cast<void**>(&next), 0)) {
            ADD_FAILURE() << "hooked";
            UnhookAPI(reinterpret_cast<void**>(&next));
            continue;
        }
        EXPECT_EQ(before, code.Bytes());
        ASSERT_EQ(code.Entry(), reinterpret_cast<void*>(next));
        ResetDoublerCalls();
        EXPECT_EQ(expected, next(argument));
        EXPECT_EQ(expected, code.Call(argument));
        EXPECT_EQ(0, CountingDoublerCalls());
    }

    void* missing = nullptr;
    EXPECT_FALSE(HookAPI("kernel32.dll", "NoSuchFunction", reinterpret_cast<void*>(&CountingDoublerHook), &missing, 0));
    EXPECT_EQ(nullptr, missing);
    EXPECT_FALSE(UnhookAPI(&missing));
}

TEST(HookEngine, ARefusedHookGivesBackItsCodeSlot)
{
    // Three plain hooks in a row show how far apart the engine places consecutive trampolines.
    SyntheticCode a(DoublerCode()), b(DoublerCode()), c(DoublerCode());
    const auto refused = RefusedStarts().front();
    SyntheticCode refusedCode(refused.code, refused.entry);
    Doubler nextA = nullptr, nextB = nullptr, nextC = nullptr, nextRefused = nullptr;
    void* hook = reinterpret_cast<void*>(&CountingDoublerHook);
    ASSERT_TRUE(HookCode(a.Entry(), hook, reinterpret_cast<void**>(&nextA), 0));
    ASSERT_TRUE(HookCode(b.Entry(), hook, reinterpret_cast<void**>(&nextB), 0));
    // Its relay and trampoline slot was taken before the plan was refused.
    EXPECT_FALSE(HookCode(refusedCode.Entry(), hook, reinterpret_cast<void**>(&nextRefused), 0));
    ASSERT_TRUE(HookCode(c.Entry(), hook, reinterpret_cast<void**>(&nextC), 0));
    const intptr_t step = reinterpret_cast<intptr_t>(nextB) - reinterpret_cast<intptr_t>(nextA);
    EXPECT_EQ(reinterpret_cast<intptr_t>(nextB) + step, reinterpret_cast<intptr_t>(nextC))
        << "the refused hook's slot went to the next hook";
    for (Doubler* next : {&nextA, &nextB, &nextC})
        EXPECT_TRUE(UnhookAPI(reinterpret_cast<void**>(next)));
}

TEST(HookEngine, APassThroughPointerServesOneHook)
{
    SyntheticCode code(DoublerCode());
    Doubler next = nullptr;
    void* hook = reinterpret_cast<void*>(&CountingDoublerHook);
    ASSERT_TRUE(HookCode(code.Entry(), hook, reinterpret_cast<void**>(&next), 0));
    void* trampoline = reinterpret_cast<void*>(next);
    SetDoublerNext(next, nullptr);
    EXPECT_FALSE(HookCode(code.Entry(), hook, reinterpret_cast<void**>(&next), 0));
    EXPECT_EQ(trampoline, reinterpret_cast<void*>(next)) << "the installed hook keeps its pass-through";
    ResetDoublerCalls();
    EXPECT_EQ(14, code.Call(7));
    EXPECT_EQ(1, CountingDoublerCalls());
    ASSERT_TRUE(UnhookAPI(reinterpret_cast<void**>(&next)));
    SetDoublerNext(nullptr, nullptr);
}

struct StartCase {
    const char* what;
    std::function<std::vector<uint8_t>(uintptr_t base)> code;
    size_t entry;       // offset of the function's start
    bool int3Padding;   // hot-patch padding of int3: its long jump stays after removal
};

// Function starts Wine's exports do not show here, each computing twice its argument.
std::vector<StartCase> Starts(const SyntheticCode& target)
{
    void* doubler = target.Entry();
    return {
        {"plain instructions", [](uintptr_t) { return DoublerCode(); }, 0, false},
        {"hot-patch padding of no-ops", [](uintptr_t) { return HotPatchDoublerCode(0x90); }, 7, false},
        {"hot-patch padding of int3", [](uintptr_t) { return HotPatchDoublerCode(0xCC); }, 7, true},
        {"a jump through memory (import thunk)", [=](uintptr_t base) { return ThunkCode(base, doubler); }, 0, false},
        {"a short jump onto another hook's long jump",
         [=](uintptr_t base) { return ShortJumpOntoJumpCode(base, doubler); }, 0, false},
    };
}

void Hook(const SyntheticCode& code, intptr_t (*hook)(intptr_t), Doubler& next)
{
    ASSERT_TRUE(HookCode(code.Entry(), reinterpret_cast<void*>(hook), reinterpret_cast<void**>(&next), 0));
}

// The bytes a removal must give back: all of them, but for int3 padding, which keeps its long jump
// (a thread that took the two-byte jump before it went must not meet int3).
std::vector<uint8_t> GivenBack(const StartCase& start, std::vector<uint8_t> bytes)
{
    if (start.int3Padding)
        bytes.erase(bytes.begin() + start.entry - 5, bytes.begin() + start.entry);
    return bytes;
}

// Where a thread that took the hot patch's two-byte jump goes next: the padding's long jump.
intptr_t CallFromThePadding(const SyntheticCode& code, const StartCase& start, intptr_t x)
{
    return reinterpret_cast<Doubler>(code.Base() + start.entry - 5)(x);
}

TEST(HookEngine, ChainsAndStacksOnEveryStart)
{
    SyntheticCode doubler(DoublerCode());
    for (const auto& start : Starts(doubler)) {
        SCOPED_TRACE(start.what);
        SyntheticCode code(start.code, start.entry);
        const auto before = code.Bytes();
        ASSERT_EQ(14, code.Call(7));

        // Two hooks on one function: the later one runs first and passes on to the earlier.
        Doubler first = nullptr, second = nullptr;
        Hook(code, &CountingDoublerHook, first);
        Hook(code, &OtherDoublerHook, second);
        SetDoublerNext(first, second);
        ResetDoublerCalls();
        EXPECT_EQ(14, code.Call(7));
        EXPECT_EQ(1, CountingDoublerCalls());
        EXPECT_EQ(1, OtherDoublerCalls());
        // Removed in the reverse order, the bytes come back as they were.
        ASSERT_TRUE(UnhookAPI(reinterpret_cast<void**>(&second)));
        ASSERT_TRUE(UnhookAPI(reinterpret_cast<void**>(&first)));
        SetDoublerNext(nullptr, nullptr);
        EXPECT_EQ(GivenBack(start, before), GivenBack(start, code.Bytes()));
        EXPECT_EQ(14, code.Call(7));
        if (start.entry >= 5) {
            EXPECT_EQ(14, CallFromThePadding(code, start, 7)) << "a thread between the two jumps";
        }
        EXPECT_EQ(1, CountingDoublerCalls());

        // Removing the earlier hook first must not take the later one with it, nor bring the
        // earlier one back when the later one goes.
        Hook(code, &CountingDoublerHook, first);
        Hook(code, &OtherDoublerHook, second);
        SetDoublerNext(first, second);
        ResetDoublerCalls();
        ASSERT_TRUE(UnhookAPI(reinterpret_cast<void**>(&first)));
        EXPECT_EQ(14, code.Call(7));
        EXPECT_EQ(0, CountingDoublerCalls());
        EXPECT_EQ(1, OtherDoublerCalls());
        ASSERT_TRUE(UnhookAPI(reinterpret_cast<void**>(&second)));
        EXPECT_EQ(14, code.Call(7));
        EXPECT_EQ(14, second(7));
        EXPECT_EQ(0, CountingDoublerCalls());
        EXPECT_EQ(1, OtherDoublerCalls());
        SetDoublerNext(nullptr, nullptr);
    }
}

// Hooks that read their pass-through pointer when they pass the call on, as the add-ins' hooks
// do. While `release` is set, a call first says it is inside (`entered`) and waits for it.
template <int Id>
struct LiveHook {
    static inline Doubler next = nullptr;
    static inline volatile LONG calls = 0;
    static inline HANDLE entered = nullptr;
    static inline HANDLE release = nullptr;

    static intptr_t Procedure(intptr_t x)
    {
        InterlockedIncrement(&calls);
        if (release) {
            SetEvent(entered);
            WaitForSingleObject(release, 30000);
        }
        return next(x);
    }
};

// Makes LiveHook<Id> wait inside its calls for the scope; Release lets the waiting call go on.
template <int Id>
class HeldCalls {
public:
    HeldCalls() : m_entered(CreateEventW(nullptr, FALSE, FALSE, nullptr)), m_release(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        LiveHook<Id>::calls = 0;
        LiveHook<Id>::entered = m_entered.get();
        LiveHook<Id>::release = m_release.get();
    }
    ~HeldCalls()
    {
        Release();
        if (m_caller.joinable())
            m_caller.join();
        LiveHook<Id>::release = nullptr;
        LiveHook<Id>::entered = nullptr;
    }
    // Calls `code` on another thread; true once that call waits inside the hook.
    bool CallAndWaitInside(const SyntheticCode& code, intptr_t x)
    {
        m_caller = std::thread([this, &code, x] { m_result = code.Call(x); });
        return WaitForSingleObject(m_entered.get(), 30000) == WAIT_OBJECT_0;
    }
    // Lets the held call finish; its result.
    intptr_t Release()
    {
        SetEvent(m_release.get());
        if (m_caller.joinable())
            m_caller.join();
        return m_result;
    }

private:
    lumivale::UniqueHandle m_entered, m_release;
    std::thread m_caller;
    intptr_t m_result = -1;
};

TEST(HookEngine, ACallInsideAHookThatIsRemovedFinishesWithTheRealResult)
{
    SyntheticCode doubler(DoublerCode());
    for (const auto& start : Starts(doubler)) {
        SCOPED_TRACE(start.what);
        SyntheticCode code(start.code, start.entry);
        const auto before = code.Bytes();
        HeldCalls<0> held;
        Hook(code, &LiveHook<0>::Procedure, LiveHook<0>::next);
        ASSERT_TRUE(held.CallAndWaitInside(code, 7));
        // Removed from this thread while the call waits inside the hook procedure.
        EXPECT_TRUE(UnhookAPI(reinterpret_cast<void**>(&LiveHook<0>::next)));
        EXPECT_EQ(GivenBack(start, before), GivenBack(start, code.Bytes()));
        EXPECT_EQ(14, held.Release());
        EXPECT_EQ(1, LiveHook<0>::calls);
        EXPECT_EQ(14, code.Call(7));
        EXPECT_EQ(1, LiveHook<0>::calls);
    }
}

TEST(HookEngine, AHookRemovedUnderALaterOneLetsACallInsideItFinishOnce)
{
    SyntheticCode doubler(DoublerCode());
    for (const auto& start : Starts(doubler)) {
        SCOPED_TRACE(start.what);
        SyntheticCode code(start.code, start.entry);
        HeldCalls<0> held;
        LiveHook<1>::calls = 0;
        Hook(code, &LiveHook<0>::Procedure, LiveHook<0>::next);
        Hook(code, &LiveHook<1>::Procedure, LiveHook<1>::next);
        // The call passes the later hook and waits inside the earlier one, which then goes.
        ASSERT_TRUE(held.CallAndWaitInside(code, 7));
        EXPECT_TRUE(UnhookAPI(reinterpret_cast<void**>(&LiveHook<0>::next)));
        EXPECT_EQ(14, held.Release());
        EXPECT_EQ(1, LiveHook<1>::calls) << "the later hook saw the call once";
        EXPECT_EQ(1, LiveHook<0>::calls);
        // The later hook stays in place, alone.
        EXPECT_EQ(14, code.Call(7));
        EXPECT_EQ(2, LiveHook<1>::calls);
        EXPECT_EQ(1, LiveHook<0>::calls);
        EXPECT_TRUE(UnhookAPI(reinterpret_cast<void**>(&LiveHook<1>::next)));
        EXPECT_EQ(14, code.Call(7));
        EXPECT_EQ(2, LiveHook<1>::calls);
    }
}

// A hot-patchable start at every byte of a cache line: the padding crosses the line when the
// start lies at 1 to 4, the two-byte jump when it lies at 63.
constexpr size_t kCacheLine = 64;

struct HotPatchPlace {
    size_t offset;  // of the function's start in its cache line
    uint8_t pad;    // 0x90 or 0xCC
    std::vector<uint8_t> noOp;

    std::string What() const
    {
        char text[64];
        std::snprintf(text, sizeof text, "start at %u of a line, padding %02X, no-op %02X %02X", unsigned(offset), pad,
                      noOp[0], noOp[1]);
        return text;
    }
    // The function starts in the second cache line of its page, after int3 and five bytes of padding.
    size_t Entry() const { return kCacheLine + offset; }
    std::vector<uint8_t> Code() const
    {
        std::vector<uint8_t> code(Entry() - 5, 0xCC);
        code.insert(code.end(), 5, pad);
        code.insert(code.end(), noOp.begin(), noOp.end());
        const auto doubler = DoublerCode();
        code.insert(code.end(), doubler.begin(), doubler.end());
        return code;
    }
    // What a removal must give back: every byte, but int3 padding may keep its long jump (a thread
    // that took the two-byte jump before it went must not meet int3).
    std::vector<uint8_t> GivenBack(std::vector<uint8_t> bytes) const
    {
        if (pad == 0xCC)
            bytes.erase(bytes.begin() + Entry() - 5, bytes.begin() + Entry());
        return bytes;
    }
};

std::vector<HotPatchPlace> HotPatchPlaces()
{
    std::vector<HotPatchPlace> places;
    for (const auto& noOp : HotPatchNoOps())
        for (uint8_t pad : {uint8_t(0x90), uint8_t(0xCC)})
            for (size_t offset = 0; offset < kCacheLine; ++offset)
                places.push_back({offset, pad, noOp});
    return places;
}

TEST(HookEngine, HooksAHotPatchStartWhereverItLiesInACacheLine)
{
    for (const auto& place : HotPatchPlaces()) {
        SCOPED_TRACE(place.What());
        SyntheticCode code(place.Code(), place.Entry());
        ASSERT_EQ(place.offset, reinterpret_cast<uintptr_t>(code.Entry()) % kCacheLine);
        const auto before = code.Bytes();
        Doubler next = nullptr;
        if (!HookCode(code.Entry(), reinterpret_cast<void*>(&CountingDoublerHook), reinterpret_cast<void**>(&next), 0)) {
            ADD_FAILURE() << "refused";
            continue;
        }
        SetDoublerNext(next, nullptr);
        ResetDoublerCalls();
        EXPECT_EQ(14, code.Call(7));
        EXPECT_EQ(1, CountingDoublerCalls());
        EXPECT_EQ(0xEB, code.Base()[place.Entry()]) << "the two-byte jump";
        EXPECT_EQ(18, reinterpret_cast<Doubler>(code.Base() + place.Entry() - 5)(9)) << "through the padding's jump";
        EXPECT_EQ(2, CountingDoublerCalls());

        EXPECT_TRUE(UnhookAPI(reinterpret_cast<void**>(&next)));
        EXPECT_EQ(code.Entry(), reinterpret_cast<void*>(next));
        EXPECT_EQ(place.GivenBack(before), place.GivenBack(code.Bytes())) << "the function's own bytes are given back";
        EXPECT_EQ(14, code.Call(7));
        EXPECT_EQ(18, reinterpret_cast<Doubler>(code.Base() + place.Entry() - 5)(9)) << "a thread between the two jumps";
        EXPECT_EQ(2, CountingDoublerCalls());
        SetDoublerNext(nullptr, nullptr);
    }
}

// Threads that call a function over and over while it is hooked and unhooked. Each call is checked
// for twice its argument and for what the hook saw of it on that thread: none is seen twice, one
// begun and ended before the hook went in or after it went is not seen, and one begun and ended
// while the hook is in place is seen once. The threads serve one function after another, idle in
// between. Inside the full-system emulator that runs the i686 build on machines without 32-bit
// execution (test-shipped.sh sets LUMIVALE_UNDER_EMULATION there), two things no x86 processor does
// happen: a processor goes on running its translation of code another processor has already run
// after it is rewritten (the hook is then reached by no thread at all), and a processor that
// translates the start while another writes its two-byte jump with one locked write can read one
// byte old and one new (seen: "EB FF", a jump into the jump's own second byte, and a crash). There
// the threads call only between the writes, and only the results and the bytes given back show.
class BusyCallers {
public:
    enum Phase : LONG { kIdle, kBefore, kHooking, kHooked, kUnhooking, kAfter, kPhases };
    static constexpr int kThreads = 3;

    static inline const bool kUnderEmulation = GetEnvironmentVariableW(L"LUMIVALE_UNDER_EMULATION", nullptr, 0) != 0;
    static inline const bool kHookedCallsAreSeen = !kUnderEmulation;
    // The phase the threads are in while the bytes are written.
    static inline const Phase kWhileHooking = kUnderEmulation ? kIdle : kHooking;
    static inline const Phase kWhileUnhooking = kUnderEmulation ? kIdle : kUnhooking;
    static inline Doubler next = nullptr;
    static inline const DWORD s_seen = TlsAlloc();
    // The calls the hook saw on this thread.
    static uintptr_t Seen() { return reinterpret_cast<uintptr_t>(TlsGetValue(s_seen)); }
    static intptr_t Hook(intptr_t x)
    {
        TlsSetValue(s_seen, reinterpret_cast<void*>(Seen() + 1));
        return next(x);
    }

    BusyCallers()
    {
        for (int i = 0; i < kThreads; ++i)
            m_threads.emplace_back([this, i] { Run(m_callers[i]); });
    }
    ~BusyCallers()
    {
        m_stop = true;
        for (auto& thread : m_threads)
            thread.join();
    }

    // The threads call `code` from now on, first in phase kBefore; true once each has.
    bool Serve(const SyntheticCode& code)
    {
        m_code = &code;
        return Enter(kBefore);
    }

    // Enters `phase`; true once every thread has made a call begun and ended in it (or, for kIdle,
    // has come back from its call), at most a minute.
    bool Enter(Phase phase)
    {
        std::array<long, kThreads> before;
        for (int i = 0; i < kThreads; ++i)
            before[i] = m_callers[i].callsIn[phase].load();
        m_phase.store(phase);
        const DWORD started = GetTickCount();
        for (int i = 0; i < kThreads; ++i) {
            while (m_callers[i].callsIn[phase].load() == before[i]) {
                if (GetTickCount() - started > 60000)
                    return false;
                SwitchToThread();
            }
        }
        return true;
    }

    // Ends the function's turn: once every thread is idle, what went wrong (empty when nothing did).
    std::string Finish()
    {
        if (!Enter(kIdle))
            return "a thread did not come back from its call";
        m_code = nullptr;
        std::string faults;
        for (auto& caller : m_callers) {
            faults += caller.fault;
            caller.fault.clear();
        }
        return faults;
    }

private:
    struct Caller {
        std::array<std::atomic<long>, kPhases> callsIn{};
        std::string fault;  // written by its thread outside kIdle, read by the test in kIdle
    };


    void Run(Caller& caller)
    {
        intptr_t x = 0;
        while (!m_stop) {
            const Phase before = m_phase.load();
            const SyntheticCode* code = m_code.load();
            if (before == kIdle || !code) {
                ++caller.callsIn[kIdle];
                SwitchToThread();
                continue;
            }
            x = x % 1000 + 1;
            const uintptr_t seenBefore = Seen();
            const intptr_t result = code->Call(x);
            const uintptr_t seen = Seen() - seenBefore;
            const Phase after = m_phase.load();
            const bool unhooked = before == after && (before == kBefore || before == kAfter);
            const bool hooked = before == kHooked && after == kHooked;
            if (caller.fault.empty() && (result != 2 * x || seen > 1 || (unhooked && seen != 0) ||
                                         (kHookedCallsAreSeen && hooked && seen != 1))) {
                caller.fault = "call(" + std::to_string(x) + ") = " + std::to_string(result) + ", seen " +
                               std::to_string(seen) + " times, in phases " + std::to_string(before) + ".." +
                               std::to_string(after) + "; ";
            }
            if (before == after)
                ++caller.callsIn[before];
        }
    }

    std::atomic<Phase> m_phase{kIdle};
    std::atomic<const SyntheticCode*> m_code{nullptr};
    std::atomic<bool> m_stop{false};
    std::array<Caller, kThreads> m_callers;
    std::vector<std::thread> m_threads;
};

TEST(HookEngine, HooksAHotPatchStartWhereverItLiesWhileOtherThreadsCallIt)
{
    BusyCallers callers;
    // Each function keeps its own memory to the end: code written where another just ran is not
    // what this test is about.
    std::vector<std::unique_ptr<SyntheticCode>> functions;
    for (const auto& place : HotPatchPlaces()) {
        SCOPED_TRACE(place.What());
        functions.push_back(std::make_unique<SyntheticCode>(place.Code(), place.Entry()));
        const SyntheticCode& code = *functions.back();
        const auto before = code.Bytes();
        EXPECT_TRUE(callers.Serve(code));
        EXPECT_TRUE(callers.Enter(BusyCallers::kWhileHooking));
        const bool hooked = HookCode(code.Entry(), reinterpret_cast<void*>(&BusyCallers::Hook),
                                     reinterpret_cast<void**>(&BusyCallers::next), 0);
        EXPECT_TRUE(hooked) << "refused";
        EXPECT_TRUE(callers.Enter(BusyCallers::kHooked));
        EXPECT_TRUE(callers.Enter(BusyCallers::kWhileUnhooking));
        EXPECT_EQ(hooked, UnhookAPI(reinterpret_cast<void**>(&BusyCallers::next)) != FALSE);
        EXPECT_TRUE(callers.Enter(BusyCallers::kAfter));
        EXPECT_EQ("", callers.Finish());
        EXPECT_EQ(place.GivenBack(before), place.GivenBack(code.Bytes())) << "the function's own bytes are given back";
    }
}

TEST(HookEngine, AThreadStoppedInsideTheMovedBytesContinuesInTheTrampoline)
{
    SyntheticCode code(StoringDoublerCode());
    StoppedThread thread(code, SecondInstructionOffset());
    Doubler next = nullptr;
    ASSERT_TRUE(HookCode(code.Entry(), reinterpret_cast<void*>(&CountingDoublerHook),
                         reinterpret_cast<void**>(&next), 0));
    // Resumed, the thread finishes the doubling from the trampoline's copy of the instruction.
    EXPECT_EQ(2 * StoppedThread::kArgument, thread.ResumeAndWait());
    ASSERT_TRUE(UnhookAPI(reinterpret_cast<void**>(&next)));
}

TEST(HookEngine, FinishRemovesTheModulesHooks)
{
    SyntheticCode code(DoublerCode());
    const auto before = code.Bytes();
    Doubler next = nullptr;
    HookEngineModule(GetModuleHandleW(nullptr), 1, nullptr);
    ASSERT_TRUE(HookCode(code.Entry(), reinterpret_cast<void*>(&CountingDoublerHook),
                         reinterpret_cast<void**>(&next), 0));
    HookEngineModule(GetModuleHandleW(nullptr), 0, nullptr);
    EXPECT_EQ(before, code.Bytes());
    EXPECT_EQ(code.Entry(), reinterpret_cast<void*>(next));
    EXPECT_FALSE(UnhookAPI(reinterpret_cast<void**>(&next)));
}

}  // namespace
