// The Save As Unrelated prompt's decision without a display: the user's answer is scripted through
// the asker seam, the preference lives in a real user_prefs.properties of a data folder.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "SaveAsUnrelatedPrompt.h"
#include "TestSupport.h"

using namespace lumivale;
using testsupport::ReadBytes;
using testsupport::ScopedEnv;
using testsupport::TempFolder;
using testsupport::WriteBytes;

namespace {

const INT_PTR kNoDialog = -1;  // what DialogBoxParam gives when it cannot show the dialog

// Stands in for the dialog: each Ask gives the same scripted answer and records the document name,
// so a test can tell whether the prompt came up, how often and for which document.
class ScriptedAsker : public SaveAsUnrelatedAsker {
public:
    ScriptedAsker(INT_PTR answer, bool tick) : m_answer(answer), m_tick(tick) {}
    INT_PTR Ask(SaveAsUnrelatedPromptData& data) override
    {
        asked.push_back(data.documentName);
        EXPECT_TRUE(data.offerAgain) << "the prompt starts with the box unticked";
        // The flag has the opposite sense of the box: a tick clears offerAgain, and without a tick
        // the value passed in stays as it was.
        if (m_tick)
            data.offerAgain = false;
        return m_answer;
    }
    std::vector<std::wstring> asked;

private:
    INT_PTR m_answer;
    bool m_tick;
};

// A profile whose data folder holds user_prefs.properties with `prefs` (none when null).
class PromptDecision : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_data = m_folder.Path() + L"\\Application Data\\Lumivale\\data";
        ASSERT_TRUE(testsupport::MakeFolders(m_data));
    }
    // Null writes nothing and does not remove a file left by an earlier call, so a caller that
    // needs the file absent must delete it first. A failed write ends only this helper, not the
    // calling test.
    void WritePrefs(const char* prefs)
    {
        if (prefs) {
            ASSERT_TRUE(WriteBytes(PrefsPath(), prefs));
        }
    }
    std::wstring PrefsPath() const { return m_data + L"\\user_prefs.properties"; }
    std::string Prefs() const { return ReadBytes(PrefsPath()); }

    // The order of these two members matters: m_profile is initialized from the path of m_folder,
    // and on destruction the environment variable is handled before the folder goes.
    TempFolder m_folder{L"prompt"};
    ScopedEnv m_profile{L"USERPROFILE", m_folder.Path().c_str()};
    std::wstring m_data;
};

const char kOtherPrefs[] = "track_files_on_first_save=true\r\n";
// Holds no line ending, so the search for it does not depend on how the written line ends.
const char kWrittenFalse[] = "native.prompt.for.save.as.unrelated=false";

// The fields answer and tick script the asker, and the last four are the expected results. Where
// asked is false the script must have no effect.
struct DecisionCase {
    const char* story;
    const char* prefs;  // user_prefs.properties before; null: no file
    INT_PTR answer;
    bool tick;
    bool asked;
    bool cancelsHostSaveAs;
    bool savesUnrelated;
    bool prefWrittenFalse;
};

// The rows with the preference already false script a ticked box with Save As Unrelated or Cancel.
// If the prompt were wrongly asked, the answer could also show up in the command count or in
// cancelDefault, not just in the asker's record.
const DecisionCase kDecisions[] = {
    {"Save As lets the host's Save As run", kOtherPrefs, IDC_SAVE_AS, false, true, false, false, false},
    {"Save As with the box ticked writes the preference false", kOtherPrefs, IDC_SAVE_AS, true, true, false, false, true},
    {"Save As Unrelated runs the command and stops the host's Save As", kOtherPrefs, IDC_SAVE_AS_UNRELATED, false, true,
     true, true, false},
    {"Save As Unrelated with the box ticked also writes the preference", kOtherPrefs, IDC_SAVE_AS_UNRELATED, true, true,
     true, true, true},
    {"Cancel stops the host's Save As", kOtherPrefs, IDCANCEL, false, true, true, false, false},
    {"Cancel leaves the preference alone even with the box ticked", kOtherPrefs, IDCANCEL, true, true, true, false, false},
    {"a dialog that could not be shown counts as Save As", kOtherPrefs, kNoDialog, false, true, false, false, false},
    {"a preference set true asks", "native.prompt.for.save.as.unrelated=true\r\n", IDC_SAVE_AS, false, true, false, false,
     false},
    {"a preference of another value counts as absent", "native.prompt.for.save.as.unrelated=no\r\n", IDC_SAVE_AS, false,
     true, false, false, false},
    {"a preference false never asks", "native.prompt.for.save.as.unrelated=false\r\n", IDC_SAVE_AS_UNRELATED, true, false,
     false, false, false},
    {"a preference FALSE in capitals never asks", "native.prompt.for.save.as.unrelated=FALSE\r\n", IDCANCEL, true, false,
     false, false, false},
    {"without a preferences file the prompt asks and creates no file", nullptr, IDC_SAVE_AS, true, true, false, false,
     false},
};

