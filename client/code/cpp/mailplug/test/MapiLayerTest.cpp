// The MAPI layer against the fake Outlook's MAPI objects: single string properties through mapi32's
// own read and free, and an attachment's data opened as a storage through ole32 over the stream.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <map>
#include <memory>
#include <string>

#include "FakeObject.h"
#include "MapiLayer.h"
#include "OutlookMapi.h"
#include "TestSupport.h"

using lumivale::ComPtr;

namespace {

using Properties = std::map<unsigned long, std::string>;

// A compound file with one stream "Data" holding `text`.
void MakeCompoundFile(const std::wstring& path, const std::string& text)
{
    // The file is opened for exclusive use, so it stays locked until both pointers go out of scope
    // on return; only then can the caller hand the path to something else. A failed ASSERT here
    // leaves just this helper, and the calling test runs on.
    ComPtr<IStorage> storage;
    ASSERT_EQ(S_OK, ::StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, storage.Put()));
    ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, storage->CreateStream(L"Data", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.Put()));
    ULONG written = 0;
    ASSERT_EQ(S_OK, stream->Write(text.data(), static_cast<ULONG>(text.size()), &written));
    ASSERT_EQ(S_OK, storage->Commit(STGC_DEFAULT));
}

// Returns the bytes of the "Data" stream, at most 255 of them. A missing stream gives "<no
// stream>" instead of an empty string, so a failed comparison tells the two apart. The stream is
// released on return, which lets the same storage open it exclusively again.
std::string ReadData(IStorage* storage)
{
    ComPtr<IStream> stream;
    if (FAILED(storage->OpenStream(L"Data", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Put())))
        return "<no stream>";
    char buffer[256] = {};
    ULONG read = 0;
    stream->Read(buffer, sizeof buffer - 1, &read);
    return std::string(buffer, read);
}

// COM is initialised around each test body, so COM pointers belong in the body's locals, which are
// released before TearDown. A ComPtr kept as a fixture member would outlive CoUninitialize.
class MapiLayer : public testing::Test {
protected:
    void SetUp() override { ::CoInitialize(nullptr); }
    void TearDown() override { ::CoUninitialize(); }
    std::shared_ptr<fakeoffice::Journal> journal = std::make_shared<fakeoffice::Journal>();
    testsupport::TempFolder folder{L"mapi"};
};

TEST_F(MapiLayer, StringPropertiesComeThroughTheSinglePropertyRead)
{
    // The \xFC escape below ends at the "l" because that is no hex digit; a letter from a to f
    // there would be taken into the escape.
    auto properties = std::make_shared<Properties>();
    (*properties)[lumivale::kPR_SENDER_NAME_A] = "Anna M\xFCller";  // code page 1252
    (*properties)[lumivale::kPR_DISPLAY_TO_A] = "Bob; Carol";
    const ComPtr<IUnknown> message = fakeoffice::MakeMapiObject(journal, L"Message(Report)", properties);

    std::wstring value;
    EXPECT_TRUE(lumivale::ReadMapiStringProperty(message.Get(), lumivale::kPR_SENDER_NAME_A, value));
    EXPECT_EQ(L"Anna M\u00FCller", value);
    EXPECT_TRUE(lumivale::ReadMapiStringProperty(message.Get(), lumivale::kPR_DISPLAY_TO_A, value));
    EXPECT_EQ(L"Bob; Carol", value);
    // value still holds "Bob; Carol" here, so the empty check that follows proves that a failed
    // read clears the output.
    EXPECT_FALSE(lumivale::ReadMapiStringProperty(message.Get(), lumivale::kPR_DISPLAY_CC_A, value)) << "absent";
    EXPECT_TRUE(value.empty());
    EXPECT_TRUE(journal->Contains(L"MAPI GetProps Message(Report) 0x0E03001E -> not found"));

    const fakeoffice::FakePtr notMapi = fakeoffice::MakeFake(journal, L"Plain");
    EXPECT_FALSE(lumivale::ReadMapiStringProperty(notMapi->GetUnknown(), lumivale::kPR_SENDER_NAME_A, value)) << "no IMAPIProp";
    EXPECT_FALSE(lumivale::ReadMapiStringProperty(nullptr, lumivale::kPR_SENDER_NAME_A, value));
}

