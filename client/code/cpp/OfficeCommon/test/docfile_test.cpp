// The read-only compound-file reader on the committed corpus (made by docfile_fixtures.py) and on
// hand-built property streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "docfile.h"

using namespace lumivale;

namespace {

// The committed corpus; the test command names it in DOCFILE_CORPUS (a Z: path under Wine).
const std::wstring g_corpus = [] {
    const wchar_t* dir = _wgetenv(L"DOCFILE_CORPUS");
    std::wstring path = dir ? dir : L"";
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}();

// The text of a reader exception: what follows "exception at <file>, line <n> - ".
std::string TextOf(const std::exception& e)
{
    const std::string what = e.what();
    const size_t dash = what.find(" - ");
    return dash == std::string::npos ? what : what.substr(dash + 3);
}

// The property question on an opened document.
std::string Ask(Docfile* document)
{
    std::string result;
    try {
        result = doesCustomPropExist(document, L"Lumivale ExtendedVersionId") ? "yes" : "no";
    } catch (const DocfileException& e) {
        result = "throws " + TextOf(e);
    }
    closeDocument(document);
    return result;
}

// `open` opens the document (false: not a compound file); the answer as the overlay sees it.
std::string Outcome(const std::function<bool(Docfile**)>& open)
{
    Docfile* document = reinterpret_cast<Docfile*>(1);
    try {
        if (!open(&document))
            return "not a docfile";
    } catch (const CorruptFileException& e) {
        EXPECT_EQ(nullptr, document);
        EXPECT_EQ(1, e.errorKind);
        return "open fails: " + TextOf(e);
    }
    return Ask(document);
}

// The check and the open as two calls, each opening the file.
std::string Outcome(const std::wstring& path)
{
    return Outcome([&](Docfile** out) {
        if (!isDocfile(path.c_str()))
            return false;
        openDocumentReadOnly(path.c_str(), out);
        return true;
    });
}

// Both on one handle, as the overlay asks.
std::string SharedOpenOutcome(const std::wstring& path)
{
    return Outcome([&](Docfile** out) { return openDocumentIfDocfile(path.c_str(), out); });
}

// The same over bytes in memory, through `wrap` (which may put chunks in between).
std::string MemoryOutcome(const std::vector<uint8_t>& bytes,
                          const std::function<std::unique_ptr<DocfileSource>(std::unique_ptr<DocfileSource>)>& wrap)
{
    auto source = [&] { return wrap(std::unique_ptr<DocfileSource>(new MemorySource(bytes.data(), bytes.size()))); };
    return Outcome([&](Docfile** out) {
        if (!isDocfile(*source()))
            return false;
        openDocumentReadOnly(source(), out);
        return true;
    });
}

std::vector<uint8_t> FileBytes(const std::wstring& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = _wfopen(path.c_str(), L"rb")) {
        uint8_t block[4096];
        size_t got;
        while ((got = std::fread(block, 1, sizeof block, f)) > 0)
            bytes.insert(bytes.end(), block, block + got);
        std::fclose(f);
    }
    return bytes;
}

// Counts the reads that reach the source below.
class CountingSource : public DocfileSource {
public:
    CountingSource(std::unique_ptr<DocfileSource> inner, int& reads) : m_inner(std::move(inner)), m_reads(reads) {}
    uint64_t Size() const override { return m_inner->Size(); }
    bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& done) override
    {
        ++m_reads;
        return m_inner->ReadAt(offset, buffer, size, done);
    }

private:
    std::unique_ptr<DocfileSource> m_inner;
    int& m_reads;
};

}  // namespace

