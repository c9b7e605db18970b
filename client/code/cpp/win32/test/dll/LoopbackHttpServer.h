// A small HTTP/1.1 server on 127.0.0.1 (ephemeral port) for the HTTP native's tests: it records
// each request and answers every one with the scripted status and body, then closes.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace win32test {

// Answers connections one after another on a thread of its own. The constructor binds the socket
// before it starts the thread, so Port() is valid at once. The status and body don't change after
// that; the list of requests is shared between the two threads and is used under the mutex. Each
// request is recorded before its response is sent, so a client that has its answer will find the
// request in Requests().
class LoopbackHttpServer {
public:
    struct Request {
        std::string method;
        std::string target;
        std::string headers;  // the raw header lines
        std::string body;
    };

    LoopbackHttpServer(int status, std::string body) : m_status(status), m_body(std::move(body))
    {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        m_listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The port stays 0, which asks the system for a free one; getsockname below reads back
        // which it chose.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 4);
        int length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // The thread starts last because Serve uses the listening socket straight away.
        m_thread = std::thread([this] { Serve(); });
    }

    // The socket must be closed before the join. Closing it makes accept fail, which ends Serve;
    // joining first would wait forever. A connection already in hand is finished before the join
    // returns.
    ~LoopbackHttpServer()
    {
        ::closesocket(m_listener);  // wakes accept()
        m_thread.join();
        ::WSACleanup();
    }

    int Port() const { return m_port; }

    // Returns a copy taken under the lock, so a test can walk through it while the thread adds
    // more.
    std::vector<Request> Requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

    // A port on which nothing listens: bound, then closed again.
    static int RefusedPort()
    {
        // This function is static and may run without a server object, so it starts Winsock
        // itself. Winsock counts startups, and the matching cleanup leaves a running server's use
        // intact.
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int length = sizeof address;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
        ::closesocket(s);
        ::WSACleanup();
        return ntohs(address.sin_port);
    }

private:
    void Serve()
    {
        for (;;) {
            SOCKET client = ::accept(m_listener, nullptr, nullptr);
            if (client == INVALID_SOCKET)
                return;
            Handle(client);
            ::closesocket(client);
        }
    }

    // Reads one request, records it and sends the scripted answer. A connection that ends before
    // the blank line after the headers is neither recorded nor answered.
    void Handle(SOCKET client)
    {
        std::string data;
        char chunk[4096];
        size_t headerEnd;
        // The header block may arrive in pieces, and its end may be split between two of them, so
        // the search covers all the data so far and not just the last chunk.
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
            const int n = ::recv(client, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            data.append(chunk, n);
        }
        Request request;
        const std::string head = data.substr(0, headerEnd);
        const size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        request.method = requestLine.substr(0, requestLine.find(' '));
        // The target lies between the first and the last space. In "GET /status?id=7 HTTP/1.1" it
        // starts at 4 and the last space is at 16, which gives 16 - 3 - 1 = 12 characters.
        request.target = requestLine.substr(request.method.size() + 1, requestLine.rfind(' ') - request.method.size() - 1);
        request.headers = lineEnd == std::string::npos ? std::string() : head.substr(lineEnd + 2);
        size_t contentLength = 0;
        // Header names ignore case. Lower keeps the length, so the position found in the copy is
        // valid in the original; 15 is the length of "content-length:", and strtoul skips the
        // space after it.
        const size_t at = Lower(request.headers).find("content-length:");
        if (at != std::string::npos)
            contentLength = std::strtoul(request.headers.c_str() + at + 15, nullptr, 10);
        // The reads for the headers may already have brought part of the body.
        request.body = data.substr(headerEnd + 4);
        while (request.body.size() < contentLength) {
            const int n = ::recv(client, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            request.body.append(chunk, n);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
        }
        const std::string response = "HTTP/1.1 " + std::to_string(m_status) + (m_status == 200 ? " OK" : " Not Found") +
                                     "\r\nContent-Length: " + std::to_string(m_body.size()) +
                                     "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" + m_body;
        size_t sent = 0;
        // One send may accept only part of the data, so the loop goes on from the first unsent
        // byte.
        while (sent < response.size()) {
            const int n = ::send(client, response.data() + sent, static_cast<int>(response.size() - sent), 0);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(client, SD_SEND);
    }

    static std::string Lower(std::string s)
    {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return s;
    }

    int m_status;
    std::string m_body;
    SOCKET m_listener = INVALID_SOCKET;
    int m_port = 0;
    std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

}  // namespace win32test
