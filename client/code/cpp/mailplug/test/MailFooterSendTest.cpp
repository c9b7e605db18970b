// A footer request from the add-in to the stand-in Java application over the real connector, its
// reply handed over by the add-in's reader thread, and the footer applied to a fake Outlook mail:
// a footer per body format, a cancel, no footer, a long footer in segments, no reply within the
// (shortened) bound, a late reply that must not reach the next send, and a connection lost while
// the send waits.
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

using lumivale::AutomationObject;
using namespace lumivale::mail;

namespace {

const std::wstring S = kHtmlFooterStart;
const std::wstring E = kHtmlFooterEnd;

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
        const FooterSender sender{connector, &addin->FooterExchange(), [this] { return addin->ConnectedToVantor(); }};
        cancel = true;  // the send says what it is
        return SendAndHandleFooterMsg(sender, std::move(request), format, mail, cancel);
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
    struct Case {
        const char* what;
        std::string reply;  // the stand-in's answer after the header line
        int format;
        std::wstring body, expected;
        bool cancel;
    } cases[] = {
        {"a footer in HTML", std::string("RPY [$N]\\r\\n") + footer, kFormatHtml, html, withFooter, false},
        {"rich text goes through the HTML body", std::string("RPY [$N]\\r\\n") + footer, kFormatRichText, html, withFooter, false},
        {"a footer in plain text", std::string("RPY [$N]\\r\\n") + footer, kFormatPlain, L"Hi",
         L"Hi" + std::wstring(kPlainFooterStartLine) + L"Footer" + kPlainFooterEndLine, false},
        {"a footer already there is replaced", std::string("RPY [$N]\\r\\n") + footer, kFormatHtml,
         L"<html><body>Hi" + S + L"<br>Old" + E + L"</body></html>", withFooter, false},
        {"CancelSend cancels and inserts nothing", std::string("RPY [$N]\\r\\nCancelSend:True\\r\\n") + footer, kFormatHtml, html, html,
         true},
        {"DontShow inserts nothing", std::string("RPY [$N]\\r\\nCancelSend:False\\r\\nDontShow:True\\r\\n") + footer, kFormatHtml, html,
         html, false},
        {"an error reply ends the wait and changes nothing", "ERR [$N]\\r\\nErrCat:2\\r\\nErrNum:1\\r\\nErrMsg:x\\r\\n", kFormatHtml, html,
         html, false},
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
    const std::string reply = "RPY [$N]\\r\\nSegmentCount:2\\r\\nStringLength:10000\\r\\nSegment1:" + footer.substr(0, 8192) +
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

    ASSERT_TRUE(java.Ok("send 1 RPY [" + std::string(late.begin(), late.end()) + "]\\r\\nCancelSend:True\\r\\nEND\\r\\n"));
    ::Sleep(200);  // the reader thread has it by now, and frees it: nobody waits for it
    g_footerWaitBounds = FooterWaitBounds();
    ASSERT_TRUE(java.Ok("on * 0 RPY [$N]\\r\\nSegmentCount:1\\r\\nStringLength:1\\r\\nSegment1:F\\r\\nEND\\r\\n"));
    EXPECT_TRUE(Send(kFormatHtml, cancel));
    EXPECT_FALSE(cancel) << "the late CancelSend belonged to the send that gave up";
    EXPECT_EQ(Body(kFormatHtml), L"<body>Hi" + S + L"<br>F" + E + L"</body>");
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
