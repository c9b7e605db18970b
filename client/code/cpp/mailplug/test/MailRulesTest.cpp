// The add-in's text rules: what the Java application's requests say, the replies' elements, which
// attachments are examined and counted as Office documents, folder information, time stamps.
#include <gtest/gtest.h>

#include "MailRules.h"

using namespace lumivale::mail;

// Only the element values are searched, with an exact comparison: a different case or a trailing
// blank is enough to miss.
TEST(MailRules, CommandIsFoundByValueUnderAnyName)
{
    EXPECT_TRUE(ValueMatchesCommand({{L"Event", L"AYT"}}, L"AYT"));
    EXPECT_TRUE(ValueMatchesCommand({{L"x", L"1"}, {L"Whatever", L"AYT"}}, L"AYT"));
    EXPECT_FALSE(ValueMatchesCommand({{L"AYT", L"Event"}}, L"AYT"));  // names are not looked at
    EXPECT_FALSE(ValueMatchesCommand({{L"Event", L"ayt"}}, L"AYT"));
    EXPECT_FALSE(ValueMatchesCommand({{L"Event", L"AYT "}}, L"AYT"));
    EXPECT_FALSE(ValueMatchesCommand({}, L"AYT"));
}

TEST(MailRules, EntryIdIsTheUriAfterItsFirstPrefix)
{
    EXPECT_EQ(EntryIdFromUri(L"outlook:00AB"), L"00AB");
    // The prefix need not stand at the start: everything up to and including its first occurrence
    // is dropped. A second occurrence belongs to the id, and a text without the prefix is returned
    // whole.
    EXPECT_EQ(EntryIdFromUri(L"xoutlook:00AB"), L"00AB");
    EXPECT_EQ(EntryIdFromUri(L"outlook:outlook:1"), L"outlook:1");
    EXPECT_EQ(EntryIdFromUri(L"Outlook:1"), L"Outlook:1");  // the prefix is case-sensitive
    EXPECT_EQ(EntryIdFromUri(L"00AB"), L"00AB");
}

// Names are matched without case and the first match wins, so "uri" with E1 beats the later "URI"
// with E2. Elements with other names, or none, are passed over.
TEST(MailRules, EmailExistsTakesTheFirstOfEachNameWithoutRegardToCase)
{
    const EmailExistsRequest request = ParseEmailExistsRequest({{L"Event", L"EmailExists"},
                                                               {L"uri", L"outlook:E1"},
                                                               {L"URI", L"outlook:E2"},
                                                               {L"FOLDERIDPATH", L"\\R\\I"},
                                                               {L"FolderNamePath", L"\\Inbox"},
                                                               {L"FolderNamePath", L"\\Other"},
                                                               {L"", L"ignored"},
                                                               {L"Profile", L"Mailbox - A User"}});
    EXPECT_EQ(request.entryId, L"E1");
    EXPECT_EQ(request.folderIdPath, L"\\R\\I");
    EXPECT_EQ(request.folderNamePath, L"\\Inbox");
    EXPECT_EQ(request.profile, L"Mailbox - A User");
    EXPECT_TRUE(request.Complete());
    // The Profile is missing here, and that alone makes the request incomplete.
    EXPECT_FALSE(ParseEmailExistsRequest({{L"URI", L"outlook:E1"}, {L"FolderIDPath", L"\\R"}, {L"FolderNamePath", L"\\"}})
                     .Complete());
}

