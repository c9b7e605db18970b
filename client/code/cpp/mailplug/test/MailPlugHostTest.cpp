// MailPlug.dll in the fake Outlook host program, driven line by line through its control pipe,
// against the stand-in Java application: "EmailExists" and "StageAttachment" reach the add-in's
// reader thread, which hands them to Outlook's UI thread through a window of the add-in; the host
// dispatches that window's messages as a host does. They are answered while Outlook runs with a
// mail in the Inbox, and while a send waits for its footer reply, whose cancel still arrives.
#include "MailItemFixture.h"

#include "HostRun.h"

#include <psapi.h>
#include <shlwapi.h>

using namespace mailtest;

namespace {

std::wstring Env(const wchar_t* name)
{
    const wchar_t* value = _wgetenv(name);
    return value ? value : L"";
}

// The host's control pipe: one script line at a time, each answered "ok" or "error". A line the
// host does not answer in time ends the host, so that a hang fails the test at once.
class ControlPipe {
public:
    ControlPipe(const std::wstring& name, HANDLE host) : m_host(host)
    {
        for (int i = 0; i < 200 && !m_pipe; ++i) {
            m_pipe.reset(::CreateFileW((L"\\\\.\\pipe\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OVERLAPPED, nullptr));
            if (!m_pipe)
                ::Sleep(50);  // the host makes the pipe once it runs
        }
    }
    bool Connected() const { return static_cast<bool>(m_pipe); }
    // The host's answer to the line; empty when the host is gone or gave none within 30 s.
    std::string Line(const std::string& line)
    {
        const std::string text = line + "\n";
        char answer[64] = {};
        DWORD done = 0;
        if (!Transfer(true, const_cast<char*>(text.data()), static_cast<DWORD>(text.size()), done) ||
            !Transfer(false, answer, sizeof answer - 1, done)) {
            ::TerminateProcess(m_host, WAIT_TIMEOUT);
            return "";
        }
        return std::string(answer, done);
    }

private:
    bool Transfer(bool write, char* buffer, DWORD size, DWORD& done)
    {
        OVERLAPPED overlapped = {};
        const lumivale::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        overlapped.hEvent = event.get();
        const BOOL started = write ? ::WriteFile(m_pipe.get(), buffer, size, nullptr, &overlapped)
                                   : ::ReadFile(m_pipe.get(), buffer, size, nullptr, &overlapped);
        if (!started && ::GetLastError() != ERROR_IO_PENDING)
            return false;
        if (::WaitForSingleObject(event.get(), 30000) != WAIT_OBJECT_0) {
            ::CancelIo(m_pipe.get());
            ::GetOverlappedResult(m_pipe.get(), &overlapped, &done, TRUE);
            return false;
        }
        return ::GetOverlappedResult(m_pipe.get(), &overlapped, &done, FALSE) != FALSE;
    }

    HANDLE m_host;
    lumivale::UniqueFile m_pipe;
};

// The full path of the module of that file name loaded in the process; empty when none is.
std::wstring ModulePathIn(HANDLE process, const wchar_t* name)
{
    HMODULE modules[1024];
    DWORD needed = 0;
    if (!::EnumProcessModulesEx(process, modules, sizeof modules, &needed, LIST_MODULES_ALL))
        return L"";
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 1024; ++i) {
        wchar_t path[MAX_PATH] = L"";
        if (::GetModuleFileNameExW(process, modules[i], path, MAX_PATH) && ::lstrcmpiW(::PathFindFileNameW(path), name) == 0)
            return path;
    }
    return L"";
}

class MailPlugInOutlook : public MailItems {
protected:
    void SetUp() override
    {
        MailItems::SetUp();
        m_module = ::LoadLibraryW(Env(L"MAILPLUG_DLL").c_str());
        ASSERT_NE(nullptr, m_module);
        ASSERT_EQ(S_OK, Export("DllRegisterServer")());
    }
    void TearDown() override
    {
        if (m_module) {
            Export("DllUnregisterServer")();
            ::FreeLibrary(m_module);
        }
        MailItems::TearDown();
    }
    using ServerCall = HRESULT(WINAPI*)();
    ServerCall Export(const char* name) const { return reinterpret_cast<ServerCall>(::GetProcAddress(m_module, name)); }

    // The stand-in's bytes of a request with these elements.
    static std::string RequestBytes(const std::string& id, const std::vector<std::pair<std::string, std::string>>& elements)
    {
        std::string bytes = "REQ [" + id + "]\\r\\n";
        for (const auto& e : elements)
            bytes += e.first + ":" + Escape(e.second) + "\\r\\n";
        return bytes + "END\\r\\n";
    }

    // The reply to request `id` as the stand-in reported it.
    Message Reply(const std::string& id, size_t from)
    {
        int at = java->WaitFor("MSG 1 RPY " + id, 10000, from);
        if (at < 0)
            at = java->WaitFor("MSG 1 ERR " + id, 0, from);
        return MessageAt(at);
    }

    HMODULE m_module = nullptr;
};

TEST_F(MailPlugInOutlook, CommandsAreAnsweredWhileAMailIsThereAndWhileASendWaitsForItsFooter)
{
    const std::wstring doc = Attachment(L"Report.doc");
    const std::string attachedBytes = testsupport::ReadBytes(doc);
    const std::wstring pipeName = L"mailplug-host-" + std::to_wstring(::GetCurrentProcessId());
    std::vector<std::string> answers;
    size_t mark = 0;
    const DWORD exitCode = fakeoffice::RunHostProgram(
        Env(L"FAKE_OFFICE_HOST"), files / L"OUTLOOK.EXE", L"/pipe " + pipeName, files / L"journal.txt", [&](HANDLE process) {
            ControlPipe host(pipeName, process);
            ASSERT_TRUE(host.Connected());
            answers.push_back(host.Line("start"));
            ASSERT_GE(java->WaitFor("ELEM 1 Event EmailClientRegister", 10000), 0);

            // A mail with a tracked attachment arrives: the add-in reports it, which tells its URI
            // and folder.
            mark = java->Mark();
            answers.push_back(host.Line("mail Inbox Kept \"" + Utf8(doc) + "\""));
            const int found = java->WaitFor("ELEM 1 Event EmailFound", 10000, mark);
            ASSERT_GE(found, 0);
            const Message mail = MessageAt(java->WaitFor("MSG 1 REQ ", 0, mark));
            const std::vector<std::pair<std::string, std::string>> exists = {
                {"Command", "EmailExists"}, {"URI", mail.Value("URI")}, {"FolderIDPath", mail.Value("FolderIDPath")},
                {"FolderNamePath", mail.Value("FolderNamePath")}, {"Profile", mail.Value("Profile")}};
            auto stage = [&](const std::wstring& target) {
                return std::vector<std::pair<std::string, std::string>>{
                    {"Command", "StageAttachment"}, {"URI", mail.Value("URI")}, {"AttachmentFileName", "Report.doc"}, {"StagePath", Utf8(target)}};
            };

            // Outlook runs with the mail there: both commands are answered while it pumps.
            mark = java->Mark();
            ASSERT_TRUE(java->Ok("send 1 " + RequestBytes("exists-open", exists) + RequestBytes("stage-open", stage(files / L"open.doc"))));
            answers.push_back(host.Line("wait-for \"SaveAsFile\" 20000"));

            // The user sends a mail with the tracked attachment; the Java application answers the
            // footer request with both commands first and its reply (cancel) behind them.
            ASSERT_TRUE(java->Ok("on * 0 " + RequestBytes("exists-send", exists) + RequestBytes("stage-send", stage(files / L"send.doc")) +
                                 "RPY [$N]\\r\\nEvent:EmailFooterRequested\\r\\nCancelSend:True\\r\\nEND\\r\\n"));
            answers.push_back(host.Line("send Outgoing \"" + Utf8(doc) + "\""));
            answers.push_back(host.Line("quit"));
        });
    const std::string journal = testsupport::ReadBytes(files / L"journal.txt");

    EXPECT_EQ(0u, exitCode) << journal;
    EXPECT_EQ((std::vector<std::string>{"ok\n", "ok\n", "ok\n", "ok\n", "ok\n"}), answers) << journal;
    for (const char* id : {"exists-open", "exists-send"}) {
        const Message reply = Reply(id, 0);
        EXPECT_EQ("RPY", reply.kind) << id;
        EXPECT_EQ("True", reply.Value("EmailExists")) << id;
    }
    for (const char* id : {"stage-open", "stage-send"})
        EXPECT_EQ("RPY", Reply(id, 0).kind) << id;
    for (const wchar_t* staged : {L"open.doc", L"send.doc"})
        EXPECT_TRUE(testsupport::ReadBytes(files / staged) == attachedBytes) << "staged as " << Utf8(staged) << ": the attachment's bytes";
    EXPECT_NE(std::string::npos, journal.find("send of Outgoing cancelled by an add-in")) << journal;
    EXPECT_EQ(std::string::npos, journal.find("sent Outgoing")) << journal;
}

// mapi32.dll is no known system DLL: by bare name Outlook's own folder would be searched first. A
// library of the test's own planted there as mapi32.dll is never loaded: when a mail with a
// tracked attachment makes the add-in read its sender through MAPI, the mapi32 in Outlook is the
// system folder's and the planted one's DllMain never ran.
TEST_F(MailPlugInOutlook, MapiIsTheSystemFoldersNeverOnePlantedBesideOutlook)
{
    const std::wstring doc = Attachment(L"Report.doc");
    ASSERT_TRUE(::CopyFileW(Env(L"PLANTED_DLL").c_str(), (files / L"mapi32.dll").c_str(), FALSE)) << Utf8(Env(L"PLANTED_DLL"));
    const std::wstring planted = files / L"planted.txt";
    testsupport::ScopedEnv marker(L"PLANTED_DLL_MARKER", planted.c_str());
    // Wine would take its built-in MAPI over a planted file of that name; Windows takes the file.
    // Wine's per-program setting tells the host to prefer the file, as Windows does (on Windows the
    // key means nothing).
    const wchar_t preferFiles[] = L"Software\\Wine\\AppDefaults\\OUTLOOK.EXE";
    HKEY overrides = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(preferFiles) + L"\\DllOverrides").c_str(), 0, nullptr,
                                               0, KEY_SET_VALUE, nullptr, &overrides, nullptr));
    const wchar_t nativeFirst[] = L"native,builtin";
    ::RegSetValueExW(overrides, L"mapi32", 0, REG_SZ, reinterpret_cast<const BYTE*>(nativeFirst), sizeof nativeFirst);
    ::RegCloseKey(overrides);
    struct RemoveKey {
        const wchar_t* key;
        ~RemoveKey() { ::SHDeleteKeyW(HKEY_CURRENT_USER, key); }
    } removeKey{preferFiles};

