// A mail sent through the fake Outlook (ItemSend with its by-reference Cancel) asks the stand-in
// Java application for a footer when it carries tracked Office attachments made by LibreOffice:
// the request's elements as the Java application reads them, the footer in the body per format,
// CancelSend keeping the mail from going out, and no request at all for a mail whose Office
// attachments are untracked, misnamed or too long to be looked at.
#include "MailItemFixture.h"

#include "MailFooter.h"

using namespace mailtest;
using namespace lumivale::mail;

namespace {

const std::wstring S = kHtmlFooterStart;
const std::wstring E = kHtmlFooterEnd;
// The stand-in's answer: a footer "Footer" in one segment.
const std::string kFooterElements = "SegmentCount:1\\r\\nStringLength:6\\r\\nSegment1:Footer\\r\\nEND\\r\\n";
// A reply to the footer request: its exchange id and an element whose value is "EmailFooterRequested".
const std::string kReplyHead = "RPY [$N]\\r\\nEvent:EmailFooterRequested\\r\\n";
const std::string kFooterReply = kReplyHead + kFooterElements;

class FooterRequest : public MailItems {
protected:
    // A mail in Drafts with this body, saved.
    AutomationObject Draft(const wchar_t* subject, int format, const std::wstring& body)
    {
        const AutomationObject mail = MailIn(Folder(L"Drafts"), subject);
        EXPECT_TRUE(mail) << Utf8(subject);
        if (!mail)
            return mail;
        mail.Put(L"BodyFormat", static_cast<long>(format));
        mail.Put(format == kFormatPlain ? L"Body" : L"HTMLBody", _bstr_t(body.c_str()));
        mail.Call(L"Save");
        return mail;
    }
    static std::wstring Body(const AutomationObject& mail, int format)
    {
        return mail.GetText(format == kFormatPlain ? L"Body" : L"HTMLBody");
    }
    // The "Lumivale Attachment<n>" values of a request, in order.
    static std::vector<std::string> AttachmentsOf(const Message& request)
    {
        std::vector<std::string> values;
        for (const auto& e : request.elements)
            if (e.first.rfind("Lumivale Attachment", 0) == 0) {
                EXPECT_EQ("Lumivale Attachment" + std::to_string(values.size() + 1), e.first) << "numbered from 1 without gaps";
                values.push_back(e.second);
            }
        return values;
    }
};

// Three tracked attachments among others: the request names the tracked ones only, each with its
// properties, time stamp and numbered attachment element; the reply's footer lands in the body of
// the mail's format, which is saved and sent.
TEST_F(FooterRequest, TrackedAttachmentsAskForTheFooterWhichGoesIntoTheBody)
{
    const std::wstring first = Attachment(L"Report.doc"), second = Attachment(L"Budget.xls");
    const std::wstring untracked = Attachment(L"Plain.doc", "untracked"), notes = Attachment(L"Notes.txt");
    const std::string firstId = Utf8(ExtendedVersionIdOf(first)), secondId = Utf8(ExtendedVersionIdOf(second));
    ASSERT_NE(firstId, secondId);
    const std::wstring html = L"<html><body>Hi</body></html>";
    struct Case {
        const wchar_t* subject;
        int format;
        const char* emailFormat;
        std::wstring body, expected;
    } cases[] = {
        {L"As HTML", kFormatHtml, "html", html, L"<html><body>Hi" + S + L"<br>Footer" + E + L"</body></html>"},
        {L"As rich text", kFormatRichText, "rtf", html, L"<html><body>Hi" + S + L"<br>Footer" + E + L"</body></html>"},
        {L"As plain text", kFormatPlain, "txt", L"Hi\r\nthere",
         L"Hi\r\nthere\r\n" + std::wstring(kPlainFooterStartLine) + L"Footer" + kPlainFooterEndLine},
        // No end-of-body tag to put the footer before: the old footers go all the same.
        {L"Without end of body", kFormatHtml, "html", L"<html>Hi" + S + L"<br>Old" + E + L" there", L"<html>Hi there"},
    };
    std::vector<std::vector<std::wstring>> script;
    for (const Case& c : cases)
        script.push_back({L"mail", L"Drafts", c.subject, first, untracked, notes, second});
    Start(script);
    ASSERT_TRUE(java->Ok("on * 0 " + kFooterReply));
    const std::wstring before = TempVantorFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.subject));
        const AutomationObject mail = Draft(c.subject, c.format, c.body);
        const size_t from = java->Mark();
        mail.Call(L"Send");  // returns once the add-in has the reply
        EXPECT_TRUE(journal->Contains(L"sent " + std::wstring(c.subject)));
        EXPECT_EQ(c.expected, Body(mail, c.format));
        EXPECT_TRUE(mail.GetBool(L"Saved"));

        const std::vector<Message> requests = Requests(from, "EmailFooterRequested");
        ASSERT_EQ(1u, requests.size());
        const Message& r = requests[0];
        EXPECT_EQ("REQ", r.kind);
        ASSERT_GE(r.elements.size(), 3u);
        EXPECT_EQ((std::pair<std::string, std::string>("Event", "EmailFooterRequested")), r.elements[0]);
        EXPECT_EQ((std::pair<std::string, std::string>("EmailFormat", c.emailFormat)), r.elements[1]);
        EXPECT_EQ((std::pair<std::string, std::string>("OfficeVersion", "11")), r.elements[2]);
        EXPECT_EQ((std::vector<std::string>{"Report.doc|" + firstId, "Budget.xls|" + secondId}), AttachmentsOf(r));
        // Each attachment's block: its "Lumivale " properties, its time stamp, its attachment element.
        std::vector<std::string> versions;
        for (size_t i = 3; i < r.elements.size(); ++i) {
            const auto& e = r.elements[i];
            EXPECT_EQ(0u, e.first.rfind("Lumivale ", 0)) << e.first;
            if (e.first == "Lumivale ExtendedVersionId")
                versions.push_back(e.second);
            if (e.first == "Lumivale TimeStamp") {
                EXPECT_EQ(FixtureLastSaved(), e.second) << "the document's last-save time as olefile reads it";
                ASSERT_LT(i + 1, r.elements.size());
                EXPECT_EQ(0u, r.elements[i + 1].first.rfind("Lumivale Attachment", 0)) << "the time stamp closes the block";
            }
        }
        EXPECT_EQ((std::vector<std::string>{firstId, secondId}), versions);
    }
    EXPECT_EQ(before, TempVantorFiles()) << "the saved copies of the attachments are deleted";
}

