// A reporter that keeps what it is given, made the process-wide one for the scope.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Reporter.h"

namespace launchertest {

// Keeps reporter messages in one list per kind, so a test can look at them while a scope object
// has the recording reporter installed; order is kept within a kind, not between kinds.
struct Recorded {
    std::vector<std::wstring> infos, errors, wideTraces;
    std::vector<std::string> traces;
};

class RecordingReporter : public launcher::Reporter {
public:
    explicit RecordingReporter(Recorded& into) : m_into(into) {}
    void Info(const std::wstring& text) override { m_into.infos.push_back(text); }
    void Error(const std::wstring& text) override { m_into.errors.push_back(text); }
    void Trace(const std::string& text) override { m_into.traces.push_back(text); }
    void TraceWide(const std::wstring& text) override { m_into.wideTraces.push_back(text); }

private:
    Recorded& m_into;
};

class ScopedRecordingReporter {
public:
    ScopedRecordingReporter() { launcher::setReporter(std::make_unique<RecordingReporter>(m_recorded)); }
    // Runs before m_recorded is destroyed, so the reporter is replaced while its target still
    // exists. An earlier reporter isn't put back, so these scopes don't nest.
    ~ScopedRecordingReporter() { launcher::setReporter(nullptr); }
    const Recorded& operator*() const { return m_recorded; }
    const Recorded* operator->() const { return &m_recorded; }

private:
    Recorded m_recorded;
};

}  // namespace launchertest
