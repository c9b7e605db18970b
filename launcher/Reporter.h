// Where the launcher's progress and errors go: message boxes normally, a console in
// diagnostics mode. One process-wide reporter, made at start and deleted at the end.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace launcher {

class LauncherSettings;

class Reporter {
public:
    virtual ~Reporter() = default;
    virtual void Info(const std::wstring& text) = 0;
    virtual void Error(const std::wstring& text) = 0;
    virtual void Trace(const std::string& text) = 0;
    virtual void TraceWide(const std::wstring& text) = 0;
};

// Text on the console: standard output for information and traces, standard error for errors.
// Where a handle is no console (output redirected to a file or pipe) the text is written to it
// as bytes: UTF-8 for wide text, narrow traces as they are, so that nothing is lost.
class ConsoleReporter : public Reporter {
public:
    ConsoleReporter(const std::wstring& title, bool pauseOnExit);
    // After an error or with pause-on-exit, waits for Enter before the console goes.
    ~ConsoleReporter() override;

    void Info(const std::wstring& text) override;
    void Error(const std::wstring& text) override;
    void Trace(const std::string& text) override;
    void TraceWide(const std::wstring& text) override { Info(text); }

private:
    bool m_errorReported = false;
    bool m_pauseOnExit;
};

// Errors and information in message boxes without an owner; traces are dropped.
class MessageBoxReporter : public Reporter {
public:
    using ShowFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    explicit MessageBoxReporter(const std::wstring& title, ShowFunction show = &::MessageBoxW);

    void Info(const std::wstring& text) override;
    void Error(const std::wstring& text) override;
    void Trace(const std::string&) override {}
    void TraceWide(const std::wstring&) override {}

private:
    std::wstring m_title;
    ShowFunction m_show;
};

// The process-wide reporter; throws LauncherException when there is none.
Reporter& getReporter();
// Makes the reporter the settings ask for (Shift held now switches diagnostics mode on) the
// process-wide one.
void createReporter(LauncherSettings& settings);
// Replaces (or with null, deletes) the process-wide reporter.
void setReporter(std::unique_ptr<Reporter> reporter);

}  // namespace launcher
