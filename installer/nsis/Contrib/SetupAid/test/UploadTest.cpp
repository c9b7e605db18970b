// UploadLogs end to end: the dialog, the files of the data folder and the PUTs that reach the
// loopback server of upload_server.py, which this program runs under.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DialogDriver.h"
#include "PluginHarness.h"
#include "SetupAidTexts.h"
#include "TestSupport.h"

using namespace setupaid_test;
using namespace dialogtest;

namespace {

// SetUp and TearDown delete by these names, so a test starts with no log files and Present decides
// which exist. The order matters too: the tests expect the dialog's list and the requests to
// follow it.
const char* const kAllFiles[] = {"lumivale.log", "ai.log", "user_prefs.properties", "user_data.properties",
                                 "ai.config", "process.log", "processor.log"};
// Test values only: the real ones come with the installer.
constexpr char kUser[] = "uploader";
// The challenge test holds the user name and password in encoded form as well, so a change here
// has to be made there too.
constexpr char kPassword[] = "Xq7-pass-wd9";

// Keeps one char of each wide character, which suits only paths whose characters fit in one.
std::string Narrow(const std::wstring& w)
{
    return std::string(w.begin(), w.end());
}

// Ends in a backslash so that a file name can be appended directly. SetUp takes it off again to
// make the folders.
std::string DataFolder()
{
    char appData[MAX_PATH] = "";
    ::SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData);
    return std::string(appData) + "\\lumivale\\data\\";
}

// Binary mode keeps line ends and zero bytes as they are. A file that does not exist reads as an
// empty string, which the checks for "nothing was sent" depend on.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The bytes step by 7 modulo 251 from the seed: for 'a' they start 97, 104, 111, and at index 36,
// where 252 leaves 1, comes 98. The run repeats only after 251 bytes, which does not divide the
// usual power-of-two block sizes, so a lost or swapped block changes the content.
std::string Pattern(size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 % 251);
    return bytes;
}

// One line of the server's requests.txt together with the body saved for it. The length is the
// announced one and received is what arrived; they differ when the connection breaks off.
struct Request {
    std::string method, path, auth, agent, status;
    long length = 0, received = 0;
    std::string body;
};

