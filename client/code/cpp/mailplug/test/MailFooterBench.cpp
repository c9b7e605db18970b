// Footer removal benchmark: an HTML body of N mails forwarded in a chain (default 20,000), each
// with its old footer block and its text after it; each block and text 230 characters, so 4.6 M
// characters for the default. Prints the time to remove the blocks (RemoveFooterBlocks) and to
// insert the new footer (InsertFooter, which removes them first), and the first rule's time on a
// tenth of the blocks for comparison. Then the same length of HTML without an end-of-body tag
// (a body cut short): the time to search it for the tag (ReverseWildcardFind, the whole text) and
// the first rule's time on a tenth. Asserts nothing about speed, only that every block went, every
// text stayed and no tag is found where there is none:
//   mail_footer_bench [blocks]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "MailFooter.h"
#include "fuzz/RemoveFooterBlocksOracle.h"
#include "fuzz/ReverseWildcardFindOracle.h"

using namespace lumivale::mail;

namespace {

const size_t kUnitLength = 230;
const wchar_t kQuoted[] = L"<p>-----Original Message----- From: Ann Sender. Please see the attached report.</p>";

std::wstring Forwarded(size_t blocks, bool withFooters)
{
    const std::wstring start = kHtmlFooterStart, end = kHtmlFooterEnd, quoted = kQuoted;
    std::wstring footer = std::wstring(kHtmlFooterBreak) + L"Tracked by Lumivale: Report.doc version ";
    footer.resize(kUnitLength - start.size() - end.size() - quoted.size(), L'x');
    std::wstring body = L"<HTML><BODY>Hi";
    body.reserve(body.size() + blocks * kUnitLength + 16);
    for (size_t i = 0; i < blocks; ++i) {
        if (withFooters)
            body.append(start).append(footer).append(end);
        body.append(quoted);
    }
    body.append(L"</BODY></HTML>");
    return body;
}

// The first run's time and the best of five (the first also pays for the memory it touches first).
struct Times {
    double first, best;
};
template <typename Work>
Times Milliseconds(const Work& work)
{
    Times times{0, 0};
    for (int run = 0; run < 5; ++run) {
        const auto from = std::chrono::steady_clock::now();
        work();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
        times.first = run == 0 ? ms : times.first;
        times.best = run == 0 || ms < times.best ? ms : times.best;
    }
    return times;
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t blocks = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
    const std::wstring body = Forwarded(blocks, true);
    const std::wstring expected = Forwarded(blocks, false);

    bool removed = false;
    std::wstring cleaned;
    const Times remove = Milliseconds([&] { cleaned = RemoveFooterBlocks(body, kHtmlFooterStart, kHtmlFooterEnd, removed); });
    FooterInsertion inserted;
    const Times insert = Milliseconds([&] { inserted = InsertFooter(kFormatHtml, body, L"New footer"); });
    std::printf("%zu footer blocks in %zu characters: removed in %.1f ms (best of 5: %.1f ms), new footer inserted in %.1f ms "
                "(best of 5: %.1f ms)\n",
                blocks, body.size(), remove.first, remove.best, insert.first, insert.best);

    // The first rule is quadratic: a tenth of the blocks, once.
    const size_t oracleBlocks = blocks / 10;
    const std::wstring smaller = Forwarded(oracleBlocks, true);
    bool oracleRemoved = false;
    std::wstring oracleCleaned;
    const auto from = std::chrono::steady_clock::now();
    oracleCleaned = footer_oracle::RemoveFooterBlocks(smaller, kHtmlFooterStart, kHtmlFooterEnd, oracleRemoved);
    const double oracleMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
    const Times linear = Milliseconds([&] { (void)RemoveFooterBlocks(smaller, kHtmlFooterStart, kHtmlFooterEnd, oracleRemoved); });
    std::printf("%zu blocks in %zu characters: first rule %.1f ms, linear removal %.1f ms (best of 5: %.1f ms)\n", oracleBlocks,
                smaller.size(), oracleMs, linear.first, linear.best);

    // No end-of-body tag: the search walks the whole text. Tags of other elements ("</p>") start
    // partial matches all along.
    std::wstring untagged = L"<HTML><BODY>Hi";
    while (untagged.size() < body.size())
        untagged.append(kQuoted);
    untagged.resize(body.size());
    int32_t tag = 0;
    const Times search = Milliseconds([&] { tag = ReverseWildcardFind(untagged, kEndOfBodyPattern, -1); });
    const std::wstring untaggedSmaller = untagged.substr(0, untagged.size() / 10);
    const auto searchFrom = std::chrono::steady_clock::now();
    const int32_t oracleTag = footer_oracle::ReverseWildcardFind(untaggedSmaller, kEndOfBodyPattern, -1);
    const double oracleSearchMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - searchFrom).count();
    std::printf("%zu characters without an end-of-body tag: searched in %.1f ms (best of 5: %.1f ms); %zu characters: "
                "first rule %.1f ms\n",
                untagged.size(), search.first, search.best, untaggedSmaller.size(), oracleSearchMs);

    const bool ok = tag == -1 && oracleTag == -1 && cleaned == expected && removed == (blocks > 0) && inserted.placement == FooterPlacement::Inserted &&
                    oracleCleaned == Forwarded(oracleBlocks, false);
    if (!ok)
        std::printf("FAILED: old footers left in the body, or an end-of-body tag found where there is none\n");
    return ok ? 0 : 1;
}
