// Helpers of the relay's tests: this user's installation record, an installation whose launcher
// is the stand-in Java application, and a data folder the relay logs into.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AisStandInDriver.h"
#include "TestSupport.h"

namespace relaytest {

// The elements of the first message named `name` that the stand-in received on connection
// `conn`, as its "ELEM" reports ("<element> <value>").
std::vector<std::string> ElementsOf(standin::AisStandIn& java, const std::string& conn, const std::string& name);

// This user's installation record (HKCU "Software\Vantor Zel", value "ParallelInstall") for the
// scope; the record as it was comes back afterwards.
class ScopedInstallRecord {
public:
    enum Shape { NoKey, NoValue };
    explicit ScopedInstallRecord(Shape shape);
    explicit ScopedInstallRecord(const std::wstring& folder);
    ~ScopedInstallRecord();
    ScopedInstallRecord(const ScopedInstallRecord&) = delete;
    ScopedInstallRecord& operator=(const ScopedInstallRecord&) = delete;

private:
    void Remember();
    bool m_hadKey = false;
    bool m_hadValue = false;
    std::wstring m_oldValue;
};

// An installation folder whose bin\lumivale.exe is a copy of the stand-in Java application.
class FakeInstallation {
public:
    FakeInstallation();
    const std::wstring& Folder() const { return m_root.Path(); }
    std::wstring Launcher() const { return m_root.Path() + L"\\bin\\lumivale.exe"; }

private:
    testsupport::TempFolder m_root{L"relay-install"};
};

// A name of control pipes no other test uses (AisStandInDriver.h).
std::wstring UniquePipeName();

// Whether the log holds an ERROR line with exactly this message.
bool LoggedError(const std::string& log, const wchar_t* message);
// Whether the log shows any of the texts the relay shows the user.
bool LoggedAnyUserText(const std::string& log);

bool IsWine();

// Every test: its own data folder with ai.config (user id and a log file "relay.log" unless said
// otherwise).
class RelayTest : public ::testing::Test {
protected:
    RelayTest() { WriteAiConfig(true); }
    void WriteAiConfig(bool withUserId);
    std::string Log() const { return data.Read(L"relay.log"); }

    testsupport::DataFolder data;
};

}  // namespace relaytest