// Each test gets the plug-in in a fresh folder with its own settings file, an empty data folder
// and a server in its plain mode. A test creates files with Present, may change Mode or Settings,
// runs Upload and reads back with Requests what the server noted. The server itself outlives the
// single test, which is why its notes are deleted and its bodies counted at the start.
class SetupAidUpload : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* port = std::getenv("SETUPAID_UPLOAD_PORT");
        const char* state = std::getenv("SETUPAID_UPLOAD_STATE");
        // A fatal failure here keeps the test body from running, and it comes before the null
        // pointers could be turned into strings.
        ASSERT_TRUE(port && state) << "runs under upload_server.py";
        m_state = state;
        ::DeleteFileA((m_state + "\\requests.txt").c_str());
        ::DeleteFileA((m_state + "\\events.txt").c_str());
        // Clears what an earlier test asked of the server, which would otherwise carry over.
        Mode("");
        // Has to come after m_state is set and before the first upload, or this test's own bodies
        // would be counted as old ones.
        SetUpBodyNumbering();
        const std::string folder = DataFolder();
        // The last character, the closing backslash, is left out.
        testsupport::MakeFolders(std::wstring(folder.begin(), folder.end() - 1));
        for (const char* name : kAllFiles)
            ::DeleteFileA((DataFolder() + name).c_str());
        // The plug-in and its settings, as the installer unpacks them into one folder.
        const std::wstring source = _wgetenv(L"SETUPAID_DLL");
        m_dll = m_plugins.Path() + L"\\SetupAid.dll";
        ASSERT_TRUE(::CopyFileW(source.c_str(), m_dll.c_str(), FALSE));
        Settings("127.0.0.1:" + std::string(port), kUser, kPassword);
    }
    // Runs after a failed test as well, so no log file is left behind for the next one.
    void TearDown() override
    {
        for (const char* name : kAllFiles)
            ::DeleteFileA((DataFolder() + name).c_str());
    }

    // Writes the complete file, so the values of an earlier call do not linger.
    void Settings(const std::string& server, const std::string& user, const std::string& password)
    {
        const std::string ini = Narrow(m_plugins.Path()) + "\\SetupAid.ini";
        testsupport::WriteBytes(std::wstring(ini.begin(), ini.end()),
                                "[Upload]\r\nServer=" + server + "\r\nUser=" + user + "\r\nPassword=" + password + "\r\n");
    }
    // Tells the server how to behave, one key=value to a line. With empty text it takes each file
    // and answers 201.
    void Mode(const std::string& lines)
    {
        const std::string path = m_state + "\\mode.txt";
        testsupport::WriteBytes(std::wstring(path.begin(), path.end()), lines);
    }
    // Returns the full path, which is also how the dialog lists the file.
    std::string Present(const char* name, const std::string& bytes)
    {
        const std::string path = DataFolder() + name;
        testsupport::WriteBytes(std::wstring(path.begin(), path.end()), bytes);
        return path;
    }
    bool Upload(InstallerState& state) { return CallPlugin(m_dll, "UploadLogs", state); }

    // Reads the notes from the top on each call, so after two uploads in one test the result holds
    // the requests of both.
    std::vector<Request> Requests()
    {
        std::vector<Request> requests;
        std::istringstream lines(ReadFile(m_state + "\\requests.txt"));
        std::string line;
        // The auth value may contain a space, as in "Basic ...", so it runs up to the agent field
        // instead of stopping at the first blank.
        const std::regex form(R"((\S+) (\S+) length=(\d+) received=(\d+) auth=(.*) agent=(\S+) status=(\S+))");
        while (std::getline(lines, line)) {
            std::smatch m;
            if (!std::regex_match(line, m, form))
                continue;
            Request r;
            r.method = m[1];
            r.path = m[2];
            r.length = std::stol(m[3]);
            r.received = std::stol(m[4]);
            r.auth = m[5];
            r.agent = m[6];
            r.status = m[7];
            // With 12 bodies from before, the second request of this test reads body 1 + 1 + 12 =
            // 14. The vector's size is used before the request is added.
            r.body = ReadFile(m_state + "\\bodies\\" + std::to_string(requests.size() + 1 + m_bodyOffset));
            requests.push_back(r);
        }
        return requests;
    }
    // The server numbers bodies over the whole run; this test's first is the one after the last seen.
    void SetUpBodyNumbering()
    {
        WIN32_FIND_DATAA fd;
        HANDLE h = ::FindFirstFileA((m_state + "\\bodies\\*").c_str(), &fd);
        m_bodyOffset = 0;
        if (h != INVALID_HANDLE_VALUE) {
            do {
                // Leaves out the entries "." and "..", which the search returns along with the
                // files.
                if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    ++m_bodyOffset;
            } while (::FindNextFileA(h, &fd));
            ::FindClose(h);
        }
    }
    // Works the expected name out separately from the plug-in, so an error in its masking cannot
    // hide. All but the last two characters become x. Adding 2 to the index, rather than
    // subtracting it from the unsigned size, keeps the loop from running on names shorter than
    // two.
    static std::string MaskedUser()
    {
        char user[256] = "";
        DWORD n = sizeof user;
        ::GetUserNameA(user, &n);
        std::string masked(user);
        for (size_t i = 0; i + 2 < masked.size(); ++i)
            masked[i] = 'x';
        return masked;
    }

    testsupport::TempFolder m_plugins{L"setupaid-plugins"};
    std::wstring m_dll;
    std::string m_state;
    // The number of bodies the server had stored before this test, or before the current table
    // row.
    int m_bodyOffset = 0;
};

