// The user's click on the host's own Save As (control 748) in a fake document host with the add-in
// loaded, the add-in's Save As Unrelated prompt answered as a user would: the test finds the prompt
// among the host process's windows by its caption and presses its buttons (or Esc). The three
// document add-ins answer alike; each host's test runs the same tables of cases (the prompt's
// answers, the saved state it leaves, and the Java application's Save As prompt, which saves the
// document it names):
//
//   class SheetPlugSaveAsPromptTest : public fakeoffice::SaveAsPromptTest {
//   protected:
//       SheetPlugSaveAsPromptTest() : SaveAsPromptTest({L"EXCEL.EXE", L"Excel", L"SheetPlug.Capture"}, L".xls") {}
//       static void SetUpTestSuite() { RegisterAddin(L"SHEETPLUG_DLL"); }
//       static void TearDownTestSuite() { UnregisterAddin(); }
//   };
//   TEST_F(SheetPlugSaveAsPromptTest, ...) { RunSaveAsPromptCases(); }
//
// The prompt is a window of the host, so the tests need the X display. A test program that uses
// this header also builds SaveDetectorTestSupport.cpp (the tracked documents) and links the dialog
// driver and the file hooks' library (for the prompt's control ids).
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "AddinDialogResources.h"
#include "AddinHostTest.h"
#include "DialogDriver.h"
#include "SaveDetectorTestSupport.h"
#include "UniqueResource.h"

namespace fakeoffice {

// The prompt's caption and what its buttons say, as the user reads them.
constexpr char kSaveAsPromptCaption[] = "Lumivale v.2";
constexpr char kSaveAsPromptButtons[] = "Save As|Save As Unrelated|Cancel";

enum class PromptAnswer { SaveAs, SaveAsUnrelated, Cancel, Escape };

class SaveAsPromptTest : public AddinHostTest {
protected:
    SaveAsPromptTest(const AddinHostSetup& setup, const wchar_t* extension) : AddinHostTest(setup), m_extension(extension) {}

    // What one run of the host saw of its dialogs.
    struct DialogsSeen {
        std::vector<std::string> captions;  // of every dialog the host showed, in order
        std::vector<std::string> buttons;   // of every prompt: its buttons' texts joined with '|'
        std::vector<bool> boxTicked;        // of every prompt: the box as it came up
    };

    // Until the host ends (at most a minute, after which the run ends it): answers every prompt it
    // shows (the box ticked first when `tick`), and any other dialog with Esc, which the caller
    // then sees in `captions`.
    DialogsSeen AnswerPrompts(PromptAnswer answer, bool tick)
    {
        DialogsSeen seen;
        const DWORD pid = ::GetProcessId(hostProcess);
        const DWORD start = ::GetTickCount();
        while (::WaitForSingleObject(hostProcess, 0) == WAIT_TIMEOUT && ::GetTickCount() - start < 60000) {
            const HWND dialog = dialogtest::WaitForDialogOf(pid, nullptr, 200);
            if (!dialog)
                continue;
            const std::string caption = dialogtest::WindowText(dialog);
            seen.captions.push_back(caption);
            if (caption != kSaveAsPromptCaption) {
                dialogtest::PressEscape(dialog);
            } else {
                seen.buttons.push_back(dialogtest::ItemText(dialog, IDC_SAVE_AS) + "|" + dialogtest::ItemText(dialog, IDC_SAVE_AS_UNRELATED) +
                                       "|" + dialogtest::ItemText(dialog, IDCANCEL));
                seen.boxTicked.push_back(::SendMessageA(::GetDlgItem(dialog, IDC_DO_NOT_OFFER_AGAIN), BM_GETCHECK, 0, 0) == BST_CHECKED);
                if (tick)
                    dialogtest::Click(dialog, IDC_DO_NOT_OFFER_AGAIN);
                switch (answer) {
                case PromptAnswer::SaveAs:
                    dialogtest::Click(dialog, IDC_SAVE_AS);
                    break;
                case PromptAnswer::SaveAsUnrelated:
                    dialogtest::Click(dialog, IDC_SAVE_AS_UNRELATED);
                    break;
                case PromptAnswer::Cancel:
                    dialogtest::Click(dialog, IDCANCEL);
                    break;
                case PromptAnswer::Escape:
                    dialogtest::PressEscape(dialog);
                    break;
                }
            }
            EXPECT_TRUE(dialogtest::WaitUntilGone(dialog)) << caption;
        }
        return seen;
    }

