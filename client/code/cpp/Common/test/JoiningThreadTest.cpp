// The thread owner of the connector's threads: started, waited for, joined at scope end, and never
// waiting for itself.
#include <gtest/gtest.h>

#include <atomic>

#include "JoiningThread.h"

using namespace lumivale;

namespace {

struct Probe {
    JoiningThread* owner = nullptr;
    UniqueHandle go{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> sawItself{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> joinReturned{false};
    bool joinSelf = false;
};

// Waits for `go`, notes whether the owner knows it as its own thread, optionally joins itself.
unsigned __stdcall ProbeThread(void* parameter)
{
    Probe& probe = *static_cast<Probe*>(parameter);
    probe.sawItself = probe.owner->RunsOnThisThread();
    ::WaitForSingleObject(probe.go.get(), INFINITE);
    ::Sleep(20);
    if (probe.joinSelf) {
        probe.owner->Join();
        probe.joinReturned = true;
    }
    probe.finished = true;
    return 0;
}

}  // namespace

TEST(JoiningThread, JoinWaitsForTheThread)
{
    Probe probe;
    JoiningThread thread;
    probe.owner = &thread;
    EXPECT_FALSE(thread);
    ASSERT_TRUE(thread.Start(&ProbeThread, &probe));
    EXPECT_TRUE(thread);
    EXPECT_FALSE(thread.RunsOnThisThread());
    EXPECT_FALSE(thread.WaitFor(30));  // still waiting for `go`
    ::SetEvent(probe.go.get());
    thread.Join();
    EXPECT_TRUE(probe.finished);
    EXPECT_FALSE(thread);
    EXPECT_TRUE(thread.WaitFor(0));  // nothing left to wait for
    // The thread knew itself from its first step: its handle and id were kept before it ran.
    EXPECT_TRUE(probe.sawItself);
}

TEST(JoiningThread, TheScopeEndJoins)
{
    Probe probe;
    {
        JoiningThread thread;
        probe.owner = &thread;
        ASSERT_TRUE(thread.Start(&ProbeThread, &probe));
        ::SetEvent(probe.go.get());
    }
    EXPECT_TRUE(probe.finished);
}

// A thread whose owner is closed from the thread itself lets go instead of waiting forever.
TEST(JoiningThread, JoinFromTheThreadItselfDoesNotWait)
{
    Probe probe;
    probe.joinSelf = true;
    JoiningThread thread;
    probe.owner = &thread;
    ASSERT_TRUE(thread.StartSuspended(&ProbeThread, &probe));
    ::SetEvent(probe.go.get());
    ASSERT_TRUE(thread.Resume());
    for (int i = 0; i < 500 && !probe.finished; ++i)
        ::Sleep(10);
    EXPECT_TRUE(probe.joinReturned);
    EXPECT_TRUE(probe.finished);
    EXPECT_FALSE(thread);
}
