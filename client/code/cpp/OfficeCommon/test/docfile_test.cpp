// The read-only compound-file reader on the committed corpus (made by docfile_fixtures.py) and on
// hand-built property streams.
#include <gtest/gtest.h>

#include <string>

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

// What the overlay would learn from the file.
std::string Outcome(const std::wstring& path)
{
    if (!isDocfile(path.c_str()))
        return "not a docfile";
    Docfile* document = reinterpret_cast<Docfile*>(1);
    try {
        openDocumentReadOnly(path.c_str(), &document);
    } catch (const CorruptFileException& e) {
        EXPECT_EQ(nullptr, document);
        EXPECT_EQ(1, e.errorKind);
        return "open fails: " + TextOf(e);
    }
    std::string result;
    try {
        result = doesCustomPropExist(document, L"Lumivale ExtendedVersionId") ? "yes" : "no";
    } catch (const DocfileException& e) {
        result = "throws " + TextOf(e);
    }
    closeDocument(document);
    return result;
}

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
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Outcome(g_corpus + L"\\" + c.file)) << Narrow(c.file);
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
