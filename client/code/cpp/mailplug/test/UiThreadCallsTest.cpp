// The calls the reader thread hands to Outlook's UI thread, with this thread as the UI thread: a
// UI thread that waits without pumping messages runs them itself, in order, and never inside one
// another; the wake-up message that follows finds nothing left to run.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <vector>

#include "UiThreadCalls.h"

namespace {

// Another thread that hands one call over and waits for it.
struct Caller {
    UiThreadCalls* calls;
    std::function<void()> work;
    bool ran = false;
    HANDLE thread = nullptr;

    void Start() { thread = ::CreateThread(nullptr, 0, &Caller::Run, this, 0, nullptr); }
    bool Join()
    {
        const bool ended = ::WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
        ::CloseHandle(thread);
        return ended;
    }
    static DWORD WINAPI Run(void* p)
    {
        auto* caller = static_cast<Caller*>(p);
        caller->ran = caller->calls->Run(caller->work);
        return 0;
    }
};

void PumpMessages()
{
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

TEST(UiThreadCalls, AThreadWaitingWithoutPumpingRunsTheCallsHandedToIt)
{
    UiThreadCalls calls;
    ASSERT_TRUE(calls.Usable());
    std::vector<int> ran;
    HANDLE waitingInside = INVALID_HANDLE_VALUE;
    Caller first{&calls, [&] {
                     ran.push_back(1);
                     waitingInside = calls.CallWaiting();
                     calls.RunWaitingCalls();  // inside a call: runs nothing
                 }};
    first.Start();
    // This thread waits as a send waits for its footer: on the event, not on its messages.
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(calls.CallWaiting(), 10000));
    calls.RunWaitingCalls();
    ASSERT_TRUE(first.Join());
    EXPECT_TRUE(first.ran);
    EXPECT_EQ(nullptr, waitingInside) << "inside a call, no wait serves another";
    EXPECT_EQ(WAIT_TIMEOUT, ::WaitForSingleObject(calls.CallWaiting(), 0)) << "nothing waits any more";

    Caller second{&calls, [&] { ran.push_back(2); }};
    second.Start();
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(calls.CallWaiting(), 10000));
    calls.RunWaitingCalls();
    ASSERT_TRUE(second.Join());
    EXPECT_TRUE(second.ran);
    // The two wake-up messages posted to the window come now and find nothing left.
    PumpMessages();
    EXPECT_EQ((std::vector<int>{1, 2}), ran);
}

TEST(UiThreadCalls, ACallHandedOverIsRunByThePumpedWindowToo)
{
    UiThreadCalls calls;
    ASSERT_TRUE(calls.Usable());
    int ran = 0;
    Caller caller{&calls, [&] { ++ran; }};
    caller.Start();
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(calls.CallWaiting(), 10000));
    while (::WaitForSingleObject(caller.thread, 0) == WAIT_TIMEOUT) {
        PumpMessages();
        ::MsgWaitForMultipleObjects(1, &caller.thread, FALSE, 100, QS_ALLINPUT);
    }
    ASSERT_TRUE(caller.Join());
    EXPECT_TRUE(caller.ran);
    EXPECT_EQ(1, ran);
    EXPECT_EQ(WAIT_TIMEOUT, ::WaitForSingleObject(calls.CallWaiting(), 0));
}

}  // namespace
