/*
 * Checks which lines each setting lets through, how a line is laid out, how the log file rolls
 * above 1048576 bytes, and what the timing scope and the exception guard write. A test with
 * settings first puts them in ai.config through DataFolder and only then builds a Logger, because
 * they are read during construction. Console, debugger, tone and clock calls go to a FakeSink
 * whose vectors are compared afterwards, while file contents are read back from the folder. Tests
 * that need another process start common_test_child.exe and wait for it to exit before their final
 * checks.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "Logger.h"
#include "TestSupport.h"
#include "UniqueResource.h"

using namespace lumivale;
using testsupport::DataFolder;

namespace {

// Records what the logger sends out and answers its clock calls with a fixed time. The logger is
// handed a plain pointer to it, so the tests declare the sink first and it is destroyed last.
class FakeSink : public Logger::Sink {
public:
    FakeSink()
    {
        // Mostly one-digit parts, and 45 ms, so that the expected text 2006.03.07 14:05:09.045
        // also proves the padding with zeros.
        now.wYear = 2006;
        now.wMonth = 3;
        now.wDay = 7;
        now.wHour = 14;
        now.wMinute = 5;
        now.wSecond = 9;
        now.wMilliseconds = 45;
    }
    void Console(const std::wstring& line, bool errorColour) override
    {
        // Both vectors grow together, so colours[i] belongs to console[i].
        console.push_back(line);
        colours.push_back(errorColour);
    }
    void Debugger(const std::wstring& line) override { debugger.push_back(line); }
    void Tone(DWORD frequency, DWORD ms) override { tones.push_back({frequency, ms}); }
    SYSTEMTIME LocalTime() override { return now; }

    std::vector<std::wstring> console, debugger;
    std::vector<bool> colours;
    std::vector<std::pair<DWORD, DWORD>> tones;
    SYSTEMTIME now = {};
};

// The level name of each line, in order.
std::vector<std::wstring> Levels(const std::vector<std::wstring>& lines)
{
    std::vector<std::wstring> levels;
    for (const std::wstring& l : lines) {
        // Extraction splits at runs of white space, so the level is the third word however it is
        // padded: "2006.03.07 14:05:09.045 INFO  [1:2]" gives INFO. A line with fewer words gives
        // an empty level.
        std::wistringstream in(l);
        std::wstring date, time, level;
        in >> date >> time >> level;
        levels.push_back(level);
    }
    return levels;
}

std::wstring ExePath()
{
    // The call returns the number of characters copied, without the terminator, which becomes the
    // string's length; on failure it is 0 and the path is empty.
    wchar_t path[MAX_PATH];
    return std::wstring(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
}

// Splits at LF and drops it: "a\nb" and "a\nb\n" both give two lines, and an empty text gives
// none. A CR would stay in the line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Keeps a last line without LF, yet adds no empty line when the text ends in one.
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// One message for each level, from the most severe down. The expected lists in LevelsAndOutputs
// follow this order.
void LogEveryLevel(Logger& logger)
{
    logger.Error(L"e");
    logger.Warn(L"w");
    logger.WarnAudible(L"a");
    logger.Info(L"i");
    logger.Debug(L"d");
    logger.Log(Logger::LevelTrace, L"t");
}

// Frequency and duration of each tone for a single audible warning. The tests compare the whole
// list, so a second audible warning would double it and fail them.
const std::vector<std::pair<DWORD, DWORD>> kWarningTones = {{262, 75}, {32767, 10}, {330, 75}, {32767, 10}, {392, 75}, {32767, 10}};

}  // namespace

TEST(Logger, LevelsAndOutputs)
{
    struct Case {
        std::string settings;
        std::vector<std::wstring> debugger;  // level names reaching the debugger
        std::vector<std::wstring> console;   // level names reaching the console
        // Depends on the level alone: with output none and level TRACE the tones still sound
        // though no line is written.
        bool tones;
    };
    // The mixed upper and lower case shows that values are matched without regard to case. At
    // level warn the WarnAudible message is not dropped but comes out as a plain WARN without
    // tones, hence WARN twice; from level WarnAudible on it keeps its own name and sounds.
    const Case cases[] = {
        {"logger.output=debugger\nlogger.level=warn\n", {L"ERROR", L"WARN", L"WARN"}, {}, false},
        {"logger.output=DEBUGGER\nlogger.level=TRACE\n", {L"ERROR", L"WARN", L"WARNAUDIBLE", L"INFO", L"DEBUG", L"TRACE"}, {}, true},
        {"logger.output=debugger\nlogger.level=WarnAudible\n", {L"ERROR", L"WARN", L"WARNAUDIBLE"}, {}, true},
        {"logger.output=Console\nlogger.level=error\n", {}, {L"ERROR"}, false},
        {"logger.output=none\nlogger.level=TRACE\n", {}, {}, true},
        {"logger.level=TRACE\n", {}, {}, true},  // output defaults to none
        {"logger.output=debugger\n", {}, {}, false},  // level defaults to NONE
        // Unrecognised values: one ERROR line each, then debugger output or level NONE.
        {"logger.output=file\nlogger.level=info\n", {L"ERROR", L"ERROR", L"WARN", L"WARNAUDIBLE", L"INFO"}, {}, true},
        {"logger.output=debugger\nlogger.level=loud\n", {L"ERROR"}, {}, false},
    };
    for (const Case& c : cases) {
        // A new folder, sink and logger for each case, so neither settings nor recorded lines
        // carry over to the next.
        DataFolder data;
        ASSERT_TRUE(data.Write(L"ai.config", c.settings));
        FakeSink sink;
        Logger logger(L"", &sink);
        LogEveryLevel(logger);
        // Streaming the settings names the failing row, since the loop itself would not show it.
        EXPECT_EQ(c.debugger, Levels(sink.debugger)) << c.settings;
        EXPECT_EQ(c.console, Levels(sink.console)) << c.settings;
        const std::vector<std::pair<DWORD, DWORD>> noTones;
        EXPECT_EQ(c.tones ? kWarningTones : noTones, sink.tones) << c.settings;
    }
}

TEST(Logger, UnrecognisedSettingsAreReported)
{
    DataFolder data;
    ASSERT_TRUE(data.Write(L"ai.config", "logger.output=file\nlogger.level=loud\n"));
    FakeSink sink;
    Logger logger(L"", &sink);
    // Nothing has been logged yet, so both lines come from the constructor. The output is settled
    // first, which is why the report about the level already has the debugger to go to, even
    // though the level then becomes NONE.
    ASSERT_EQ(2u, sink.debugger.size());
    EXPECT_NE(std::wstring::npos, sink.debugger[0].find(L" - Didn't recognize the logger.output value of 'file'. Setting to debugger.\n"));
    EXPECT_NE(std::wstring::npos, sink.debugger[1].find(L" - Didn't recognize the logger.level value of 'loud'. Setting level to NONE.\n"));
    EXPECT_EQ(Logger::LevelNone, logger.GetLevel());
}

TEST(Logger, NoSettingsFileMeansSilence)
{
    // Holds no ai.config, so both settings take their defaults.
    DataFolder data;
    FakeSink sink;
    Logger logger(L"", &sink);
    LogEveryLevel(logger);
    EXPECT_TRUE(sink.debugger.empty());
    EXPECT_TRUE(sink.console.empty());
    EXPECT_EQ(Logger::LevelNone, logger.GetLevel());
    EXPECT_EQ(Logger::OutputNone, logger.GetOutput());
}

TEST(Logger, LineFormat)
{
    DataFolder data;
    ASSERT_TRUE(data.Write(L"ai.config", "logger.output=console\nlogger.level=DEBUG\n"));
    FakeSink sink;
    Logger logger(L"", &sink);
    // A bare %1 takes a wide string, !d! an integer and !hs! a narrow string, so the call mixes
    // the three kinds of argument.
    logger.Info(L"opened '%1' with %2!d! properties from %3!hs!", std::wstring(L"C:\\a\\b.doc"), 7, "Word");
    logger.Error(L"two\nlines");
    // INFO is followed by two spaces because level names are padded to the width of ERROR; the
    // file tests below search for " INFO  [" and " ERROR [" for the same reason.
    const std::wstring prefix = L"2006.03.07 14:05:09.045 INFO  [" + std::to_wstring(::GetCurrentProcessId()) + L":" +
                                std::to_wstring(::GetCurrentThreadId()) + L"] " + ExePath() + L" - ";
    ASSERT_EQ(2u, sink.console.size());
    EXPECT_EQ(prefix + L"opened 'C:\\a\\b.doc' with 7 properties from Word\n", sink.console[0]);
    EXPECT_FALSE(sink.colours[0]);
    // Only ERROR lines are coloured; the line ends with LF alone whatever the message holds.
    EXPECT_TRUE(sink.colours[1]);
    // The character before the final LF must be the last one of the message, here the s of
    // "lines".
    const std::wstring& error = sink.console[1];
    EXPECT_EQ(L'\n', error.back());
    EXPECT_NE(L'\r', error[error.size() - 2]);
}

TEST(Logger, FormatsInsertsSafely)
{
    // Inserts travel as pointer-sized integers. -3 is widened as a signed value first, so !d!
    // still reads -3 from the low 32 bits, and the strings are passed as the addresses of literals
    // that outlive the call.
    EXPECT_EQ(L"a 5 -3 b c", FormatLogMessage(L"a %1!d! %2!d! %3!hs! %4", {5, static_cast<DWORD_PTR>(static_cast<intptr_t>(-3)),
                                                                            reinterpret_cast<DWORD_PTR>("b"), reinterpret_cast<DWORD_PTR>(L"c")}));
    // -5s fills "ab" on the right to five characters, and 03d turns 7 into 007.
    EXPECT_EQ(L"[ab   ] [007]", FormatLogMessage(L"[%1!-5s!] [%2!03d!]", {reinterpret_cast<DWORD_PTR>(L"ab"), 7}));
    // A template naming more inserts than were passed reads blanks, never past the inserts.
    EXPECT_EQ(L"x= y=", FormatLogMessage(L"x=%1 y=%2!hs!", {}));
    EXPECT_EQ(L"100%", FormatLogMessage(L"100%%", {}));
}

// Gives each test a folder with a file log at level INFO. The logger is not a member: it would be
// built before SetUp has written ai.config and would miss the settings, so each test creates its
// own.
class LogFile : public testing::Test {
protected:
    // Debugger output is on as well, so a failure to write or roll the file can be seen in
    // sink.debugger.
    void SetUp() override { ASSERT_TRUE(data.Write(L"ai.config", "logger.file=test.log\nlogger.level=INFO\nlogger.output=debugger\n")); }
    std::wstring LogPath() const { return data.File(L"test.log"); }
    std::string Log() const { return data.Read(L"test.log"); }
    std::string Rolled() const { return data.Read(L"test.log.1"); }
    // Returns -1 for a missing file, which keeps it apart from an empty one; FillToRoll relies on
    // this to notice the first copy appear.
    LONGLONG Size(const std::wstring& path) const
    {
        WIN32_FILE_ATTRIBUTE_DATA a;
        if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a))
            return -1;
        // The high half is widened before the shift, as shifting a 32-bit value by 32 bits is
        // undefined.
        return (static_cast<LONGLONG>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    }
    // Writes lines of 1000 characters until the file passes the roll size (and is rolled, when
    // it can be: the size then starts again).
    int FillToRoll(Logger& logger)
    {
        const std::wstring padding(1000, L'p');
        const LONGLONG copyBefore = Size(data.File(L"test.log.1"));
        int n = 0;
        // Ends when the copy changes size (rolled), when the log stays above the limit (roll
        // blocked), or after 5000 lines, so a broken logger cannot loop forever. With over 1000
        // bytes a line, about 1000 lines are enough. The messages are numbered from 0, so the last
        // one is the returned count minus 1.
        while (Size(LogPath()) <= 1048576 && Size(data.File(L"test.log.1")) == copyBefore && n < 5000)
            logger.Info(L"fill %1!d! %2", n++, padding);
        return n;
    }
    DataFolder data;
    FakeSink sink;
};

TEST_F(LogFile, WritesUtf8Lines)
{
    Logger logger(L"", &sink);
    logger.Info(L"caf\u00e9 \u20ac");
    logger.Debug(L"below the level");
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find(" INFO  ["));
    // The bytes are the UTF-8 forms of U+00E9 and U+20AC, two and three bytes long.
    EXPECT_NE(std::string::npos, log.find(" - caf\xc3\xa9 \xe2\x82\xac\n"));
    EXPECT_EQ(std::string::npos, log.find("below the level"));
    EXPECT_EQ(1u, Lines(log).size());
}

TEST_F(LogFile, RollsOnceAboveTheLimit)
{
    Logger logger(L"", &sink);
    const int written = FillToRoll(logger);
    ASSERT_TRUE(testsupport::FileExists(data.File(L"test.log.1")));
    // The line that took the file past the limit is the last of the copy.
    const std::vector<std::string> rolled = Lines(Rolled());
    EXPECT_NE(std::string::npos, rolled.back().find(" - fill " + std::to_string(written - 1) + " "));
    // The size is checked after a line is written, not before, so the copy ends up slightly above
    // the limit.
    EXPECT_GT(Size(data.File(L"test.log.1")), 1048576);
    // The new file starts with the roll's own line, and only that.
    const std::vector<std::string> fresh = Lines(Log());
    ASSERT_EQ(1u, fresh.size());
    const std::string expected = " INFO  [" + std::to_string(::GetCurrentProcessId()) + ":";
    EXPECT_NE(std::string::npos, fresh[0].find(expected));
    const std::string rollLine = " - Previous log file rolled to '" + Narrow(LogPath()) + ".1' after exceeding 1048576 bytes.";
    EXPECT_NE(std::string::npos, fresh[0].find(rollLine)) << fresh[0];
    // Joins the roll's line in the new file and must not cause another roll.
    logger.Info(L"after");
    EXPECT_EQ(2u, Lines(Log()).size());
}

TEST_F(LogFile, RollBlockedByAnOpenCopyIsReportedOnceInTheLogAndRetried)
{
    // Has to exist before the reader opens it with OPEN_EXISTING, and its known text later proves
    // that it was not replaced.
    ASSERT_TRUE(data.Write(L"test.log.1", "old copy\n"));
    Logger logger(L"", &sink);
    {
        // Someone reads the old copy without delete sharing: it cannot be replaced.
        UniqueFile reader(::CreateFileW(data.File(L"test.log.1").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(reader.valid());
        // The copy cannot change here, so this returns once the log is above the limit, with the
        // first roll attempt already failed. The two lines after it make two more attempts.
        FillToRoll(logger);
        logger.Info(L"one more");
        logger.Info(L"and another");
        EXPECT_GT(Size(LogPath()), 1048576);
        EXPECT_EQ("old copy\n", Rolled());
        // Each write above the limit tried again; the failure was reported once, to the debugger
        // and into the log itself.
        const auto failures = std::count_if(sink.debugger.begin(), sink.debugger.end(), [](const std::wstring& l) {
            return l.find(L"Couldn't roll log file from '") != std::wstring::npos;
        });
        EXPECT_EQ(1, failures);
        const std::string expected = " ERROR [" + std::to_string(::GetCurrentProcessId()) + ":";
        const std::string failure = " - Couldn't roll log file from '" + Narrow(LogPath()) + "' to '" + Narrow(LogPath()) + ".1' (error code ";
        // Counts lines holding both the ERROR prefix with this process id and the failure text, so
        // the two must stand in the same line.
        int inLog = 0;
        for (const std::string& l : Lines(Log()))
            if (l.find(failure) != std::string::npos && l.find(expected) != std::string::npos)
                ++inLog;
        EXPECT_EQ(1, inLog);
    }
    // The reader's handle closed with the block. This line is first added to the oversized log and
    // then rolled away with it, so it is found in the copy while the new log holds the roll's
    // report.
    logger.Info(L"now it rolls");
    EXPECT_NE(std::string::npos, Rolled().find("now it rolls"));
    EXPECT_NE(std::string::npos, Log().find("Previous log file rolled to"));
}

// A process that wrote to the log and then stays quiet (as Explorer holds both shell extensions
// from logon) beside a busy one that takes the log past the limit three times: every roll
// succeeds, the log and its copy stay within the limit, and the quiet process's next line lands in
// the current log.
TEST_F(LogFile, RollsWhileAQuietProcessHasWrittenAndItsNextLineLandsInTheCurrentLog)
{
    // The process id keeps test runs at the same time from sharing an event. It is manual-reset
    // and starts unset, so the child stays idle until SetEvent.
    const std::wstring eventName = L"LoggerTestIdleGo" + std::to_wstring(::GetCurrentProcessId());
    UniqueHandle go(::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
    const std::wstring child = L"\"" + testsupport::SiblingProgram(L"common_test_child.exe") + L"\"";
    // A separate string, because CreateProcessW may write into the command line buffer it is
    // given.
    std::wstring cmd = child + L" idle 7 " + eventName;
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(::CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    // The child must have written before the filling starts, otherwise the rolls would not meet a
    // process that has already used the log.
    ASSERT_TRUE(testsupport::Eventually([&] { return Log().find(" - idle 7 first") != std::string::npos; }, 20000));

    Logger logger(L"", &sink);
    for (int roll = 0; roll < 3; ++roll) {
        SCOPED_TRACE(roll);
        FillToRoll(logger);
        const std::vector<std::string> fresh = Lines(Log());
        ASSERT_FALSE(fresh.empty());
        EXPECT_NE(std::string::npos, fresh.front().find(" - Previous log file rolled to '")) << "not rolled";
        EXPECT_LE(Size(LogPath()), 1048576);
        // The allowance covers the one line that crosses the limit: 1000 characters of padding
        // plus its prefix.
        EXPECT_LE(Size(data.File(L"test.log.1")), 1048576 + 1200);
    }
    ::SetEvent(go.get());
    // The child's second line is certain to be in the file only once it has exited.
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(process.get(), 20000));
    // Starts as a failure, so the check below also fails if the exit code cannot be read.
    DWORD code = 1;
    ::GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(0u, code);
    EXPECT_NE(std::string::npos, Log().find(" - idle 7 second\n"));
    EXPECT_EQ(std::string::npos, Rolled().find("idle 7 second"));
    for (const std::wstring& l : sink.debugger)
        EXPECT_EQ(std::wstring::npos, l.find(L"Couldn't")) << Narrow(l);
}

// The user deletes the log while a process runs, and its name is even taken for a while: the
// line that cannot be written is lost and reported once, and the next line that can be written
// makes a new log, which starts with that report.
TEST_F(LogFile, ADeletedLogIsMadeAgainByTheNextLine)
{
    Logger logger(L"", &sink);
    logger.Info(L"before");
    // The delete must succeed with the logger still alive, which it would not if the logger held
    // the file open without delete sharing.
    ASSERT_TRUE(::DeleteFileW(LogPath().c_str()));
    logger.Info(L"after the delete");
    EXPECT_EQ(1u, Lines(Log()).size());
    EXPECT_NE(std::string::npos, Log().find(" - after the delete\n"));

    ASSERT_TRUE(::DeleteFileW(LogPath().c_str()));
    // A directory of the same name makes opening the log fail until it is removed.
    ASSERT_TRUE(::CreateDirectoryW(LogPath().c_str(), nullptr));  // the log cannot be made
    logger.Info(L"lost");
    logger.Info(L"lost too");
    ASSERT_TRUE(::RemoveDirectoryW(LogPath().c_str()));
    logger.Info(L"made again");
    const std::vector<std::string> lines = Lines(Log());
    // Just the report and the new line: "lost" and "lost too" are not written later.
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find(" ERROR [")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find(" - Couldn't create/open log file at '" + Narrow(LogPath()) + "'. Error code: "));
    EXPECT_NE(std::string::npos, lines[1].find(" - made again"));
    const auto failures = std::count_if(sink.debugger.begin(), sink.debugger.end(), [](const std::wstring& l) {
        return l.find(L"Couldn't create/open log file") != std::wstring::npos;
    });
    // Two lines failed in a row, but only the first failure was reported.
    EXPECT_EQ(1, failures);
}

TEST_F(LogFile, TwoProcessesShareTheFileAcrossARoll)
{
    const std::wstring child = L"\"" + testsupport::SiblingProgram(L"common_test_child.exe") + L"\"";
    // The x characters alone come to 2 * 1500 * 400 = 1,200,000 bytes, enough for one roll. A
    // second would need more than 2,097,152 bytes, or about 699 a line, so a change to these
    // numbers must stay between the two.
    const int lines = 1500, size = 400;  // two writers: about 1.3 MB, one roll
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi[2];
    // Both writers are started before either is waited for, so that their lines compete for the
    // file and for the roll.
    for (int id = 0; id < 2; ++id) {
        std::wstring cmd = child + L" log " + std::to_wstring(id) + L" " + std::to_wstring(lines) + L" " + std::to_wstring(size);
        ASSERT_TRUE(::CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi[id]));
    }
    for (auto& p : pi) {
        EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(p.hProcess, 120000));
        DWORD code = 1;
        ::GetExitCodeProcess(p.hProcess, &code);
        EXPECT_EQ(0u, code);
        ::CloseHandle(p.hThread);
        ::CloseHandle(p.hProcess);
    }
    ASSERT_TRUE(testsupport::FileExists(data.File(L"test.log.1")));
    // The whole line has to match, so a torn line or two run together fail. The 400 repeats size
    // above and must change with it.
    const std::regex line(R"(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d{3} INFO  \[\d+:\d+\] .+ - writer (\d) line (\d+) x{400})");
    const std::regex roll(R"(.* INFO  \[\d+:\d+\] .+ - Previous log file rolled to '.*' after exceeding 1048576 bytes\.)");
    std::map<int, std::vector<int>> seen;  // writer -> sequence in file order
    std::map<int, int> lastInCopy;
    int rolls = 0;
    // The copy holds the older lines and is read first, so each writer's numbers are collected in
    // the order they were written.
    const std::string copy = Rolled(), current = Log();
    for (int part = 0; part < 2; ++part) {
        for (const std::string& l : Lines(part == 0 ? copy : current)) {
            std::smatch m;
            // The logger's own line has no writer or number and is only counted.
            if (std::regex_match(l, roll)) {
                ++rolls;
                continue;
            }
            ASSERT_TRUE(std::regex_match(l, m, line)) << "torn or mixed line: " << l.substr(0, 120);
            const int writer = std::stoi(m[1]), seq = std::stoi(m[2]);
            seen[writer].push_back(seq);
            // Remembers the writer's last number in the copy. Lines in the current log must be
            // higher; a writer with none in the copy is compared with -1, as numbering starts at
            // 0.
            if (part == 0)
                lastInCopy[writer] = seq;
            else
                EXPECT_GT(seq, lastInCopy.count(writer) ? lastInCopy[writer] : -1) << "line landed in the copy after the roll";
        }
    }
    EXPECT_EQ(1, rolls);
    for (int id = 0; id < 2; ++id) {
        // Checked before the loop, which would otherwise index past the end. Together they prove
        // that numbers 0 to 1499 each appear once and in order: nothing lost, doubled or swapped.
        ASSERT_EQ(static_cast<size_t>(lines), seen[id].size()) << "writer " << id;
        for (int i = 0; i < lines; ++i)
            ASSERT_EQ(i, seen[id][i]) << "writer " << id;
    }
}

namespace {
// FakeClock is passed as a plain function and has no object to keep the time in, so the test sets
// it here.
unsigned long g_fakeClock = 0;
unsigned long FakeClock() { return g_fakeClock; }
}  // namespace

// 1000 ms is still accepted and 1001 ms is the first to warn, so the limit itself does not count
// as exceeded.
TEST(TraceScope, WarnsAboveOneSecond)
{
    DataFolder data;
    ASSERT_TRUE(data.Write(L"ai.config", "logger.output=debugger\nlogger.level=TRACE\n"));
    struct Case { unsigned long elapsed; bool warns; };
    for (const Case& c : {Case{1000, false}, Case{1001, true}}) {
        FakeSink sink;
        Logger logger(L"", &sink);
        // A start other than 0 shows that the elapsed time is a difference: 6001 - 5000 = 1001.
        g_fakeClock = 5000;
        {
            // Logs ENTERING when built and EXITING when the block ends, so the clock has to move
            // inside the block and the checks come after it.
            TraceScope trace("CVantorDetector::IsServerProcessRunning", &logger, &FakeClock);
            g_fakeClock += c.elapsed;
        }
        ASSERT_EQ(c.warns ? 3u : 2u, sink.debugger.size());
        EXPECT_NE(std::wstring::npos, sink.debugger[0].find(L" - ENTERING CVantorDetector::IsServerProcessRunning...\n"));
        EXPECT_NE(std::wstring::npos, sink.debugger[1].find(L" - ...EXITING CVantorDetector::IsServerProcessRunning (" +
                                                             std::to_wstring(c.elapsed) + L" ms elapsed)\n"));
        // The warning is an extra line after EXITING, not a replacement for it, and is an audible
        // one, so the tones sound too.
        if (c.warns) {
            EXPECT_NE(std::wstring::npos,
                      sink.debugger[2].find(L"WARNAUDIBLE [")) << sink.debugger[2];
            EXPECT_NE(std::wstring::npos, sink.debugger[2].find(L" - PERFORMANCE THRESHOLD EXCEEDED : 5000 - "
                                                                L"CVantorDetector::IsServerProcessRunning (1001 ms elapsed)\n"));
            EXPECT_EQ(kWarningTones, sink.tones);
        } else {
            EXPECT_TRUE(sink.tones.empty());
        }
    }
}

// The child process runs into four failures in turn and must still exit with 0, which shows that
// none of them escaped the guard.
TEST(BoundaryGuard, LogsWhatItCatchesAndReturnsTheFailureValue)
{
    DataFolder data;
    ASSERT_TRUE(data.Write(L"ai.config", "logger.file=guard.log\nlogger.level=ERROR\n"));
    const std::wstring child = L"\"" + testsupport::SiblingProgram(L"common_test_child.exe") + L"\" guard";
    ASSERT_EQ(0u, testsupport::RunProcess(child));
    const std::vector<std::string> lines = Lines(data.Read(L"guard.log"));
    ASSERT_EQ(4u, lines.size());
    // In the order the child raises them. Source line numbers are matched loosely, so the child
    // can be edited freely. The last is an access violation (0xc0000005), which arrives as a
    // std::exception; its address may have 8 to 16 digits to suit 32-bit and 64-bit builds.
    const std::regex expected[] = {
        std::regex(R"(.* ERROR \[.*\] .* - caught std::exception at .*CommonTestChild\.cpp, line \d+ - runtime trouble)"),
        std::regex(R"(.* ERROR \[.*\] .* - caught _com_error at .*CommonTestChild\.cpp, line \d+ - \(null\))"),
        std::regex(R"(.* ERROR \[.*\] .* - caught unknown exception at .*CommonTestChild\.cpp, line \d+)"),
        std::regex(R"(.* ERROR \[.*\] .* - caught std::exception at .*CommonTestChild\.cpp, line \d+ - Win32 exception 0xc0000005 at address 0x[0-9a-f]{8,16})"),
    };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(std::regex_match(lines[i], expected[i])) << lines[i];
}
