// Entry point of every test program run under Wine.
#include <gtest/gtest.h>
#include <cstdio>

int main(int argc, char** argv)
{
    // Wine hands us a pipe or file; unbuffered output keeps the order of our lines and gtest's.
    setvbuf(stdout, nullptr, _IONBF, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
