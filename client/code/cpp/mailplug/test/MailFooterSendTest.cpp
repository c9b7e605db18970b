// A footer request from the add-in to the stand-in Java application over the real connector, its
// reply handed over by the add-in's reader thread, and the footer applied to a fake Outlook mail:
// a footer per body format, a cancel, no footer, a long footer in segments, which replies count as
// the reply, no reply within the (shortened) bound, a late reply that must not reach the next send,
// a second reply that replaces the first, a connection lost while the send waits, and commands
// that reach the reader thread before the reply and are answered while the send waits.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <memory>
#include <string>

#include "AisStandInDriver.h"
#include "AutomationObject.h"
#include "ComObject.h"
#include "FakeObject.h"
#include "MailFooter.h"
#include "MailFooterSend.h"
#include "OutlookModel.h"
#include "TestSupport.h"
#include "VantorMailPlug.h"
#include "VantorOutlookItem.h"

using lumivale::AutomationObject;
using namespace lumivale::mail;

namespace {

const std::wstring S = kHtmlFooterStart;
const std::wstring E = kHtmlFooterEnd;
// What makes a message from the Java application a reply to a footer request, besides its exchange
// id: an element whose value is "EmailFooterRequested" (the stand-in's escapes).
const char kReplyValue[] = "Event:EmailFooterRequested\\r\\n";

class FooterSend : public testing::Test {
protected:
    void SetUp() override
    {
        ::OleInitialize(nullptr);
        ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\n"));
        ASSERT_TRUE(java.Ok("start"));
        fakeoffice::HostSettings settings;
        settings.version = L"11.0";
        outlook = std::make_unique<fakeoffice::OutlookModel>(journal, settings);
        ASSERT_TRUE(outlook->Run({L"mail", L"Inbox", L"Report"}));
        addin = lumivale::MakeComObject<CVantorMailPlug>();
        ASSERT_EQ(S_OK, addin->OnConnection(outlook->Application(), lumivale::ConnectStartup, nullptr, nullptr));
        ASSERT_TRUE(testsupport::Eventually([&] { return addin->ConnectedToVantor(); }, 10000));
        ASSERT_GE(java.WaitFor("ELEM 1 Event EmailClientRegister", 10000), 0);
        const AutomationObject inbox =
            AutomationObject::FromVariant(AutomationObject(outlook->Application()).GetObject(L"Session").Call(L"GetDefaultFolder", {6L}));
        mail = inbox.GetObject(L"Items").Item(1);
    }

    void TearDown() override
    {
        g_footerWaitBounds = FooterWaitBounds();
        mail = AutomationObject();
        if (addin)
            addin->OnDisconnection(lumivale::DisconnectHostShutdown, nullptr);
        addin = nullptr;
        if (outlook)
            outlook->Dispose();
        outlook.reset();
        ::OleUninitialize();
    }

    // Sends a footer request for the mail as it is now; `id` is the request's exchange id.
    bool Send(int format, bool& cancel, std::wstring& id)
    {
        lumivale::CVantorConnector* connector = addin->Connector();
        id = connector->MakeUniqueName();
        lumivale::UniqueConnMsg request(connector->CreateMessage(lumivale::REQ, id.c_str()), {connector});
        EXPECT_TRUE(connector->AddMessageElement(request.get(), L"Event", L"EmailFooterRequested"));
        CVantorOutlookItem item(addin->ItemOwner(), mail);
        EXPECT_EQ(format, item.GetBodyFormat()) << "the send takes the format from the mail";
        cancel = true;  // the send says what it is
        return item.SendAndHandleFooterMsg(std::move(request), cancel);
    }
    bool Send(int format, bool& cancel)
    {
        std::wstring id;
        return Send(format, cancel, id);
    }

    void SetBody(int format, const std::wstring& body)
    {
        mail.Put(L"BodyFormat", static_cast<long>(format));
        mail.Put(format == kFormatPlain ? L"Body" : L"HTMLBody", _bstr_t(body.c_str()));
        mail.Call(L"Save");
    }
    std::wstring Body(int format) const { return mail.GetText(format == kFormatPlain ? L"Body" : L"HTMLBody"); }

