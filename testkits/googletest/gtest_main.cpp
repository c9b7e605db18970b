// Entry point of every test program run under Wine.
#include <gtest/gtest.h>
#include <cstdio>

int main(int argc, char** argv)
{
    // Wine hands us a pipe or file; unbuffered output keeps the order of our lines and gtest's.
    setvbuf(stdout, nullptr, _IONBF, 0);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // A skipped test proves nothing: the run fails, so a skip cannot pass for a success.
    const int skipped = ::testing::UnitTest::GetInstance()->skipped_test_count();
    if (skipped > 0) {
        std::printf("%d test(s) skipped: a skip fails the run\n", skipped);
        return 1;
    }
    return result;
}
