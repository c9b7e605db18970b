#include "ConnLink.h"

#include <cstring>

#include "ConnectorTimings.h"

namespace lumivale {

ConnectorTimings& Timings()
{
    static ConnectorTimings timings;
    return timings;
}

ConnLink::ConnLink(SOCKET socket, unsigned generation)
    : m_socket(socket), m_generation(generation), m_closedEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_sendEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_receiveEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    std::memset(&m_receive, 0, sizeof m_receive);
    // Plain sends never block the writer; overlapped operations are not affected by this.
    u_long nonBlocking = 1;
    ::ioctlsocket(socket, FIONBIO, &nonBlocking);
    // Each message goes out in one send; nothing is gained by holding it back.
    BOOL noDelay = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
}

// The reader cancels its receive before it lets go of the link (CancelIo works for the thread
// that posted), so nothing is posted here any more.
ConnLink::~ConnLink() = default;

void ConnLink::Close()
{
    if (m_closed.exchange(true))
        return;
    ::shutdown(m_socket.get(), SD_BOTH);
    ::SetEvent(m_closedEvent.get());
}

bool ConnLink::SendAll(const char* data, size_t size, HANDLE stopEvent)
{
    while (size > 0) {
        if (m_closed)
            return false;
        const int chunk = size > 0x10000 ? 0x10000 : static_cast<int>(size);
        // Mostly the socket takes the whole message at once.
        int sent = ::send(m_socket.get(), data, chunk, 0);
        if (sent == SOCKET_ERROR) {
            if (::WSAGetLastError() != WSAEWOULDBLOCK)
                return false;
            sent = SendOverlapped(data, chunk, stopEvent);
        }
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// The peer reads slowly: hand the bytes over and wait for them, a close or the stop.
int ConnLink::SendOverlapped(const char* data, int size, HANDLE stopEvent)
{
    if (!m_sendEvent || !m_closedEvent)
        return -1;
    WSAOVERLAPPED send;
    std::memset(&send, 0, sizeof send);
    ::ResetEvent(m_sendEvent.get());
    send.hEvent = m_sendEvent.get();
    WSABUF piece = {static_cast<u_long>(size), const_cast<char*>(data)};
    DWORD sent = 0, flags = 0;
    if (::WSASend(m_socket.get(), &piece, 1, &sent, 0, &send, nullptr) == 0)
        return static_cast<int>(sent);
    if (::WSAGetLastError() != WSA_IO_PENDING)
        return -1;
    const HANDLE waits[3] = {m_sendEvent.get(), m_closedEvent.get(), stopEvent};
    if (::WaitForMultipleObjects(stopEvent ? 3 : 2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        ::CancelIo(reinterpret_cast<HANDLE>(m_socket.get()));
        ::WSAGetOverlappedResult(m_socket.get(), &send, &sent, TRUE, &flags);
        return -1;
    }
    return ::WSAGetOverlappedResult(m_socket.get(), &send, &sent, FALSE, &flags) ? static_cast<int>(sent) : -1;
}

ConnLink::Received ConnLink::Receive(char* buffer, size_t size, DWORD ms, HANDLE stopEvent, size_t& received)
{
    received = 0;
    if (m_closed || !m_receiveEvent || !m_closedEvent) {
        CancelReceive();
        return Received::Failed;
    }
    DWORD got = 0, flags = 0;
    if (!m_receivePosted) {
        std::memset(&m_receive, 0, sizeof m_receive);
        ::ResetEvent(m_receiveEvent.get());
        m_receive.hEvent = m_receiveEvent.get();
        WSABUF into = {static_cast<u_long>(size), buffer};
        if (::WSARecv(m_socket.get(), &into, 1, &got, &flags, &m_receive, nullptr) == 0) {
            received = got;
            return got > 0 ? Received::Data : Received::PeerClosed;
        }
        if (::WSAGetLastError() != WSA_IO_PENDING)
            return Received::Failed;
        m_receivePosted = true;
    }
    const HANDLE waits[3] = {m_receiveEvent.get(), m_closedEvent.get(), stopEvent};
    const DWORD woken = ::WaitForMultipleObjects(stopEvent ? 3 : 2, waits, FALSE, ms);
    if (woken == WAIT_TIMEOUT)
        return Received::TimedOut;
    if (woken != WAIT_OBJECT_0) {
        CancelReceive();
        return woken == WAIT_OBJECT_0 + 2 ? Received::Stopped : Received::Failed;
    }
    m_receivePosted = false;
    if (!::WSAGetOverlappedResult(m_socket.get(), &m_receive, &got, FALSE, &flags))
        return Received::Failed;
    received = got;
    return got > 0 ? Received::Data : Received::PeerClosed;
}

void ConnLink::CancelReceive()
{
    if (!m_receivePosted)
        return;
    // Cancels what this thread posted, and waits until the buffer is no longer written to.
    ::CancelIo(reinterpret_cast<HANDLE>(m_socket.get()));
    DWORD got = 0, flags = 0;
    ::WSAGetOverlappedResult(m_socket.get(), &m_receive, &got, TRUE, &flags);
    m_receivePosted = false;
}

}  // namespace lumivale