    // The Java application's answer to every request: the add-in's popup with the item that saves
    // an unrelated copy.
    static std::string MenuReply(const std::string& path)
    {
        return "on * 0 RPY [$N]\\r\\nFileName:" + StandInEscaped(path) +
               "\\r\\nItem1:menu.vantor|create.unrelated.document|||Save As &Unrelated...||true|false|\\r\\nEND\\r\\n";
    }

    // The messages the stand-in received from `from` on that hold the line `line`, each as its
    // lines came over the wire (shown with the stand-in's escapes).
    std::vector<std::string> WireMessages(size_t from, const std::string& line)
    {
        EXPECT_TRUE(java.Sync());
        std::vector<std::string> found;
        std::string message;
        for (const std::string& record : java.Records("RAW ", from)) {
            const std::string text = record.substr(record.find(' ', 4) + 1);
            message += text;
            if (text != "END\\r\\n")
                continue;
            if (message.find("\\r\\n" + line + "\\r\\n") != std::string::npos)
                found.push_back(message);
            message.clear();
        }
        return found;
    }

    void RunSaveAsPromptCases()
    {
        const struct {
            const char* what;
            bool tracked;
            PromptAnswer answer;
            bool tick;
            int clicks;
            int prompts;             // how many of the clicks asked
            bool hostSaveAs;         // the host's own Save As went on (CancelDefault stayed false)
            bool unrelated;          // the Java application was asked for an unrelated copy
            bool switchedOff;        // the preference was written false
        } cases[] = {
            {"Save As lets the host's Save As go on", true, PromptAnswer::SaveAs, false, 1, 1, true, false, false},
            {"Cancel takes the Save As back", true, PromptAnswer::Cancel, false, 1, 1, false, false, false},
            {"Save As Unrelated asks the Java application instead", true, PromptAnswer::SaveAsUnrelated, false, 1, 1, false, true,
             false},
            {"Save As with the box ticked asks never again", true, PromptAnswer::SaveAs, true, 2, 1, true, false, true},
            {"Esc takes back the ticked box too: the next click asks again", true, PromptAnswer::Escape, true, 2, 2, false, false,
             false},
            {"an untracked document is not prompted", false, PromptAnswer::Cancel, false, 1, 0, true, false, false},
        };
        int number = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            ++number;
            ASSERT_TRUE(data.Write(L"user_prefs.properties", ""));
            const std::wstring name = L"Plan" + std::to_wstring(number) + m_extension;
            const std::wstring document = folder / name;
            savetest::MakeDocument(document, c.tracked);
            const std::string path = Narrow(document);
            ASSERT_TRUE(java.Ok(MenuReply(path)));
            std::string script;
            for (int click = 1; click <= c.clicks; ++click)
                script += "answer-save-as \"" + Narrow(folder / (L"Copy" + std::to_wstring(number) + L"-" + std::to_wstring(click) + m_extension)) + "\"\n";
            // The click comes once the add-in's popup holds the item the prompt's third button clicks.
            script += "open \"" + path + "\"\nwait-for \"Save As &Unrelated...\"\n";
            for (int click = 1; click <= c.clicks; ++click)
                script += "click 748\n";
            script += "quit\n";
            const size_t mark = java.Mark();
            DialogsSeen seen;
            ASSERT_EQ(0u, RunHost(script, [&] { seen = AnswerPrompts(c.answer, c.tick); })) << journal;

            EXPECT_EQ(std::vector<std::string>(c.prompts, kSaveAsPromptCaption), seen.captions) << journal;
            EXPECT_EQ(std::vector<std::string>(c.prompts, kSaveAsPromptButtons), seen.buttons);
            EXPECT_EQ(std::vector<bool>(c.prompts, false), seen.boxTicked) << "each prompt comes up with the box clear";
            EXPECT_EQ(c.hostSaveAs ? static_cast<size_t>(c.clicks) : 0u, JournalCount("Click(Control(748 Save &As...), &False)"))
                << journal;
            EXPECT_EQ(c.hostSaveAs ? 0u : static_cast<size_t>(c.clicks), JournalCount("Click(Control(748 Save &As...), &True)"))
                << journal;
            EXPECT_EQ(c.hostSaveAs ? 0u : static_cast<size_t>(c.clicks), JournalCount("built-in command cancelled by an add-in"))
                << journal;
            EXPECT_EQ(c.hostSaveAs ? static_cast<size_t>(c.clicks) : 0u, JournalCount("Save As dialog answered ")) << journal;

            // The request exactly as it came over the wire, its name aside (the add-in numbers its requests).
            const std::vector<std::string> invokes = WireMessages(mark, "Event:MenuInvoke");
            if (c.unrelated) {
                ASSERT_EQ(1u, invokes.size()) << journal;
                const size_t named = invokes[0].find("]\\r\\n");
                EXPECT_EQ("REQ [VantorAddin", invokes[0].substr(0, 16));
                EXPECT_EQ("]\\r\\nEvent:MenuInvoke\\r\\nID:create.unrelated.document\\r\\nRoot:" + StandInEscaped(Narrow(folder.Path())) +
                              "\\r\\nFile1:" + Narrow(name) + "\\r\\nEND\\r\\n",
                          named == std::string::npos ? invokes[0] : invokes[0].substr(named));
            } else {
                EXPECT_TRUE(invokes.empty()) << invokes[0];
            }
            EXPECT_EQ(c.switchedOff ? "native.prompt.for.save.as.unrelated=false\r\n" : "", data.Read(L"user_prefs.properties"));
        }
    }

