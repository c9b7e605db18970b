// The fixture of the mail add-in's tests against the fake Outlook in this process and the stand-in
// Java application over the real connector: attachments made by LibreOffice and tracked with the
// system's own metadata code, the stand-in's reports read back as messages, and this (Outlook's UI)
// thread pumped while the tests wait.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AisStandInDriver.h"
#include "AutomationObject.h"
#include "ComObject.h"
#include "DocfileProperties.h"
#include "Exceptions.h"
#include "FakeObject.h"
#include "FileStore.h"
#include "OfficeIds.h"
#include "OutlookModel.h"
#include "StragglerDetector.h"
#include "TestSupport.h"
#include "VantorMailPlug.h"
#include "VantorOutlookItem.h"

namespace mailtest {

using fakeoffice::Journal;
using fakeoffice::OutlookModel;
using lumivale::AutomationObject;
using lumivale::ComObjectPtr;


inline std::string Utf8(const std::wstring& text) { return lumivale::Narrow(text); }

// The stand-in shows "\" as "\\" and control characters as \r \n \t \xNN.
inline std::string Unshow(const std::string& shown)
{
    std::string out;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\' || i + 1 == shown.size()) {
            out += shown[i];
            continue;
        }
        const char c = shown[++i];
        if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < shown.size() + 1) {
            out += static_cast<char>(std::stoi(shown.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

// Backslashes doubled for the stand-in's "send" bytes.
inline std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

struct Message {
    std::string kind, name;
    std::vector<std::pair<std::string, std::string>> elements;
    std::string Value(const std::string& element) const
    {
        for (const auto& e : elements)
            if (e.first == element)
                return e.second;
        return "<absent>";
    }
    bool Has(const std::string& element) const { return Value(element) != "<absent>"; }
};

inline std::wstring FixtureFolder()
{
    const wchar_t* dir = _wgetenv(L"MAIL_FIXTURES");
    return dir ? dir : L"";
}

// The attachments' last-save time as olefile read it from the fixture ("Lumivale TimeStamp").
inline std::string FixtureLastSaved()
{
    return testsupport::ReadBytes(FixtureFolder() + L"\\Report.doc.lastsaved");
}

// An OLE date of local time (as Outlook gives ReceivedTime) as UTC text ("Date").
inline std::string UtcText(DATE local)
{
    SYSTEMTIME localTime = {}, utc = {};
    if (!::VariantTimeToSystemTime(local, &localTime) || !::TzSpecificLocalTimeToSystemTime(nullptr, &localTime, &utc))
        return "<no time>";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond);
    return text;
}

inline std::wstring TempVantorFiles()
{
    std::wstring names;
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((testsupport::TempPath() + L"Van*.tmp").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do
            names += std::wstring(fd.cFileName) + L" ";
        while (::FindNextFileW(h, &fd));
        ::FindClose(h);
    }
    return names;
}

class MailItems : public testing::Test {
protected:
    void SetUp() override
    {
        ::OleInitialize(nullptr);
        ASSERT_FALSE(FixtureFolder().empty()) << "MAIL_FIXTURES names the LibreOffice attachments";
        ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\n"));
        java = std::make_unique<standin::AisStandIn>();
        ASSERT_TRUE(java->Ok("start"));
    }
    void TearDown() override
    {
        if (addin && connected)
            addin->OnDisconnection(lumivale::DisconnectHostShutdown, nullptr);
        addin = nullptr;
        if (outlook)
            outlook->Dispose();
        outlook.reset();
        java.reset();
        ::OleUninitialize();
    }

    void Start(const std::vector<std::vector<std::wstring>>& script = {})
    {
        fakeoffice::HostSettings settings;
        if (!outlookVersion.empty())
            settings.version = outlookVersion;
        outlook = std::make_unique<OutlookModel>(journal, settings);
        for (const auto& line : script)
            ASSERT_TRUE(outlook->Run(line)) << Utf8(line[0]);
        addin = lumivale::MakeComObject<CVantorMailPlug>();
        ASSERT_EQ(S_OK, addin->OnConnection(outlook->Application(), lumivale::ConnectStartup, nullptr, nullptr));
        connected = true;
        ASSERT_TRUE(testsupport::Eventually([&] { return addin->ConnectedToVantor(); }, 10000));
        ASSERT_GE(java->WaitFor("ELEM 1 Event EmailClientRegister", 10000), 0);
    }

    void Run(const std::vector<std::wstring>& line) { ASSERT_TRUE(outlook->Run(line)) << Utf8(line[0]); }

    // Pumps this (the UI) thread until the stand-in reports a line beginning with `prefix`.
    int PumpUntil(const std::string& prefix, DWORD ms = 10000, size_t from = 0)
    {
        const DWORD start = ::GetTickCount();
        for (;;) {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
            const int at = java->WaitFor(prefix, 0, from);
            if (at >= 0 || ::GetTickCount() - start > ms)
                return at;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        }
    }

    // Everything the add-in sent so far has reached the stand-in: a marker sent after it through
    // the same connection comes last, and once the stand-in reports it nothing earlier is left.
    void AwaitMarker()
    {
        static int markers = 0;
        const std::wstring name = L"marker-" + std::to_wstring(++markers);
        lumivale::CVantorConnector* connector = addin->Connector();
        lumivale::UniqueConnMsg marker(connector->CreateMessage(lumivale::REQ, name.c_str()), {connector});
        ASSERT_TRUE(marker && connector->AddMessageElement(marker.get(), L"Event", L"TestMarker"));
        ASSERT_TRUE(connector->SendAddInEventMsg(marker.release()));
        ASSERT_GE(PumpUntil("MSG 1 REQ " + Utf8(name)), 0);
        ASSERT_TRUE(java->Sync());
    }

    // The message reported from the MSG line at `at`.
    Message MessageAt(int at)
    {
        Message m;
        if (at < 0)
            return m;
        const std::string head = java->Record(at);  // MSG <conn> <kind> <name>
        const size_t kind = head.find(' ', 4) + 1;
        m.kind = head.substr(kind, 3);
        m.name = Unshow(head.substr(kind + 4));
        for (size_t i = at + 1;; ++i) {
            EXPECT_NE(-1, java->WaitFor("ENDMSG", 5000, i));
            const std::string r = java->Record(i);
            if (r.rfind("ENDMSG", 0) == 0)
                break;
            if (r.rfind("ELEM ", 0) != 0)
                continue;
            const size_t name = r.find(' ', 5) + 1;
            const size_t value = r.find(' ', name);
            m.elements.emplace_back(Unshow(r.substr(name, value - name)), value == std::string::npos ? "" : Unshow(r.substr(value + 1)));
        }
        return m;
    }

    // The reply to request `id`, waited for while pumping.
    Message ReplyTo(const std::string& id, DWORD ms = 10000)
    {
        int at = PumpUntil("MSG 1 RPY " + id, 0);
        if (at < 0)
            at = PumpUntil("MSG 1 ERR " + id, 0);
        const DWORD start = ::GetTickCount();
        while (at < 0 && ::GetTickCount() - start < ms) {
            at = PumpUntil("MSG 1 RPY " + id, 20);
            if (at < 0)
                at = java->WaitFor("MSG 1 ERR " + id, 0);
        }
        return MessageAt(at);
    }

    // Every request with this "Event" reported from `from` on.
    std::vector<Message> Requests(size_t from, const std::string& event)
    {
        EXPECT_TRUE(java->Sync());
        std::vector<Message> found;
        for (size_t i = from; i < java->Mark(); ++i)
            if (java->Record(i).rfind("MSG 1 REQ ", 0) == 0) {
                Message m = MessageAt(static_cast<int>(i));
                if (m.Value("Event") == event)
                    found.push_back(m);
            }
        return found;
    }
    std::vector<Message> EmailsFound(size_t from) { return Requests(from, "EmailFound"); }

    void Request(const std::string& id, const std::vector<std::pair<std::string, std::string>>& elements)
    {
        std::string bytes = "send 1 REQ [" + id + "]\\r\\n";
        for (const auto& e : elements)
            bytes += e.first + ":" + Escape(e.second) + "\\r\\n";
        ASSERT_TRUE(java->Ok(bytes + "END\\r\\n"));
    }

    // Attachments: LibreOffice's document, tracked with the system's own metadata code.
    std::wstring Attachment(const std::wstring& name, const char* variant = "tracked")
    {
        const std::wstring path = files / name;
        EXPECT_TRUE(::CopyFileW((FixtureFolder() + L"\\Report.doc").c_str(), path.c_str(), FALSE)) << ::GetLastError();
        const std::string kind = variant;
        if (kind == "untracked")
            return path;
        {
            lumivale::DocfileProperties properties(path, false);
            lumivale::FileStore store(properties);
            store.StartTracking();
            store.Store(properties);
            // Tracked documents come from Word, which names itself; LibreOffice writes no name.
            if (kind != "noapp")
                properties.SetProperty(L"17", L"Microsoft Word 10.0");
            lumivale::StragglerDetector(&properties).Commit();
            if (kind == "straggler")  // saved since by a program that keeps no tracking metadata
                properties.SetProperty(L"7", L"Someone Else");
        }
        if (kind == "damaged-props") {
            // A sound compound file whose document-summary property set (the tracking metadata in its
            // second section) is damaged: both section offsets point past the stream's end.
            lumivale::ComPtr<IStorage> storage;
            EXPECT_EQ(S_OK, ::StgOpenStorage(path.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, storage.Put()));
            lumivale::ComPtr<IStream> stream;
            if (storage) {
                EXPECT_EQ(S_OK, storage->OpenStream(L"\005DocumentSummaryInformation", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                                    stream.Put()));
            }
            const DWORD pastEnd = 0x7FFFFFF0;
            for (LONGLONG offset : {44, 64}) {  // behind the 28-byte header, each section's format id and offset
                LARGE_INTEGER at;
                at.QuadPart = offset;
                if (stream) {
                    EXPECT_EQ(S_OK, stream->Seek(at, STREAM_SEEK_SET, nullptr));
                    EXPECT_EQ(S_OK, stream->Write(&pastEnd, sizeof pastEnd, nullptr));
                }
            }
        }
        if (kind == "damaged") {
            std::string bytes = testsupport::ReadBytes(path);
            // The property-set streams sit behind the header: overwrite every sector but the first.
            for (size_t i = 512; i < bytes.size(); ++i)
                bytes[i] = static_cast<char>(0xA5 ^ (i * 7));
            EXPECT_TRUE(testsupport::WriteBytes(path, bytes));
        }
        return path;
    }

    std::wstring ExtendedVersionIdOf(const std::wstring& path)
    {
        const lumivale::DocfileProperties properties(path, true);
        const auto id = lumivale::FileStore(properties).GetExtendedVersionId();
        return id ? *id : L"";
    }

    // Outlook's objects as the tests see them (on this thread).
    AutomationObject Session() const { return AutomationObject(outlook->Application()).GetObject(L"Session"); }
    AutomationObject Root() const { return Session().GetObject(L"Folders").Item(L"Personal Folders"); }
    AutomationObject Folder(const wchar_t* name) const { return Root().GetObject(L"Folders").Item(name); }
    static AutomationObject MailIn(const AutomationObject& folder, const wchar_t* subject)
    {
        const AutomationObject items = folder.GetObject(L"Items");
        for (long i = 1; i <= items.GetLong(L"Count"); ++i) {
            const AutomationObject item = items.Item(i);
            if (item.GetText(L"Subject") == subject)
                return AutomationObject::Query(item.Get(), lumivale::kIID_OutlookMailItem);
        }
        return AutomationObject();
    }

    testsupport::DataFolder data;
    testsupport::TempFolder files{L"mailitem"};
    std::unique_ptr<standin::AisStandIn> java;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::unique_ptr<OutlookModel> outlook;
    ComObjectPtr<CVantorMailPlug> addin;
    bool connected = false;
    std::wstring outlookVersion;  // the fake Outlook's Version; empty: the fake's own (11.0)
};

}  // namespace mailtest
