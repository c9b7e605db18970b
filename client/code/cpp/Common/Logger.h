// The module's logger: levels, console/debugger output and the shared rolling log file.
//
//   static Logger* const logger = Logger::GetInstance();
//   logger->Error(L"Couldn't open '%1' (error %2!d!)", path, GetLastError());
//
// Templates use message-format inserts: %1 wide string, %1!hs! narrow string, %1!d! integer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "UniqueResource.h"
#include "VerifyFailure.h"

namespace lumivale {

// Converts one insert of a logged message to the slot FormatMessage expects.
class LogInsert {
public:
    LogInsert(const wchar_t* s) : m_value(reinterpret_cast<DWORD_PTR>(s ? s : L"(null)")) {}
    LogInsert(const char* s) : m_value(reinterpret_cast<DWORD_PTR>(s ? s : "(null)")) {}
    LogInsert(const std::wstring& s) : m_value(reinterpret_cast<DWORD_PTR>(s.c_str())) {}
    LogInsert(const std::string& s) : m_value(reinterpret_cast<DWORD_PTR>(s.c_str())) {}
    template <class T, class = std::enable_if_t<std::is_integral<T>::value || std::is_enum<T>::value>>
    LogInsert(T v) : m_value(static_cast<DWORD_PTR>(static_cast<intptr_t>(v)))
    {
    }
    DWORD_PTR Value() const { return m_value; }

private:
    DWORD_PTR m_value;
};

// Formats a message-format template with its inserts; the text has no line end added.
std::wstring FormatLogMessage(const wchar_t* templ, const std::vector<DWORD_PTR>& inserts);

class Logger {
public:
    enum Level { LevelNone = 0, LevelError = 1, LevelWarn = 2, LevelWarnAudible = 3, LevelInfo = 4, LevelDebug = 5, LevelTrace = 6 };
    enum Output { OutputNone = 0, OutputConsole = 1, OutputDebugger = 2 };

    // Seams: where console/debugger lines go, how tones sound and what time it is.
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void Console(const std::wstring& line, bool errorColour) = 0;
        virtual void Debugger(const std::wstring& line) = 0;
        virtual void Tone(DWORD frequency, DWORD milliseconds) = 0;
        virtual SYSTEMTIME LocalTime() = 0;
    };
    static Sink& SystemSink();

    static Logger* GetInstance();

    // Reads the settings from the ai.config at aiConfigPath (empty: the data folder's).
    explicit Logger(const std::wstring& aiConfigPath = std::wstring(), Sink* sink = nullptr);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    template <class... A> void Error(const wchar_t* t, const A&... a) { Log(LevelError, t, a...); }
    template <class... A> void Warn(const wchar_t* t, const A&... a) { Log(LevelWarn, t, a...); }
    template <class... A> void Info(const wchar_t* t, const A&... a) { Log(LevelInfo, t, a...); }
    template <class... A> void Debug(const wchar_t* t, const A&... a) { Log(LevelDebug, t, a...); }
    template <class... A> void WarnAudible(const wchar_t* t, const A&... a)
    {
        if (m_level >= LevelWarnAudible)
            PlayWarningTones();
        if (m_level >= LevelWarn)
            Emit(m_level >= LevelWarnAudible ? LevelWarnAudible : LevelWarn, t, {LogInsert(a).Value()...});
    }
    template <class... A> void Log(int level, const wchar_t* t, const A&... a)
    {
        if (m_level >= level)
            Emit(level, t, {LogInsert(a).Value()...});
    }

    bool IsEnabled(int level) const { return m_level >= level; }
    int GetLevel() const { return m_level; }
    int GetOutput() const { return m_output; }
    const std::wstring& GetFilePath() const { return m_filePath; }

    static const wchar_t* LevelName(int level);

    void WriteLine(const std::wstring& message, int level);

private:
    void Emit(int level, const wchar_t* templ, const std::vector<DWORD_PTR>& inserts);
    // The logger's own failures: ERROR whatever the level, never back into the file write.
    template <class... A> void SelfError(const wchar_t* t, const A&... a)
    {
        WriteLine(FormatLogMessage(t, {LogInsert(a).Value()...}), LevelError);
    }
    std::wstring BuildLine(const std::wstring& message, int level);
    void Output(const std::wstring& line, int level);
    bool AppendToFile(HANDLE file, const std::wstring& line);
    void WriteToFile(const std::wstring& line);
    void SetUpLogFile();
    UniqueFile OpenLogFile();
    void RollLogFile();
    // A failure of the file itself (open or roll): ERROR to the console or debugger at once and
    // into the log as soon as it can be written there, once while the same failure lasts.
    void ReportFileFailure(const std::wstring& message);
    void WritePendingFailure(HANDLE file);
    void PlayWarningTones();
    void SetUpConsole();

    int m_level = LevelNone;
    int m_output = OutputNone;
    // The log is opened only around each write: a file held open between writes would stop other
    // processes from rolling it (the renamed copy could not be replaced) and would keep writing
    // into a copy or a deleted file.
    bool m_fileLogging = false;
    UniqueHandle m_mutex;
    // Under the mutex: the last file failure reported, and its line still to be written into the log.
    std::wstring m_reportedFailure;
    std::wstring m_pendingFailure;
    std::wstring m_fileName;
    std::wstring m_filePath;
    Sink* m_sink;
    bool m_ownsConsole = false;
    // Set while this thread writes or rolls the file, so nested lines skip the file.
    static thread_local int t_inFileWrite;
};

// Logs entry and exit of a traced method with the elapsed time; warns past 1000 ms.
class TraceScope {
public:
    using Clock = unsigned long (*)();
    TraceScope(const char* name, Logger* logger = nullptr, Clock clock = nullptr);
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

private:
    Clock m_clock;
    unsigned long m_start;
    Logger* m_logger;
    const char* m_name;
};

}  // namespace lumivale
