// Reads bytes as the stream of one connection (received in pieces whose sizes the first byte
// chooses); every message that parses must write and parse back to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ConnLineSplitter.h"
#include "VantorConnMsgProtocol.h"

using namespace lumivale;

namespace {

// A line source over a byte string, received `chunk` bytes at a time; the end is a stop.
class BytesSource : public ConnLineSource {
public:
    BytesSource(const uint8_t* data, size_t size, size_t chunk) : m_data(data), m_size(size), m_chunk(chunk) {}

    LineStatus ReadLine(std::wstring& line) override
    {
        for (;;) {
            const char* p;
            size_t n;
            const ConnLineSplitter::Result r = m_splitter.Next(p, n);
            if (r == ConnLineSplitter::Result::Line) {
                line = DecodeUtf8(p, n);
                return LineStatus::Line;
            }
            if (r == ConnLineSplitter::Result::BadLine)
                return LineStatus::BadLine;
            if (m_at >= m_size) {
                m_stopped = true;
                return LineStatus::Stop;
            }
            size_t take = m_chunk < m_size - m_at ? m_chunk : m_size - m_at;
            if (take > m_splitter.SpaceSize())
                take = m_splitter.SpaceSize();
            std::memcpy(m_splitter.Space(), m_data + m_at, take);
            m_splitter.Commit(take);
            m_at += take;
        }
    }
    void AnswerParseFailure(int code, const wchar_t*) override
    {
        if (code != 1 && code != 2)
            std::abort();
    }
    bool AddinStartedClose() const override { return false; }
    bool Stopped() const { return m_stopped; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_chunk;
    size_t m_at = 0;
    bool m_stopped = false;
    ConnLineSplitter m_splitter;
};

// Every message up to the end of the bytes (the close message built at that stop is not input).
std::vector<ConnMsgPtr> ReadAll(const uint8_t* data, size_t size, size_t chunk)
{
    std::vector<ConnMsgPtr> messages;
    BytesSource source(data, size, chunk);
    for (;;) {
        ConnMsgPtr message;
        bool close = false;
        if (!ReadConnectorMessage(source, message, close))
            std::abort();
        if (source.Stopped())
            break;
        if (message)
            messages.push_back(std::move(message));
    }
    return messages;
}

bool Same(const ConnMsg& a, const ConnMsg& b)
{
    if (a.GetKind() != b.GetKind() || a.header->name != b.header->name)
        return false;
    const ConnMsgElement* x = a.GetFirstElement();
    const ConnMsgElement* y = b.GetFirstElement();
    for (; x && y; x = x->next, y = y->next)
        if (x->name != y->name || x->value != y->value)
            return false;
    return !x && !y;
}

bool AllLinesFit(const std::string& bytes)
{
    size_t start = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == '\r' && bytes[i + 1] == '\n') {
            if (i + 2 - start > ConnLineSplitter::MaxLine)
                return false;
            start = i + 2;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t chunk = 1 + data[0] * 61;
    const std::vector<ConnMsgPtr> messages = ReadAll(data + 1, size - 1, chunk);
    for (const ConnMsgPtr& message : messages) {
        std::string bytes;
        if (!EncodeMessage(*message, bytes))
            std::abort();  // whatever was read can be written
        if (!AllLinesFit(bytes))
            continue;  // escapes and replaced bytes may lengthen a line past the reader's limit
        const std::vector<ConnMsgPtr> again =
            ReadAll(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), bytes.size());
        if (again.empty() || !Same(*message, *again[0]))
            std::abort();
    }
    return 0;
}
