// The socket of one connection, shared by the reader and the writer. Closing the link shuts the
// socket down at once and wakes both; the handle itself is closed when its last user lets go, so a
// thread still using it never meets a handle that a later connection got.
//
// Nothing polls: the reader waits on an overlapped receive, the writer sends at once and, when the
// socket is full, waits on an overlapped send; both waits also end on the link's closed event and
// on the back end's stop event.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <memory>

#include "UniqueResource.h"

namespace lumivale {

class ConnLink {
public:
    // Takes a connected socket; `generation` numbers the connections of one back end.
    ConnLink(SOCKET socket, unsigned generation);
    ~ConnLink();
    ConnLink(const ConnLink&) = delete;
    ConnLink& operator=(const ConnLink&) = delete;

    SOCKET Socket() const { return m_socket.get(); }
    unsigned Generation() const { return m_generation; }
    void Close();
    bool IsClosed() const { return m_closed; }

    // Sends every byte (writer thread only); false on a socket error, a closed link or
    // `stopEvent` signalled.
    bool SendAll(const char* data, size_t size, HANDLE stopEvent);

    enum class Received { Data, PeerClosed, Failed, TimedOut, Stopped };
    // Receives into `buffer` (reader thread only), waiting up to `ms`. After TimedOut the receive
    // stays posted: call again with the same buffer to go on waiting, or CancelReceive. Failed
    // also when the link was closed.
    Received Receive(char* buffer, size_t size, DWORD ms, HANDLE stopEvent, size_t& received);
    void CancelReceive();

private:
    int SendOverlapped(const char* data, int size, HANDLE stopEvent);

    UniqueSocket m_socket;
    unsigned m_generation;
    std::atomic<bool> m_closed{false};
    UniqueHandle m_closedEvent;
    UniqueHandle m_sendEvent;
    UniqueHandle m_receiveEvent;
    WSAOVERLAPPED m_receive;
    bool m_receivePosted = false;
};

using ConnLinkPtr = std::shared_ptr<ConnLink>;

}  // namespace lumivale
