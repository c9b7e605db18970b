// On the add-in host fixture: what the Java application hears of documents that the user opens,
// saves and closes in a fake document host ("FileOpened", "FileVersioned", "FileClosed"), in the
// order the stand-in got them. The host holds an open document's file until its close, so its
// release is what tells the add-in that the document has gone. One table of cases that the
// Excel and PowerPoint add-ins' tests each run:
//
//   TEST_F(SheetPlugTest, ClosingADocumentIsAnnounced) { RunClosingCases(L".xls"); }
#pragma once

#include "AddinHostTest.h"
#include "DocfileProperties.h"
#include "FileStore.h"
#include "SaveDetectorTestSupport.h"
#include "StragglerDetector.h"

#include <deque>
#include <string>
#include <vector>

namespace fakeoffice {

class DocumentLifeTest : public AddinHostTest {
protected:
    DocumentLifeTest(const AddinHostSetup& setup) : AddinHostTest(setup) {}

    // The add-in's document events on the connection as "<event> <path>", and the add-in's replies
    // as "reply <name>", in the order the stand-in got them.
    std::vector<std::string> DocumentEvents(int connection) const
    {
        const std::string msg = "MSG " + std::to_string(connection) + " ";
        const std::string elem = "ELEM " + std::to_string(connection) + " ";
        std::vector<std::string> events;
        std::string event;
        for (size_t i = 0; i < java.Mark(); ++i) {
            const std::string record = java.Record(i);
            if (record.rfind(msg + "RPY ", 0) == 0)
                events.push_back("reply " + record.substr(msg.size() + 4));
            else if (record.rfind(elem + "Event File", 0) == 0)
                event = record.substr(elem.size() + 6);
            else if (record.rfind(elem + "Path ", 0) == 0 && !event.empty())
                events.push_back(event + " " + Unescaped(record.substr(elem.size() + 5)));
            else if (record.rfind("ENDMSG " + std::to_string(connection), 0) == 0)
                event.clear();
        }
        return events;
    }