    // A named event of this test process, which the script's `signal` sets or its `wait-event`
    // waits for.
    static std::string EventName(const char* what, int number)
    {
        return std::string("LumivalePromptTest") + what + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(number);
    }

    // The value "SavePending" had in the document when the host wrote `path` the first time: the
    // last value the add-in gave it before that write ("<none>" without one).
    std::string SavePendingOfSave(const std::string& path) const
    {
        const std::string added = ".Add(\"SavePending\", False, 4, \"", put = "put DocumentProperty(SavePending).Value = \"";
        std::string value = "<none>";
        size_t line = 0;
        for (size_t end; (end = journal.find('\n', line)) != std::string::npos; line = end + 1) {
            const std::string text = journal.substr(line, end - line);
            if (text.rfind("saved " + path + " ", 0) == 0)
                return value;
            size_t at = text.find(added);
            if (at != std::string::npos)
                at += added.size();
            else if (text.rfind(put, 0) == 0)
                at = put.size();
            if (at != std::string::npos)
                value = text.substr(at, text.find('"', at) - at);
        }
        return "<no save>";
    }

    // The Java application's SetFileProperties with the Save As prompt names one of two open tracked
    // documents, which the host's Save As dialog (the active document's) must save: the add-in
    // makes the named one active first, and writes nothing when it is no longer open. The other
    // document is never touched.
    void RunPromptTargetCases()
    {
        const struct {
            const char* what;
            bool namedActive;       // the named document was opened last, so it is the active one
            bool closedMeanwhile;   // the user closes it while the add-in works for the request
            bool saved;             // the named document was saved under the chosen name with the request's metadata
        } cases[] = {
            {"the named document is the active one", true, false, true},
            {"another document is the active one", false, false, true},
            {"the named document is closed meanwhile", false, true, false},
        };
        int number = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            ++number;
            const std::wstring namedName = L"Named" + std::to_wstring(number) + m_extension;
            const std::wstring otherName = L"Other" + std::to_wstring(number) + m_extension;
            const std::wstring named = folder / namedName, other = folder / otherName;
            const std::wstring copy = folder / (L"Copy" + std::to_wstring(number) + m_extension);
            savetest::MakeDocument(named, true);
            savetest::MakeDocument(other, true);
            const lumivale::Properties otherBefore = savetest::ReadProperties(other);
            const std::string ready = EventName("Ready", number), handled = EventName("Handled", number);
            const lumivale::UniqueHandle readyEvent(::CreateEventA(nullptr, TRUE, FALSE, ready.c_str()));
            const lumivale::UniqueHandle handledEvent(::CreateEventA(nullptr, TRUE, FALSE, handled.c_str()));
            ASSERT_TRUE(readyEvent && handledEvent);
            std::string script = "answer-save-as \"" + Narrow(copy) + "\"\n";
            script += c.namedActive ? "open \"" + Narrow(other) + "\"\nopen \"" + Narrow(named) + "\"\n"
                                    : "open \"" + Narrow(named) + "\"\nopen \"" + Narrow(other) + "\"\n";
            // The first call the add-in makes on the named document closes it (the user's close,
            // which the add-in hears of only after the request).
            if (c.closedMeanwhile)
                script += "close-during \"" + Narrow(namedName) + "\" Windows \"" + Narrow(namedName) + "\"\n";
            script += "signal " + ready + "\nwait-event " + handled + " 30000\nquit\n";
            ASSERT_EQ(0u, RunHost(script, [&] {
                ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(readyEvent.get(), 20000)) << "the script never opened the documents";
                const size_t mark = java.Mark();
                // The requests are served in order: once "AYT" is answered, SetFileProperties is done.
                ASSERT_TRUE(java.Ok(SetPropertiesRequest(Narrow(named))));
                ASSERT_TRUE(java.Ok("send last REQ [Done]\\r\\nCommand:AYT\\r\\nEND\\r\\n"));
                EXPECT_GE(java.WaitFor("MSG " + std::to_string(number) + " RPY Done", 30000, mark), 0);
                ::SetEvent(handledEvent.get());
            })) << journal;

