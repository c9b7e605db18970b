// The add-in's log lines as its logger writes them, for the tests that read them. The logger reads
// its settings once, when the program starts, so such a test runs its body again in a child
// process of the same program that starts with a data folder whose ai.config turns the log file
// on; the parent then reads that file. A line is matched whole, level included:
//   "2026.12.18 01:50:08.123 WARN  [pid:tid] C:\...\program.exe - message"
//
//   TEST_F(Fixture, Something)
//   {
//       if (!maillog::InLoggedChild()) {
//           const std::string log = maillog::RunLogged(parentData);
//           EXPECT_TRUE(maillog::HasLine(log, "WARN", "the message")) << log;
//           return;
//       }
//       ... the test's body, run in the child ...
//   }
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <string>

#include "TestSupport.h"

namespace maillog {

const wchar_t kChildFlag[] = L"MAILPLUG_LOGGED_CHILD";

inline bool InLoggedChild() { return ::GetEnvironmentVariableW(kChildFlag, nullptr, 0) > 0; }

inline std::string ProgramPath()
{
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::string(self, self + n);
}

// Runs the current test in a child of this program whose logger writes "mailplug.log" at DEBUG in
// `data` (the data folder the child starts with); returns what it logged.
inline std::string RunLogged(const testsupport::DataFolder& data)
{
    EXPECT_TRUE(data.Write(L"ai.config", "logger.file=mailplug.log\r\nlogger.level=DEBUG\r\n"));
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    testsupport::ScopedEnv child(kChildFlag, L"1");
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    EXPECT_EQ(0u, testsupport::RunProcess(L"\"" + std::wstring(self, n) + L"\" --gtest_filter=" +
                                          std::wstring(filter.begin(), filter.end())))
        << "the test failed in the child";
    return data.Read(L"mailplug.log");
}

// The message of a whole log line at `level` written by `program` (any program when empty); false
// for any other line. A message's own line end ("...\n", which the system writes as CR LF) is not
// part of it.
inline bool MessageOf(const std::string& line, const std::string& level, const std::string& program, std::string& message)
{
    static const std::regex head(R"(^\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}\.\d{3} ([A-Z]+) *\[\d+:\d+\] )");
    std::smatch m;
    if (!std::regex_search(line, m, head) || m[1].str() != level)
        return false;
    const std::string rest = m.suffix().str();
    const size_t dash = program.empty() ? rest.find(" - ") : (rest.compare(0, program.size() + 3, program + " - ") == 0 ? program.size() : std::string::npos);
    if (dash == std::string::npos)
        return false;
    message = rest.substr(dash + 3);
    while (!message.empty() && message.back() == '\r')
        message.pop_back();
    return true;
}

template <class Match>
bool AnyLine(const std::string& log, const std::string& level, const std::string& program, Match match)
{
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        std::string message;
        if (MessageOf(log.substr(start, end - start), level, program, message) && match(message))
            return true;
        start = end + 1;
    }
    return false;
}

// A line at `level` whose message is exactly `message`, written by this program unless another
// is named (empty: any).
inline bool HasLine(const std::string& log, const std::string& level, const std::string& message,
                    const std::string& program = ProgramPath())
{
    return AnyLine(log, level, program, [&](const std::string& m) { return m == message; });
}

// A line at `level` whose whole message matches `pattern` (for lines that carry a source position).
inline bool HasLineMatching(const std::string& log, const std::string& level, const std::string& pattern)
{
    const std::regex re(pattern);
    return AnyLine(log, level, ProgramPath(), [&](const std::string& m) { return std::regex_match(m, re); });
}

// The number of lines at `level` whose whole message matches `pattern`.
inline size_t CountLinesMatching(const std::string& log, const std::string& level, const std::string& pattern)
{
    const std::regex re(pattern);
    size_t count = 0;
    AnyLine(log, level, ProgramPath(), [&](const std::string& m) {
        count += std::regex_match(m, re) ? 1 : 0;
        return false;
    });
    return count;
}

// Whether any line, at any level, holds `text`.
inline bool Mentions(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

}  // namespace maillog
