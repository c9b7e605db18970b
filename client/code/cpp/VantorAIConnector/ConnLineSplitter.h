// Splits the byte stream of one connection into CR LF lines with one fixed buffer.
//
//   while (splitter.Next(line, length) == NeedMore) {
//       n = recv(s, splitter.Space(), splitter.SpaceSize());
//       splitter.Commit(n);
//   }
//
// A line (CR LF included) has at most MaxLine bytes. A longer one is reported once as BadLine
// and then skipped up to its CR LF, so its tail never joins later bytes; a line holding a NUL byte
// is a BadLine too. Free of system calls so it also builds on the host for fuzzing.
#pragma once

#include <cstddef>

namespace lumivale {

class ConnLineSplitter {
public:
    static constexpr size_t BufferSize = 12288;
    static constexpr size_t MaxLine = BufferSize - 1;

    enum class Result { Line, BadLine, NeedMore };

    // Room behind the held bytes for the next receive (never 0 while Next asks for more).
    char* Space() { return m_buffer + m_used; }
    size_t SpaceSize() const { return MaxLine - m_used; }
    void Commit(size_t received);

    // The next line; `line` stays valid until the next call.
    Result Next(const char*& line, size_t& length);

    // Bytes received and not yet handed out.
    size_t Held() const { return m_used - m_returned; }
    const char* HeldBytes() const { return m_buffer + m_returned; }
    void Reset();

private:
    void DropFront(size_t n);
    bool SkipOverlongTail();

    char m_buffer[BufferSize];
    size_t m_used = 0;      // bytes held from the start of the buffer
    size_t m_returned = 0;  // the line handed out by the last Next, dropped by the next call
    size_t m_scanned = 0;   // bytes already searched for CR LF
    bool m_skipping = false;
    bool m_skippedCr = false;  // the skipped bytes ended with CR
};

}  // namespace lumivale