TEST_F(MapiLayer, AttachmentDataOpensAsAStorageWhoseChangesReachTheStream)
{
    const std::wstring path = folder / L"attached.doc";
    MakeCompoundFile(path, "tracked bytes");
    const ComPtr<IUnknown> attach = fakeoffice::MakeMapiObject(journal, L"Attach(attached.doc)", nullptr, path);

    ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, lumivale::OpenAttachmentDataStream(attach.Get(), stream));
    EXPECT_TRUE(journal->Contains(L"MAPI OpenProperty Attach(attached.doc) 0x37010102 options 1 flags 0"));
    ComPtr<IStorage> storage;
    ASSERT_EQ(S_OK, lumivale::OpenStorageOnStream(stream.Get(), storage));
    EXPECT_EQ("tracked bytes", ReadData(storage.Get()));

    // A write through the storage lands in the stream: a second storage over it sees it.
    ComPtr<IStream> added;
    // The new stream is released and the storage committed, then the storage itself is let go
    // before the reopening. The second storage therefore finds "Added" through the stream alone,
    // not through state kept by the first.
    ASSERT_EQ(S_OK, storage->CreateStream(L"Added", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, added.Put()));
    added.Reset();
    ASSERT_EQ(S_OK, storage->Commit(STGC_DEFAULT));
    storage.Reset();
    ASSERT_EQ(S_OK, lumivale::OpenStorageOnStream(stream.Get(), storage));
    ComPtr<IStream> again;
    EXPECT_EQ(S_OK, storage->OpenStream(L"Added", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, again.Put()));
    // The first stream must survive the addition unchanged.
    EXPECT_EQ("tracked bytes", ReadData(storage.Get()));
}

TEST_F(MapiLayer, WhatIsNoStorageOrNoAttachmentIsRefused)
{
    const std::wstring text = folder / L"notes.doc";
    // 3000 bytes are well past a compound file's 512-byte header, so the refusal comes from the
    // content and not from a short file. Opening the data stream still succeeds, as that step does
    // not depend on the format.
    ASSERT_TRUE(testsupport::WriteBytes(text, std::string(3000, 'x')));
    const ComPtr<IUnknown> attach = fakeoffice::MakeMapiObject(journal, L"Attach(notes.doc)", nullptr, text);
    ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, lumivale::OpenAttachmentDataStream(attach.Get(), stream));
    ComPtr<IStorage> storage;
    EXPECT_TRUE(FAILED(lumivale::OpenStorageOnStream(stream.Get(), storage))) << "plain text is no compound file";
    EXPECT_FALSE(storage);

    // Nothing ever writes empty.doc into the temporary folder, so the failure already comes at the
    // stream, a step earlier than for the plain text.
    const ComPtr<IUnknown> empty = fakeoffice::MakeMapiObject(journal, L"Attach(empty.doc)", nullptr, folder / L"empty.doc");
    EXPECT_TRUE(FAILED(lumivale::OpenAttachmentDataStream(empty.Get(), stream))) << "the attached file is missing";

    const ComPtr<IUnknown> message = fakeoffice::MakeMapiObject(journal, L"Message(x)", std::make_shared<Properties>());
    // The exact codes matter in these two checks, whereas the refusals above accept any failing
    // HRESULT.
    EXPECT_EQ(E_NOINTERFACE, lumivale::OpenAttachmentDataStream(message.Get(), stream)) << "a message is no IAttach";
    EXPECT_EQ(E_POINTER, lumivale::OpenStorageOnStream(nullptr, storage));
}

}  // namespace