TEST_F(SetupAidUpload, WithoutAnyFileNoDialogShowsAndR0StaysAsItWas)
{
    InstallerState state;
    // Variable 10 is $R0, where UploadLogs reports errors. The value set here shows whether it was
    // touched.
    state.SetVariable(10, "before");
    state.Arguments({"Send logs", "May we?", "Send", "Cancel"});
    // Watched while the call runs: a dialog that showed would wait for a user, so it is answered.
    std::atomic<bool> returned{false};
    // A plain bool is enough: only the watcher writes it, and this thread reads it after the join.
    bool shown = false;
    std::thread watcher([&] {
        while (!returned && !shown) {
            // Short waits of 50 ms let the watcher notice soon that the call has returned.
            if (HWND dialog = WaitForDialog(nullptr, 50)) {
                shown = true;
                Press(dialog, 2);
            }
        }
    });
    const bool called = Upload(state);
    returned = true;
    // Joined before the first assertion, because an ASSERT leaves the function and destroying a
    // thread that is still joinable ends the whole program.
    watcher.join();
    ASSERT_TRUE(called);
    EXPECT_FALSE(shown) << "a dialog showed without any file to send";
    EXPECT_EQ(state.R0(), "before");
    EXPECT_TRUE(Requests().empty());
}

TEST_F(SetupAidUpload, ListsThePresentFilesAndPutsEachUnderItsRemoteName)
{
    const std::string aiLog = Present("ai.log", Pattern(3000, 'a'));
    const std::string prefs = Present("user_prefs.properties", Pattern(2048, 'p'));
    // An empty file counts as present: it is listed and sent with length 0.
    const std::string config = Present("ai.config", "");
    const std::string processor = Present("processor.log", Pattern(70000, 'z'));
    InstallerState state;
    state.SetVariable(10, "before");
    state.Arguments({"Send logs", "May we send these files?", "Send", "Keep"});
    // Upload does not return while the dialog is open, so a second thread plays the user.
    std::thread user([&] {
        HWND dialog = WaitForDialog(nullptr);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(ItemText(dialog, 1), "Send");
        EXPECT_EQ(ItemText(dialog, 2), "Keep");
        EXPECT_EQ(ItemText(dialog, 1002), "May we send these files?");
        std::string list = ItemText(dialog, 1003);
        // The control's line ends contain carriage returns. Without them the text can be compared
        // line by line.
        for (size_t at; (at = list.find('\r')) != std::string::npos;)
            list.erase(at, 1);
        EXPECT_EQ(list, aiLog + "\n" + prefs + "\n" + config + "\n" + processor + "\n");
        EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(dialog, 1005)));
        Press(dialog, 1);
        // Press may return before the button is disabled, so this looks again for up to 100 * 10
        // ms.
        for (int i = 0; i < 100 && ::IsWindowEnabled(::GetDlgItem(dialog, 1)); ++i)
            ::Sleep(10);
        EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(dialog, 1)));
        EXPECT_TRUE(WaitUntilGone(dialog, 20000)) << "the dialog closes when the upload is done";
    });
    ASSERT_TRUE(Upload(state));
    user.join();
    EXPECT_EQ(state.R0(), "before");

    const auto requests = Requests();
    // Fatal, because the loop below uses the request's index for the arrays of four.
    ASSERT_EQ(requests.size(), 4u);
    const char* names[] = {"ai.log", "user_prefs.properties", "ai.config", "processor.log"};
    const std::string sizes[] = {Pattern(3000, 'a'), Pattern(2048, 'p'), "", Pattern(70000, 'z')};
    // The first group is the start time, the second is everything behind it: masked user and file
    // name.
    const std::regex remote(R"(/upload/(\d{4}\.\d\d\.\d\d-\d\d\.\d\d\.\d\d)\.(.*))");
    std::string stamp;
    for (size_t i = 0; i < requests.size(); ++i) {
        const Request& r = requests[i];
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.path, m, remote)) << r.path;
        // The first request sets the stamp that the others are held against. A name stamped file
        // by file would differ as soon as a second passed between two files.
        if (i == 0)
            stamp = m[1];
        EXPECT_EQ(m[1], stamp) << "one start time for all files of an upload";
        EXPECT_EQ(m[2], MaskedUser() + "." + names[i]);
        EXPECT_EQ(r.method, "PUT");
        EXPECT_EQ(r.length, static_cast<long>(sizes[i].size())) << names[i];
        // Compared inside EXPECT_TRUE so that a failure does not print up to 70000 bytes.
        EXPECT_TRUE(r.body == sizes[i]) << names[i];
        EXPECT_EQ(r.agent, "Lumivale_Un/Installer_Upload_Agent");
        EXPECT_EQ(r.auth, "-") << "no credentials unless the server asks";
        EXPECT_EQ(r.status, "201");
    }
}

