// The fixture of a document add-in's tests in the fake host against the stand-in Java application:
// the add-in DLL registered once per suite, ai.config with a user id, the add-in's LoadBehavior,
// and runs of the fake host under its own program name with a script.
//
//   class SheetPlugTest : public fakeoffice::AddinHostTest {
//   protected:
//       SheetPlugTest() : AddinHostTest({L"EXCEL.EXE", L"Excel", L"SheetPlug.Capture"}) {}
//       static void SetUpTestSuite() { RegisterAddin(L"SHEETPLUG_DLL"); }
//       static void TearDownTestSuite() { UnregisterAddin(); }
//   };
//   ASSERT_EQ(0u, RunHost("open \"C:\\x.xls\"\nwait-for \"event Application.WorkbookOpen\"\nquit\n")) << journal;
//
// The build names the fake host in FAKE_OFFICE_HOST and the add-in DLL in its own variable.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "AisStandInDriver.h"
#include "HostRun.h"
#include "TestSupport.h"
#include "UniqueResource.h"

namespace fakeoffice {

inline std::wstring Env(const wchar_t* name)
{
    const wchar_t* value = _wgetenv(name);
    return value ? value : L"";
}

inline std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// A text as the stand-in's send command takes it (backslashes escaped).
inline std::string StandInEscaped(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

// The stand-in's command that sends the Java application's SetFileProperties for the open document
// at `path`, with the Save As prompt or without: a new lineage "Z" (version "v-z", sequence 4),
// forced (without the prompt the add-in saves the document itself).
inline std::string SetPropertiesRequest(const std::string& path, bool promptSaveAs = true)
{
    return "send last REQ [Set]\\r\\nCommand:SetFileProperties\\r\\nPath:" + StandInEscaped(path) +
           (promptSaveAs ? "\\r\\nPromptSaveAs:True" : "") + "\\r\\nForce:true\\r\\nLumivale ExtendedVersionId:Z"
           "\\r\\nLumivale MetadataVersion.Z:1.2\\r\\nLumivale DocumentId.Z:doc-z\\r\\nLumivale VersionId.Z:v-z"
           "\\r\\nLumivale SequenceNumber.Z:4\\r\\nLumivale AuthorId.Z:anna\\r\\nLumivale MasterDocumentId.Z:doc-z"
           "\\r\\nEND\\r\\n";
}

// A named event of this test process that a script's `wait-event` waits for: the script goes on
// once the test has seen at the stand-in what must have happened first.
class ScriptEvent {
public:
    ScriptEvent()
        : name("LumivaleAddinTestStep" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++count)),
          handle(::CreateEventA(nullptr, TRUE, FALSE, name.c_str()))
    {
    }
    void Set() const { ::SetEvent(handle.get()); }
    // The other way round: whether the script's "signal <name>" came within the time.
    bool Signalled(DWORD ms) const { return ::WaitForSingleObject(handle.get(), ms) == WAIT_OBJECT_0; }
    const std::string name;

private:
    static inline int count = 0;
    const lumivale::UniqueHandle handle;
};

struct AddinHostSetup {
    const wchar_t* program;  // the host's executable name, which the fake host plays
    const wchar_t* office;   // the host's key under Software\Microsoft\Office
    const wchar_t* progId;   // the add-in's ProgID, its key under Addins
};

class AddinHostTest : public testing::Test {
protected:
    explicit AddinHostTest(const AddinHostSetup& setup) : m_setup(setup) {}

    static void RegisterAddin(const wchar_t* dllVariable)
    {
        s_module = ::LoadLibraryW(Env(dllVariable).c_str());
        ASSERT_NE(nullptr, s_module);
        auto registerServer = reinterpret_cast<HRESULT(WINAPI*)()>(::GetProcAddress(s_module, "DllRegisterServer"));
        ASSERT_NE(nullptr, registerServer);
        ASSERT_EQ(S_OK, registerServer());
    }
    static void UnregisterAddin()
    {
        if (!s_module)
            return;
        auto unregisterServer = reinterpret_cast<HRESULT(WINAPI*)()>(::GetProcAddress(s_module, "DllUnregisterServer"));
        if (unregisterServer)
            unregisterServer();
        ::FreeLibrary(s_module);
        s_module = nullptr;
    }

