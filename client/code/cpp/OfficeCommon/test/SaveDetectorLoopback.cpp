// Saves end to end, as inside Word: the file hooks and the save detector installed, the stand-in
// Java application, the real connector and connector thread, the 100 ms timer on this thread, and
// the add-in object tracking the open documents of a fake Word. Each save with "SavePending" must
// bring exactly one "FileVersioned" to the Java application; the saved files must hold their new
// metadata.
//
// Run by savedetector_peers.py, which names a work folder in SAVEDETECT_PEERS (documents that
// LibreOffice wrote are waiting there as lo-*.doc/.xls/.ppt) and afterwards lets LibreOffice, gsf
// and olefile read what was saved. The program leaves expected.txt there: one line
// "<file>\t<property>\t<value>" per value the peers must read ("<absent>": not there at all).
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CaptainHook.h"
#include "ComPtr.h"
#include "DocfileProperties.h"
#include "Exceptions.h"
#include "FileStore.h"
#include "SaveDetectorTestSupport.h"
#include "workerWindowRoad.h"

using namespace lumivale;
using workerwindow_test::PumpUntil;
using workerwindow_test::Road;

namespace {

using Event = std::map<std::string, std::string>;  // element name -> value, as the stand-in shows them

// The events of that name the stand-in received from record `from` on, with their elements.
std::vector<Event> EventsFrom(const standin::AisStandIn& java, size_t from, const std::string& name)
{
    std::vector<Event> events;
    Event current;
    bool inside = false;
    for (size_t i = from; i < java.Mark(); ++i) {
        const std::string record = java.Record(i);
        if (record.rfind("MSG 1 ", 0) == 0) {
            current.clear();
            inside = true;
        } else if (inside && record.rfind("ELEM 1 ", 0) == 0) {
            const std::string rest = record.substr(7);
            const size_t blank = rest.find(' ');
            current[rest.substr(0, blank)] = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
        } else if (inside && record.rfind("ENDMSG 1", 0) == 0) {
            inside = false;
            if (current["Event"] == name)
                events.push_back(current);
        }
    }
    return events;
}

// The host's save of a document whose content it keeps (one that LibreOffice wrote): a temporary
// file made through ole32 in the document's folder, the document copied in, "SavePending" written
// into it as the before-save handling put it into the document, then the temporary file moved or
// replaced over the document.
void SaveKeepingContent(const std::wstring& path, const std::wstring& savePending, fakeoffice::ReplaceStyle style)
{
    const std::wstring temporary = path.substr(0, path.find_last_of(L'\\') + 1) + L"~SAV0001.tmp";
    {
        ComPtr<IStorage> source, target;
        CHECK_RUNTIME(::StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                                       source.Put()) == S_OK);
        CHECK_RUNTIME(::StgCreateDocfile(temporary.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                         target.Put()) == S_OK);
        CHECK_RUNTIME(source->CopyTo(0, nullptr, nullptr, target.Get()) == S_OK);
        source.Reset();
        DocfileProperties(target).SetProperty(SavePendingProperty, savePending);
        CHECK_RUNTIME(target->Commit(STGC_DEFAULT) == S_OK);
    }  // the final release: the save detector reads "SavePending" here
    if (style == fakeoffice::ReplaceStyle::ReplaceFile)
        CHECK_RUNTIME(::ReplaceFileW(path.c_str(), temporary.c_str(), nullptr, 0, nullptr, nullptr));
    else
        CHECK_RUNTIME(::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
}

class SaveLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t folder[MAX_PATH] = {};
        ASSERT_NE(0u, ::GetEnvironmentVariableW(L"SAVEDETECT_PEERS", folder, MAX_PATH))
            << "run by savedetector_peers.py, which names the work folder";
        work = folder;
        ASSERT_TRUE(road.Ready());
        road.data.Write(L"ai.config", "user.id=peer-tester\r\n");
        InstallFileHooks();
        ASSERT_EQ(7, InstalledFileHooks());
    }
    void TearDown() override { RemoveFileHooks(); }

    std::wstring Path(const std::wstring& name) const { return work + L"\\" + name; }

    // Pumps until a "FileVersioned" more than `before` came in, then a few ticks more (later ticks
    // must add nothing); the new ones.
    std::vector<Event> VersionedAfter(size_t from)
    {
        PumpUntil([&] { return !EventsFrom(road.java, from, "FileVersioned").empty(); }, 5000);
        PumpUntil([] { return false; }, 4 * ConnectorTimerPeriodMs);
        return EventsFrom(road.java, from, "FileVersioned");
    }

    // What the peers must read in the saved file: its metadata as our reader sees it now.
    void Expect(const std::wstring& name)
    {
        const Properties saved = savetest::ReadProperties(Path(name));
        const std::wstring extended = savetest::Value(saved, keys::ExtendedVersionId);
        expected.push_back({name, keys::ExtendedVersionId, extended});
        expected.push_back({name, L"Lumivale VersionId." + extended, savetest::VersionId(saved)});
        expected.push_back(
            {name, L"Lumivale SequenceNumber." + extended, std::to_wstring(savetest::SequenceNumber(saved))});
        expected.push_back({name, SavePendingProperty, L"<absent>"});
        if (savetest::HasFreshStamp(Path(name)))
            expected.push_back({name, keys::VantorSave, L"<present>"});
    }

    void WriteExpected() const
    {
        std::ofstream out(Path(L"expected.txt").c_str(), std::ios::binary);
        for (const auto& row : expected)
            out << Narrow(row[0]) << '\t' << Narrow(row[1]) << '\t' << Narrow(row[2]) << '\n';
    }

    Road road;
    std::wstring work;
    std::vector<std::array<std::wstring, 3>> expected;
};