// Presses OK and waits for the upload to end the dialog.
void SendAndWait(InstallerState& state, const std::function<bool(InstallerState&)>& upload)
{
    std::thread user([&] {
        HWND dialog = WaitForDialog(nullptr);
        ASSERT_NE(dialog, nullptr);
        Press(dialog, 1);
        // After 30 seconds the failure is noted and Cancel pressed, so that the upload call can
        // return instead of hanging the test run.
        if (!WaitUntilGone(dialog, 30000)) {
            ADD_FAILURE() << "the upload did not end";
            Press(dialog, 2);
        }
    });
    EXPECT_TRUE(upload(state));
    user.join();
}

// What the server receives when it asks for credentials: WinINet answers with the connection's
// user name and password (Basic here), the body is sent whole each time, and a server that keeps
// refusing gets the file three times at most. No credential reaches an installer variable.
TEST_F(SetupAidUpload, ChallengesAreAnsweredByWinINetWithTheConfiguredCredentials)
{
    const std::string basic = "Basic dXBsb2FkZXI6WHE3LXBhc3Mtd2Q5";  // uploader:Xq7-pass-wd9
    const struct {
        const char* what;
        const char* mode;
        const char* user;
        // A range, because how many requests WinINet needs to answer a challenge is not fixed.
        // What counts is the upper limit and how the last request ends.
        size_t fewest, most;
        bool lastWithCredentials;
        const char* lastStatus;
    } rows[] = {
        // First: WinINet keeps an answered Basic challenge for the process and sends it unasked
        // to the same server afterwards, even on a connection without a user name.
        {"without a user name nothing answers the challenge", "challenge=1\n", "", 1, 1, false, "401"},
        {"a challenge in a scheme WinINet does not speak gets no credentials",
         "challenge=1\nscheme=Bearer realm=\"logs\"\n", kUser, 1, 2, false, "401"},
        {"a server that never challenges gets the file once, without credentials", "", kUser, 1, 1, false, "201"},
        {"a Basic challenge is answered with the credentials", "challenge=1\n", kUser, 2, 3, true, "201"},
        {"a server that answers 401 twice gets the credentials, then takes the file", "refuse=2\n", kUser, 2, 3, true,
         "201"},
        {"a server that keeps refusing gets the file three times at most", "refuse=99\n", kUser, 2, 3, true, "401"},
    };
    const std::string body = Pattern(5000, 'l');
    Present("lumivale.log", body);
    for (const auto& row : rows) {
        ::DeleteFileA((m_state + "\\requests.txt").c_str());
        // Bodies stay on the server from row to row while requests.txt starts afresh, so the
        // offset has to be counted again.
        SetUpBodyNumbering();
        Mode(row.mode);
        Settings("127.0.0.1:" + std::string(std::getenv("SETUPAID_UPLOAD_PORT")), row.user, kPassword);
        InstallerState state;
        state.SetVariable(10, "before");
        state.Arguments({"Send", "Please", "OK", "Cancel"});
        // SendAndWait is a free function and cannot reach the fixture's protected Upload, hence
        // the lambda.
        SendAndWait(state, [&](InstallerState& s) { return Upload(s); });

        const auto requests = Requests();
        // Fatal, since the checks below use the first and the last request and need at least one.
        ASSERT_GE(requests.size(), row.fewest) << row.what;
        ASSERT_LE(requests.size(), row.most) << row.what;
        for (size_t i = 0; i < requests.size(); ++i) {
            const Request& r = requests[i];
            // A repeated file keeps its remote name, so the server sees one target and not
            // several.
            EXPECT_EQ(r.path, requests[0].path) << row.what;
            EXPECT_TRUE(r.body == body) << row.what << ": request " << i << " carried " << r.received << " bytes";
            EXPECT_TRUE(r.auth == "-" || r.auth == basic) << row.what << ": " << r.auth;
            // Only a refusal may lead to another request: whatever comes before the last one must
            // have ended in 401.
            if (i + 1 < requests.size()) {
                EXPECT_EQ(r.status, "401") << row.what;
            }
        }
        EXPECT_EQ(requests.back().auth, row.lastWithCredentials ? basic : "-") << row.what;
        EXPECT_EQ(requests.back().status, row.lastStatus) << row.what;
        EXPECT_EQ(requests[0].auth, "-") << row.what << ": credentials are sent only when asked for";
        // The masked Windows user belongs in the path, the configured one does not. The "/upload/"
        // in it does not match by itself, as it lacks the final letters.
        EXPECT_EQ(requests[0].path.find(kUser), std::string::npos) << row.what;
        EXPECT_EQ(state.R0(), "before") << row.what;
        // Goes through $0 to $9, $R0 to $R9 and the five NSIS variables after them.
        for (int i = 0; i < 25; ++i) {
            EXPECT_EQ(state.Variable(i).find(kPassword), std::string::npos) << row.what << ": variable " << i;
            // Skips the six characters of "Basic " to look for the encoded credentials alone.
            EXPECT_EQ(state.Variable(i).find(basic.substr(6)), std::string::npos) << row.what << ": variable " << i;
        }
    }
}