TEST(Docfile, AnswersOnTheCorpus)
{
    ASSERT_FALSE(g_corpus.empty()) << "DOCFILE_CORPUS not set";
    struct Case { const wchar_t* file; const char* expected; };
    const Case cases[] = {
        // The name in each code page (a padded 27-character entry comes first in the 1200 one).
        {L"good-cp1200.doc", "yes"},
        {L"good-cp1252.doc", "yes"},
        {L"good-cp10000.doc", "yes"},
        {L"good-cp65001.doc", "yes"},
        // Property streams either side of the mini-stream cutoff.
        {L"stream-4095.doc", "yes"},
        {L"stream-4096.doc", "yes"},
        // Not tracked.
        {L"without-property.xls", "no"},
        {L"other-case.ppt", "no"},
        {L"name-without-value.doc", "no"},
        {L"no-doc-summary.doc", "no"},
        {L"name-without-nul.doc", "no"},
        {L"name-length-huge.doc", "yes"},
        // Damaged property streams: the step's exception, the document stays open.
        {L"no-user-section.doc", "throws doesCustomPropExist"},
        {L"section-offset-huge.doc", "throws doesCustomPropExist"},
        {L"byte-order-feff.doc", "throws doesCustomPropExist()"},
        {L"no-code-page.doc", "throws getCodePage"},
        {L"code-page-not-i2.doc", "throws getCodePage()"},
        {L"no-dictionary.doc", "throws getDictionaryOffset()"},
        {L"dictionary-count-huge.doc", "throws findDictionaryEntry"},
        {L"huge-stream-size.doc", "throws readStream"},
        {L"huge-mini-sector.doc", "throws getNextBlock - messed up BAT"},
        {L"mini-stream-loop.doc", "throws getNextBlock - messed up BAT"},
        {L"stream-chain-loop.doc", "throws getNextBlock - messed up BAT"},
        // Damaged structure: the open fails.
        {L"sibling-loop.doc", "open fails: Can't open document!!!"},
        {L"directory-chain-loop.doc", "open fails: Can't open document!!!"},
        {L"directory-past-end.doc", "open fails: Can't open document!!!"},
        {L"xbat-count-huge.doc", "open fails: Can't open document!!!"},
        {L"sector-size-4096.doc", "open fails: Can't open document!!!"},
        {L"truncated.doc", "open fails: Can't open document!!!"},
        // No compound file at all.
        {L"plain-text.doc", "not a docfile"},
        {L"short-signature.doc", "not a docfile"},
        {L"no-such-file.doc", "not a docfile"},
    };
    for (const Case& c : cases) {
        const std::wstring path = g_corpus + L"\\" + c.file;
        EXPECT_EQ(c.expected, Outcome(path)) << Narrow(c.file);
        EXPECT_EQ(c.expected, SharedOpenOutcome(path)) << Narrow(c.file) << " on one open";
    }
}

// Chunks change how the bytes arrive, never what the reader makes of them: chunks of one byte,
// of a sector, of sizes that cut sectors and entries apart, and the whole file; a file read
// whole takes one read for the signature, the open and the property.
TEST(Docfile, ChunkedReadsGiveTheSameAnswers)
{
    for (const wchar_t* file : {L"good-cp1200.doc", L"good-cp1252.doc", L"stream-4095.doc", L"stream-4096.doc",
                                L"no-doc-summary.doc", L"dictionary-count-huge.doc", L"mini-stream-loop.doc",
                                L"stream-chain-loop.doc", L"directory-past-end.doc", L"truncated.doc",
                                L"sibling-loop.doc", L"plain-text.doc", L"short-signature.doc"}) {
        const std::vector<uint8_t> bytes = FileBytes(g_corpus + L"\\" + file);
        ASSERT_FALSE(bytes.empty()) << Narrow(file);
        const std::string plain = MemoryOutcome(bytes, [](std::unique_ptr<DocfileSource> s) { return s; });
        for (size_t chunk : {size_t(1), size_t(64), size_t(512), size_t(700), size_t(4096), bytes.size()}) {
            const std::string chunked = MemoryOutcome(bytes, [&](std::unique_ptr<DocfileSource> s) {
                return std::unique_ptr<DocfileSource>(new ChunkedSource(std::move(s), chunk));
            });
            EXPECT_EQ(plain, chunked) << Narrow(file) << " in chunks of " << chunk;
        }
    }

    // The overlay's order on one source: signature, open, property.
    const std::vector<uint8_t> bytes = FileBytes(g_corpus + L"\\good-cp1200.doc");
    int reads = 0;
    std::unique_ptr<DocfileSource> counted(
        new CountingSource(std::unique_ptr<DocfileSource>(new MemorySource(bytes.data(), bytes.size())), reads));
    std::unique_ptr<DocfileSource> source(new ChunkedSource(std::move(counted), bytes.size()));
    ASSERT_TRUE(isDocfile(*source));
    Docfile* document = nullptr;
    openDocumentReadOnly(std::move(source), &document);
    EXPECT_EQ("yes", Ask(document));
    EXPECT_EQ(1, reads);
}

