/*
 * Translates between ConnMsg objects and the line-based text on the socket, and builds and
 * recognises the control messages of the handshake. A message is a header line such as "REQ
 * [Connect]", one "name:value" line per element and an "END" line, each ended by CR LF and sent as
 * UTF-8. Outgoing messages pass through EncodeMessage, which checks names and escapes values;
 * incoming lines pass through ReadConnectorMessage, which parses and unescapes them. Both
 * directions report through `close` whether the message belongs to the closing handshake. The
 * functions keep no state between calls.
 */
#include "VantorConnMsgProtocol.h"

#include <cstdint>
#include <new>
#include <type_traits>

#include "ConnProtocolLog.h"

namespace lumivale {

namespace {

// Folds a to z only and ignores the locale, so protocol words compare alike on every machine.
wchar_t AsciiUpper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// Whether `text` begins with `prefix`, letters compared without regard to case.
bool BeginsWithNoCase(const wchar_t* text, const wchar_t* prefix)
{
    // The loop ends with the prefix, so longer text matches too: "Connected" begins with
    // "connect", but "Disconnect" does not. Text that ends early fails at its terminator.
    if (!text)
        return false;
    for (; *prefix; ++text, ++prefix)
        if (!*text || AsciiUpper(*text) != AsciiUpper(*prefix))
            return false;
    return true;
}

bool HasLineBreak(const std::wstring& text) { return text.find_first_of(L"\r\n") != std::wstring::npos; }

ConnMsgPtr NewControlMessage(ConnMsgKind kind, const wchar_t* name)
{
    try {
        ConnMsgPtr message(new ConnMsg);
        message->owned = true;
        message->header.reset(new ConnMsgHeader);
        // The elements stay null here; a control message that needs some gets its list from its
        // creator.
        if (!message->header->Set(kind, name, std::char_traits<wchar_t>::length(name)))
            return nullptr;
        return message;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // For U+00E9, 0xE9 >> 6 is 3 and gives 0xC3, and the low six bits 0x29 give 0xA9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUtf16(std::wstring& out, uint32_t cp)
{
    if (cp < 0x10000) {
        out += static_cast<wchar_t>(cp);
    } else {
        // For U+1F600 the remainder is 0xF600: its upper bits 0x3D give 0xD83D and its low ten
        // bits 0x200 give 0xDE00.
        cp -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (cp >> 10));
        out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    }
}

// A UTF-16 unit as an unsigned number, whatever the width of wchar_t.
uint32_t Unit(wchar_t c) { return static_cast<uint32_t>(static_cast<std::make_unsigned<wchar_t>::type>(c)); }

bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

ConnMsgPtr DeliverCloseAfterStop(ConnLineSource& reader, bool& close)
{
    // After a stop the caller gets a made-up close message in place of a received one: the reply
    // if the add-in asked for the close, otherwise a request. When memory runs out the message is
    // null and `close` stays false.
    ConnMsgPtr message = reader.AddinStartedClose() ? CreateDisconnectReply() : CreateCloseRequest();
    close = message != nullptr;
    return message;
}

// The UTF-8 size of a decoded line (a replaced ill-formed byte counts as its replacement).
size_t Utf8Length(const std::wstring& line)
{
    size_t bytes = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        // A surrogate pair becomes four bytes and uses up both units. A lone surrogate counts
        // three, the same as the U+FFFD that EncodeUtf8 would write for it.
        const uint32_t u = Unit(line[i]);
        if (u < 0x80)
            bytes += 1;
        else if (u < 0x800)
            bytes += 2;
        else if (IsHighSurrogate(u) && i + 1 < line.size() && IsLowSurrogate(Unit(line[i + 1])))
            bytes += 4, ++i;
        else
            bytes += 3;
    }
    return bytes;
}

// Skips the rest of a refused message up to and including its trailer; false on a stop.
bool SkipToTrailer(ConnLineSource& reader)
{
    std::wstring line;
    for (;;) {
        // Lines with any status other than Stop are passed over, even unusable ones, so that the
        // next read starts at the header of the following message.
        const ConnLineSource::LineStatus status = reader.ReadLine(line);
        if (status == ConnLineSource::LineStatus::Stop)
            return false;
        if (status == ConnLineSource::LineStatus::Line && IsTrailerLine(line))
            return true;
    }
}

}  // namespace

bool ConnMsgHeader::Set(ConnMsgKind newKind, const wchar_t* newName, size_t length)
{
    // Checked before anything is assigned, so a refused call leaves the old name and kind in
    // place. Kind 0 stands for no recognised kind, as in ParseHeaderLine.
    if (newKind == 0 || !newName || length == 0)
        return false;
    name.assign(newName, length);
    kind = newKind;
    return true;
}

bool ConnMsgElement::Set(const wchar_t* newName, size_t nameLength, const wchar_t* newValue, size_t valueLength)
{
    // Empty values are refused as well as empty names, which agrees with EncodeMessage and
    // ParseElementLine: neither accepts an element without a value.
    if (!newName || nameLength == 0 || !newValue || valueLength == 0)
        return false;
    name.assign(newName, nameLength);
    value.assign(newValue, valueLength);
    return true;
}

const wchar_t* ConnMsgElementList::FindValue(const wchar_t* name) const
{
    if (!name)
        return nullptr;
    // The comparison is exact, including case, and the first of several elements with the same
    // name wins. The returned pointer belongs to the element and is valid only while that element
    // lives unchanged.
    for (const ConnMsgElement* e = first; e; e = e->next)
        if (e->name == name)
            return e->value.c_str();
    return nullptr;
}

void ConnMsgElementList::Clear()
{
    // Iteratively: a peer may send a very long message, and a recursive free could run out of stack.
    while (first) {
        ConnMsgElement* next = first->next;
        delete first;
        first = next;
    }
    // Append takes a null `last` to mean an empty list, so leaving the old pointer would make it
    // write into a freed element.
    last = nullptr;
    count = 0;
}

void ConnMsgElementList::Append(std::unique_ptr<ConnMsgElement> element)
{
    if (!element)
        return;
    // From here the list owns the element and Clear frees it. Nothing after the release can throw,
    // so the element cannot be lost in between.
    ConnMsgElement* e = element.release();
    e->next = nullptr;
    if (last)
        last->next = e;
    else
        first = e;
    last = e;
    ++count;
}

const wchar_t* ConnMsg::GetElementValue(const wchar_t* name) const
{
    if (!elements || !name)
        return nullptr;
    return elements->FindValue(name);
}

void ConnMsg::Destroy()
{
    // The object itself remains, with null header and elements; the Is... checks below test for
    // both before using them.
    header.reset();
    elements.reset();
}

const wchar_t* KindWord(ConnMsgKind kind)
{
    // Any other kind has no word on the wire, and EncodeMessage refuses such a message because of
    // the null.
    switch (kind) {
    case REQ: return L"REQ";
    case RPY: return L"RPY";
    case ERR: return L"ERR";
    default: return nullptr;
    }
}

bool IsValidHeaderName(const std::wstring& name)
{
    // ParseHeaderLine ends the name at the first ']', and names are not escaped, so that character
    // or a line break would make the header unreadable at the other end.
    return !name.empty() && name.find_first_of(L"\r\n]") == std::wstring::npos;
}

bool IsValidElementName(const std::wstring& name)
{
    // The first colon separates name from value when parsing, so a name must not contain one; a
    // value may.
    return !name.empty() && name.find_first_of(L"\r\n:") == std::wstring::npos;
}

ConnMsgPtr CreateConnectRequest() { return NewControlMessage(REQ, L"Connect"); }
ConnMsgPtr CreateConnectReply() { return NewControlMessage(RPY, L"Connect"); }
ConnMsgPtr CreateDisconnectReply() { return NewControlMessage(RPY, L"Disconnect"); }

ConnMsgPtr CreateCloseRequest()
{
    ConnMsgPtr message = NewControlMessage(REQ, L"Disconnect");
    if (!message)
        return nullptr;
    try {
        std::unique_ptr<ConnMsgElement> element(new ConnMsgElement);
        // The element, not the name "Disconnect", is what makes IsCloseRequest recognise this
        // message, so the two must be kept in step.
        element->Set(L"AIP", 3, L"Close", 5);
        message->elements.reset(new ConnMsgElementList);
        message->elements->Append(std::move(element));
        return message;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool IsConnectRequest(const ConnMsg* message)
{
    return message && message->header && message->header->kind == REQ &&
           BeginsWithNoCase(message->header->name.c_str(), L"Connect");
}

bool IsDisconnectReply(const ConnMsg* message)
{
    return message && message->header && message->header->kind == RPY &&
           BeginsWithNoCase(message->header->name.c_str(), L"Disconnect");
}

bool IsCloseRequest(const ConnMsg* message)
{
    // The header name plays no part: a REQ under any name counts as a close request once one of
    // its elements fits. A request without elements never does.
    if (!message || !message->header || message->header->kind != REQ || !message->elements)
        return false;
    for (const ConnMsgElement* e = message->elements->First(); e; e = e->next)
        if (BeginsWithNoCase(e->name.c_str(), L"AIP") && BeginsWithNoCase(e->value.c_str(), L"Close"))
            return true;
    return false;
}

bool IsCloseMessage(const ConnMsg* message) { return IsCloseRequest(message) || IsDisconnectReply(message); }

bool IsDisconnectName(const ConnMsg* message)
{
    // The kind is not checked, so unlike IsDisconnectReply this also holds for a REQ or an ERR of
    // that name.
    return message && message->header && BeginsWithNoCase(message->header->name.c_str(), L"Disconnect");
}

bool EscapeValue(const wchar_t* source, size_t length, wchar_t* target, size_t capacity)
{
    if (!source || !target)
        return false;
    // The size is worked out first, terminator included, so a target that is too small is left
    // untouched. The three characters 'a', line feed and '~' need 1 + 1 + 2 + 2 = 6 places and
    // become "a~n~~".
    size_t needed = 1;
    for (size_t i = 0; i < length; ++i)
        needed += (source[i] == L'\n' || source[i] == L'\r' || source[i] == L'~') ? 2 : 1;
    if (needed > capacity)
        return false;
    for (size_t i = 0; i < length; ++i) {
        switch (source[i]) {
        case L'\n': *target++ = L'~'; *target++ = L'n'; break;
        case L'\r': *target++ = L'~'; *target++ = L'r'; break;
        case L'~': *target++ = L'~'; *target++ = L'~'; break;
        default: *target++ = source[i];
        }
    }
    *target = L'\0';
    return true;
}

bool UnescapeValue(const wchar_t* source, size_t length, wchar_t* target, size_t capacity)
{
    if (!source || !target)
        return false;
    // Unlike EscapeValue, this checks the space while writing, so the target may be partly filled
    // when it returns false.
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        wchar_t c = source[i];
        if (c == L'~') {
            // A '~' at the very end has no letter after it; the zero used instead matches no case
            // and is refused like an unknown letter.
            const wchar_t letter = i + 1 < length ? source[i + 1] : L'\0';
            if (letter == L'n')
                c = L'\n';
            else if (letter == L'r')
                c = L'\r';
            else if (letter == L'~')
                c = L'~';
            else {
                ConnLogError(L"Invalid escape sequence");
                return false;
            }
            ++i;
        }
        // Keeps one place free for the terminator. The check after the loop matters only for an
        // empty source with a capacity of 0.
        if (out + 1 >= capacity)
            return false;
        target[out++] = c;
    }
    if (out >= capacity)
        return false;
    target[out] = L'\0';
    return true;
}

std::wstring EscapeValue(const std::wstring& value)
{
    // At worst each character doubles, and one place is for the terminator, so the call below
    // cannot fail for lack of space and its result needs no check.
    std::wstring escaped(value.size() * 2 + 1, L'\0');
    EscapeValue(value.data(), value.size(), &escaped[0], escaped.size());
    escaped.resize(std::char_traits<wchar_t>::length(escaped.c_str()));
    return escaped;
}

bool UnescapeValue(const std::wstring& escaped, std::wstring& value)
{
    // Unescaping never lengthens text, so the escaped size plus the terminator is enough. `value`
    // is replaced only on success.
    std::wstring buffer(escaped.size() + 1, L'\0');
    if (!UnescapeValue(escaped.data(), escaped.size(), &buffer[0], buffer.size()))
        return false;
    buffer.resize(std::char_traits<wchar_t>::length(buffer.c_str()));
    value.swap(buffer);
    return true;
}

std::string EncodeUtf8(const wchar_t* text, size_t length)
{
    std::string out;
    out.reserve(length + length / 4 + 8);
    for (size_t i = 0; i < length; ++i) {
        const uint32_t u = Unit(text[i]);
        // The replacement character stands unless one of the branches below finds a valid code
        // point, so a lone surrogate is sent as U+FFFD rather than as ill-formed UTF-8.
        uint32_t cp = 0xFFFD;
        if (u < 0xD800 || (u > 0xDFFF && u <= 0xFFFF)) {
            cp = u;
        } else if (IsHighSurrogate(u) && i + 1 < length && IsLowSurrogate(Unit(text[i + 1]))) {
            // 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of `i`
            // keeps the low half from being handled again by itself.
            cp = 0x10000 + ((u - 0xD800) << 10) + (Unit(text[i + 1]) - 0xDC00);
            ++i;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::wstring DecodeUtf8(const char* bytes, size_t length)
{
    std::wstring out;
    out.reserve(length);
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < length) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        // Lead byte: number of continuation bytes and the range allowed for the first of them
        // (this excludes overlong forms, surrogates and values past U+10FFFF).
        int need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        uint32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2, cp = b & 0x0F;
            if (b == 0xE0)
                lo = 0xA0;
            if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3, cp = b & 0x07;
            if (b == 0xF0)
                lo = 0x90;
            if (b == 0xF4)
                hi = 0x8F;
        } else {
            // A stray continuation byte, or a byte that cannot lead any sequence, costs one
            // replacement and one byte, and decoding goes on with the next.
            out += static_cast<wchar_t>(0xFFFD);
            ++i;
            continue;
        }
        // `j` stops at the byte that broke the sequence: E2 82 41 yields one U+FFFD and then 'A',
        // so a cut sequence never swallows a good character. It starts past the lead byte, which
        // guarantees progress.
        size_t j = i + 1;
        bool complete = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= length || s[j] < lo || s[j] > hi) {
                complete = false;
                break;
            }
            // For E2 82 AC the value goes from 0x2 to 0x82 and then to 0x20AC. The narrowed range
            // applies to the first continuation byte only and is reset for the rest.
            cp = (cp << 6) | (s[j] & 0x3F);
            lo = 0x80, hi = 0xBF;
        }
        // An incomplete sequence is replaced once; the byte that broke it starts the next one.
        if (complete)
            AppendUtf16(out, cp);
        else
            out += static_cast<wchar_t>(0xFFFD);
        i = j;
    }
    return out;
}