// Without a usable server setting the dialog still lists the files and OK still ends it, but
// nothing is sent.
TEST_F(SetupAidUpload, AMissingOrMalformedServerSettingSendsNothing)
{
    const std::string port = std::getenv("SETUPAID_UPLOAD_PORT");
    const struct {
        const char* what;
        // The text {port} is replaced by the server's real port, so that a setting wrongly
        // accepted would reach the server and be noticed.
        const char* settings;  // null: no SetupAid.ini at all
    } rows[] = {
        {"no settings file", nullptr},
        {"no [Upload] section", "[Other]\r\nServer=127.0.0.1:{port}\r\n"},
        {"no Server value", "[Upload]\r\nUser=uploader\r\nPassword=pw\r\n"},
        {"an empty Server value", "[Upload]\r\nServer=\r\nUser=uploader\r\n"},
        {"a port out of range", "[Upload]\r\nServer=127.0.0.1:99999\r\n"},
        {"credentials inside the server value", "[Upload]\r\nServer=uploader:pw@127.0.0.1:{port}\r\n"},
        {"another scheme", "[Upload]\r\nServer=ftp://127.0.0.1:{port}\r\n"},
        {"a path after the host", "[Upload]\r\nServer=127.0.0.1:{port}/upload\r\n"},
    };
    Present("ai.config", "user.id=someone\r\n");
    const std::string ini = Narrow(m_plugins.Path()) + "\\SetupAid.ini";
    for (const auto& row : rows) {
        ::DeleteFileA(ini.c_str());
        // SetUp has written valid settings, so the deletion above is what makes the row without a
        // file true.
        if (row.settings != nullptr) {
            std::string text = row.settings;
            const size_t at = text.find("{port}");
            // Rows that do not mention the port are written as they stand.
            if (at != std::string::npos)
                text.replace(at, 6, port);
            testsupport::WriteBytes(std::wstring(ini.begin(), ini.end()), text);
        }
        InstallerState state;
        state.SetVariable(10, "before");
        state.Arguments({"Send", "Please", "OK", "Cancel"});
        SendAndWait(state, [&](InstallerState& s) { return Upload(s); });
        EXPECT_EQ(state.R0(), "before") << row.what;
        // The upload's thread has ended when UploadLogs returns: nothing can come after this.
        EXPECT_TRUE(Requests().empty()) << row.what;
        // Requests alone would not be enough: a transfer that breaks off can show up in events.txt
        // without a line in requests.txt, as the cancel test relies on.
        EXPECT_EQ(ReadFile(m_state + "\\events.txt"), "") << row.what;
    }
}