    // Closing with and without a save, and closing one of two: "FileClosed" comes once for the
    // closed document, after what it had before, and the other document's comes only at the host's
    // end (after the add-in answered a request sent once the first "FileClosed" had come).
    //
    // A case's steps are the host's script lines and two of the test's own: "heard <n>" (the script
    // goes on once the stand-in has the case's first n events, so the user's next step follows the
    // add-in's announcement) and "ask" (once the script has come this far the Java application
    // sends "AYT": the add-in answers after what it had to announce before).
    void RunClosingCases(const wchar_t* extension)
    {
        const std::string first = MakeDocument((L"First" + std::wstring(extension)).c_str());
        const std::string second = MakeDocument((L"Second" + std::wstring(extension)).c_str());
        const std::string firstName = first.substr(first.rfind('\\') + 1);
        const std::string secondName = second.substr(second.rfind('\\') + 1);
        // The same file under another spelling: the host's name of the document changes, the file
        // it holds from the open does not.
        std::string firstUpper = first;
        for (size_t i = first.rfind('\\') + 1; i < firstUpper.size(); ++i)
            firstUpper[i] = static_cast<char>(toupper(static_cast<unsigned char>(firstUpper[i])));
        const struct {
            const char* what;
            std::vector<std::string> steps;
            std::vector<std::string> events;
        } cases[] = {
            {"edited, saved and closed", {"open \"" + first + "\"", "heard 1", "edit", "save", "heard 2", "close", "heard 3"},
             {"FileOpened " + first, "FileVersioned " + first, "FileClosed " + first}},
            {"closed without a save", {"open \"" + first + "\"", "heard 1", "close", "heard 2"},
             {"FileOpened " + first, "FileClosed " + first}},
            {"edited and closed without a save", {"open \"" + first + "\"", "heard 1", "edit", "close", "heard 2"},
             {"FileOpened " + first, "FileClosed " + first}},
            // Nothing is announced before the reply to a request sent after the close.
            {"a new document, edited and closed unsaved", {"new", "edit", "close", "ask", "heard 1"}, {"reply Ping"}},
            {"one of two saved under another spelling of its name, the other closed",
             {"open \"" + first + "\"", "open \"" + second + "\"", "heard 2", "edit \"" + firstName + "\"",
              "save-as \"" + firstName + "\" \"" + firstUpper + "\"", "heard 3", "close \"" + secondName + "\"", "heard 4", "ask",
              "heard 5"},
             {"FileOpened " + first, "FileOpened " + second, "FileVersioned " + firstUpper, "FileClosed " + second, "reply Ping",
              "FileClosed " + first}},
            {"one of two closed",
             {"open \"" + first + "\"", "open \"" + second + "\"", "heard 2", "close \"" + firstName + "\"", "heard 3", "ask", "heard 4"},
             {"FileOpened " + first, "FileOpened " + second, "FileClosed " + first, "reply Ping", "FileClosed " + second}},
        };
        int connection = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string elem = "ELEM " + std::to_string(++connection) + " ";
            const std::string askName =
                "LumivaleDocumentLifeAsk" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(connection);
            const lumivale::UniqueHandle ask(::CreateEventA(nullptr, TRUE, FALSE, askName.c_str()));
            ASSERT_TRUE(ask);
            std::deque<ScriptEvent> heard;
            std::string script;
            for (const std::string& step : c.steps) {
                if (step.rfind("heard ", 0) == 0)
                    script += "wait-event " + heard.emplace_back().name + " 20000\n";
                else if (step == "ask")
                    script += "signal " + askName + "\n";
                else
                    script += step + "\n";
            }
            ASSERT_EQ(0u, RunHost(script + "quit\n", [&] {
                auto next = heard.begin();
                for (const std::string& step : c.steps) {
                    if (step == "ask") {
                        ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(ask.get(), 20000));
                        ASSERT_GE(java.WaitFor(elem + "Event EditorRegister", 10000), 0);
                        ASSERT_TRUE(java.Ok("send last REQ [Ping]\\r\\nCommand:AYT\\r\\nEND\\r\\n"));
                    } else if (step.rfind("heard ", 0) == 0) {
                        ASSERT_TRUE(Heard(connection, std::stoul(step.substr(6)), 10000)) << step;
                        (next++)->Set();
                    }
                }
            })) << journal;
            ASSERT_GE(java.WaitFor(elem + "AIP Close", 5000), 0);
            ASSERT_TRUE(java.Sync());
            EXPECT_EQ(c.events, DocumentEvents(connection)) << journal;
        }
    }

    // Whether the stand-in has at least `count` of the connection's document events and replies
    // (within the time).
    bool Heard(int connection, size_t count, DWORD timeoutMs) const
    {
        const DWORD start = ::GetTickCount();
        while (DocumentEvents(connection).size() < count) {
            if (::GetTickCount() - start >= timeoutMs)
                return false;
            ::Sleep(20);
        }
        return true;
    }

    // A tracked document last saved by a program that does not keep the tracking metadata (its last
    // author no longer matches the marker) is a straggler. Opened read-only (another program holds
    // the file for reading), the add-in restamps the open document once instead of the file: the
    // Java application reads the new version (the tripwire of the file's contents) from the
    // document, which still counts as unchanged; the file stays as it was.
    void RunReadOnlyStragglerCase(const wchar_t* extension)
    {
        const std::wstring doc = folder / (L"Old" + std::wstring(extension));
        savetest::MakeDocument(doc, true);
        std::wstring tripwire;
        {
            lumivale::DocfileProperties file(doc, false);
            lumivale::StragglerDetector(&file).Commit();
            file.SetProperty(lumivale::keys::LastSavedBy, L"Another Program");
            tripwire = lumivale::StragglerDetector(&file).ComputeTripwire();
        }
        const lumivale::Properties before = savetest::ReadProperties(doc);
        const lumivale::UniqueFile reader(::CreateFileW(doc.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(reader);
        const std::string request = "\\r\\nPath:" + StandInEscaped(Narrow(doc)) + "\\r\\nEND\\r\\n";
        std::string version, modified;
        // The host quits once the test has its answers.
        const ScriptEvent answered;
        ASSERT_EQ(0u, RunHost("open \"" + Narrow(doc) + "\" read-only\nwait-event " + answered.name + " 20000\nquit\n", [&] {
            ASSERT_GE(java.WaitFor("ELEM 1 Event FileOpened", 10000), 0);
            ASSERT_TRUE(java.Ok("send last REQ [Props]\\r\\nCommand:GetFileProperties" + request));
            const int answer = java.WaitFor("ELEM 1 Lumivale\\x20VersionId", 2000, java.WaitFor("MSG 1 RPY Props", 2000));
            if (answer >= 0)
                version = java.Record(answer).substr(java.Record(answer).rfind(' ') + 1);
            ASSERT_TRUE(java.Ok("send last REQ [Modified]\\r\\nCommand:IsFileModified" + request));
            const int changed = java.WaitFor("ELEM 1 IsFileModified", 2000);
            if (changed >= 0)
                modified = java.Record(changed);
            answered.Set();
        })) << journal;
        EXPECT_TRUE(Journal("opened " + Narrow(doc) + " read-only")) << journal;
        EXPECT_EQ(Narrow(tripwire), version) << journal;
        EXPECT_EQ("ELEM 1 IsFileModified False", modified) << journal;
        EXPECT_EQ(1u, JournalCount("Add(\"Lumivale VersionId.")) << "restamped once: " << journal;
        EXPECT_EQ(savetest::VersionId(before), savetest::VersionId(savetest::ReadProperties(doc))) << "the file is not written";
    }

    // The Java application's SetFileProperties with the Save As prompt (a new lineage "Z") on a
    // tracked document, the host's Save As dialog cancelled: the document keeps its own metadata and
    // its saved state, so the user's next save keeps its version ("Current") and writes no "Z".
    void RunCancelledPromptCase(const wchar_t* extension)
    {
        const std::wstring doc = folder / (L"Kept" + std::wstring(extension));
        savetest::MakeDocument(doc, true);
        const lumivale::Properties before = savetest::ReadProperties(doc);
        const std::string path = Narrow(doc);
        // The dialog is answered within the add-in's handling of the request, which runs inside the
        // host's wait-for: the user's save follows the handling's end. The host quits once the save
        // is announced.
        const ScriptEvent announced;
        ASSERT_EQ(0u, RunHost("answer-save-as cancel\nopen \"" + path + "\"\nwait-for \"Save As dialog answered Cancel\" 20000\n"
                              "save\nwait-event " + announced.name + " 20000\nquit\n",
                              [&] {
                                  ASSERT_GE(java.WaitFor("ELEM 1 Event FileOpened", 10000), 0);
                                  ASSERT_TRUE(java.Ok(SetPropertiesRequest(path)));
                                  ASSERT_GE(java.WaitFor("ELEM 1 Event FileVersioned", 20000), 0);
                                  announced.Set();
                              }))
            << journal;
        const lumivale::Properties after = savetest::ReadProperties(doc);
        EXPECT_EQ(savetest::VersionId(before), savetest::VersionId(after)) << journal;
        EXPECT_EQ(savetest::SequenceNumber(before), savetest::SequenceNumber(after));
        EXPECT_EQ(L"<absent>", savetest::Value(after, L"Lumivale VersionId.Z"));
    }

    struct StartFailure {
        const char* step;
        const char* target;  // "Application", or "CommandBars" for the application's command-bar collection
        const char* member;  // the member of `target` that fails at that step
    };
    // A start that fails at a step takes back what the steps before it started: the host gets
    // E_FAIL, no sink answers the host's events (`activation`, fired on a new document) or the
    // intercepted controls, a connector that began is closed, no file hook is left (a document
    // carrying "SavePending" keeps it through a save, which a hook would have consumed), and the
    // host ends normally (no timer or thread is left to run inside the unloaded add-in).
    void RunStartFailureCases(const std::string& progId, const char* activation, const wchar_t* extension,
                              const std::vector<StartFailure>& cases)
    {
        const std::wstring kept = folder / (L"Kept" + std::wstring(extension));
        for (const StartFailure& c : cases) {
            SCOPED_TRACE(c.step);
            LoadAddin(true);
            savetest::MakeDocument(kept, true, L"Successor");
            const size_t before = java.Mark();
            // The user unloads the add-in once its first start has registered, and loads it again
            // (mode 0) while the host answers the member with a failure. The waits after the failed
            // start and after the save are times in which nothing may happen: a timer, thread or
            // hook left behind would run in them.
            const ScriptEvent registered;
            EXPECT_EQ(2u, RunHost(std::string("new\nwait-event ") + registered.name + " 20000\ndisconnect\nfail " + c.target + " " +
                                      c.member + " 0x80004005\nconnect\nwait 800\nfire " + activation + "\nclick 748\nclick 2188\nopen \"" +
                                      Narrow(kept) + "\"\nedit\nsave\nwait 500\nquit\n",
                                  [&] {
                                      const int accepted = java.WaitFor("ACCEPT ", 10000, before);
                                      ASSERT_GE(accepted, 0);
                                      const std::string elem = "ELEM " + java.Record(accepted).substr(7) + " ";
                                      ASSERT_GE(java.WaitFor(elem + "Event EditorRegister", 10000, before), 0);
                                      registered.Set();
                                  }))
                << journal;
            const size_t failed = journal.find(progId + " OnConnection(mode 0) -> 0x80004005");
            ASSERT_NE(std::string::npos, failed) << journal;
            const size_t fired = journal.find(std::string("event Application.") + activation + "(", failed);
            ASSERT_NE(std::string::npos, fired) << journal;
            EXPECT_NE(std::string::npos, journal.substr(fired, journal.find('\n', fired) - fired).find(") [no sink]")) << journal;
            EXPECT_NE(std::string::npos, journal.find("Control(748 Save &As...), &False) [no sink]", failed)) << journal;
            EXPECT_NE(std::string::npos, journal.find("Control(2188 &Mail Recipient (as Attachment)...), &False) [no sink]", failed))
                << journal;
            EXPECT_EQ(std::string::npos, journal.find("OnDisconnection(mode 0)")) << journal;
            EXPECT_EQ(L"Successor", savetest::Value(savetest::ReadProperties(kept), L"SavePending")) << "a file hook saw the save";
            // Every connection the add-in opened is gone again.
            for (const std::string& accepted : java.Records("ACCEPT ", before))
                EXPECT_GE(java.WaitFor("GONE " + accepted.substr(7), 5000, before), 0) << accepted;
        }
    }

    // An element's value as the stand-in reports it, with the line protocol's escapes undone.
    static std::string Unescaped(const std::string& value)
    {
        std::string out;
        for (size_t i = 0; i < value.size(); ++i)
            out += value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\' ? value[i++] : value[i];
        return out;
    }
};

}  // namespace fakeoffice
