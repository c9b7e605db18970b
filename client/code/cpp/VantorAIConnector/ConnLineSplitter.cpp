#include "ConnLineSplitter.h"

#include <cstring>

namespace lumivale {

namespace {

// Offset of the first CR LF at or after `from`, or `used` when there is none.
size_t FindCrLf(const char* buffer, size_t from, size_t used)
{
    for (size_t i = from; i + 1 < used; ++i)
        if (buffer[i] == '\r' && buffer[i + 1] == '\n')
            return i;
    return used;
}

}  // namespace

void ConnLineSplitter::Commit(size_t received)
{
    if (received > SpaceSize())
        received = SpaceSize();
    m_used += received;
}

void ConnLineSplitter::Reset()
{
    m_used = m_returned = m_scanned = 0;
    m_skipping = m_skippedCr = false;
}

void ConnLineSplitter::DropFront(size_t n)
{
    if (n == 0)
        return;
    std::memmove(m_buffer, m_buffer + n, m_used - n);
    m_used -= n;
    m_scanned = m_scanned > n ? m_scanned - n : 0;
}

// Drops the rest of an over-long line; true once its CR LF has gone.
bool ConnLineSplitter::SkipOverlongTail()
{
    if (m_skippedCr && m_used > 0 && m_buffer[0] == '\n') {
        DropFront(1);
        m_skipping = m_skippedCr = false;
        return true;
    }
    const size_t end = FindCrLf(m_buffer, 0, m_used);
    if (end < m_used) {
        DropFront(end + 2);
        m_skipping = m_skippedCr = false;
        return true;
    }
    m_skippedCr = m_used > 0 ? m_buffer[m_used - 1] == '\r' : m_skippedCr;
    m_used = m_scanned = 0;
    return false;
}

ConnLineSplitter::Result ConnLineSplitter::Next(const char*& line, size_t& length)
{
    line = nullptr;
    length = 0;
    DropFront(m_returned);
    m_returned = 0;
    if (m_skipping && !SkipOverlongTail())
        return Result::NeedMore;

    // From one byte before the searched part: a CR of the previous receive may meet an LF now.
    const size_t end = FindCrLf(m_buffer, m_scanned > 0 ? m_scanned - 1 : 0, m_used);
    if (end < m_used) {
        line = m_buffer;
        length = end + 2;
        m_returned = length;
        m_scanned = 0;
        return std::memchr(m_buffer, '\0', length) ? Result::BadLine : Result::Line;
    }
    m_scanned = m_used;
    if (m_used < MaxLine)
        return Result::NeedMore;
    // The buffer is full without a line end: the line is longer than any line may be.
    m_skipping = true;
    m_skippedCr = m_buffer[m_used - 1] == '\r';
    m_used = m_scanned = 0;
    return Result::BadLine;
}

}  // namespace lumivale