            const std::string otherProperties = "CustomDocumentProperties(" + Narrow(otherName) + ")";
            const std::string namedProperties = "CustomDocumentProperties(" + Narrow(namedName) + ")";
            EXPECT_FALSE(Journal(otherProperties + ".Add(\"Lumivale")) << "the other document got the metadata: " << journal;
            EXPECT_FALSE(Journal(otherProperties + ".Add(\"SavePending")) << journal;
            EXPECT_EQ(savetest::VersionId(otherBefore), savetest::VersionId(savetest::ReadProperties(other)));
            EXPECT_EQ(c.saved, Journal(namedProperties + ".Add(\"Lumivale VersionId.Z\"")) << journal;
            EXPECT_EQ(c.saved, Journal("Save As dialog answered " + Narrow(copy))) << journal;
            EXPECT_EQ(c.saved, ::GetFileAttributesW(copy.c_str()) != INVALID_FILE_ATTRIBUTES) << journal;
            if (c.saved) {
                EXPECT_EQ(L"v-z", savetest::Value(savetest::ReadProperties(copy), L"Lumivale VersionId.Z")) << journal;
            } else {
                EXPECT_TRUE(Journal("closing " + Narrow(namedName) + " first")) << journal;
                EXPECT_FALSE(Journal(namedProperties + ".Add(")) << "written after its close: " << journal;
            }
        }
    }

    // The user's Save As on an unchanged tracked document, through the add-in's prompt, whatever
    // comes of it, leaves the document unchanged: the host does not ask to save at its close, and
    // the next save keeps the version ("Current"), that of the host's Save As included. (Excel
    // counts reading a workbook's properties, which the prompt's test of tracking does, as a
    // change.) Each row runs twice: once closing the document, once saving it.
    void RunUnchangedSaveAsCases()
    {
        const struct {
            const char* what;
            PromptAnswer answer;
            bool hostDialogSaves;   // the host's Save As dialog is answered with a new name (else cancelled)
        } cases[] = {
            {"Cancel in the prompt", PromptAnswer::Cancel, false},
            {"Cancel in the host's Save As dialog", PromptAnswer::SaveAs, false},
            {"Save As Unrelated", PromptAnswer::SaveAsUnrelated, false},
            {"Save As", PromptAnswer::SaveAs, true},
        };
        int number = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            ++number;
            ASSERT_TRUE(data.Write(L"user_prefs.properties", ""));
            const std::wstring name = L"Kept" + std::to_wstring(number) + m_extension;
            const std::wstring document = folder / name;
            const std::wstring copy = folder / (L"Kept copy" + std::to_wstring(number) + m_extension);
            // The document the user has after the click: the copy when the host saved one.
            const std::wstring after = c.hostDialogSaves ? copy : document;
            const std::string afterName = Narrow(after.substr(after.rfind(L'\\') + 1));
            const std::string answer = "answer-save-as " + (c.hostDialogSaves ? "\"" + Narrow(copy) + "\"" : std::string("cancel")) + "\n";
            const std::string click = answer + "open \"" + Narrow(document) + "\"\nwait-for \"Save As &Unrelated...\"\nclick 748\n";

            // Closing it: is it still unchanged, and does the host ask?
            savetest::MakeDocument(document, true);
            ::DeleteFileW(copy.c_str());
            ASSERT_TRUE(java.Ok(MenuReply(Narrow(document))));
            const std::string clicked = EventName("Clicked", number), asked = EventName("Asked", number);
            const lumivale::UniqueHandle clickedEvent(::CreateEventA(nullptr, TRUE, FALSE, clicked.c_str()));
            const lumivale::UniqueHandle askedEvent(::CreateEventA(nullptr, TRUE, FALSE, asked.c_str()));
            ASSERT_TRUE(clickedEvent && askedEvent);
            std::string modified = "<no answer>";
            ASSERT_EQ(0u, RunHost(click + "signal " + clicked + "\nwait-event " + asked + " 30000\nclose\nquit\n", [&] {
                std::thread asker([&] {
                    if (::WaitForSingleObject(clickedEvent.get(), 60000) != WAIT_OBJECT_0)
                        return;
                    const size_t mark = this->java.Mark();
                    const std::string elem = "ELEM " + std::to_string(2 * number - 1) + " IsFileModified ";
                    if (this->java.Ok("send last REQ [Modified]\\r\\nCommand:IsFileModified\\r\\nPath:" + StandInEscaped(Narrow(after)) +
                                      "\\r\\nEND\\r\\n")) {
                        const int answered = this->java.WaitFor(elem, 10000, mark);
                        if (answered >= 0)
                            modified = this->java.Record(answered);
                    }
                    ::SetEvent(askedEvent.get());
                });
                AnswerPrompts(c.answer, false);
                asker.join();
            })) << journal;
            EXPECT_NE(std::string::npos, modified.find("IsFileModified False")) << modified << "\n" << journal;
            EXPECT_FALSE(Journal("prompt to save " + afterName + " answered No")) << journal;

            // Saving it: the save keeps the version.
            savetest::MakeDocument(document, true);
            ::DeleteFileW(copy.c_str());
            const int sequence = savetest::SequenceNumber(savetest::ReadProperties(document));
            ASSERT_TRUE(java.Ok(MenuReply(Narrow(document))));
            // The host quits once the user's save has written the file (after the Save As's own
            // write, when the host's dialog saved the copy).
            const std::string written = "wait-for \"saved " + Narrow(after) + " \" 10000 " + (c.hostDialogSaves ? "2" : "1") + "\n";
            ASSERT_EQ(0u, RunHost(click + "echo clicked\nsave\n" + written + "quit\n", [&] { AnswerPrompts(c.answer, false); })) << journal;
            EXPECT_EQ("Current", SavePendingOfSave(Narrow(after))) << journal;
            EXPECT_EQ(sequence, savetest::SequenceNumber(savetest::ReadProperties(after))) << "no new version: " << journal;
        }
    }

private:
    std::wstring m_extension;
};

}  // namespace fakeoffice