struct SaveRow {
    const char* what;
    const wchar_t* name;
    bool tracked;
    const wchar_t* savePending;  // "" : none
    size_t versioned;            // "FileVersioned" events the save must bring
    int sequenceStep;            // how the sequence number moves (-1: the file starts a lineage)
};

}  // namespace

TEST_F(SaveLoopback, EachSaveOfTheFakeWordBringsItsOneFileVersioned)
{
    const SaveRow rows[] = {
        {"a tracked document saved as its successor", L"successor.doc", true, L"Successor", 1, 1},
        {"an untracked document that starts a lineage", L"new.doc", false, L"New", 1, -1},
        {"a save that must not be adopted", L"prevent.doc", true, L"PreventAdoption", 1, 0},
        {"a save of the current version", L"current.doc", true, L"Current", 1, 0},
        {"a save without the add-in's word", L"plain.doc", true, L"", 0, 0},
        {"a successor of an untracked document is refused", L"refused.doc", false, L"Successor", 0, 0},
    };
    for (const SaveRow& row : rows) {
        SCOPED_TRACE(row.what);
        const std::wstring path = Path(row.name);
        savetest::MakeDocument(path, row.tracked);
        const int sequence = savetest::SequenceNumber(savetest::ReadProperties(path));
        fakeoffice::FakeObject* document = road.model->Open(path, false);
        ASSERT_NE(nullptr, document);
        // The add-in's open handling tracks it; its before-save handling writes "SavePending".
        const std::shared_ptr<EditorDocument> wrapper = road.addin->GetApplication()->FindDocument(path);
        ASSERT_TRUE(wrapper);
        road.addin->TrackOpenedDocument(wrapper);
        if (*row.savePending)
            wrapper->SetProperty(SavePendingProperty, row.savePending);
        road.model->Edit(document, L" more words");

        const size_t from = road.java.Mark();
        ASSERT_TRUE(road.model->Save(document));
        const std::vector<Event> versioned = VersionedAfter(from);
        ASSERT_EQ(row.versioned, versioned.size());
        const Properties saved = savetest::ReadProperties(path);
        EXPECT_EQ(L"<absent>", savetest::Value(saved, SavePendingProperty));
        if (row.sequenceStep >= 0)
            EXPECT_EQ(sequence + row.sequenceStep, savetest::SequenceNumber(saved));
        else
            EXPECT_EQ(1, savetest::SequenceNumber(saved));
        if (row.versioned) {
            const Event& event = versioned.front();
            EXPECT_EQ(workerwindow_test::StandInBytes(Narrow(path)), event.at("Path"));
            EXPECT_EQ(std::wstring(row.savePending) == L"PreventAdoption", event.count("PreventAdoption") == 1);
            const std::wstring extended = savetest::Value(saved, keys::ExtendedVersionId);
            const std::string versionElement = "Lumivale\\x20VersionId." + Narrow(extended);
            ASSERT_EQ(1u, event.count(versionElement));
            EXPECT_EQ(Narrow(savetest::VersionId(saved)), event.at(versionElement));
            // The open document took what its file now holds, without "SavePending".
            const std::shared_ptr<EditorDocument> open = road.addin->FindTrackedDocument(path);
            ASSERT_TRUE(open);
            EXPECT_FALSE(open->GetProperty(SavePendingProperty));
            const boost::shared_ptr<std::wstring> heldVersion = open->GetProperty(L"Lumivale VersionId." + extended);
            ASSERT_TRUE(heldVersion);
            EXPECT_EQ(savetest::VersionId(saved), *heldVersion);
        }
        if (row.tracked || row.versioned)
            Expect(row.name);
        ASSERT_TRUE(road.model->Close(document));
        PumpUntil([] { return false; }, 2 * ConnectorTimerPeriodMs);
    }
    // Documents that LibreOffice wrote, saved by a host that keeps their content: each in the way
    // of the host of its kind.
    const struct {
        const wchar_t* name;
        fakeoffice::ReplaceStyle style;
    } others[] = {{L"lo-report.doc", fakeoffice::ReplaceStyle::MoveReplacing},
                  {L"lo-report.xls", fakeoffice::ReplaceStyle::ReplaceFile},
                  {L"lo-report.ppt", fakeoffice::ReplaceStyle::MoveReplacing}};
    for (const auto& other : others) {
        SCOPED_TRACE(Narrow(other.name));
        const std::wstring path = Path(other.name);
        const int sequence = savetest::SequenceNumber(savetest::ReadProperties(path));
        ASSERT_GT(sequence, 0) << "the peers script writes tracked documents";
        const size_t from = road.java.Mark();
        SaveKeepingContent(path, L"Successor", other.style);
        const std::vector<Event> versioned = VersionedAfter(from);
        ASSERT_EQ(1u, versioned.size());
        EXPECT_EQ(workerwindow_test::StandInBytes(Narrow(path)), versioned.front().at("Path"));
        EXPECT_EQ(sequence + 1, savetest::SequenceNumber(savetest::ReadProperties(path)));
        Expect(other.name);
    }
    WriteExpected();
}
