// The hook engine in a real process: the seven file and storage functions the save detection
// watches, hooked at their real starts in Wine's kernel32 and ole32, called through the import
// table, through GetProcAddress and from another thread; then removed. Synthetic code covers the
// starts Wine's functions do not have (hot-patch padding, a thunk, a refused instruction, a thread
// stopped inside the bytes being moved).
#include <gtest/gtest.h>
#include <ole2.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HookEngine.h"
#include "HookEngineTestFunctions.h"
#include "TestSupport.h"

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
    std::vector<std::vector<uint8_t>> original;
    for (auto& f : functions) {
        expected.push_back(f.probe(folder, nullptr));
        original.push_back(BytesAt(f.Address(), -5, 24));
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
        EXPECT_EQ(expected[i], f.probe(folder, f.PassThrough())) << "through the pass-through";
        EXPECT_EQ(3 * f.callsPerProbe, f.Calls());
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

TEST(HookEngine, RefusalsLeaveTheFunctionAndAWorkingPassThrough)
{
    // jecxz/jrcxz has no long form: the start cannot be moved.
    SyntheticCode code({0xE3, 0x00, 0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3});
    const auto before = code.Bytes();
    Doubler next = nullptr;
    EXPECT_FALSE(HookCode(code.Entry(), reinterpret_cast<void*>(&CountingDoublerHook),
                          reinterpret_cast<void**>(&next), 0));
    EXPECT_EQ(before, code.Bytes());
    ASSERT_EQ(code.Entry(), reinterpret_cast<void*>(next));
    EXPECT_EQ(42, next(0));

    void* missing = nullptr;
    EXPECT_FALSE(HookAPI("kernel32.dll", "NoSuchFunction", reinterpret_cast<void*>(&CountingDoublerHook), &missing, 0));
    EXPECT_EQ(nullptr, missing);
    EXPECT_FALSE(UnhookAPI(&missing));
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
    size_t entry;  // offset of the function's start
};

// Function starts Wine's exports do not show here, each computing twice its argument.
std::vector<StartCase> Starts(const SyntheticCode& target)
{
    void* doubler = target.Entry();
    return {
        {"plain instructions", [](uintptr_t) { return DoublerCode(); }, 0},
        {"hot-patch padding", [](uintptr_t) { return HotPatchDoublerCode(); }, 7},
        {"a jump through memory (import thunk)", [=](uintptr_t base) { return ThunkCode(base, doubler); }, 0},
        {"a short jump first", [](uintptr_t) { return ShortJumpDoublerCode(); }, 0},
    };
}

void Hook(const SyntheticCode& code, intptr_t (*hook)(intptr_t), Doubler& next)
{
    ASSERT_TRUE(HookCode(code.Entry(), reinterpret_cast<void*>(hook), reinterpret_cast<void**>(&next), 0));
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
        EXPECT_EQ(before, code.Bytes());
        EXPECT_EQ(14, code.Call(7));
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
