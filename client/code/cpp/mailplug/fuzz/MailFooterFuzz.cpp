// The footer's text rules over arbitrary bodies, footers, patterns and replies (16-bit characters
// cut at 0xFFFF): every rule must return without fault and keep its own promises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzText.h"
#include "MailFooter.h"
#include "RemoveFooterBlocksOracle.h"
#include "ReverseWildcardFindOracle.h"

using namespace lumivale::mail;

namespace {

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

bool HoldsAnyMarker(const std::wstring& text)
{
    const std::wstring lower = Lower(text);
    for (const wchar_t* marker : {kHtmlFooterStart, kHtmlFooterEnd, kPlainFooterStartLine, kPlainFooterEndLine})
        if (lower.find(Lower(marker)) != std::wstring::npos)
            return true;
    return false;
}

// The linear removal gives what the first, quadratic rule gave: the same text and the same flag.
void AgreesWithOracle(const std::wstring& body, const std::wstring& startMarker, const std::wstring& endMarker)
{
    bool removed = false, expected = false;
    if (RemoveFooterBlocks(body, startMarker, endMarker, removed) !=
            footer_oracle::RemoveFooterBlocks(body, startMarker, endMarker, expected) ||
        removed != expected)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int format = data[0] % 5;
    ++data;
    --size;
    const std::wstring body = Take(data, size);
    const std::wstring footer = Take(data, size);
    std::wstring pattern = Take(data, size);
    pattern.resize(std::min<size_t>(pattern.size(), 16));  // the add-in's patterns are short and fixed

    const int32_t found = ReverseWildcardFind(body, pattern, static_cast<int32_t>(footer.size()) - 1);
    if (found < -1 || (found >= 0 && static_cast<size_t>(found) >= body.size()))
        std::abort();
    // The one-walk search finds what the first rule found.
    if (found != footer_oracle::ReverseWildcardFind(body, pattern, static_cast<int32_t>(footer.size()) - 1))
        std::abort();
    const int32_t tag = ReverseWildcardFind(body, kEndOfBodyPattern, -1);
    if (tag >= 0 && body[static_cast<size_t>(tag)] != L'<')
        std::abort();

    // After removal no complete block is left, and nothing is cut when nothing was found.
    bool removed = false;
    const std::wstring cleaned = RemoveFooterBlocks(body, kHtmlFooterStart, kHtmlFooterEnd, removed);
    AgreesWithOracle(body, kHtmlFooterStart, kHtmlFooterEnd);
    AgreesWithOracle(body, kPlainFooterStartLine, kPlainFooterEndLine);
    // Short markers out of the input, so that markers formed across a cut are reached too.
    AgreesWithOracle(body, pattern.substr(0, pattern.size() / 2), pattern.substr(pattern.size() / 2));
    if ((!removed && cleaned != body) || (removed && cleaned.size() >= body.size()))
        std::abort();
    bool again = false;
    RemoveFooterBlocks(cleaned, kHtmlFooterStart, kHtmlFooterEnd, again);
    if (again)
        std::abort();

    // A footer inserted into a body that holds no markers is replaced, not stacked, on the next send.
    const FooterInsertion first = InsertFooter(format, body, footer);
    if (first.placement == FooterPlacement::UnknownFormat && first.body != body)
        std::abort();
    if (first.placement == FooterPlacement::Inserted && !HoldsAnyMarker(body) && !HoldsAnyMarker(footer) &&
        footer.find(L'-') == std::wstring::npos) {
        const FooterInsertion second = InsertFooter(format, first.body, footer);
        if (second.placement != FooterPlacement::Inserted || second.body != first.body)
            std::abort();
    }

    // The rest is a reply: its elements as (name, value).
    std::vector<std::pair<std::wstring, std::wstring>> elements;
    while (size >= 2 && elements.size() < 64) {
        std::wstring name = Take(data, size);
        elements.emplace_back(name, Take(data, size));
    }
    size_t carried = 0;
    for (const auto& element : elements)
        carried += element.second.size();
    const FooterReply reply = ReadFooterReply([&elements](const std::wstring& name, std::wstring& value) {
        for (const auto& element : elements)
            if (element.first == name) {
                value = element.second;
                return true;
            }
        return false;
    });
    if (reply.kind == FooterReplyKind::Footer && (reply.footer.empty() || reply.footer.size() > carried))
        std::abort();
    if (reply.kind != FooterReplyKind::Footer && !reply.footer.empty())
        std::abort();
    return 0;
}
