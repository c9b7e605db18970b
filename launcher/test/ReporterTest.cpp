// The message-box reporter through its display seam, the process-wide reporter and the text of
// an error report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Launcher.h"
#include "LauncherConstants.h"
#include "LauncherException.h"
#include "Reporter.h"

using namespace launcher;

namespace {

// Texts are copied, because the pointers passed to the box function need not outlive the call.
struct Shown {
    HWND owner;
    std::wstring text, title;
    UINT flags;
};
std::vector<Shown> g_shown;

// Takes the place of MessageBoxW and answers IDOK at once, so no test waits for a click.
int WINAPI RecordBox(HWND owner, LPCWSTR text, LPCWSTR title, UINT flags)
{
    g_shown.push_back({owner, text, title, flags});
    return IDOK;
}

}  // namespace

TEST(Reporter, MessageBoxesWithoutOwnerCarryTheTitleAndTheirIcon)
{
    // The record is shared by the tests of this process, so it is emptied before use.
    g_shown.clear();
    MessageBoxReporter reporter(L"Lumivale", &RecordBox);
    reporter.Info(L"for your information");
    reporter.Error(L"it failed");
    reporter.Trace("not shown");
    reporter.TraceWide(L"not shown");
    // Four calls, two boxes: the traces show none. ASSERT stops here on a wrong count, before the
    // entries are indexed.
    ASSERT_EQ(2u, g_shown.size());
    EXPECT_EQ(nullptr, g_shown[0].owner);
    EXPECT_EQ(L"for your information", g_shown[0].text);
    EXPECT_EQ(L"Lumivale", g_shown[0].title);
    EXPECT_EQ(static_cast<UINT>(MB_ICONINFORMATION), g_shown[0].flags);
    EXPECT_EQ(L"it failed", g_shown[1].text);
    EXPECT_EQ(static_cast<UINT>(MB_ICONERROR | MB_SETFOREGROUND), g_shown[1].flags);
}

TEST(Reporter, TitleIsCutToItsSize)
{
    g_shown.clear();
    MessageBoxReporter reporter(std::wstring(300, L'T'), &RecordBox);
    reporter.Error(L"x");
    ASSERT_EQ(1u, g_shown.size());
    // 300 characters go in and the first 127 come out; a long title is shortened, not refused.
    EXPECT_EQ(std::wstring(127, L'T'), g_shown[0].title);
}

TEST(Reporter, WithoutAReporterGetReporterThrows)
{
    // Clears the process-wide reporter, so the result does not depend on tests that ran before.
    setReporter(nullptr);
    try {
        getReporter();
        ADD_FAILURE() << "no reporter, but one was returned";
    } catch (const LauncherException& e) {
        EXPECT_EQ(kNoReporter, e.Message());
    }
}

TEST(Reporter, ErrorReportKeepsThePrefixOnlyWhileTheWholeFits)
{
    const std::wstring prefix = L"An internal program error was detected and the application will now terminate.\n";
    // The limit counts the format's full length, placeholder included. A detail of kMessageSize -
    // 1 - formatLength characters keeps the prefix; one character more and the detail stands
    // alone, uncut.
    const size_t formatLength = std::wstring(kInternalErrorFormat).size();
    const std::wstring fits(kMessageSize - 1 - formatLength, L'x');
    const std::wstring tooLong(kMessageSize - formatLength, L'y');
    EXPECT_EQ(prefix + L"detail", ErrorReport(L"detail"));
    EXPECT_EQ(prefix, ErrorReport(L""));
    EXPECT_EQ(prefix + fits, ErrorReport(fits));
    EXPECT_EQ(tooLong, ErrorReport(tooLong));
}

TEST(Reporter, ExceptionMessagesTakeOneDetailAndAreCut)
{
    EXPECT_EQ(L"Unable to load the JVM library at 'C:\\j\\jvm.dll'.", LauncherException(kLoadJvmFailedFormat, L"C:\\j\\jvm.dll").Message());
    EXPECT_EQ(L"a X %s", LauncherException(L"a %s %s", L"X").Message());     // one detail only
    EXPECT_EQ(L"a %s%d!", LauncherException(L"a %s!", L"%s%d").Message());  // the detail is not read as a format
    // The limit leaves one character of kMessageSize for the closing NUL.
    EXPECT_EQ(kMessageSize - 1, LauncherException(std::wstring(5000, L'z')).Message().size());
}
