/*
 * Holds raw message pointers under one lock, each paired with a tag, and passes ownership along
 * with the pointer. A successful add takes a message over, the two retrieval paths hand it to the
 * caller, and whatever is still queued is deleted here.
 */
#include "VantorConnMsgQueue.h"

#include <cstdlib>
#include <new>

#include "Logger.h"
#include "VantorConnMsgLog.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

bool ConnMsgQueue::Add(ConnMsg* message, unsigned tag)
{
    if (!message)
        return true;
    logger->Debug(L"Add to queue with msg:");
    // Dumped before queuing, because once the entry is in, another thread may remove and delete
    // the message.
    DumpMessage(message, Logger::LevelDebug);
    try {
        CriticalSectionLock lock(m_lock);
        m_entries.emplace_back(message, tag);
        return true;
    } catch (const std::bad_alloc&) {
        // Nothing was appended, so the caller still owns the message and must free it.
        CONNECTOR_VERIFY_FAILED();
        return false;
    }
}

bool ConnMsgQueue::RemoveHead(ConnMsg*& message, unsigned* tag)
{
    // An empty queue also returns true, so callers must test the pointer; the tag is then left
    // unwritten.
    message = nullptr;
    {
        CriticalSectionLock lock(m_lock);
        if (m_entries.empty())
            return true;
        message = m_entries.front().first;
        if (tag)
            *tag = m_entries.front().second;
        m_entries.pop_front();
    }
    logger->Debug(L"Remove from header in queue with msg:");
    DumpMessage(message, Logger::LevelDebug);
    return true;
}

bool ConnMsgQueue::RetrieveAll(ConnMsg**& batch, int& count)
{
    batch = nullptr;
    count = 0;
    CriticalSectionLock lock(m_lock);
    if (m_entries.empty())
        return true;
    // Allocated before anything is removed, so a failure leaves the queue intact.
    batch = static_cast<ConnMsg**>(std::malloc(m_entries.size() * sizeof(ConnMsg*)));
    if (!batch) {
        CONNECTOR_VERIFY_FAILED();
        return false;
    }
    for (const auto& entry : m_entries) {
        batch[count++] = entry.first;
        logger->Debug(L"Retrieve message:");
        DumpMessage(entry.first, Logger::LevelDebug);
    }
    m_entries.clear();
    return true;
}

void ConnMsgQueue::DeleteAll()
{
    // Swapping keeps the lock short: logging and deletion run on a private list.
    std::deque<std::pair<ConnMsg*, unsigned>> entries;
    {
        CriticalSectionLock lock(m_lock);
        entries.swap(m_entries);
    }
    for (const auto& entry : entries) {
        logger->Debug(L"Delete message in the queue:");
        DumpMessage(entry.first, Logger::LevelDebug);
        delete entry.first;
    }
}

int ConnMsgQueue::Count() const
{
    CriticalSectionLock lock(m_lock);
    return static_cast<int>(m_entries.size());
}

}  // namespace lumivale