// A good request with repeated elements comes first, then requests that each lack something, to
// show which lack is reported.
TEST(MailRules, StageAttachmentRequestAndItsRefusalsInOrder)
{
    StageAttachmentRequest request;
    std::vector<std::wstring> warnings;
    CommandRefusal refusal;
    // Repeated elements do not fail the request. The first value is kept and each repeated name
    // adds a warning.
    ASSERT_TRUE(ParseStageAttachmentRequest({{L"URI", L"outlook:E1"},
                                             {L"AttachmentFileName", L"a.doc"},
                                             {L"StagePath", L"C:\\t\\first.doc"},
                                             {L"stagepath", L"C:\\t\\second.doc"},
                                             {L"AttachmentFileName", L"b.doc"}},
                                            request, warnings, refusal));
    EXPECT_EQ(request.entryId, L"E1");
    EXPECT_EQ(request.attachmentFileName, L"a.doc");
    EXPECT_EQ(request.stagePath, L"C:\\t\\first.doc");
    // The texts and their order are compared exactly, so they must stay as spelled.
    EXPECT_EQ(warnings, (std::vector<std::wstring>{L"Received multiple stage path message elements",
                                                   L"Recived multiple attachment name message elements"}));

    // The second case has a URI whose entry id is empty and no StagePath either. The URI is the
    // one reported, so an empty id counts as missing and the URI is checked before the stage path.
    struct Case {
        lumivale::mail::ElementList elements;
        const wchar_t* errMsg;
        const wchar_t* warning;
    } cases[] = {
        {{{L"AttachmentFileName", L"a.doc"}, {L"StagePath", L"C:\\a"}}, L"Can not find URI element",
         L"Can not find url element while handling StageAttachment command"},
        {{{L"URI", L"outlook:"}, {L"AttachmentFileName", L"a.doc"}}, L"Can not find URI element",
         L"Can not find url element while handling StageAttachment command"},
        {{{L"URI", L"outlook:E"}, {L"StagePath", L"C:\\a"}}, L"Can not find AttachmentFileName elements",
         L"Can not find attachmentfilename element while handling StageAttachment command"},
        {{{L"URI", L"outlook:E"}, {L"AttachmentFileName", L"a.doc"}}, L"Can not find StagePath element",
         L"Can not find stagepath element while handling StageAttachment command"},
    };
    for (const Case& c : cases) {
        warnings.clear();
        EXPECT_FALSE(ParseStageAttachmentRequest(c.elements, request, warnings, refusal));
        // All these refusals share the number 602, and the message and warning texts tell them
        // apart.
        EXPECT_EQ(refusal.errNum, L"602");
        EXPECT_EQ(refusal.errMsg, c.errMsg);
        EXPECT_EQ(refusal.warning, c.warning);
    }
}