bool EncodeMessage(const ConnMsg& message, std::string& bytes)
{
    if (!message.header) {
        CONNECTOR_VERIFY_FAILED();
        return false;
    }
    const wchar_t* word = KindWord(message.header->kind);
    if (!word)
        return false;
    if (!IsValidHeaderName(message.header->name)) {
        CONNECTOR_VERIFY_FAILED();
        return false;
    }
    try {
        std::wstring text;
        text.reserve(64);
        text += word;
        text += L" [";
        text += message.header->name;
        text += L"]\r\n";
        for (const ConnMsgElement* e = message.GetFirstElement(); e; e = e->next) {
            // Names go out unescaped and so must be checked, whereas values are escaped. One bad
            // element refuses the whole message, and since `bytes` is assigned only at the end, no
            // partial text gets out.
            if (!IsValidElementName(e->name) || e->value.empty()) {
                CONNECTOR_VERIFY_FAILED();
                return false;
            }
            text += e->name;
            text += L':';
            text += EscapeValue(e->value);
            text += L"\r\n";
        }
        text += L"END\r\n";
        bytes = EncodeUtf8(text.data(), text.size());
        return true;
    } catch (const std::bad_alloc&) {
        CONNECTOR_VERIFY_FAILED();
        return false;
    }
}

bool WriteMessage(const ConnMsg* message, ConnMessageWriter& writer, bool& stop)
{
    // Cleared first, so a message that could not be encoded leaves `stop` false: false from this
    // function concerns the message, not the connection.
    stop = false;
    std::string bytes;
    if (!message || !EncodeMessage(*message, bytes))
        return false;
    // The return value says only that the message was encoded and handed over; the socket side is
    // reported through `stop`.
    writer.WriteToSocket(bytes, stop);
    return true;
}