    void SetUp() override
    {
        LoadAddin(true);
        ASSERT_TRUE(data.Write(L"ai.config", "user.id=tester\n"));
        // The stand-in of the test before may still be ending (its event, lock and port go with
        // it); on a loaded machine Wine can take seconds to let go of an ended process's lock.
        std::string answer = java.Do("start");
        for (int i = 0; i < 50 && answer.rfind("OK ", 0) != 0; ++i) {
            ::Sleep(200);
            answer = java.Do("start");
        }
        ASSERT_EQ(0u, answer.rfind("OK ", 0)) << "the stand-in did not start: " << answer;
    }

    // LoadBehavior 3 loads the add-in with the host, 2 leaves it out; a refused start sets 2, as
    // the host does, so each run sets it again.
    void LoadAddin(bool load)
    {
        const std::wstring path = std::wstring(L"Software\\Microsoft\\Office\\") + m_setup.office + L"\\Addins\\" + m_setup.progId;
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        const DWORD behavior = load ? 3 : 2;
        ::RegSetValueExW(key, L"LoadBehavior", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&behavior), sizeof behavior);
        ::RegCloseKey(key);
    }

    // Runs the fake host with the script; `whileRunning` runs once the host has started. Returns
    // the exit code, the journal in `journal`.
    template <class F>
    DWORD RunHost(const std::string& script, F whileRunning)
    {
        const std::wstring scriptFile = folder / L"script.txt";
        testsupport::WriteBytes(scriptFile, script);
        const std::wstring output = folder / L"journal.txt";
        const DWORD exitCode = RunHostProgram(Env(L"FAKE_OFFICE_HOST"), folder / m_setup.program, L"/script \"" + scriptFile + L"\"",
                                              output, [&](HANDLE process) {
                                                  hostProcess = process;
                                                  whileRunning();
                                              });
        hostProcess = nullptr;
        journal = testsupport::ReadBytes(output);
        return exitCode;
    }
    DWORD RunHost(const std::string& script)
    {
        return RunHost(script, [] {});
    }

    // A document saved by the fake host without the add-in: not tracked.
    std::string MakeDocument(const wchar_t* name)
    {
        LoadAddin(false);
        const std::string path = Narrow(folder / name);
        EXPECT_EQ(0u, RunHost("new\nedit\nsave-as \"" + path + "\"\nclose\nquit\n")) << journal;
        LoadAddin(true);
        return path;
    }

    // Opens the document, sends SetFileProperties with the Save As prompt once the add-in has
    // announced it, and answers the host's Save As dialog with `copy`; the host quits once the Java
    // application has heard of the save. Returns the elements of the "FileVersioned" that the save
    // under the new name sent (empty when none came).
    std::vector<std::string> RunPromptedSaveAs(const std::string& path, const std::string& copy)
    {
        const ScriptEvent versioned;
        EXPECT_EQ(0u, RunHost("answer-save-as \"" + copy + "\"\nopen \"" + path + "\"\nwait-event " + versioned.name + " 30000\nquit\n", [&] {
            ASSERT_GE(java.WaitFor("ELEM 1 Event FileOpened", 10000), 0);
            ASSERT_TRUE(java.Ok(SetPropertiesRequest(path)));
            ASSERT_GE(java.WaitFor("ELEM 1 Event FileVersioned", 10000), 0);
            versioned.Set();
        })) << journal;
        EXPECT_TRUE(Journal("Save As dialog answered " + copy)) << journal;
        return java.MessageWith({"Event FileVersioned", "Path " + StandInEscaped(copy)});
    }

    bool Journal(const std::string& text) const { return journal.find(text) != std::string::npos; }
    size_t JournalCount(const std::string& text) const
    {
        size_t count = 0;
        for (size_t at = journal.find(text); at != std::string::npos; at = journal.find(text, at + 1))
            ++count;
        return count;
    }

    testsupport::DataFolder data;
    standin::AisStandIn java;
    testsupport::TempFolder folder{L"addinhost"};
    std::string journal;
    HANDLE hostProcess = nullptr;  // while `whileRunning` runs: the host's process, whose windows a test may drive

private:
    AddinHostSetup m_setup;
    static inline HMODULE s_module = nullptr;
};

}  // namespace fakeoffice