// The Java application's answer decides: CancelSend keeps the mail in Drafts with its body as it
// was; DontShow and a reply without segments send it unchanged.
TEST_F(FooterRequest, TheReplyCancelsTheSendOrLeavesTheMailAsItIs)
{
    const std::wstring doc = Attachment(L"Report.doc");
    const std::wstring body = L"<html><body>Hi</body></html>";
    struct Case {
        const wchar_t* subject;
        std::string reply;
        bool sent;
    } cases[] = {
        {L"Cancelled", kReplyHead + "CancelSend:True\\r\\n" + kFooterElements, false},
        {L"Not shown", kReplyHead + "CancelSend:False\\r\\nDontShow:True\\r\\n" + kFooterElements, true},
        {L"No segments", kReplyHead + "SegmentCount:2\\r\\nStringLength:20000\\r\\nSegment1:x\\r\\nEND\\r\\n", true},
    };
    std::vector<std::vector<std::wstring>> script;
    for (const Case& c : cases)
        script.push_back({L"mail", L"Drafts", c.subject, doc});
    Start(script);
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.subject));
        ASSERT_TRUE(java->Ok("on * 0 " + c.reply));
        const AutomationObject mail = Draft(c.subject, kFormatHtml, body);
        const size_t from = java->Mark();
        mail.Call(L"Send");
        EXPECT_EQ(1u, Requests(from, "EmailFooterRequested").size());
        EXPECT_EQ(c.sent, journal->Contains(L"sent " + std::wstring(c.subject)));
        EXPECT_EQ(!c.sent, journal->Contains(L"send of " + std::wstring(c.subject) + L" cancelled by an add-in"));
        EXPECT_EQ(c.sent, static_cast<bool>(MailIn(Folder(L"Sent Items"), c.subject)));
        EXPECT_EQ(body, Body(mail, kFormatHtml));
        ASSERT_TRUE(java->Ok("off *"));
    }
}