TEST_F(SetupAidUpload, AServerThatDropsTheConnectionMidUploadCostsOnlyThatFile)
{
    // The server closes the connection once it has 2048 bytes of ai.log, far short of the 200000
    // that are announced.
    Mode("close=ai.log:2048\n");
    Present("ai.log", Pattern(200000, 'a'));
    Present("process.log", Pattern(4000, 'q'));
    InstallerState state;
    state.Arguments({"Send", "Please", "OK", "Cancel"});
    std::thread user([&] {
        HWND dialog = WaitForDialog(nullptr);
        ASSERT_NE(dialog, nullptr);
        Press(dialog, 1);
        EXPECT_TRUE(WaitUntilGone(dialog, 40000));
    });
    ASSERT_TRUE(Upload(state));
    user.join();
    const auto requests = Requests();
    // Exactly two: the broken file is not tried again, and the one after it is still sent.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].status, "closed");
    EXPECT_EQ(requests[0].received, 2048);
    EXPECT_EQ(requests[0].length, 200000);
    EXPECT_NE(requests[1].path.find(".process.log"), std::string::npos);
    // The whole body arriving shows that the second file did not suffer from the first one's
    // connection.
    EXPECT_TRUE(requests[1].body == Pattern(4000, 'q'));
}

TEST_F(SetupAidUpload, CancelStopsTheTransferAtOnceAndTheNextUploadStillGoesThrough)
{
    Mode("slow=20\n");
    Present("lumivale.log", Pattern(1000, 'b'));
    // 8 MiB, large enough at the slowed pace to be still on its way when Cancel is pressed.
    Present("ai.log", Pattern(8 << 20, 'c'));
    Present("processor.log", Pattern(1000, 'd'));
    // Runs one upload and answers its dialog. With 0 it waits for the upload to finish, otherwise
    // it presses Cancel after that many milliseconds.
    const auto upload = [&](DWORD cancelAfterMs) {
        InstallerState state;
        state.Arguments({"Send", "Please", "OK", "Cancel"});
        // Written by the user thread and read only after the join.
        DWORD cancelledAt = 0;
        std::thread user([&] {
            HWND dialog = WaitForDialog(nullptr);
            ASSERT_NE(dialog, nullptr);
            Press(dialog, 1);
            if (cancelAfterMs == 0) {
                if (!WaitUntilGone(dialog, 20000)) {
                    ADD_FAILURE() << "the upload did not finish";
                    Press(dialog, 2);
                }
                return;
            }
            ::Sleep(cancelAfterMs);
            // If the dialog had closed by now, the press below would cancel nothing and the test
            // would prove nothing.
            EXPECT_TRUE(::IsWindow(dialog)) << "the upload cannot have finished yet";
            cancelledAt = ::GetTickCount();
            Press(dialog, 2);
        });
        ASSERT_TRUE(Upload(state));
        // Taken before the join, so the time the other thread needs to finish is not counted.
        const DWORD returned = ::GetTickCount();
        user.join();
        if (cancelAfterMs != 0) {
            // Finishing the file instead would take minutes at the server's pace.
            EXPECT_LT(returned - cancelledAt, 10000u) << "UploadLogs returns once its thread has stopped";
        }
    };
    // The first file goes through; Cancel comes while the second is on its way.
    upload(1500);
    ::Sleep(1000);
    // Read after a pause that gives the server time to write its notes. The second file must
    // appear as begun, the third not at all.
    const std::string events = ReadFile(m_state + "\\events.txt");
    EXPECT_NE(events.find(".ai.log"), std::string::npos);
    EXPECT_EQ(events.find("processor.log"), std::string::npos) << "a file after the cancelled one was started";
    auto requests = Requests();
    // Only the finished first file has a line here; the cancelled one left its trace in events.txt
    // alone.
    ASSERT_EQ(requests.size(), 1u) << "the cancelled upload was finished";
    EXPECT_NE(requests[0].path.find(".lumivale.log"), std::string::npos);

    // A connection left in the middle of a body is never taken up by the next upload.
    Mode("");
    ::DeleteFileA((DataFolder() + "lumivale.log").c_str());
    ::DeleteFileA((DataFolder() + "ai.log").c_str());
    upload(0);
    requests = Requests();
    // The line of the first upload is still there, so the new request is the second. With the
    // other two files deleted, processor.log is the only one left to send.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].path.find(".processor.log"), std::string::npos);
    EXPECT_TRUE(requests[1].body == Pattern(1000, 'd'));
}

