// Eight threads call the seven watched functions in a loop while the hooks are installed and
// removed 200 times: nothing crashes and every call answers what it answers unhooked.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "HookEngine.h"
#include "HookEngineTestFunctions.h"

using namespace hooktest;

namespace {

constexpr int kThreads = 8;
constexpr int kCycles = 200;

// One thread's record. Only its own thread writes it, and the test reads it after the join, so it
// needs no lock.
struct Worker {
    std::vector<std::string> expected;
    long rounds = 0;
    std::vector<std::string> wrong;
};

TEST(HookEngineStress, CallsKeepTheirRealResultsWhileHooksComeAndGo)
{
    auto& functions = WatchedFunctions();
    // Sized before any thread starts, because each thread keeps a reference to its element and the
    // vector must not reallocate.
    std::vector<Worker> workers(kThreads);
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (auto& worker : workers) {
        threads.emplace_back([&] {
            testsupport::TempFolder folder(L"hookstress");
            // Taken while nothing is hooked yet: the main thread installs hooks only once all
            // threads have raised `ready`.
            for (auto& f : functions)
                worker.expected.push_back(f.probe(folder, nullptr));
            ++ready;
            while (!stop) {
                for (size_t i = 0; i < functions.size(); ++i) {
                    const std::string seen = functions[i].probe(folder, nullptr);
                    // At most ten mismatches are kept per thread, so a lasting failure does not
                    // flood the report.
                    if (seen != worker.expected[i] && worker.wrong.size() < 10)
                        worker.wrong.push_back(std::string(functions[i].name) + ": " + seen + " instead of " +
                                               worker.expected[i]);
                }
                ++worker.rounds;
            }
        });
    }
    while (ready < kThreads)
        Sleep(1);

    for (auto& f : functions)
        f.Reset();
    int installed = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        for (auto& f : functions)
            installed += f.Install();
        // Leaves the hooks in place for a moment, so that the running threads can call through
        // them before the removal.
        Sleep(1);
        for (auto& f : functions)
            ASSERT_TRUE(f.Remove()) << f.name;
    }
    stop = true;
    for (auto& t : threads)
        t.join();

    // Each successful Install adds one, so a single failed install in any cycle makes the sum fall
    // short.
    EXPECT_EQ(kCycles * static_cast<int>(functions.size()), installed);
    LONG observed = 0;
    for (auto& f : functions)
        observed += f.Calls();
    EXPECT_GT(observed, 0) << "the hooks were in the call path while the threads ran";
    for (auto& worker : workers) {
        EXPECT_GT(worker.rounds, 0);
        for (const auto& wrong : worker.wrong)
            ADD_FAILURE() << wrong;
    }
    printf("stress: %d install/remove cycles, %ld hooked calls observed, rounds per thread:", kCycles, observed);
    for (auto& worker : workers)
        printf(" %ld", worker.rounds);
    printf("\n");
}

}  // namespace