bool SendConnectorMessage(ConnMessageWriter& writer, const ConnMsg* message, bool& close, bool& stop)
{
    // Decided from the message alone, before writing, so `close` can be true even when the write
    // returns false. A null message gives false.
    close = IsCloseMessage(message);
    return WriteMessage(message, writer, stop);
}

bool ParseHeaderLine(const std::wstring& line, ConnMsgHeader& header)
{
    // The word, the space and '[' take five characters; the fixed positions 3 and 4 below depend
    // on this check.
    if (line.size() < 5)
        return false;
    static const struct { const wchar_t* word; ConnMsgKind kind; } kinds[] = {{L"REQ", REQ}, {L"RPY", RPY}, {L"ERR", ERR}};
    ConnMsgKind kind = ConnMsgKind(0);
    for (const auto& k : kinds) {
        if (BeginsWithNoCase(line.c_str(), k.word)) {
            kind = k.kind;
            break;
        }
    }
    if (kind == 0 || line[3] != L' ' || line[4] != L'[')
        return false;
    // The first ']' must be followed by exactly CR LF and nothing else. In "REQ [Connect]" with
    // its line end it is at 12, and 12 + 3 equals the size 15; the name is the 7 characters from
    // position 5.
    const size_t close = line.find(L']', 5);
    if (close == std::wstring::npos || close + 3 != line.size() || line[close + 1] != L'\r' || line[close + 2] != L'\n')
        return false;
    const std::wstring name = line.substr(5, close - 5);
    // A name with a line break could not be written back (in a reply named after it).
    if (name.empty() || HasLineBreak(name))
        return false;
    return header.Set(kind, name.data(), name.size());
}