TEST_F(PromptDecision, EachAnswerDecidesTheHostsSaveAsTheCommandAndThePreference)
{
    const std::wstring document = L"C:\\Reports\\Quarter 100%.doc";
    for (const DecisionCase& c : kDecisions) {
        // The rows share one fixture and one data folder, so the file is deleted before each row;
        // otherwise a preference written false by the second row would still be there for the row
        // without a file.
        SCOPED_TRACE(c.story);
        ::DeleteFileW(PrefsPath().c_str());
        WritePrefs(c.prefs);
        const std::string before = Prefs();
        ScriptedAsker asker(c.answer, c.tick);
        int saved = 0;
        VARIANT_BOOL cancelDefault = VARIANT_FALSE;

        RunSaveAsUnrelatedPrompt(document, asker, [&] { ++saved; }, &cancelDefault);

        // Comparing the whole list catches a missing question, a repeated one and an altered name,
        // here one with a space and a percent sign.
        EXPECT_EQ(c.asked ? std::vector<std::wstring>{document} : std::vector<std::wstring>{}, asker.asked);
        EXPECT_EQ(c.cancelsHostSaveAs ? VARIANT_TRUE : VARIANT_FALSE, cancelDefault);
        EXPECT_EQ(c.savesUnrelated ? 1 : 0, saved);
        // This row answers Save As with the box ticked, as the second row does, yet no file may
        // appear: the tick is stored only where a preferences file already exists.
        if (c.prefs == nullptr) {
            EXPECT_FALSE(testsupport::FileExists(PrefsPath()));
        } else if (c.prefWrittenFalse) {
            EXPECT_NE(std::string::npos, Prefs().find(kWrittenFalse)) << Prefs();
            EXPECT_NE(std::string::npos, Prefs().find("track_files_on_first_save=true")) << "other keys stay";
        } else {
            EXPECT_EQ(before, Prefs());
        }
    }
}

TEST_F(PromptDecision, AfterTheBoxWasTickedThePromptDoesNotComeAgain)
{
    WritePrefs(kOtherPrefs);
    ScriptedAsker ticked(IDC_SAVE_AS, true);
    VARIANT_BOOL cancelDefault = VARIANT_FALSE;
    RunSaveAsUnrelatedPrompt(L"C:\\a.doc", ticked, [] {}, &cancelDefault);
    // Scripted to cancel, so a second question would turn cancelDefault true as well as fill the
    // asker's list.
    ScriptedAsker again(IDCANCEL, false);
    RunSaveAsUnrelatedPrompt(L"C:\\a.doc", again, [] {}, &cancelDefault);
    EXPECT_EQ(1u, ticked.asked.size());
    EXPECT_TRUE(again.asked.empty());
    EXPECT_EQ(VARIANT_FALSE, cancelDefault);
}

TEST_F(PromptDecision, ANullCancelDefaultIsRefusedBeforeAnythingIsAsked)
{
    ScriptedAsker asker(IDCANCEL, false);
    EXPECT_THROW(RunSaveAsUnrelatedPrompt(L"C:\\a.doc", asker, [] {}, nullptr), std::invalid_argument);
    // The empty list shows that the exception came before the asker was called, not after an
    // answer that had nowhere to go.
    EXPECT_TRUE(asker.asked.empty());
}

}  // namespace
