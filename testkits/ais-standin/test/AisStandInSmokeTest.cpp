// The stand-in Java application itself: start-up order, the files and the event it owns, and a
// scripted conversation over a plain socket.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "AisStandInDriver.h"
#include "TestSupport.h"
#include "UniqueResource.h"

using lumivale::UniqueHandle;
using lumivale::UniqueSocket;
using standin::AisStandIn;

namespace {

const char AvailableEventName[] = "Lumivale Application Integration Server Available Event";

// Polls without waiting. While no event of that name exists the open gives no handle, and that
// counts as not set, the same as an existing but reset event.
bool EventIsSet()
{
    UniqueHandle e(::OpenEventA(SYNCHRONIZE, FALSE, AvailableEventName));
    return e && ::WaitForSingleObject(e.get(), 0) == WAIT_OBJECT_0;
}

// Whether a lock on the whole lock file would fail, as the detector tries it.
bool LockFileHeld(const testsupport::DataFolder& data)
{
    // Sharing read and write lets this open work beside another process that has the file open, so
    // a lock shows only at LockFile. A missing file reads as not held.
    lumivale::UniqueFile file(::CreateFileW(data.File(L"LumivaleDirectoryLock").c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file)
        return false;
    // The range is given as low and high halves: offset 0, length 0xFFFFFFFF. LockFile fails at
    // once instead of waiting, so a held lock cannot stall the test, and a successful probe must
    // be undone or it would itself hold the file.
    if (!::LockFile(file.get(), 0, 0, 0xFFFFFFFF, 0))
        return true;
    ::UnlockFile(file.get(), 0, 0, 0xFFFFFFFF, 0);
    return false;
}

// Must be declared before the sockets of a test: locals go in reverse order, so the sockets close
// before WSACleanup.
class Winsock {
public:
    Winsock() { ::WSAStartup(MAKEWORD(2, 2), &m_data); }
    ~Winsock() { ::WSACleanup(); }

private:
    WSADATA m_data;
};

UniqueSocket ConnectTo(int port)
{
    UniqueSocket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s && ::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        s.reset();
    return s;
}

// Receives until `expected.size()` bytes came or two seconds passed.
std::string Receive(SOCKET s, size_t expected)
{
    std::string got;
    // Unsigned subtraction keeps the elapsed time right when the tick count wraps: from 0xFFFFFF00
    // to 0x00000100 gives 0x200, which is 512 ms.
    const DWORD start = ::GetTickCount();
    while (got.size() < expected && ::GetTickCount() - start < 2000) {
        // select overwrites the set, so it is filled again for each slice of 100 ms.
        fd_set r;
        FD_ZERO(&r);
        FD_SET(s, &r);
        timeval tv = {0, 100000};
        if (::select(0, &r, nullptr, nullptr, &tv) != 1)
            continue;
        char buffer[4096];
        const int n = ::recv(s, buffer, sizeof buffer, 0);
        // Zero means the peer closed and a negative value an error; either way the bytes received
        // so far are returned.
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

bool SendAll(SOCKET s, const std::string& bytes)
{
    // A partial send counts as failure; there is no loop for the rest, which suits the short
    // messages here.
    return ::send(s, bytes.data(), static_cast<int>(bytes.size()), 0) == static_cast<int>(bytes.size());
}

}  // namespace

TEST(AisStandIn, OwnsTheLockThePortFileAndTheEvent)
{
    testsupport::DataFolder data;
    AisStandIn java;
    ASSERT_TRUE(java.Started());
    EXPECT_FALSE(LockFileHeld(data));
    ASSERT_TRUE(java.Ok("start"));
    ASSERT_GT(java.Port(), 0);
    EXPECT_EQ("port=" + std::to_string(java.Port()) + "\r\n", data.Read(L"ais.config"));
    EXPECT_TRUE(EventIsSet());
    EXPECT_TRUE(LockFileHeld(data));

    EXPECT_TRUE(java.Ok("event reset"));
    EXPECT_FALSE(EventIsSet());
    EXPECT_TRUE(java.Ok("unlock"));
    EXPECT_FALSE(LockFileHeld(data));
    EXPECT_TRUE(java.Ok("lock"));
    EXPECT_TRUE(LockFileHeld(data));
    EXPECT_EQ("ERROR bogus unknown command", java.Do("bogus"));

    // Dying releases the lock.
    ASSERT_TRUE(java.Kill());
    EXPECT_FALSE(LockFileHeld(data));
}

TEST(AisStandIn, AnswersScriptedRequestsAndCloseRequests)
{
    testsupport::DataFolder data;
    Winsock winsock;
    AisStandIn java;
    ASSERT_TRUE(java.Ok("start"));
    ASSERT_TRUE(java.Ok("on AYT 0 RPY [$N]\\r\\nValue:a~nb\\r\\nEND\\r\\n"));
    UniqueSocket s = ConnectTo(java.Port());
    ASSERT_TRUE(s.valid());
    ASSERT_GE(java.WaitFor("ACCEPT 1"), 0);

    ASSERT_TRUE(SendAll(s.get(), "REQ [AYT]\r\nPath:C:\\a~r.doc\r\nEND\r\n"));
    const std::string reply = "RPY [AYT]\r\nValue:a~nb\r\nEND\r\n";
    EXPECT_EQ(reply, Receive(s.get(), reply.size()));
    // What arrived is reported raw and as a message with unescaped values.
    EXPECT_GE(java.WaitFor("RAW 1 REQ [AYT]\\r\\n"), 0);
    EXPECT_GE(java.WaitFor("RAW 1 Path:C:\\\\a~r.doc\\r\\n"), 0);
    EXPECT_GE(java.WaitFor("MSG 1 REQ AYT"), 0);
    // The value's ~r has become a carriage return, which the report shows as \r, while the RAW
    // line keeps ~r.
    EXPECT_GE(java.WaitFor("ELEM 1 Path C:\\\\a\\r.doc"), 0);

    // The add-in's close request is answered, unless told otherwise.
    const std::string close = "REQ [Disconnect]\r\nAIP:Close\r\nEND\r\n";
    const std::string closeReply = "RPY [Disconnect]\r\nEND\r\n";
    ASSERT_TRUE(SendAll(s.get(), close));
    EXPECT_EQ(closeReply, Receive(s.get(), closeReply.size()));
    ASSERT_TRUE(java.Ok("closereply off"));
    ASSERT_TRUE(SendAll(s.get(), close));
    // Silence is the expected result, so this takes the full two seconds.
    EXPECT_EQ("", Receive(s.get(), 1));

    // Raw bytes in separate sends, and the Java side's own requests.
    ASSERT_TRUE(java.Ok("send last RPY [x]\\r\\|\\nEND\\r\\n"));
    // The \| splits the sends between CR and LF; 9 + 5 = 14 bytes must still arrive joined.
    EXPECT_EQ("RPY [x]\r\nEND\r\n", Receive(s.get(), 14));
    ASSERT_TRUE(java.Ok("disconnect last"));
    EXPECT_EQ(close, Receive(s.get(), close.size()));

    ASSERT_TRUE(java.Ok("drop last"));
    EXPECT_EQ("", Receive(s.get(), 1));
    ASSERT_TRUE(java.Ok("stats"));
}