    testsupport::DataFolder data;
    standin::AisStandIn java;
    std::shared_ptr<fakeoffice::Journal> journal = std::make_shared<fakeoffice::Journal>();
    std::unique_ptr<fakeoffice::OutlookModel> outlook;
    lumivale::ComObjectPtr<CVantorMailPlug> addin;
    AutomationObject mail;
};

TEST_F(FooterSend, RepliesAreAppliedToTheMail)
{
    const std::wstring html = L"<html><body>Hi</body></html>";
    const std::wstring withFooter = L"<html><body>Hi" + S + L"<br>Footer" + E + L"</body></html>";
    const char* footer = "SegmentCount:1\\r\\nStringLength:6\\r\\nSegment1:Footer\\r\\n";
    const std::string rpy = std::string("RPY [$N]\\r\\n") + kReplyValue;
    struct Case {
        const char* what;
        std::string reply;  // the stand-in's answer after the header line
        int format;
        std::wstring body, expected;
        bool cancel;
    } cases[] = {
        {"a footer in HTML", rpy + footer, kFormatHtml, html, withFooter, false},
        {"rich text goes through the HTML body", rpy + footer, kFormatRichText, html, withFooter, false},
        {"a footer in plain text", rpy + footer, kFormatPlain, L"Hi",
         L"Hi" + std::wstring(kPlainFooterStartLine) + L"Footer" + kPlainFooterEndLine, false},
        {"a footer already there is replaced", rpy + footer, kFormatHtml,
         L"<html><body>Hi" + S + L"<br>Old" + E + L"</body></html>", withFooter, false},
        {"CancelSend cancels and inserts nothing", rpy + "CancelSend:True\\r\\n" + footer, kFormatHtml, html, html,
         true},
        {"DontShow inserts nothing", rpy + "CancelSend:False\\r\\nDontShow:True\\r\\n" + footer, kFormatHtml, html,
         html, false},
        {"an error reply ends the wait and changes nothing",
         std::string("ERR [$N]\\r\\n") + kReplyValue + "ErrCat:2\\r\\nErrNum:1\\r\\nErrMsg:x\\r\\n", kFormatHtml, html, html, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetBody(c.format, c.body);
        ASSERT_TRUE(java.Ok("on * 0 " + c.reply + "END\\r\\n"));
        const size_t mark = java.Mark();
        bool cancel = false;
        EXPECT_TRUE(Send(c.format, cancel));
        EXPECT_GE(java.WaitFor("ELEM 1 Event EmailFooterRequested", 5000, mark), 0);  // its report may come after the reply
        EXPECT_EQ(cancel, c.cancel);
        EXPECT_EQ(Body(c.format), c.expected);
        EXPECT_TRUE(mail.GetBool(L"Saved")) << "a changed body is saved";
        ASSERT_TRUE(java.Ok("off *"));
    }
}

TEST_F(FooterSend, ALongFooterArrivesInSegmentsOf8192Characters)
{
    std::string footer;
    for (int i = 0; footer.size() < 10000; ++i)
        footer += "Line " + std::to_string(i) + " of the footer. ";
    footer.resize(10000);
    const std::string reply = "RPY [$N]\\r\\n" + std::string(kReplyValue) + "SegmentCount:2\\r\\nStringLength:10000\\r\\nSegment1:" + footer.substr(0, 8192) +
                              "\\r\\nSegment2:" + footer.substr(8192) + "\\r\\nEND\\r\\n";
    ASSERT_TRUE(java.Ok("on * 0 " + reply));
    SetBody(kFormatHtml, L"<body>Hi</body>");
    bool cancel = true;
    EXPECT_TRUE(Send(kFormatHtml, cancel));
    EXPECT_FALSE(cancel);
    EXPECT_EQ(Body(kFormatHtml), L"<body>Hi" + S + L"<br>" + std::wstring(footer.begin(), footer.end()) + E + L"</body>");
}

// The Java application never answers: the send gives up at the bound and the mail goes out
// unchanged; the reply that comes afterwards must not be taken by the next send.
TEST_F(FooterSend, NoReplyWithinTheBoundSendsTheMailUnchanged)
{
    g_footerWaitBounds = FooterWaitBounds{100, 1};
    SetBody(kFormatHtml, L"<body>Hi</body>");
    bool cancel = true;
    std::wstring late;
    EXPECT_TRUE(Send(kFormatHtml, cancel, late));
    EXPECT_FALSE(cancel);
    EXPECT_EQ(Body(kFormatHtml), L"<body>Hi</body>");

    // The late reply, then a marker through the same connection: once the marker is answered, the
    // reader thread has dealt with the reply (nobody waits for it: it is freed).
    const size_t mark = java.Mark();
    ASSERT_TRUE(java.Ok("send 1 RPY [" + std::string(late.begin(), late.end()) + "]\\r\\n" + kReplyValue +
                        "CancelSend:True\\r\\nEND\\r\\nREQ [after-late]\\r\\nCommand:AYT\\r\\nEND\\r\\n"));
    ASSERT_GE(java.WaitFor("MSG 1 RPY after-late", 10000, mark), 0);
    g_footerWaitBounds = FooterWaitBounds();
    ASSERT_TRUE(java.Ok("on * 0 RPY [$N]\\r\\n" + std::string(kReplyValue) + "SegmentCount:1\\r\\nStringLength:1\\r\\nSegment1:F\\r\\nEND\\r\\n"));
    EXPECT_TRUE(Send(kFormatHtml, cancel));
    EXPECT_FALSE(cancel) << "the late CancelSend belonged to the send that gave up";
    EXPECT_EQ(Body(kFormatHtml), L"<body>Hi" + S + L"<br>F" + E + L"</body>");
}

// A reply to a footer request is told by an element whose value is "EmailFooterRequested" (names
// are not looked at, the value is compared exactly) together with the request's exchange id,
// whatever its kind. Every reply here cancels the send when it is taken; one that is not taken
// leaves the send waiting until its bound, and the mail goes out.
TEST_F(FooterSend, AReplyIsToldByItsValueAndExchangeIdWhateverItsKind)
{
    struct Case {
        const char* what;
        const char* header;  // $N: the request's exchange id
        const char* element;
        bool taken;
    } cases[] = {
        {"RPY with the value", "RPY [$N]", "Event:EmailFooterRequested", true},
        {"ERR with the value", "ERR [$N]", "Event:EmailFooterRequested", true},
        {"REQ with the value", "REQ [$N]", "Event:EmailFooterRequested", true},
        {"the value under another name", "RPY [$N]", "Reply:EmailFooterRequested", true},
        {"RPY without the value", "RPY [$N]", "Event:Footer", false},
        {"ERR without the value", "ERR [$N]", "ErrCat:2", false},
        {"REQ without the value", "REQ [$N]", "Event:EmailFooter", false},
        {"the value in another letter case", "RPY [$N]", "Event:emailfooterrequested", false},
        {"another exchange id", "RPY [$Nx]", "Event:EmailFooterRequested", false},
    };
    SetBody(kFormatHtml, L"<body>Hi</body>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A reply not taken keeps the send until the bound; one taken ends it long before.
        g_footerWaitBounds = c.taken ? FooterWaitBounds{100, 20} : FooterWaitBounds{100, 1};
        ASSERT_TRUE(java.Ok(std::string("on * 0 ") + c.header + "\\r\\n" + c.element + "\\r\\nCancelSend:True\\r\\nEND\\r\\n"));
        bool cancel = !c.taken;
        EXPECT_TRUE(Send(kFormatHtml, cancel));
        EXPECT_EQ(c.taken, cancel);
        EXPECT_EQ(Body(kFormatHtml), L"<body>Hi</body>");
        ASSERT_TRUE(java.Ok("off *"));
    }
}

// Two replies for the same exchange before the send takes the one stored: the second replaces the
// first (which is freed). They are handed over here as the reader thread hands them over, with the
// send-item access held throughout, so that the send cannot take the first before the second.
TEST_F(FooterSend, ASecondReplyForTheSameExchangeReplacesTheOneStored)
{
    g_footerWaitBounds = FooterWaitBounds{100, 20};
    struct Reader {
        CVantorMailPlug* addin;
        standin::AisStandIn* java;
        size_t mark;
        int taken = 0;
        static DWORD WINAPI Run(void* p)
        {
            auto* r = static_cast<Reader*>(p);
            const int at = r->java->WaitFor("MSG 1 REQ ", 10000, r->mark);  // the footer request
            if (at < 0)
                return 1;
            const std::string head = r->java->Record(at);
            const std::wstring id(head.begin() + 10, head.end());
            lumivale::CVantorConnector* connector = r->addin->Connector();
            auto reply = [&](const wchar_t* name) {
                lumivale::UniqueConnMsg m(connector->CreateMessage(lumivale::RPY, id.c_str()), {connector});
                connector->AddMessageElement(m.get(), L"Event", L"EmailFooterRequested");
                connector->AddMessageElement(m.get(), name, L"True");
                return m;
            };
            lumivale::UniqueConnMsg first = reply(L"CancelSend"), second = reply(L"DontShow");
            r->addin->SendItemExchange().ObtainSendItemAccess();
            for (lumivale::UniqueConnMsg* m : {&first, &second}) {
                if (r->addin->SendItemExchange().ReplyExchangeIdMatching(m->get()))
                    r->addin->SendItemExchange().HandleEmailItemFooterReplyMsg(*m);
                r->taken += *m ? 0 : 1;
            }
            r->addin->SendItemExchange().ReleaseSendItemAccess();
            return 0;
        }
    } reader = {addin.Get(), &java, java.Mark()};
    SetBody(kFormatHtml, L"<body>Hi</body>");
    HANDLE thread = ::CreateThread(nullptr, 0, &Reader::Run, &reader, 0, nullptr);
    bool cancel = true;
    EXPECT_TRUE(Send(kFormatHtml, cancel));
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(thread, 10000));
    ::CloseHandle(thread);
    EXPECT_EQ(2, reader.taken) << "both replies were handed over";
    EXPECT_FALSE(cancel) << "the second reply (DontShow) replaced the first (CancelSend)";
}

// The Java application answers the footer request with a command first and the reply behind it.
// The reader thread hands the command to this (Outlook's UI) thread and waits for it; the send,
// which waits here without pumping messages, runs it, and the reply behind it then ends the wait:
// the send is cancelled by it well before its bound, and the command was carried out before the
// send returned. Read together with the reply, and apart from it.
TEST_F(FooterSend, ACommandBeforeTheReplyIsAnsweredWhileTheSendWaits)
{
    testsupport::TempFolder folder(L"footercommand");
    const std::wstring attached = folder / L"Report.doc";
    ASSERT_TRUE(testsupport::WriteBytes(attached, "the attachment's bytes"));
    ASSERT_TRUE(outlook->Run({L"mail", L"Inbox", L"Staged", attached}));
    const AutomationObject root = AutomationObject(outlook->Application()).GetObject(L"Session").GetObject(L"Folders").Item(L"Personal Folders");
    const AutomationObject inbox = root.GetObject(L"Folders").Item(L"Inbox");
    const AutomationObject staged = inbox.GetObject(L"Items").Item(2);
    ASSERT_EQ(L"Staged", staged.GetText(L"Subject"));
    auto escaped = [](const std::wstring& text) {
        std::string out;
        for (wchar_t c : text)
            out += c == L'\\' ? std::string("\\\\") : std::string(1, static_cast<char>(c));
        return out;
    };
    const std::string exists = "REQ [exists-$N]\\r\\nCommand:EmailExists\\r\\nURI:outlook:" + escaped(mail.GetText(L"EntryID")) +
                               "\\r\\nFolderIDPath:" + escaped(L"\\" + root.GetText(L"EntryID") + L"\\" + inbox.GetText(L"EntryID")) +
                               "\\r\\nFolderNamePath:\\\\Inbox\\r\\nProfile:Personal Folders\\r\\nEND\\r\\n";
    const std::string stage = "REQ [stage-$N]\\r\\nCommand:StageAttachment\\r\\nURI:outlook:" + escaped(staged.GetText(L"EntryID")) +
                              "\\r\\nAttachmentFileName:Report.doc\\r\\nStagePath:" + escaped(folder.Path()) +
                              "\\\\copy-$N.doc\\r\\nEND\\r\\n";
    const std::string reply = "RPY [$N]\\r\\n" + std::string(kReplyValue) + "CancelSend:True\\r\\nEND\\r\\n";
    struct Case {
        const char* what;
        std::string answer;  // the stand-in's bytes; \| sends apart
        const char* command;  // the command's exchange id before the request's
    } cases[] = {
        {"EmailExists read with the reply", exists + reply, "exists-"},
        {"EmailExists read apart from the reply", exists + "\\|" + reply, "exists-"},
        {"StageAttachment read apart from the reply", stage + "\\|" + reply, "stage-"},
    };
    SetBody(kFormatHtml, L"<body>Hi</body>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without the command run here, the send would give up at the bound, not cancelled.
        g_footerWaitBounds = FooterWaitBounds{500, 3};
        ASSERT_TRUE(java.Ok("on * 0 " + c.answer));
        journal->Clear();
        const size_t mark = java.Mark();
        bool cancel = false;
        std::wstring id;
        EXPECT_TRUE(Send(kFormatHtml, cancel, id));
        EXPECT_TRUE(cancel) << "the reply behind the command reached the send";
        const std::string command = c.command + std::string(id.begin(), id.end());
        if (std::string(c.command) == "exists-") {
            EXPECT_TRUE(journal->Contains(L"GetItemFromID")) << "the command ran while the send waited";
            const int at = java.WaitFor("MSG 1 RPY " + command, 10000, mark);
            ASSERT_GE(at, 0);
            ASSERT_GE(java.WaitFor("ENDMSG 1", 10000, at), 0);  // its elements have come
            EXPECT_EQ("True", java.Element(at, "EmailExists"));
        } else {
            EXPECT_EQ("the attachment's bytes", testsupport::ReadBytes(folder / (L"copy-" + id + L".doc")))
                << "the command ran while the send waited";
            EXPECT_GE(java.WaitFor("MSG 1 RPY " + command, 10000, mark), 0);
        }
        ASSERT_TRUE(java.Ok("off *"));
    }
}

TEST_F(FooterSend, ItemSendNeverClearsACancelSetBeforeIt)
{
    for (VARIANT_BOOL before : {VARIANT_TRUE, VARIANT_FALSE}) {
        VARIANT_BOOL cancel = before;
        addin->OnItemSend(mail.Get(), &cancel);
        EXPECT_EQ(cancel, before);
    }
}

// The connection goes while the send waits: the wait ends at the next slice, far before the bound
// (which would outlast the test's own time limit).
TEST_F(FooterSend, ALostConnectionEndsTheWaitAtTheNextSlice)
{
    g_footerWaitBounds = FooterWaitBounds{200, 305};
    struct Dropper {
        standin::AisStandIn* java;
        size_t mark;
        static DWORD WINAPI Run(void* p)
        {
            auto* d = static_cast<Dropper*>(p);
            if (d->java->WaitFor("ELEM 1 Event EmailFooterRequested", 10000, d->mark) >= 0) {
                d->java->Do("unlisten");
                d->java->Do("event reset");
                d->java->Do("drop all");
            }
            return 0;
        }
    } dropper = {&java, java.Mark()};
    SetBody(kFormatHtml, L"<body>Hi</body>");
    HANDLE thread = ::CreateThread(nullptr, 0, &Dropper::Run, &dropper, 0, nullptr);
    bool cancel = true;
    EXPECT_TRUE(Send(kFormatHtml, cancel));
    EXPECT_FALSE(cancel);
    EXPECT_FALSE(addin->ConnectedToVantor());
    EXPECT_EQ(Body(kFormatHtml), L"<body>Hi</body>");
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(thread, 10000));
    ::CloseHandle(thread);
}

}  // namespace