// Reads through chunks end where the bytes end, across chunk borders too.
TEST(Docfile, ChunkedSourceReadsLikeItsSource)
{
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    ChunkedSource chunked(std::unique_ptr<DocfileSource>(new MemorySource(bytes.data(), bytes.size())), 300);
    EXPECT_EQ(1000u, chunked.Size());
    struct Case { uint64_t offset; size_t size; size_t expected; };
    for (const Case& c : {Case{0, 8, 8}, Case{290, 20, 20}, Case{100, 800, 800}, Case{950, 100, 50},
                          Case{1000, 10, 0}, Case{5000, 10, 0}, Case{0, 1000, 1000}}) {
        std::vector<uint8_t> out(c.size, 0xAA);
        size_t done = 99;
        ASSERT_TRUE(chunked.ReadAt(c.offset, out.data(), out.size(), done));
        ASSERT_EQ(c.expected, done) << c.offset << "+" << c.size;
        for (size_t i = 0; i < done; ++i)
            ASSERT_EQ(bytes[c.offset + i], out[i]) << c.offset << "+" << i;
    }
}

// The file source reads at the file pointer and moves it only where a read jumps: forward, back,
// again where it stands, short at the end and nothing past it.
TEST(Docfile, FileSourceReadsWhereItIsAsked)
{
    std::string bytes(20000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 256);
    testsupport::TempFolder folder(L"docfile");
    const std::wstring path = folder / L"pattern.bin";
    ASSERT_TRUE(testsupport::WriteBytes(path, bytes));
    FileSource source(UniqueFile(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr)),
                      bytes.size());
    struct Case { uint64_t offset; size_t size; size_t expected; };
    for (const Case& c : {Case{0, 8, 8}, Case{8, 504, 504}, Case{12288, 512, 512}, Case{512, 100, 100},
                          Case{512, 100, 100}, Case{19990, 100, 10}, Case{20000, 10, 0}, Case{50000, 10, 0},
                          Case{3, 5000, 5000}, Case{0, 20000, 20000}}) {
        std::vector<char> out(c.size, '\x55');
        size_t done = 99;
        ASSERT_TRUE(source.ReadAt(c.offset, out.data(), out.size(), done)) << c.offset;
        ASSERT_EQ(c.expected, done) << c.offset << "+" << c.size;
        if (done > 0) {
            EXPECT_EQ(bytes.substr(static_cast<size_t>(c.offset), done), std::string(out.data(), done))
                << c.offset << "+" << c.size;
        }
    }
}

TEST(Docfile, OpenFailuresLeaveNoDocument)
{
    for (const wchar_t* file : {L"no-such-file.doc", L"plain-text.doc", L"short-signature.doc"}) {
        Docfile* document = reinterpret_cast<Docfile*>(1);
        EXPECT_THROW(openDocument((g_corpus + L"\\" + file).c_str(), &document, true), CorruptFileException);
        EXPECT_EQ(nullptr, document);
    }
    closeDocument(nullptr);  // closing nothing is allowed
}

TEST(Docfile, ReadOnlyOpenSetsTheFlagAndFindsBothPropertyEntries)
{
    Docfile* document = nullptr;
    openDocumentReadOnly((g_corpus + L"\\good-cp1200.doc").c_str(), &document);
    ASSERT_NE(nullptr, document);
    EXPECT_TRUE(document->readOnly);
    EXPECT_NE(nullptr, document->summaryEntry);
    EXPECT_NE(nullptr, document->docSummaryEntry);
    closeDocument(document);

    openDocumentReadOnly((g_corpus + L"\\no-doc-summary.doc").c_str(), &document);
    EXPECT_NE(nullptr, document->summaryEntry);
    EXPECT_EQ(nullptr, document->docSummaryEntry);
    closeDocument(document);
}

TEST(Docfile, ExceptionsCarryKindAndPosition)
{
    try {
        throw OutOfMemoryException("readXBAT()", "C:\\src\\docfile.cpp", 12);
    } catch (const DocfileException& e) {
        EXPECT_EQ(3, e.errorKind);
        EXPECT_STREQ("exception at docfile.cpp, line 12 - readXBAT()", e.what());
        EXPECT_TRUE(e.GetUserMessage().empty());
    }
    try {
        throw CorruptFileException("readBlock()", "docfile.cpp", 7);
    } catch (const ApplicationException& e) {
        EXPECT_EQ(1, dynamic_cast<const DocfileException&>(e).errorKind);
    }
    EXPECT_EQ(0, DocfileException(DocfileException::ReadFailed, "readBlock", "docfile.cpp", 1).errorKind);
}

