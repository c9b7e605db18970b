#include <gtest/gtest.h>

#include "Exceptions.h"

using namespace lumivale;

TEST(FormatExceptionMessage, NamesTheFileAfterItsLastSeparator)
{
    struct Case { const char* text; const char* file; int line; const char* expected; };
    const Case cases[] = {
        {"logic_error : storage", "C:\\src\\a\\FileStore.cpp", 42, "exception at FileStore.cpp, line 42 - logic_error : storage"},
        {"x", "/work/src/Logger.cpp", 7, "exception at Logger.cpp, line 7 - x"},
        {"x", "plain.cpp", 1, "exception at plain.cpp, line 1 - x"},
        {"x", nullptr, 42, "exception at <unknown file>, line 42 - x"},
        {"", "a.cpp", 3, "exception at a.cpp, line 3 - unknown exception"},
        {nullptr, "a.cpp", 3, "exception at a.cpp, line 3 - unknown exception"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, FormatExceptionMessage(c.text, c.file, c.line));
}
