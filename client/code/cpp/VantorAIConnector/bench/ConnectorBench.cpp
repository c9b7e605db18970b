// Round trips and event rates of the connector against the stand-in Java application, each beside
// raw Winsock between the same two processes:
//   round trip: SendAndWaitForReply        vs  send a request, receive its reply on a plain socket
//   events:     SendAddInEventMsg, then one round trip to know all arrived
//                                          vs  one send per event on a plain socket, then the same
// Prints the rates and their ratios (targets: round trip at most 1.5 times the raw one, events at
// least half the raw rate). "--short" runs few iterations, for the test command. Fails only when
// something does not work, never on a figure.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "AisStandInDriver.h"
#include "TestSupport.h"
#include "UniqueResource.h"
#include "VantorConnector.h"

using namespace lumivale;

namespace {

const char PingRequest[] = "REQ [ping]\r\nEND\r\n";
const char PingReply[] = "RPY [ping]\r\nEND\r\n";
const char EventText[] = "REQ [vantor1]\r\nEvent:FileOpened\r\nPath:C:\\docs\\report.doc\r\nLumivale DocumentId:0123456789abcdefghijkl\r\nEND\r\n";

double Seconds(const LARGE_INTEGER& from)
{
    LARGE_INTEGER now, frequency;
    ::QueryPerformanceCounter(&now);
    ::QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - from.QuadPart) / double(frequency.QuadPart);
}

LARGE_INTEGER Now()
{
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    return t;
}

bool SendAll(SOCKET s, const char* data, size_t size)
{
    while (size > 0) {
        const int n = ::send(s, data, static_cast<int>(size), 0);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Receives until `expected` has come in full (the stand-in sends nothing else on this socket).
bool ReceiveExactly(SOCKET s, const char* expected)
{
    const size_t size = std::strlen(expected);
    std::string got;
    char buffer[256];
    while (got.size() < size) {
        const int n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        got.append(buffer, n);
    }
    return got == expected;
}

struct RawSocket {
    UniqueSocket socket;
    explicit RawSocket(int port) : socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP))
    {
        BOOL noDelay = TRUE;
        ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<u_short>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            socket.reset();
    }
};

double RawRoundTrips(int port, int n)
{
    RawSocket raw(port);
    if (!raw.socket)
        return -1;
    const LARGE_INTEGER start = Now();
    for (int i = 0; i < n; ++i)
        if (!SendAll(raw.socket.get(), PingRequest, sizeof PingRequest - 1) || !ReceiveExactly(raw.socket.get(), PingReply))
            return -1;
    return n / Seconds(start);
}

double RawEvents(int port, int n)
{
    RawSocket raw(port);
    if (!raw.socket)
        return -1;
    const LARGE_INTEGER start = Now();
    for (int i = 0; i < n; ++i)
        if (!SendAll(raw.socket.get(), EventText, sizeof EventText - 1))
            return -1;
    if (!SendAll(raw.socket.get(), PingRequest, sizeof PingRequest - 1) || !ReceiveExactly(raw.socket.get(), PingReply))
        return -1;
    return n / Seconds(start);
}

bool Ping(CVantorConnector& connector)
{
    ConnMsg* reply = nullptr;
    if (!connector.SendAndWaitForReply(connector.CreateMessage(REQ, L"ping"), 30000, reply))
        return false;
    connector.FreeMessage(reply, true);
    return true;
}

double ConnectorRoundTrips(CVantorConnector& connector, int n)
{
    const LARGE_INTEGER start = Now();
    for (int i = 0; i < n; ++i)
        if (!Ping(connector))
            return -1;
    return n / Seconds(start);
}

double ConnectorEvents(CVantorConnector& connector, int n)
{
    const LARGE_INTEGER start = Now();
    for (int i = 0; i < n; ++i) {
        ConnMsg* event = connector.CreateMessage(REQ, L"vantor1");
        connector.AddMessageElement(event, L"Event", L"FileOpened");
        connector.AddMessageElement(event, L"Path", L"C:\\docs\\report.doc");
        connector.AddMessageElement(event, L"Lumivale DocumentId", L"0123456789abcdefghijkl");
        if (!connector.SendAddInEventMsg(event))
            return -1;
    }
    if (!Ping(connector))
        return -1;
    return n / Seconds(start);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--short") == 0;
    const int roundTrips = quick ? 300 : 5000;
    const int events = quick ? 3000 : 100000;
    setvbuf(stdout, nullptr, _IONBF, 0);

    testsupport::DataFolder data;
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    standin::AisStandIn java;
    if (!java.Ok("start") || !java.Ok("log off") || !java.Ok("on ping 0 RPY [ping]\\r\\nEND\\r\\n")) {
        std::printf("the stand-in Java application did not start\n");
        return 1;
    }
    CVantorConnector connector;
    bool connected = false;
    if (!connector.Initialize() || !connector.IsConnected(connected) || !connected) {
        std::printf("the connector did not connect\n");
        return 1;
    }
    // Warm up both paths once.
    RawRoundTrips(java.Port(), 50);
    ConnectorRoundTrips(connector, 50);

    const double rawTrips = RawRoundTrips(java.Port(), roundTrips);
    const double trips = ConnectorRoundTrips(connector, roundTrips);
    const double rawEvents = RawEvents(java.Port(), events);
    const double sent = ConnectorEvents(connector, events);
    if (rawTrips <= 0 || trips <= 0 || rawEvents <= 0 || sent <= 0) {
        std::printf("a run failed\n");
        return 1;
    }
    std::printf("round trips (%d): raw %.0f/s, connector %.0f/s; connector time per trip = %.2f x raw (target <= 1.5)\n",
                roundTrips, rawTrips, trips, rawTrips / trips);
    std::printf("events (%d): raw %.0f/s, connector %.0f/s; connector rate = %.2f x raw (target >= 0.5)\n", events,
                rawEvents, sent, sent / rawEvents);
    connector.Shutdown();
    ::WSACleanup();
    return 0;
}
