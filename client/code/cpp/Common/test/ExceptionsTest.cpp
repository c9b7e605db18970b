/*
 * Checks the exception helpers: how a message is put together from text, source file and line,
 * which class each check macro throws, how text converts between narrow and wide, and what the
 * application's own exceptions carry. The macros' messages have the same "exception at file, line
 * n - " prefix that the formatting function produces.
 */
#include <gtest/gtest.h>

#include "Exceptions.h"

using namespace lumivale;

TEST(FormatExceptionMessage, NamesTheFileAfterItsLastSeparator)
{
    struct Case { const char* text; const char* file; int line; const char* expected; };
    // Either kind of slash ends the folder part, and a name without one is kept whole. A null file
    // and a null or empty text get placeholders.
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

TEST(Checks, ThrowTheKindsClassWithExpressionAndPosition)
{
    const void* storage = nullptr;
    int connector = 0;
    // `tag` is passed just for its type, which names the class to catch. std::invalid_argument
    // derives from std::logic_error, so the class alone would not tell those kinds apart; the kind
    // in the text does.
    auto expectThrow = [](auto fn, const char* kindText, auto tag) {
        using Expected = decltype(tag);
        try {
            fn();
            ADD_FAILURE() << "no throw for " << kindText;
        } catch (const Expected& e) {
            const std::string what = e.what();
            EXPECT_EQ(0u, what.find("exception at ExceptionsTest.cpp, line ")) << what;
            EXPECT_NE(std::string::npos, what.find(std::string(" - ") + kindText)) << what;
        }
    };
    // The text is the condition as written in the source, hence "NULL" and not its expansion.
    expectThrow([&] { CHECK_RUNTIME(storage != NULL); }, "runtime_error : storage != NULL", std::runtime_error("x"));
    expectThrow([&] { CHECK_ARGUMENT(connector); }, "invalid_argument : connector", std::invalid_argument("x"));
    expectThrow([&] { CHECK_LOGIC(storage); }, "logic_error : storage", std::logic_error("x"));
    expectThrow([&] { CHECK_STATE(connector == 1); }, "invalid_state : connector == 1", invalid_state("x"));
    EXPECT_NO_THROW(CHECK_RUNTIME(connector == 0));
}

TEST(TextConversions, ByteRuleOfTheClassicLocale)
{
    EXPECT_EQ(std::string("\xe9"), Narrow(L"\u00e9"));
    EXPECT_EQ(std::string("\xb6"), Narrow(L"\u20ac"));
    // The length comes from the string object, so an embedded NUL is converted like any other
    // character.
    EXPECT_EQ(std::string("a\0b", 3), Narrow(std::wstring(L"a\0b", 3)));
    EXPECT_EQ(std::wstring(L"\u00e9"), Widen("\xe9"));
    EXPECT_EQ(std::wstring(L"\u0080"), Widen("\x80"));  // not the code page's euro sign
    EXPECT_EQ(std::string(), Narrow(L""));
}

TEST(ApplicationExceptions, CarryUserMessageAndText)
{
    // The narrow constructor fills the text of what() and the wide one the user message; the other
    // part stays empty.
    ApplicationException narrow("for the log");
    EXPECT_STREQ("for the log", narrow.what());
    EXPECT_TRUE(narrow.GetUserMessage().empty());
    ApplicationException wide(L"for the user");
    EXPECT_STREQ("", wide.what());
    EXPECT_EQ(L"for the user", wide.GetUserMessage());
    EXPECT_STREQ("", ApplicationException(static_cast<const char*>(nullptr)).what());
    StructuredException se("Win32 exception");
    // Read through the base class, since handlers that catch ApplicationException see the text
    // this way.
    const ApplicationException& base = se;
    EXPECT_STREQ("Win32 exception", base.what());
}