// The Java application chooses the stage path; it is used as given, control characters apart.
TEST(MailRules, StagePathIsUsedAsGivenWithoutControlCharacters)
{
    // Relative paths, network shares, forward slashes and ".." are all accepted. Only an empty
    // path or a control character, including 0x7F, makes a path unusable. In the literals the dot
    // after \x0001 and \x007F ends the escape; a hex digit there would be taken into it.
    const struct {
        const wchar_t* path;
        bool usable;
    } cases[] = {
        {L"C:\\Users\\u\\Temp\\report.doc", true},
        {L"z:/tmp/stage/report.doc", true},
        {L"\\\\server\\share\\report.doc", true},
        {L"\\\\?\\C:\\report.doc", true},
        {L"C:\\t\\..\\stage\\report.doc", true},
        {L"report.doc", true},
        {L"C:\\t\\a\x0001.doc", false},
        {L"C:\\t\\a.doc\r\n", false},
        {L"C:\\t\\a\x007F.doc", false},
        {L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsUsableStagePath(c.path), c.usable) << std::string(c.path, c.path + wcslen(c.path));
}

// Each answer is compared as a complete element list, so an additional element or a changed order
// fails too.
TEST(MailRules, ReplyElementsCarryTheSystemsTexts)
{
    using E = lumivale::mail::ElementList;
    EXPECT_EQ(EmailExistsReplyElements(EmailExistsAnswer::True), (E{{L"EmailExists", L"True"}}));
    EXPECT_EQ(EmailExistsReplyElements(EmailExistsAnswer::False), (E{{L"EmailExists", L"False"}}));
    EXPECT_EQ(EmailExistsReplyElements(EmailExistsAnswer::Unknown), (E{{L"EmailExists", L"Unknown"}}));
    // This answer swaps the EmailExists element for the three error elements, and
    // EmailExistsReplyIsError must say so. Unknown, in contrast, is an ordinary answer.
    EXPECT_EQ(EmailExistsReplyElements(EmailExistsAnswer::NotReady),
              (E{{L"ErrCat", L"2"}, {L"ErrNum", L"600"}, {L"ErrMsg", L"Outlook is not ready to handle vantor command msg"}}));
    EXPECT_TRUE(EmailExistsReplyIsError(EmailExistsAnswer::NotReady));
    EXPECT_FALSE(EmailExistsReplyIsError(EmailExistsAnswer::Unknown));
    EXPECT_EQ(AreYouThereReplyElements(), (E{{L"Status", L"Outlook add-in connection is alive"}}));
    EXPECT_EQ(ErrorReplyElements(kErrNum601, kErrMsg601),
              (E{{L"ErrCat", L"2"}, {L"ErrNum", L"601"}, {L"ErrMsg", L"Outlook throws exception while handling EmailExist msg"}}));
}

// Two separate questions: which names are examined at all, and which examined attachments count as
// Office documents.
TEST(MailRules, WhichAttachmentsAreExaminedAndCountAsOfficeDocuments)
{
    EXPECT_TRUE(IsExaminedAttachmentName(L"report.DOC"));
    EXPECT_TRUE(IsExaminedAttachmentName(L"a.b.xls"));
    EXPECT_TRUE(IsExaminedAttachmentName(L"slides.Ppt"));
    EXPECT_FALSE(IsExaminedAttachmentName(L"report.docx"));  // the extension is compared whole
    EXPECT_FALSE(IsExaminedAttachmentName(L"doc"));
    EXPECT_FALSE(IsExaminedAttachmentName(L""));
    // 121 characters and the four of ".pdf" make 125, where the extension still decides. At 126
    // the name is accepted regardless of its extension.
    EXPECT_FALSE(IsExaminedAttachmentName(std::wstring(121, L'x') + L".pdf"));  // 125 characters
    EXPECT_TRUE(IsExaminedAttachmentName(std::wstring(122, L'x') + L".pdf"));   // 126: examined whatever it is

    // Names are compared whole and with case, so lower case or a trailing blank makes a name
    // unknown.
    EXPECT_TRUE(IsKnownApplicationName(L"Microsoft Office Word"));
    EXPECT_TRUE(IsKnownApplicationName(L"Microsoft Word 10.0"));
    EXPECT_FALSE(IsKnownApplicationName(L"microsoft excel"));
    EXPECT_FALSE(IsKnownApplicationName(L"Microsoft Excel "));
    EXPECT_FALSE(IsKnownApplicationName(L"LibreOffice/7.3"));

    // The flag tells whether an application name was found; without one even a .doc does not
    // count. With one, a known application is enough by itself, and for an unknown one the
    // extension decides, without regard to case.
    EXPECT_FALSE(IsOfficeDocumentAttachment(false, L"", L"a.doc"));                     // no application name
    EXPECT_TRUE(IsOfficeDocumentAttachment(true, L"Microsoft Excel", L"noextension"));  // the name is not matched to the type
    EXPECT_TRUE(IsOfficeDocumentAttachment(true, L"LibreOffice/7.3", L"a.DOC"));
    EXPECT_FALSE(IsOfficeDocumentAttachment(true, L"LibreOffice/7.3", L"a.pdf"));
}

TEST(MailRules, TimeStampTextAndUri)
{
    EXPECT_EQ(FormatTimeStampText(2005, 3, 7, 9, 5, 1), "2005-03-07T09:05:01");
    EXPECT_EQ(FormatTimeStampText(1971, 1, 1, 0, 0, 0), "1971-01-01T00:00:00");
    // Fields out of range give an empty text instead of a malformed time stamp.
    EXPECT_EQ(FormatTimeStampText(2005, 13, 7, 9, 5, 1), "");
    EXPECT_EQ(FormatTimeStampText(-1, 1, 1, 0, 0, 0), "");
    EXPECT_EQ(FormatTimeStampText(2005, 1, 1, 24, 0, 0), "");

    EXPECT_EQ(ContextResLink("00AB", 201), "outlook:00AB");
    // "outlook:" has 8 characters and the id 4, so 12 and the terminator need a capacity of 13. A
    // link that does not fit comes back empty and is never shortened.
    EXPECT_EQ(ContextResLink("00AB", 13), "outlook:00AB");  // 12 characters and the terminator
    EXPECT_EQ(ContextResLink("00AB", 12), "");
    // 8 + 193 = 201 characters fill the capacity and leave no room for the terminator.
    EXPECT_EQ(ContextResLink(std::string(193, 'F'), 201), "");
}

// The chain is given from the folder itself up to the root, as pairs of entry id and name, and the
// paths are built in the opposite direction.
TEST(MailRules, FolderInformationAlongTheParentChain)
{
    FolderInfo info;
    ASSERT_TRUE(ComposeFolderInfo({{L"E2005", L"2005"}, {L"EProj", L"Projects"}, {L"EInbox", L"Inbox"}, {L"ERoot", L"Mailbox - A User"}},
                                  info));
    EXPECT_EQ(info.folderName, L"2005");
    // The id path includes the root, but the name path leaves it out, because the root's name is
    // delivered as the profile.
    EXPECT_EQ(info.folderIdPath, L"\\ERoot\\EInbox\\EProj\\E2005");
    EXPECT_EQ(info.folderNamePath, L"\\Inbox\\Projects\\2005");
    EXPECT_EQ(info.profile, L"Mailbox - A User");
    EXPECT_FALSE(info.isSent);
    EXPECT_FALSE(info.isDeleted);

    // The folder itself is "Customers"; it counts as sent because an ancestor is "Sent Items". The
    // next chain shows that the folder's own name counts as well.
    ASSERT_TRUE(ComposeFolderInfo({{L"EX", L"Customers"}, {L"ESent", L"Sent Items"}, {L"ERoot", L"Root"}}, info));
    EXPECT_TRUE(info.isSent);
    EXPECT_FALSE(info.isDeleted);
    ASSERT_TRUE(ComposeFolderInfo({{L"EDel", L"Deleted Items"}, {L"ERoot", L"Root"}}, info));
    EXPECT_TRUE(info.isDeleted);
    ASSERT_TRUE(ComposeFolderInfo({{L"EDel", L"deleted items"}, {L"ERoot", L"Root"}}, info));
    EXPECT_FALSE(info.isDeleted);  // case-sensitive

    // A chain of the root alone gives the name path "\" and uses the root's name both as folder
    // name and as profile. The same info object is reused throughout, so isSent must be reset from
    // the earlier true.
    ASSERT_TRUE(ComposeFolderInfo({{L"ERoot", L"Root"}}, info));
    EXPECT_EQ(info.folderNamePath, L"\\");
    EXPECT_EQ(info.folderIdPath, L"\\ERoot");
    EXPECT_EQ(info.folderName, L"Root");
    EXPECT_EQ(info.profile, L"Root");
    EXPECT_FALSE(info.isSent);

    // An empty chain has no folder to describe and is refused.
    EXPECT_FALSE(ComposeFolderInfo({}, info));
}

TEST(MailRules, FooterRequestElements)
{
    // The formats run from 1 to 3, and the numbers on either side, 0 and 4, give null, so a caller
    // has to test the result before using it as text.
    EXPECT_STREQ(EmailFormatText(1), L"txt");
    EXPECT_STREQ(EmailFormatText(2), L"html");
    EXPECT_STREQ(EmailFormatText(3), L"rtf");
    EXPECT_EQ(EmailFormatText(0), nullptr);
    EXPECT_EQ(EmailFormatText(4), nullptr);
    // The number follows the name directly, without a blank.
    EXPECT_EQ(FooterAttachmentElementName(12), L"Lumivale Attachment12");
    EXPECT_EQ(FooterAttachmentElementValue(L"a.doc", L"XV"), L"a.doc|XV");
    // The prefix includes the blank after "Lumivale" and is compared with case. That rules out
    // "LumivaleX", and a name shorter than the prefix, such as "Lumi", is refused as well.
    EXPECT_TRUE(IsLumivaleProperty(L"Lumivale DocumentId"));
    EXPECT_FALSE(IsLumivaleProperty(L"LumivaleX"));
    EXPECT_FALSE(IsLumivaleProperty(L"lumivale DocumentId"));
    EXPECT_FALSE(IsLumivaleProperty(L"Lumi"));
}