TEST_F(SetupAidUpload, WithoutACancelLabelOnlyTheUploadsEndClosesTheDialog)
{
    Present("ai.config", "user.id=someone\r\n");
    InstallerState state;
    // The empty fourth argument is the missing Cancel label.
    state.Arguments({"Send", "Please", "OK", ""});
    std::thread user([&] {
        HWND dialog = WaitForDialog(nullptr);
        ASSERT_NE(dialog, nullptr);
        // Both ways of cancelling are tried, the Escape key and the button's own command, before
        // the half second of waiting.
        PressEscape(dialog);
        Press(dialog, 2);
        ::Sleep(500);
        EXPECT_TRUE(::IsWindow(dialog)) << ReadFile(m_state + "\\events.txt");
        // Twice: the second press finds an upload running and starts none.
        Press(dialog, 1);
        Press(dialog, 1);
        EXPECT_TRUE(WaitUntilGone(dialog, 20000));
    });
    ASSERT_TRUE(Upload(state));
    user.join();
    const auto requests = Requests();
    // A single request also shows that the second press of OK did not send the file again.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].path.find(".ai.config"), std::string::npos);
}

TEST_F(SetupAidUpload, StringsLongerThanTheFieldsAreCut)
{
    // Without a file no dialog would show, and there would be no texts to measure.
    Present("ai.log", "x");
    // The strings of this installer state must hold the 6000 characters of the message, so that
    // any cutting is done by the plug-in.
    InstallerState state(8192);
    const std::string title(3000, 'T');
    state.Arguments({title, std::string(6000, 'm'), "OK", "Cancel"});
    std::thread user([&] {
        HWND dialog = WaitForDialog(nullptr);
        ASSERT_NE(dialog, nullptr);
        // 1023 characters and a terminator fill a field of 1024.
        EXPECT_EQ(WindowText(dialog), title.substr(0, 1023));
        EXPECT_EQ(ItemText(dialog, 1002), std::string(1023, 'm'));
        Press(dialog, 2);
    });
    ASSERT_TRUE(Upload(state));
    user.join();
    // The long strings were taken off the stack whole, with nothing left over for the installer's
    // next call.
    EXPECT_EQ(state.Depth(), 0u);
}

TEST_F(SetupAidUpload, MissingArgumentsAreReported)
{
    Present("ai.log", "x");  // with all four a dialog would show
    const std::vector<std::string> all{"t", "m", "OK", "Cancel"};
    // Tries none, one, two and three arguments. No thread answers a dialog here, because none may
    // show.
    for (size_t count = 0; count < all.size(); ++count) {
        InstallerState state;
        state.Arguments(std::vector<std::string>(all.begin(), all.begin() + count));
        // The call itself succeeds; the missing argument is reported only through $R0.
        ASSERT_TRUE(Upload(state));
        EXPECT_EQ(state.R0(), setupaid::kErrorUploadArguments) << count << " arguments";
    }
}

}  // namespace