    const std::wstring pipeName = L"mailplug-mapi-" + std::to_wstring(::GetCurrentProcessId());
    std::wstring loaded = L"<not read>";
    const DWORD exitCode = fakeoffice::RunHostProgram(
        Env(L"FAKE_OFFICE_HOST"), files / L"OUTLOOK.EXE", L"/pipe " + pipeName, files / L"journal.txt", [&](HANDLE process) {
            ControlPipe host(pipeName, process);
            ASSERT_TRUE(host.Connected());
            ASSERT_EQ("ok\n", host.Line("start"));
            ASSERT_GE(java->WaitFor("ELEM 1 Event EmailClientRegister", 10000), 0);
            const size_t mark = java->Mark();
            ASSERT_EQ("ok\n", host.Line("mail Inbox Kept \"" + Utf8(doc) + "\""));
            // Reported once the add-in has read the mail's sender and recipients through MAPI.
            ASSERT_GE(java->WaitFor("ELEM 1 Event EmailFound", 10000, mark), 0);
            loaded = ModulePathIn(process, L"mapi32.dll");
            EXPECT_EQ("ok\n", host.Line("quit"));
        });
    const std::string journal = testsupport::ReadBytes(files / L"journal.txt");
    EXPECT_EQ(0u, exitCode) << journal;
    wchar_t system[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    EXPECT_EQ(0, ::lstrcmpiW(loaded.c_str(), (std::wstring(system) + L"\\mapi32.dll").c_str())) << Utf8(loaded);
    EXPECT_FALSE(testsupport::FileExists(planted)) << testsupport::ReadBytes(planted);
}

}  // namespace
