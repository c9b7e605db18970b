/*
 * Turns a template and its inserts into one stamped line, then sends it to the console or debugger
 * and, separately, to a log file shared between processes. Settings are read once, in the
 * constructor; a message that passes the level test then goes through Emit, WriteLine, BuildLine
 * and Output, which hands it to WriteToFile. That step takes a named mutex, opens the log,
 * appends, and rolls the file when it has grown too large. A per-thread depth counter marks file
 * work in progress, so lines logged from inside it skip the file instead of recursing.
 */
#include "Logger.h"

#include <ctime>

#include "CodePageText.h"
#include "ConfigFiles.h"
#include "Exceptions.h"
#include "PropertiesFile.h"

namespace lumivale {

namespace {

const wchar_t LoggerMutexName[] = L"Lumivale Native Logger Mutex";
const DWORD MutexWaitMs = 5000;
const LONGLONG RollSize = 1048576;

// Backing for inserts a template names but the caller did not pass: reads as "" or 0.
const wchar_t EmptyInsert[8] = {};

class SystemSinkImpl : public Logger::Sink {
public:
    void Console(const std::wstring& line, bool errorColour) override
    {
        HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
        if (!out || out == INVALID_HANDLE_VALUE)
            return;
        CONSOLE_SCREEN_BUFFER_INFO info;
        const bool coloured = errorColour && ::GetConsoleScreenBufferInfo(out, &info);
        if (coloured)
            ::SetConsoleTextAttribute(out, 124);
        DWORD mode, done;
        // GetConsoleMode fails for a handle that is not a console, such as redirected output.
        // WriteConsoleW would fail there too, so the raw UTF-16 bytes are written instead.
        if (::GetConsoleMode(out, &mode))
            ::WriteConsoleW(out, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
        else
            ::WriteFile(out, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &done, nullptr);
        if (coloured)
            ::SetConsoleTextAttribute(out, info.wAttributes);
    }
    void Debugger(const std::wstring& line) override { ::OutputDebugStringW(line.c_str()); }
    void Tone(DWORD frequency, DWORD milliseconds) override { ::Beep(frequency, milliseconds); }
    SYSTEMTIME LocalTime() override
    {
        SYSTEMTIME t;
        ::GetLocalTime(&t);
        return t;
    }
};

// Returns the highest insert number the template names, of one or two digits: "%2 of %12" gives
// 12, and "100%% %1" gives 1 because the escaped percent sign is stepped over as a pair. 0 means
// no inserts.
size_t HighestInsert(const wchar_t* templ)
{
    size_t highest = 0;
    for (const wchar_t* p = templ; *p; ++p) {
        if (*p != L'%')
            continue;
        if (p[1] >= L'1' && p[1] <= L'9') {
            size_t n = p[1] - L'0';
            if (p[2] >= L'0' && p[2] <= L'9')
                n = n * 10 + (p[2] - L'0');
            if (n > highest)
                highest = n;
        }
        if (p[1])
            ++p;  // "%%" and "%1" alike: skip the character after the percent sign
    }
    return highest;
}

std::wstring ModulePath()
{
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// ReportFileFailure keeps this text, and WriteToFile looks for its opening words to know that an
// open failure is over, so the wording must change in both places together. The roll message is
// matched the same way.
std::wstring OpenFailure(const std::wstring& path, DWORD error)
{
    return FormatLogMessage(L"Couldn't create/open log file at '%1'. Error code: %2!d!",
                            {reinterpret_cast<DWORD_PTR>(path.c_str()), static_cast<DWORD_PTR>(error)});
}

unsigned long ClockMilliseconds() { return static_cast<unsigned long>(std::clock() * 1000.0 / CLOCKS_PER_SEC); }

// Marks the calling thread as inside the file write for the scope.
struct FileWriteScope {
    explicit FileWriteScope(int& depth) : m_depth(depth) { ++m_depth; }
    ~FileWriteScope() { --m_depth; }
    int& m_depth;
};

}  // namespace

// Per thread, so one thread's file work does not make the lines of others skip the file.
thread_local int Logger::t_inFileWrite = 0;

// Works on a copy of the inserts, padded when the template names more than were passed: "%1 %3"
// with one insert gets two more slots. The raw template comes back when formatting yields nothing,
// so the caller still has text to log.
std::wstring FormatLogMessage(const wchar_t* templ, const std::vector<DWORD_PTR>& inserts)
{
    if (!templ)
        return std::wstring();
    std::vector<DWORD_PTR> args(inserts);
    // FormatMessage reads as many inserts as the template names; never let it read past ours.
    const size_t highest = HighestInsert(templ);
    while (args.size() < highest)
        args.push_back(reinterpret_cast<DWORD_PTR>(EmptyInsert));
    args.push_back(0);
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                     templ, 0, 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                                     reinterpret_cast<va_list*>(args.data()));
    if (!n || !buffer)
        return templ;
    UniqueLocal owner(buffer);
    return std::wstring(buffer, n);
}

Logger::Sink& Logger::SystemSink()
{
    static SystemSinkImpl sink;
    return sink;
}

Logger* Logger::GetInstance()
{
    static Logger instance;
    return &instance;
}

// The constructor matches logger.level against these same names, so renaming one also changes what
// the settings file may say.
const wchar_t* Logger::LevelName(int level)
{
    switch (level) {
    case LevelError: return L"ERROR";
    case LevelWarn: return L"WARN";
    case LevelWarnAudible: return L"WARNAUDIBLE";
    case LevelInfo: return L"INFO";
    case LevelDebug: return L"DEBUG";
    case LevelTrace: return L"TRACE";
    default: return L"NONE";
    }
}

// Both early returns leave the members at their defaults, level NONE with no output and no file,
// so the logger stays silent.
Logger::Logger(const std::wstring& aiConfigPath, Sink* sink) : m_sink(sink ? sink : &SystemSink())
{
    std::wstring path = aiConfigPath;
    if (path.empty()) {
        wchar_t buffer[MAX_PATH];
        if (!GetConfigFilePath(buffer, MAX_PATH, AiConfigFileName))
            return;
        path = buffer;
    }
    PropertiesFile settings;
    try {
        settings.Load(path);
    } catch (const PropertiesException& e) {
        SelfError(L"Couldn't read logger settings from '%1'. Setting logger level to NONE. %2", path, e.Text());
        return;
    }
    if (const wchar_t* file = settings.Get(L"logger.file")) {
        m_fileName = std::wstring(file).substr(0, MAX_PATH);
        SetUpLogFile();
    }
    const std::wstring output = settings.GetOrDefault(L"logger.output", L"none");
    if (_wcsicmp(output.c_str(), L"console") == 0) {
        m_output = OutputConsole;
        if (m_sink == &SystemSink())
            SetUpConsole();
    } else if (_wcsicmp(output.c_str(), L"debugger") == 0) {
        m_output = OutputDebugger;
    } else if (_wcsicmp(output.c_str(), L"none") == 0) {
        m_output = OutputNone;
    } else {
        m_output = OutputDebugger;
        SelfError(L"Didn't recognize the logger.output value of '%1'. Setting to debugger.", output);
    }
    const std::wstring level = settings.GetOrDefault(L"logger.level", L"NONE");
    static const int levels[] = {LevelNone, LevelError, LevelWarn, LevelWarnAudible, LevelInfo, LevelDebug, LevelTrace};
    bool known = false;
    for (int l : levels) {
        if (_wcsicmp(level.c_str(), LevelName(l)) == 0) {
            m_level = l;
            known = true;
        }
    }
    if (!known) {
        // SelfError does not test the level, so this report goes out even though the level is now
        // NONE.
        m_level = LevelNone;
        SelfError(L"Didn't recognize the logger.level value of '%1'. Setting level to NONE.", level);
    }
}

Logger::~Logger()
{
    if (m_ownsConsole)
        ::FreeConsole();
}

void Logger::SetUpConsole()
{
    // AllocConsole fails when the process already has a console. That one is not ours, so the
    // destructor leaves it alone.
    m_ownsConsole = ::AllocConsole() != FALSE;
    ::SetConsoleOutputCP(1200);
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    COORD size = {160, 999};
    ::SetConsoleScreenBufferSize(out, size);
}

void Logger::Emit(int level, const wchar_t* templ, const std::vector<DWORD_PTR>& inserts)
{
    WriteLine(FormatLogMessage(templ, inserts), level);
}

void Logger::WriteLine(const std::wstring& message, int level)
{
    Output(BuildLine(message, level), level);
}

// Stamps the message with local time, level, process and thread id and program path; the level is
// padded to five characters, so "INFO" gains one space. The message goes in as an insert, so
// percent signs it contains are not expanded a second time.
std::wstring Logger::BuildLine(const std::wstring& message, int level)
{
    const SYSTEMTIME t = m_sink->LocalTime();
    static const std::wstring exe = ModulePath();
    std::wstring line = FormatLogMessage(
        L"%1!02d!.%2!02d!.%3!02d! %4!02d!:%5!02d!:%6!02d!.%7!03d! %8!-5s! [%9!d!:%10!d!] %11 - %12",
        {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
         reinterpret_cast<DWORD_PTR>(LevelName(level)), ::GetCurrentProcessId(), ::GetCurrentThreadId(),
         reinterpret_cast<DWORD_PTR>(exe.c_str()), reinterpret_cast<DWORD_PTR>(message.c_str())});
    // The line end is ours: the system's formatting would turn a lone LF into CR LF.
    line += L'\n';
    return line;
}

// The file does not depend on the output setting: with logger.output at none, lines still reach
// the log when file logging is on.
void Logger::Output(const std::wstring& line, int level)
{
    if (m_output == OutputDebugger)
        m_sink->Debugger(line);
    else if (m_output == OutputConsole)
        m_sink->Console(line, level == LevelError);
    if (m_fileLogging && t_inFileWrite == 0)
        WriteToFile(line);
}

void Logger::SetUpLogFile()
{
    wchar_t path[MAX_PATH];
    if (!GetConfigFilePath(path, MAX_PATH, m_fileName.c_str())) {
        SelfError(L"Couldn't create/open log file at '%1'. Error code: %2!d!", m_fileName, ERROR_BAD_PATHNAME);
        return;
    }
    m_filePath = path;
    m_mutex.reset(::CreateMutexW(nullptr, FALSE, LoggerMutexName));
    m_fileLogging = m_mutex.valid();
    // Made now, so a log that cannot be is reported at once; every line tries again.
    UniqueFile file(OpenLogFile());
    if (!file) {
        const DWORD error = ::GetLastError();
        // ReportFileFailure must run inside such a scope: the line it outputs would otherwise go
        // to WriteToFile, where the same trouble could start over.
        FileWriteScope scope(t_inFileWrite);
        ReportFileFailure(OpenFailure(m_filePath, error));
    }
}

UniqueFile Logger::OpenLogFile()
{
    // Every sharing granted, so a reader or another process never stops a write or a roll; made
    // again when missing (the user deleted it, or a roll moved it away).
    return UniqueFile(::CreateFileW(m_filePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The same text again returns at once, while a different path or error code counts as a new
// failure.
void Logger::ReportFileFailure(const std::wstring& message)
{
    if (message == m_reportedFailure)
        return;
    m_reportedFailure = message;
    // Stamped now, so the log later shows when the failure happened, not when it could be written.
    // A newer failure replaces one still waiting.
    m_pendingFailure = BuildLine(message, LevelError);
    Output(m_pendingFailure, LevelError);  // console or debugger: the file is skipped while inside the write
}

// The line is cleared only after a full write, so a failed one is tried again with the next line.
void Logger::WritePendingFailure(HANDLE file)
{
    if (m_pendingFailure.empty())
        return;
    if (AppendToFile(file, m_pendingFailure))
        m_pendingFailure.clear();
}

// The depth goes up before anything can fail, so reports made from here on skip the file. A line
// that cannot get the mutex within five seconds is left out of the log.
void Logger::WriteToFile(const std::wstring& line)
{
    FileWriteScope scope(t_inFileWrite);
    const DWORD wait = ::WaitForSingleObject(m_mutex.get(), MutexWaitMs);
    // WAIT_ABANDONED also makes us the owner: the previous one ended without releasing the mutex.
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED)
        return;
    MutexLock lock(m_mutex.get());

    // Declared after the lock, so the file is closed before the lock's destructor runs.
    UniqueFile file(OpenLogFile());
    if (!file) {
        const DWORD error = ::GetLastError();
        ReportFileFailure(OpenFailure(m_filePath, error));
        return;
    }
    // Open again: a later failure to open is a new one, worth its own report.
    if (m_reportedFailure.rfind(L"Couldn't create/open", 0) == 0)
        m_reportedFailure.clear();
    WritePendingFailure(file.get());
    if (!AppendToFile(file.get(), line))
        return;
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file.get(), &size)) {
        SelfError(L"Couldn't determine the size of the log file '%1' (error code %2!d!)", m_filePath, ::GetLastError());
        size.QuadPart = 0;
    }
    // Tested after the write, so the line that crosses the limit stays in the old file: 1048576
    // bytes do not roll, 1048577 do.
    if (size.QuadPart > RollSize) {
        file.reset();
        RollLogFile();
    }
}

// Returns true only when the whole line went out as UTF-8. It seeks to the end each time because a
// newly opened file starts at offset 0, and writing there would overwrite the log.
bool Logger::AppendToFile(HANDLE file, const std::wstring& line)
{
    ::SetFilePointer(file, 0, nullptr, FILE_END);
    std::string utf8;
    if (!FromWide(CP_UTF8, line.data(), line.size(), utf8) || utf8.empty()) {
        SelfError(L"Couldn't convert this log message string (error code %1!d!): %2", ::GetLastError(), line);
        return false;
    }
    DWORD done = 0;
    if (!::WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &done, nullptr) || done != utf8.size()) {
        SelfError(L"Couldn't write this message to the log file (error code %1!d!): %2", ::GetLastError(), line);
        return false;
    }
    ::FlushFileBuffers(file);
    return true;
}

// Under the mutex, with the log closed here. No process of ours holds the log between its writes,
// so the copy can be replaced.
void Logger::RollLogFile()
{
    const std::wstring copy = (m_filePath + L".1").substr(0, MAX_PATH);
    if (!::MoveFileExW(m_filePath.c_str(), copy.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        ReportFileFailure(FormatLogMessage(L"Couldn't roll log file from '%1' to '%2' (error code %3!d!)",
                                           {reinterpret_cast<DWORD_PTR>(m_filePath.c_str()),
                                            reinterpret_cast<DWORD_PTR>(copy.c_str()), static_cast<DWORD_PTR>(error)}));
        // The rename failed, so this opens the old log again to record why. It is still over the
        // limit, so the next line written tries the roll again.
        UniqueFile file(OpenLogFile());
        if (file)
            WritePendingFailure(file.get());
        return;
    }
    if (m_reportedFailure.rfind(L"Couldn't roll", 0) == 0)
        m_reportedFailure.clear();
    UniqueFile file(OpenLogFile());
    if (!file) {
        const DWORD error = ::GetLastError();
        ReportFileFailure(OpenFailure(m_filePath, error));
        return;
    }
    // The new file starts with the roll's own line, written directly: no second roll from here.
    if (m_level >= LevelInfo) {
        const std::wstring message = FormatLogMessage(L"Previous log file rolled to '%1' after exceeding %2!d! bytes.",
                                                      {reinterpret_cast<DWORD_PTR>(copy.c_str()), static_cast<DWORD_PTR>(RollSize)});
        const std::wstring line = BuildLine(message, LevelInfo);
        Output(line, LevelInfo);  // console or debugger: the file is skipped while inside the write
        AppendToFile(file.get(), line);
    }
    WritePendingFailure(file.get());
}

// Three tones of 75 ms, each followed by one of 10 ms, make 255 ms. Beep returns only when its
// tone is over, so with the system sink the calling thread waits that long.
void Logger::PlayWarningTones()
{
    static const DWORD tones[] = {262, 330, 392};
    for (DWORD f : tones) {
        m_sink->Tone(f, 75);
        m_sink->Tone(32767, 10);
    }
}

void LogVerifyFailure(const char* file, int line)
{
    Logger::GetInstance()->Error(L"VERIFY FAILURE IN FILE: %1 AT LINE: %2!d!", Widen(file ? file : ""), line);
}

void LogConnectorVerifyFailure(const char* file, int line)
{
    Logger::GetInstance()->Error(L"CONNECTOR VERIFY FAILURE IN FILE: %1 AT LINE: %2!d!", Widen(file ? file : ""), line);
}

// The name is kept as a pointer, so its text must outlive the scope, as a string literal does.
// m_clock must stay declared before m_start, which is initialised by calling it.
TraceScope::TraceScope(const char* name, Logger* logger, Clock clock)
    : m_clock(clock ? clock : &ClockMilliseconds), m_start(m_clock()), m_logger(logger ? logger : Logger::GetInstance()),
      m_name(name ? name : "")
{
    m_logger->Info(L"ENTERING %1!hs!...", m_name);
}

TraceScope::~TraceScope()
{
    // Unsigned subtraction stays right when the clock wraps once: a start of 4294967290 and an end
    // of 4 give 10.
    const unsigned long elapsed = m_clock() - m_start;
    m_logger->Info(L"...EXITING %1!hs! (%2!d! ms elapsed)", m_name, elapsed);
    // Exactly 1000 ms does not warn. At level WARN the line goes out without tones.
    if (elapsed > 1000)
        m_logger->WarnAudible(L"PERFORMANCE THRESHOLD EXCEEDED : %1!d! - %2!hs! (%3!d! ms elapsed)", m_start, m_name, elapsed);
}

}  // namespace lumivale
