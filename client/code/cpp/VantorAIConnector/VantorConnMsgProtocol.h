// Integration messages and their wire format: the message model, the control messages of the
// connect and close exchanges, value escapes, UTF-8, and the coding of whole messages.
//
// Free of system calls so it also builds on the host for fuzzing; the connector's threads give it
// a writer (ConnMessageWriter) and a line source (ConnLineSource).
//
// Wire format, every line ended by CR LF, UTF-8:
//   REQ [name]          header: kind word, one blank, name in brackets (never escaped)
//   Path:C:\dir\a.doc   one line per element: name, ":", escaped value ("~n" LF, "~r" CR, "~~" ~)
//   END                 trailer
// Names are written as they are, so a header name may not hold CR, LF or "]" and an element name
// may not hold CR, LF or ":"; such names are refused when a message is built and when it is
// written or read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lumivale {

enum ConnMsgKind : int32_t { REQ = 1, RPY = 2, ERR = 3 };

struct ConnMsgHeader {
    ConnMsgKind kind = ConnMsgKind(0);
    std::wstring name;

    // Copies `length` units of `name`; false (nothing stored) for kind 0 or an empty name.
    bool Set(ConnMsgKind kind, const wchar_t* name, size_t length);
};

struct ConnMsgElement {
    std::wstring name;
    std::wstring value;
    ConnMsgElement* next = nullptr;  // owned by the list

    // False (nothing stored) when either text is null or empty.
    bool Set(const wchar_t* name, size_t nameLength, const wchar_t* value, size_t valueLength);
};

// The elements of one message in the order they were added or read; names may repeat.
class ConnMsgElementList {
public:
    ConnMsgElementList() = default;
    ~ConnMsgElementList() { Clear(); }
    ConnMsgElementList(const ConnMsgElementList&) = delete;
    ConnMsgElementList& operator=(const ConnMsgElementList&) = delete;

    const ConnMsgElement* First() const { return first; }
    int32_t Count() const { return count; }
    // Value of the first element named exactly `name` (case-sensitive), else null.
    const wchar_t* FindValue(const wchar_t* name) const;
    void Clear();
    // Appends at the end and takes the element.
    void Append(std::unique_ptr<ConnMsgElement> element);

private:
    ConnMsgElement* first = nullptr;
    ConnMsgElement* last = nullptr;
    int32_t count = 0;
};

struct ConnMsg {
    std::unique_ptr<ConnMsgHeader> header;          // null only in a broken message
    std::unique_ptr<ConnMsgElementList> elements;   // null when a message has no element lines
    // Set on everything the connector builds itself (received, error and control messages);
    // clear on messages built through the front end's CreateMessage.
    bool owned = false;

    const wchar_t* GetName() const { return header ? header->name.c_str() : nullptr; }
    ConnMsgKind GetKind() const { return header ? header->kind : ConnMsgKind(0); }
    const wchar_t* GetElementValue(const wchar_t* name) const;
    const ConnMsgElement* GetFirstElement() const { return elements ? elements->First() : nullptr; }
    void Destroy();
};

using ConnMsgPtr = std::unique_ptr<ConnMsg>;

// The kind word of the wire ("REQ", "RPY", "ERR"), or null for any other kind.
const wchar_t* KindWord(ConnMsgKind kind);

// Names that can be written without breaking the line structure.
bool IsValidHeaderName(const std::wstring& name);
bool IsValidElementName(const std::wstring& name);

// Control messages, `owned` set; null when memory runs out.
ConnMsgPtr CreateConnectRequest();   // REQ [Connect]
ConnMsgPtr CreateConnectReply();     // RPY [Connect]
ConnMsgPtr CreateDisconnectReply();  // RPY [Disconnect]
ConnMsgPtr CreateCloseRequest();     // REQ [Disconnect] with AIP:Close

// Predicates; a null message, header or list gives false. Names and values are compared by
// their beginning, without regard to case.
bool IsConnectRequest(const ConnMsg* message);
bool IsDisconnectReply(const ConnMsg* message);
bool IsCloseRequest(const ConnMsg* message);
bool IsCloseMessage(const ConnMsg* message);
// Only the name: it begins with "Disconnect", whatever the kind.
bool IsDisconnectName(const ConnMsg* message);

// False when the result and its terminating NUL do not fit `capacity` units; UnescapeValue also
// fails on "~" followed by anything but n, r or ~, and on a "~" at the end.
bool EscapeValue(const wchar_t* source, size_t length, wchar_t* target, size_t capacity);
bool UnescapeValue(const wchar_t* source, size_t length, wchar_t* target, size_t capacity);
std::wstring EscapeValue(const std::wstring& value);
bool UnescapeValue(const std::wstring& escaped, std::wstring& value);

// UTF-16 units (held in wchar_t) to UTF-8 and back; ill-formed input becomes U+FFFD.
std::string EncodeUtf8(const wchar_t* text, size_t length);
std::wstring DecodeUtf8(const char* bytes, size_t length);

// The whole message as wire bytes; false for a message without header, a kind that is not 1 to 3
// or a name that would break the line structure.
bool EncodeMessage(const ConnMsg& message, std::string& bytes);

// Where written messages go. A send error sets `stop`; the write still counts as done.
class ConnMessageWriter {
public:
    virtual void WriteToSocket(const std::string& bytes, bool& stop) = 0;

protected:
    ~ConnMessageWriter() = default;
};

// Writes one message in one piece (one send per message, so no small segments wait for each
// other). False when the message cannot be coded; `stop` as the writer set it.
bool WriteMessage(const ConnMsg* message, ConnMessageWriter& writer, bool& stop);
// WriteMessage, and `close` = IsCloseMessage of the message.
bool SendConnectorMessage(ConnMessageWriter& writer, const ConnMsg* message, bool& close, bool& stop);

// Where received lines come from and where parse failures are answered.
class ConnLineSource {
public:
    enum class LineStatus {
        Line,     // `line` holds one decoded line with its CR LF
        BadLine,  // a line that cannot be read (longer than the buffer, or holding a NUL byte)
        Stop,     // the connection is gone, or the add-in's own close got no reply
    };
    virtual LineStatus ReadLine(std::wstring& line) = 0;
    // Answers a broken message to the Java application (code 1 header, 2 payload) while connected.
    virtual void AnswerParseFailure(int code, const wchar_t* name) = 0;
    // Whether the add-in started the close (the close message after a stop is then a reply).
    virtual bool AddinStartedClose() const = 0;

protected:
    ~ConnLineSource() = default;
};

// The most one received message may hold: its element lines, each counted as its UTF-8 bytes
// (CR LF included) plus ElementLineCost for the memory that keeps it, may add up to this much. A
// larger message is refused as an unparsable payload and skipped up to its trailer, so a peer
// that never ends a message cannot grow the host without bound.
constexpr size_t MaxMessageElementBytes = 16u * 1024u * 1024u;
constexpr size_t ElementLineCost = 64;

// Reads the next message. Delivers nothing (true, null message) after a parse failure or an
// oversized message, which is answered through the source; after a stop delivers a close message
// built on the spot. `close` = IsCloseMessage of what was delivered. False only when memory runs
// out.
bool ReadConnectorMessage(ConnLineSource& reader, ConnMsgPtr& message, bool& close);

// One header or element line parsed on its own (the CR LF included in `line`).
bool ParseHeaderLine(const std::wstring& line, ConnMsgHeader& header);
bool IsTrailerLine(const std::wstring& line);
bool ParseElementLine(const std::wstring& line, std::unique_ptr<ConnMsgElement>& element);

}  // namespace lumivale
