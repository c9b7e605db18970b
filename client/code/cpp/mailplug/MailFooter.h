// The outgoing e-mail footer's text rules, free of Outlook, COM and the connector so that they
// build on the host and fuzz: the footer markers, the backward wildcard search for the end-of-body
// tag, the removal of footers an earlier send left in the body, the insertion per body format, and
// the footer reassembled from the Java application's reply segments. Bodies and replies are
// outside input (forwarded mail, the Java application) and must not fail these rules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace lumivale {
namespace mail {

// Markers around an inserted footer, and the HTML bits the insertion uses.
extern const wchar_t kHtmlFooterStart[];
extern const wchar_t kHtmlFooterEnd[];
extern const wchar_t kPlainFooterStartLine[];  // CR LF "---    ---     ---    ---     " CR LF
extern const wchar_t kPlainFooterEndLine[];    // CR LF "---    ---     ---     ---    "
extern const wchar_t kEndOfBodyPattern[];      // "<*/body*>"
extern const wchar_t kEmptyHtmlBody[];         // "<HTML><BODY></BODY></HTML>"
extern const wchar_t kHtmlFooterBreak[];       // "<br>"

// Body formats of a mail item.
enum BodyFormat { kFormatUnspecified = 0, kFormatPlain = 1, kFormatHtml = 2, kFormatRichText = 3 };

// The start position of the match of `pattern` nearest the end of text[0..start] (the whole text
// when start is -1), or -1. Letters compare without regard to case (ASCII); a "*" in the pattern
// matches a run of zero or more white-space characters. Every end position is tried, so a partial
// match that fails never hides a match that overlaps it.
int32_t ReverseWildcardFind(const std::wstring& text, const std::wstring& pattern, int32_t start);

// The text with every complete block [start marker ... end marker] cut out, from the last one
// backwards (markers compared without regard to case; a start marker without a following end
// marker stays; a marker that a cut completes is cut in its turn). `removed` tells whether
// anything was cut. Linear in the text, whatever the number of blocks.
std::wstring RemoveFooterBlocks(const std::wstring& text, const std::wstring& startMarker,
                                const std::wstring& endMarker, bool& removed);

// What InsertFooter did with the body.
enum class FooterPlacement {
    Inserted,       // the footer is in the returned body
    NoEndOfBody,    // HTML without an end-of-body tag: old footers removed, no new one
    UnknownFormat,  // format 0 or unknown: the body is returned unchanged
};
struct FooterInsertion {
    std::wstring body;
    FooterPlacement placement;
};
// Plain text (1): old footers removed, a CR LF appended when the text has one that is not at its
// very end (and nothing was removed), then the plain start line, footer, plain end line.
// HTML and rich text (2, 3, through the HTML body): an empty body becomes the empty HTML document,
// old footers are removed, and the HTML start marker, "<br>", footer and end marker go right
// before the last end-of-body tag.
FooterInsertion InsertFooter(int format, const std::wstring& body, const std::wstring& footer);

// The reply to a footer request.
enum class FooterReplyKind {
    CancelSend,  // "CancelSend" = "True": the send is cancelled, nothing inserted
    DontShow,    // "DontShow" = "True": no footer
    NoFooter,    // no usable segments: the mail goes out unchanged
    Footer,      // `footer` holds the reassembled text
};
struct FooterReply {
    FooterReplyKind kind = FooterReplyKind::NoFooter;
    std::wstring footer;
};
// Characters per segment of a footer in a reply.
constexpr size_t kFooterSegmentSize = 8192;
// Reads an element's value by exact name; false when the message has no such element.
using ElementLookup = std::function<bool(const std::wstring& name, std::wstring& value)>;
// "SegmentCount" and "StringLength" are plain decimals; every segment but the last gives its first
// 8192 characters, the last the rest of "StringLength" (none when the length is a whole number of
// segments before it). A missing segment, one shorter than what is taken from it, a length that
// the segments cannot carry or an empty footer gives NoFooter.
FooterReply ReadFooterReply(const ElementLookup& lookup);

}  // namespace mail
}  // namespace lumivale
