// The test module of the add-ins' dialogs: a DLL that carries the dialog resources as an add-in
// module does (AddinDialogProbe.rc) and runs the dialog tests inside itself, so every dialog is
// loaded from this module's handle and not from the program that loads it.
#include <gtest/gtest.h>

#include <cstdio>

extern "C" __declspec(dllexport) int RunAddinDialogTests(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const int skipped = ::testing::UnitTest::GetInstance()->skipped_test_count();
    if (skipped > 0) {
        std::printf("%d test(s) skipped: a skip fails the run\n", skipped);
        return 1;
    }
    return result;
}
