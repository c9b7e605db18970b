// The fake Outlook as the e-mail add-in sees it through the dispatch layer: Outlook's interface ids,
// items found by entry id (and Outlook's error for an unknown one), MAPIOBJECT, and Send with the
// ItemSend event whose Cancel a sink sets by reference.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AutomationObject.h"
#include "DispEventSink.h"
#include "OfficeIds.h"
#include "OutlookModel.h"

using namespace lumivale;

namespace {

// The MAPI test queries for these two interfaces to tell a message object from an attachment
// object: both answer IUnknown, so the variant alone does not show which one it holds.
const IID kIID_IMAPIProp = {0x00020303, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIID_IAttach = {0x00020308, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Receives ItemSend through the sink. It counts each event and writes the flag only when told to
// cancel, so otherwise the value the sender put there stands.
struct Canceller {
    bool cancel = false;
    int sends = 0;
    void OnItemSend(IDispatch*, VARIANT_BOOL* cancelSend)
    {
        ++sends;
        if (cancel)
            *cancelSend = VARIANT_TRUE;
    }
};
// Binds dispatch id 0xF002 to the handler; an event fired under another id would not reach it and
// sends would stay 0.
const SinkEntry<Canceller> kSendEvents[] = {OnEvent<&Canceller::OnItemSend>(0xF002)};

class OutlookModelTest : public testing::Test {
protected:
    void SetUp() override
    {
        ::OleInitialize(nullptr);
        outlook = std::make_unique<fakeoffice::OutlookModel>(journal, fakeoffice::HostSettings());
        // The tests depend on this mail: they look for the subject Quarterly and for a first
        // attachment. As this is a fatal assertion in SetUp, a failure here also keeps the test
        // body from running.
        ASSERT_TRUE(outlook->Run({L"mail", L"Inbox", L"Quarterly", L"C:\\windows\\win.ini"}));
    }
    void TearDown() override
    {
        // The model goes before OleUninitialize, so that its COM objects are not released after
        // OLE has been shut down for the thread.
        outlook->Dispose();
        outlook.reset();
        ::OleUninitialize();
    }
    AutomationObject Session() const
    {
        return AutomationObject::Query(outlook->Application(), kIID_OutlookApplication).GetObject(L"Session");
    }
    AutomationObject Mail() const
    {
        // Items are counted from 1, so this is the first item of the default folder with number 6.
        return AutomationObject::FromVariant(Session().Call(L"GetDefaultFolder", {6L})).GetObject(L"Items").Item(1);
    }

    std::shared_ptr<fakeoffice::Journal> journal = std::make_shared<fakeoffice::Journal>();
    std::unique_ptr<fakeoffice::OutlookModel> outlook;
};

TEST_F(OutlookModelTest, ObjectsAnswerOutlooksInterfaceIds)
{
    const AutomationObject session = Session();
    EXPECT_NO_THROW(AutomationObject::Query(session.Get(), kIID_OutlookNameSpace));
    const AutomationObject mail = Mail();
    ASSERT_TRUE(mail);
    EXPECT_NO_THROW(AutomationObject::Query(mail.Get(), kIID_OutlookMailItem));
    EXPECT_NO_THROW(AutomationObject::Query(mail.GetObject(L"Parent").Get(), kIID_OutlookMAPIFolder));
    EXPECT_NO_THROW(AutomationObject::Query(mail.GetObject(L"Attachments").Item(1).Get(), kIID_OutlookAttachment));
    // Query reports a refused interface by throwing, so reaching the line after it is the failure.
    try {
        AutomationObject::Query(session.Get(), kIID_OutlookMailItem);
        ADD_FAILURE() << "a namespace is no mail item";
    } catch (const _com_error& e) {
        EXPECT_EQ(E_NOINTERFACE, e.Error());
    }
}

TEST_F(OutlookModelTest, ItemsAreFoundByEntryIdAndAnUnknownIdRaisesOutlooksError)
{
    const AutomationObject mail = Mail();
    const std::wstring entryId = mail.GetText(L"EntryID");
    const AutomationObject found = AutomationObject::FromVariant(Session().Call(L"GetItemFromID", {entryId.c_str()}));
    ASSERT_TRUE(found);
    EXPECT_EQ(L"Quarterly", found.GetText(L"Subject"));
    try {
        Session().Call(L"GetItemFromID", {L"00000000DEADBEEF"});
        ADD_FAILURE() << "an unknown entry id must raise";
    } catch (const _com_error& e) {
        // The literal does not fit a signed 32-bit HRESULT, hence the cast.
        EXPECT_EQ(static_cast<HRESULT>(0x8004010F), e.Error());
        EXPECT_NE(nullptr, static_cast<const wchar_t*>(e.Description()));
    }
}

TEST_F(OutlookModelTest, MapiObjectsOfItemsAndAttachments)
{
    const AutomationObject mail = Mail();
    const _variant_t message = mail.Get(L"MAPIOBJECT");
    // The type is checked first because punkVal is one member of a union and means nothing for
    // another type.
    ASSERT_EQ(VT_UNKNOWN, message.vt);
    ComPtr<IUnknown> prop, attach;
    EXPECT_EQ(S_OK, message.punkVal->QueryInterface(kIID_IMAPIProp, prop.PutVoid()));
    EXPECT_EQ(E_NOINTERFACE, message.punkVal->QueryInterface(kIID_IAttach, attach.PutVoid())) << "a message is no attachment";
    const _variant_t attachment = mail.GetObject(L"Attachments").Item(1).Get(L"MAPIOBJECT");
    ASSERT_EQ(VT_UNKNOWN, attachment.vt);
    EXPECT_EQ(S_OK, attachment.punkVal->QueryInterface(kIID_IAttach, attach.PutVoid()));
}

TEST_F(OutlookModelTest, SendFiresItemSendWithCancelByReference)
{
    Canceller canceller;
    auto sink = MakeDispEventSink(kIID_OutlookApplicationEvents, canceller, kSendEvents);
    ASSERT_EQ(S_OK, sink->Advise(outlook->Application()));
    EXPECT_NE(1u, sink->CookieFor(outlook->Application())) << "cookies other than 1";

    canceller.cancel = true;
    Mail().Call(L"Send");
    EXPECT_TRUE(journal->Contains(L"send of Quarterly cancelled by an add-in"));
    // The same sink now lets a send through: one cancelled and one completed send make the count
    // of 2 below.
    canceller.cancel = false;
    ASSERT_TRUE(outlook->Run({L"send", L"Report"}));
    EXPECT_TRUE(journal->Contains(L"sent Report"));
    EXPECT_EQ(2, canceller.sends);
    EXPECT_EQ(S_OK, sink->Unadvise(outlook->Application()));
    sink->Disconnect();
}

}  // namespace