// Which attachments count: only tracked Office documents under an Office name shorter than 126
// characters. A bad Office attachment drops what the request held so far; a tracked one after it
// starts a new request. A mail left with nothing to ask about is sent at once, without a request.
TEST_F(FooterRequest, OnlyTrackedOfficeAttachmentsMakeARequest)
{
    const std::wstring tracked = Attachment(L"Report.doc");
    const std::string trackedId = Utf8(ExtendedVersionIdOf(tracked));
    const std::wstring garbage = files / L"Garbage.doc";
    ASSERT_TRUE(testsupport::WriteBytes(garbage, "not a compound file at all"));
    const std::wstring longName = Attachment(std::wstring(122, L'L') + L".doc");  // 126 characters
    const std::wstring almostLong = Attachment(std::wstring(121, L'A') + L".doc");
    const std::string almostLongId = Utf8(ExtendedVersionIdOf(almostLong));
    struct Case {
        const wchar_t* subject;
        std::vector<std::wstring> attachments;
        std::vector<std::string> requested;  // the attachment elements; none: no request
    } cases[] = {
        {L"No attachments", {}, {}},
        {L"Untracked and not Office", {Attachment(L"Plain.doc", "untracked"), Attachment(L"Notes.txt"), Attachment(L"Report.docx")}, {}},
        {L"Name too long", {longName}, {}},
        {L"Name just short enough", {almostLong}, {std::string(121, 'A') + ".doc|" + almostLongId}},
        {L"A bad one drops the request", {tracked, garbage}, {}},
        {L"Damaged metadata", {Attachment(L"Hurt.doc", "damaged-props")}, {}},
        {L"A bad one first", {garbage, tracked}, {"Report.doc|" + trackedId}},
    };
    std::vector<std::vector<std::wstring>> script;
    for (const Case& c : cases) {
        std::vector<std::wstring> line = {L"mail", L"Drafts", c.subject};
        line.insert(line.end(), c.attachments.begin(), c.attachments.end());
        script.push_back(line);
    }
    script.push_back({L"mail", L"Drafts", L"Last", tracked});
    Start(script);
    ASSERT_TRUE(java->Ok("on * 0 " + kFooterReply));
    const std::wstring before = TempVantorFiles();
    const size_t first = java->Mark();
    for (const Case& c : cases) {
        const AutomationObject mail = Draft(c.subject, kFormatHtml, L"<body>Hi</body>");
        mail.Call(L"Send");
        EXPECT_TRUE(journal->Contains(L"sent " + std::wstring(c.subject))) << Utf8(c.subject);
        EXPECT_EQ(c.requested.empty() ? L"<body>Hi</body>" : L"<body>Hi" + S + L"<br>Footer" + E + L"</body>", Body(mail, kFormatHtml))
            << Utf8(c.subject);
    }
    // The last mail's request comes after anything the mails before it sent: the requests in
    // between are those of the mails, in the order sent.
    const size_t last = java->Mark();
    Draft(L"Last", kFormatHtml, L"<body>Hi</body>").Call(L"Send");
    ASSERT_EQ(1u, Requests(last, "EmailFooterRequested").size());
    std::vector<std::vector<std::string>> expected, requested;
    for (const Case& c : cases)
        if (!c.requested.empty())
            expected.push_back(c.requested);
    expected.push_back({"Report.doc|" + trackedId});
    for (const Message& r : Requests(first, "EmailFooterRequested"))
        requested.push_back(AttachmentsOf(r));
    EXPECT_EQ(expected, requested);
    EXPECT_EQ(before, TempVantorFiles()) << "the saved copies of the attachments are deleted";
}

// The body format by Outlook version: Outlook 2002 and 2003 give the mail's BodyFormat; Outlook
// 2000 has none, and without an open inspector the add-in takes HTML when the mail has an HTML
// body, else plain text when it has a plain one. The request names the version, and the footer
// goes into the body of the format found.
struct VersionCase {
    const wchar_t* version;
    const char* officeVersion;
    const char* richText;  // what a rich-text mail with an HTML body is asked for as
};

class FooterRequestByVersion : public FooterRequest, public testing::WithParamInterface<VersionCase> {};

TEST_P(FooterRequestByVersion, TheBodyFormatIsFoundAsTheVersionAllows)
{
    const VersionCase& v = GetParam();
    const std::wstring doc = Attachment(L"Report.doc");
    const std::wstring html = L"<html><body>Hi</body></html>", withFooter = L"<html><body>Hi" + S + L"<br>Footer" + E + L"</body></html>";
    struct Case {
        const wchar_t* subject;
        int format;  // BodyFormat as Outlook 2002 and 2003 keep it
        std::wstring body, expected;
        const char* emailFormat;
    } cases[] = {
        {L"HTML", kFormatHtml, html, withFooter, "html"},
        {L"Plain", kFormatPlain, L"Hi", L"Hi" + std::wstring(kPlainFooterStartLine) + L"Footer" + kPlainFooterEndLine, "txt"},
        {L"Rich", kFormatRichText, html, withFooter, v.richText},
    };
    std::vector<std::vector<std::wstring>> script;
    for (const Case& c : cases)
        script.push_back({L"mail", L"Drafts", c.subject, doc});
    outlookVersion = v.version;
    Start(script);
    ASSERT_TRUE(java->Ok("on * 0 " + kFooterReply));
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.subject));
        const AutomationObject mail = Draft(c.subject, c.format, c.body);
        const size_t from = java->Mark();
        mail.Call(L"Send");
        const std::vector<Message> requests = Requests(from, "EmailFooterRequested");
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(c.emailFormat, requests[0].Value("EmailFormat"));
        EXPECT_EQ(v.officeVersion, requests[0].Value("OfficeVersion"));
        EXPECT_EQ(c.expected, Body(mail, c.format));
    }
}

INSTANTIATE_TEST_SUITE_P(Outlook, FooterRequestByVersion,
                         testing::Values(VersionCase{L"9.0.0.2711", "9", "html"}, VersionCase{L"10.0.2627", "10", "rtf"},
                                         VersionCase{L"11.0.5510", "11", "rtf"}),
                         [](const testing::TestParamInfo<VersionCase>& info) { return "Version" + std::string(info.param.officeVersion); });

}  // namespace
