// The user's click on the host's own Save As (control 748) in a fake document host with the add-in
// loaded, the add-in's Save As Unrelated prompt answered as a user would: the test finds the prompt
// among the host process's windows by its caption and presses its buttons (or Esc). The three
// document add-ins answer alike; each host's test runs the same table of cases:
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
#include <vector>

#include "AddinDialogResources.h"
#include "AddinHostTest.h"
#include "DialogDriver.h"
#include "SaveDetectorTestSupport.h"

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

private:
    std::wstring m_extension;
};

}  // namespace fakeoffice
