/*
 * Checks that a hardware fault raised while a SeTranslatorScope is open arrives as a
 * StructuredException with the locals destroyed, and that a fault outside ends the process. The
 * first two tests fault in this process and catch the result. The last leaves the fault to a child
 * program and compares its exit code, since an untranslated fault here would end the test run.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "Exceptions.h"
#include "SeTranslatorScope.h"
#include "TestSupport.h"

using namespace lumivale;

namespace {

// The flag belongs to the caller and outlives the object, so it tells after the catch whether
// unwinding ran the destructor.
struct Tracker {
    explicit Tracker(bool& flag) : m_flag(flag) {}
    ~Tracker() { m_flag = true; }
    bool& m_flag;
};

// The volatile access and the ban on inlining keep the compiler from dropping the read or working
// out the division beforehand, so the fault really happens at run time.
__attribute__((noinline)) int ReadThrough(volatile int* p) { return *p; }
__attribute__((noinline)) int Divide(volatile int a, volatile int b) { return a / b; }

std::string TranslateOrEmpty(int (*fault)(), bool& destructed)
{
    try {
        SeTranslatorScope scope;
        // Declared after the scope and so destroyed before it: the unwinding is observed while the
        // scope still exists.
        Tracker tracker(destructed);
        fault();
    } catch (const StructuredException& e) {
        return e.what();
    }
    return std::string();
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

TEST(SeTranslatorScope, FaultsInsideAScopeBecomeStructuredExceptions)
{
    struct Case { const char* name; int (*fault)(); const char* code; };
    // The address differs from run to run, so the expected text stops at its 0x and only the
    // beginning is compared.
    const Case cases[] = {
        {"null read", [] { return ReadThrough(nullptr); }, "Win32 exception 0xc0000005 at address 0x"},
        {"divide by zero", [] { return Divide(1, 0); }, "Win32 exception 0xc0000094 at address 0x"},
    };
    for (const Case& c : cases) {
        bool destructed = false;
        const std::string text = TranslateOrEmpty(c.fault, destructed);
        EXPECT_TRUE(StartsWith(text, c.code)) << c.name << ": " << text;
        EXPECT_TRUE(destructed) << c.name << ": locals of the scope were not destroyed";
    }
    // The scope is per use: after it closed a translated fault left the thread in order.
    bool again = false;
    EXPECT_FALSE(TranslateOrEmpty(cases[0].fault, again).empty());
}

TEST(SeTranslatorScope, NestedScopesRestoreTheirDepth)
{
    bool destructed = false;
    {
        SeTranslatorScope outer;
        { SeTranslatorScope inner; }
        // Still inside the outer scope: translated.
        try {
            // Closing the inner scope must not switch off translation for the outer one, which a
            // simple on/off flag would do.
            Tracker tracker(destructed);
            ReadThrough(nullptr);
            FAIL() << "fault not translated";
        } catch (const StructuredException&) {
        }
    }
    EXPECT_TRUE(destructed);
}

TEST(SeTranslatorScope, FaultsOutsideAnyScopeAreNotTranslated)
{
    // In a child process: the fault ends the process with the system's code.
    const std::wstring child = testsupport::SiblingProgram(L"common_test_child.exe");
    EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), testsupport::RunProcess(L"\"" + child + L"\" fault-outside"));
    EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), testsupport::RunProcess(L"\"" + child + L"\" fault-other-thread"));
}
