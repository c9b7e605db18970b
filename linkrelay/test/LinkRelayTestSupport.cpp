#include "LinkRelayTestSupport.h"

#include "Exceptions.h"
#include "LinkRelayConstants.h"
#include "UniqueResource.h"

using namespace lumivale;

namespace relaytest {

namespace {

UniqueRegKey CreateInstallKey()
{
    UniqueRegKey key;
    ::RegCreateKeyExW(HKEY_CURRENT_USER, InstallKeyPath, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr);
    return key;
}

void SetInstallFolder(const std::wstring& folder)
{
    UniqueRegKey key = CreateInstallKey();
    ::RegSetValueExW(key.get(), InstallFolderValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                     static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

void ScopedInstallRecord::Remember()
{
    UniqueRegKey key;
    m_hadKey = ::RegOpenKeyExW(HKEY_CURRENT_USER, InstallKeyPath, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
    // The size offered leaves out the last, zeroed character, so a value stored without its NUL
    // still ends in one.
    wchar_t value[1024] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    m_hadValue = m_hadKey && ::RegQueryValueExW(key.get(), InstallFolderValue, nullptr, nullptr,
                                                reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS;
    m_oldValue = value;
}

ScopedInstallRecord::ScopedInstallRecord(Shape shape)
{
    // The old state must be read before the change, or the destructor would put back the test's
    // own record.
    Remember();
    if (shape == NoKey) {
        ::RegDeleteKeyW(HKEY_CURRENT_USER, InstallKeyPath);
    } else {
        UniqueRegKey key = CreateInstallKey();
        ::RegDeleteValueW(key.get(), InstallFolderValue);
    }
}

ScopedInstallRecord::ScopedInstallRecord(const std::wstring& folder)
{
    Remember();
    SetInstallFolder(folder);
}

ScopedInstallRecord::~ScopedInstallRecord()
{
    if (!m_hadKey) {
        ::RegDeleteKeyW(HKEY_CURRENT_USER, InstallKeyPath);
    } else if (m_hadValue) {
        SetInstallFolder(m_oldValue);
    } else {
        UniqueRegKey key = CreateInstallKey();
        ::RegDeleteValueW(key.get(), InstallFolderValue);
    }
}

FakeInstallation::FakeInstallation()
{
    testsupport::MakeFolders(m_root.Path() + L"\\bin");
    EXPECT_TRUE(::CopyFileW(standin::ProgramPath().c_str(), Launcher().c_str(), FALSE));
}

std::vector<std::string> ElementsOf(standin::AisStandIn& java, const std::string& conn, const std::string& name)
{
    const int at = java.WaitFor("MSG " + conn + " REQ " + name, 5000);
    // A start that never came skips the second wait. With the start at record 7 and the end at 10,
    // records 8 and 9 are searched.
    const int end = at < 0 ? -1 : java.WaitFor("ENDMSG " + conn, 5000, at);
    if (end < 0)
        return {"<no such message>"};
    std::vector<std::string> elements;
    for (int i = at + 1; i < end; ++i) {
        const std::string record = java.Record(i);
        // For connection "1" the prefix "ELEM 1 " has 6 + 1 characters, so "ELEM 1 Event
        // ShowDashboard" yields "Event ShowDashboard".
        if (record.rfind("ELEM " + conn + " ", 0) == 0)
            elements.push_back(record.substr(6 + conn.size()));
    }
    return elements;
}

std::wstring UniquePipeName()
{
    // The process id keeps test programs running side by side apart, the counter the calls within
    // one.
    static LONG counter = 0;
    return L"linkrelay-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(::InterlockedIncrement(&counter));
}

bool LoggedError(const std::string& log, const wchar_t* message)
{
    const size_t at = log.find(" - " + Narrow(message));
    if (at == std::string::npos)
        return false;
    // The level must stand between the start of this line and the message, so an ERROR on an
    // earlier line does not count.
    const size_t newline = log.rfind('\n', at);
    const size_t lineStart = newline == std::string::npos ? 0 : newline;
    return log.substr(lineStart, at - lineStart).find(" ERROR ") != std::string::npos;
}

bool LoggedAnyUserText(const std::string& log)
{
    for (const wchar_t* text : {DifferentUserText, CannotConnectText, BusyText, MalformedLinkText, UnexpectedProblemText})
        if (log.find(Narrow(text)) != std::string::npos)
            return true;
    return false;
}

bool IsWine()
{
    // Wine's ntdll exports this function, the one of Windows does not.
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

void RelayTest::WriteAiConfig(bool withUserId)
{
    data.Write(L"ai.config", std::string(withUserId ? "user.id=tester\r\n" : "") + "logger.file=relay.log\r\nlogger.level=WARN\r\n");
}

}  // namespace relaytest