// ---- property streams built by hand

namespace {

void Put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
}

// A dictionary of (id, name) entries in UTF-16 (code page 1200, padded to 4 bytes) or bytes.
std::string Dictionary(bool unicode, std::initializer_list<std::pair<uint32_t, const char*>> entries,
                       uint32_t count = 0)
{
    std::string d;
    Put32(d, count ? count : static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) {
        const std::string name = std::string(e.second) + '\0';
        Put32(d, e.first);
        Put32(d, static_cast<uint32_t>(name.size()));
        for (char c : name) {
            d.push_back(c);
            if (unicode)
                d.push_back('\0');
        }
        while (unicode && d.size() % 4)
            d.push_back('\0');
    }
    return d;
}

int64_t Find(uint16_t codePage, const std::string& dictionary, const char16_t* name = u"Lumivale ExtendedVersionId")
{
    return findDictionaryEntry(codePage, name, reinterpret_cast<const uint8_t*>(dictionary.data()),
                               dictionary.size(), 0);
}

}  // namespace

TEST(DocfileProps, DictionaryWalk)
{
    const char* tracking = "Lumivale ExtendedVersionId";
    struct Case { const char* what; uint16_t codePage; std::string dictionary; int64_t expected; };
    const Case cases[] = {
        {"UTF-16 entry of 27 characters", 1200, Dictionary(true, {{5, tracking}}), 5},
        {"padding after a 27-character entry is skipped", 1200,
         Dictionary(true, {{2, "Lumivale ExtendedVersionIX"}, {3, tracking}}), 3},
        {"byte entry in 1252", 1252, Dictionary(false, {{2, "Other"}, {7, tracking}}), 7},
        {"10000 compares the 1252 bytes", 10000, Dictionary(false, {{4, tracking}}), 4},
        {"UTF-8 in 65001 (read as unsigned)", 65001, Dictionary(false, {{9, tracking}}), 9},
        {"the match is exact: case differs", 1252, Dictionary(false, {{2, "lumivale extendedversionid"}}), -1},
        {"no entries", 1200, Dictionary(true, {}), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Find(c.codePage, c.dictionary)) << c.what;
}

TEST(DocfileProps, DictionaryPastTheStreamIsDamage)
{
    const std::string counted = Dictionary(true, {{2, "Other"}}, 1000);  // counts 1000, holds 1
    EXPECT_THROW(Find(1200, counted), CorruptFileException);
    std::string cut = Dictionary(false, {{2, "Lumivale ExtendedVersionId"}});
    cut.resize(cut.size() - 8);  // the name runs past the end
    EXPECT_THROW(Find(1252, cut), CorruptFileException);
    EXPECT_THROW(Find(1252, std::string("\x01\x00", 2)), CorruptFileException);  // no room for the count
    // Byte lengths read as characters in a 1200 section reach past the end.
    EXPECT_THROW(Find(1200, Dictionary(false, {{2, "Lumivale ExtendedVersionId"}})), CorruptFileException);
}

TEST(DocfileProps, CodePageConversion)
{
    std::string out;
    ASSERT_TRUE(convertToCodePage(u"Lumivale ExtendedVersionId", 1200, true, out));
    EXPECT_EQ(54u, out.size());
    ASSERT_TRUE(convertToCodePage(u"Lumivale ExtendedVersionId", 10000, true, out));
    EXPECT_EQ(std::string("Lumivale ExtendedVersionId", 27), out);
    ASSERT_TRUE(convertToCodePage(u"\u00e9t\u00e9", 65001, true, out));
    EXPECT_EQ(std::string("\xc3\xa9t\xc3\xa9", 6), out.substr(0, 5) + out.substr(5));
    ASSERT_TRUE(convertToCodePage(u"\u00e9t\u00e9", 1252, true, out));
    EXPECT_EQ(std::string("\xe9t\xe9", 4), out);
    // A name that needs more than 512 bytes is not looked up.
    EXPECT_FALSE(convertToCodePage(std::u16string(300, u'x'), 1200, true, out));
    EXPECT_TRUE(convertToCodePage(std::u16string(255, u'x'), 1200, true, out));

    EXPECT_TRUE(isUnicodeCodePage(1200, true));
    EXPECT_FALSE(isUnicodeCodePage(10000, true));
    EXPECT_TRUE(isUnicodeCodePage(10000, false));
    EXPECT_FALSE(isUnicodeCodePage(1252, false));
}