// Lines arrive with their CR LF still attached. The exact size refuses anything after it, which
// the prefix comparison alone would let through.
bool IsTrailerLine(const std::wstring& line) { return line.size() == 5 && BeginsWithNoCase(line.c_str(), L"END\r\n"); }

bool ParseElementLine(const std::wstring& line, std::unique_ptr<ConnMsgElement>& element)
{
    // Only the first colon separates, so "a:b:c" has the name "a" and the value "b:c". A line
    // without a colon, or starting with one, is refused.
    const size_t colon = line.find(L':');
    if (colon == std::wstring::npos || colon == 0)
        return false;
    const size_t end = line.find(L"\r\n", colon + 1);
    if (end == std::wstring::npos || end == colon + 1)
        return false;
    const std::wstring name = line.substr(0, colon);
    if (HasLineBreak(name))
        return false;
    std::wstring value;
    // The line end was searched for in the escaped text, so line breaks carried as "~r" or "~n"
    // appear only now and cannot cut the value short.
    if (!UnescapeValue(line.substr(colon + 1, end - colon - 1), value))
        return false;
    element.reset(new ConnMsgElement);
    return element->Set(name.data(), name.size(), value.data(), value.size());
}

// True with a null message means that the input was refused and AnswerParseFailure was called, so
// there is nothing to deliver. False means that memory ran out, also while making the close
// message after a stop.
bool ReadConnectorMessage(ConnLineSource& reader, ConnMsgPtr& message, bool& close)
{
    message.reset();
    close = false;
    try {
        std::wstring line;
        ConnLineSource::LineStatus status = reader.ReadLine(line);
        if (status == ConnLineSource::LineStatus::Stop) {
            message = DeliverCloseAfterStop(reader, close);
            return message != nullptr;
        }
        ConnMsgPtr received(new ConnMsg);
        received->owned = true;
        received->header.reset(new ConnMsgHeader);
        // No name is passed with this failure, since none could be read; the payload failures
        // below pass the name from the header.
        if (status != ConnLineSource::LineStatus::Line || !ParseHeaderLine(line, *received->header)) {
            ConnLogError(L"Failed to parse the message header string");
            reader.AnswerParseFailure(1, nullptr);
            return true;
        }
        size_t held = 0;
        for (;;) {
            status = reader.ReadLine(line);
            if (status == ConnLineSource::LineStatus::Stop) {
                // Whatever was read of the unfinished message is dropped, and the close message
                // takes its place.
                message = DeliverCloseAfterStop(reader, close);
                return message != nullptr;
            }
            if (status == ConnLineSource::LineStatus::Line && IsTrailerLine(line))
                break;
            // A fixed cost is added to each line's bytes so that a flood of tiny elements, whose
            // objects outweigh their text, reaches the limit too.
            held += Utf8Length(line) + ElementLineCost;
            if (held > MaxMessageElementBytes) {
                ConnLogError(L"Failed to parse the message payload: the message is too large");
                reader.AnswerParseFailure(2, received->header->name.c_str());
                // Freed before the skipping, which may run through a lot of input, but after the
                // answer, which still needs the name from its header.
                received.reset();
                if (!SkipToTrailer(reader)) {
                    message = DeliverCloseAfterStop(reader, close);
                    return message != nullptr;
                }
                return true;
            }
            std::unique_ptr<ConnMsgElement> element;
            if (status != ConnLineSource::LineStatus::Line || !ParseElementLine(line, element)) {
                ConnLogError(L"Failed to parse the message payload");
                reader.AnswerParseFailure(2, received->header->name.c_str());
                return true;
            }
            // The list is made for the first element only, so a message without elements keeps a
            // null list, as the control messages do.
            if (!received->elements)
                received->elements.reset(new ConnMsgElementList);
            received->elements->Append(std::move(element));
        }
        // Must come before the move, which leaves `received` empty.
        close = IsCloseMessage(received.get());
        message = std::move(received);
        return true;
    } catch (const std::bad_alloc&) {
        // Parsing may have got anywhere by now, so both outputs are put back to nothing received.
        CONNECTOR_VERIFY_FAILED();
        message.reset();
        close = false;
        return false;
    }
}

}  // namespace lumivale
