// First-in first-out list of messages with its own lock: the connector's send queue (filled by
// the front end, the reader and the detector, drained by the writer) and receive queue (filled by
// the reader and the writer, drained by the front end).
#pragma once

#include <deque>
#include <utility>

#include "UniqueResource.h"
#include "VantorConnMsgProtocol.h"

namespace lumivale {

class ConnMsgQueue {
public:
    ConnMsgQueue() = default;
    ~ConnMsgQueue() { DeleteAll(); }
    ConnMsgQueue(const ConnMsgQueue&) = delete;
    ConnMsgQueue& operator=(const ConnMsgQueue&) = delete;

    // Appends at the tail and takes the message when true; a null message is ignored (true).
    // `tag` travels with the message (the writer stamps the connection it was queued for).
    bool Add(ConnMsg* message, unsigned tag = 0);
    // The head message (null when empty); the caller owns it.
    bool RemoveHead(ConnMsg*& message, unsigned* tag = nullptr);
    // Every message in order in a new array from the C heap (free() it), the queue emptied; an
    // empty queue gives no array and 0.
    bool RetrieveAll(ConnMsg**& batch, int& count);
    void DeleteAll();
    int Count() const;

private:
    mutable CriticalSection m_lock;
    std::deque<std::pair<ConnMsg*, unsigned>> m_entries;
};

}  // namespace lumivale
