/*
 * Checks the registrar against the real registry: each test runs a short script as registration or
 * removal, then reads the keys back to see what was made, kept or taken away. The fixture wraps
 * script bodies in a root key under HKCU\Software and deletes that tree before and after each
 * test, because the tests of one process share the same root. Content planted by the tests plays
 * the part of other programs, which removal has to respect unless the script says ForceRemove.
 */
#include <gtest/gtest.h>

#include <shlwapi.h>

#include <string>

#include "KitTest.h"
#include "Registrar.h"
#include "UniqueResource.h"

using namespace lumivale;

namespace {

// Every script of these tests lives under HKCU\Software\<root>, a key of this process alone.
class RegistrarTest : public testing::Test {
protected:
    // The process id keeps test programs that run at the same time out of each other's keys. An
    // earlier process may have had the same id and died before cleaning up, so the tree is deleted
    // here as well as in the destructor.
    RegistrarTest() : m_root(L"LumivaleKitTest-" + std::to_wstring(::GetCurrentProcessId()))
    {
        // Repeated for each test; after the first call the module has its handle and the function
        // returns early.
        kittest::InitTestModule();
        ::SHDeleteKeyW(HKEY_CURRENT_USER, RootPath().c_str());
    }
    ~RegistrarTest() override { ::SHDeleteKeyW(HKEY_CURRENT_USER, RootPath().c_str()); }

    std::wstring RootPath() const { return L"Software\\" + m_root; }
    // An empty argument means the root itself, without a trailing backslash, so KeyExists(L"")
    // asks whether the whole test tree is gone.
    std::wstring Path(const std::wstring& below) const { return below.empty() ? RootPath() : RootPath() + L"\\" + below; }

    // The script inside HKCU { Software { <root> { ... } } }.
    HRESULT Run(const std::wstring& body, bool doRegister, RegistryReplacements replacements = {})
    {
        // The map is taken by value, so adding the root leaves the caller's map alone.
        replacements[L"TESTROOT"] = m_root;
        const std::wstring text = L"HKCU { Software { '%TESTROOT%' { " + body + L" } } }";
        std::string utf8;
        // One byte per character is valid UTF-8 only for ASCII, so a script body must be ASCII.
        // Replacement values do not pass through here and stay wide.
        for (wchar_t c : text)
            utf8 += static_cast<char>(c);
        return RunRegistryScriptText(utf8, replacements, doRegister);
    }

    bool KeyExists(const std::wstring& below) const
    {
        UniqueRegKey key;
        return ::RegOpenKeyExW(HKEY_CURRENT_USER, Path(below).c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
    }

    std::wstring String(const std::wstring& below, const wchar_t* name) const
    {
        wchar_t buffer[512] = {};
        DWORD size = sizeof buffer;
        DWORD type = 0;
        if (::SHGetValueW(HKEY_CURRENT_USER, Path(below).c_str(), name, &type, buffer, &size) != ERROR_SUCCESS || type != REG_SZ)
            return L"<none>";
        return buffer;
    }

    // 0xDEADBEEF stands for absent or not a REG_DWORD, so no test should register that number.
    DWORD Number(const std::wstring& below, const wchar_t* name) const
    {
        DWORD value = 0xDEADBEEF;
        DWORD size = sizeof value;
        DWORD type = 0;
        if (::SHGetValueW(HKEY_CURRENT_USER, Path(below).c_str(), name, &type, &value, &size) != ERROR_SUCCESS || type != REG_DWORD)
            return 0xDEADBEEF;
        return value;
    }

    void Seed(const std::wstring& below, const wchar_t* name, const wchar_t* value)
    {
        // The registry counts bytes and the size includes the terminator: "3" is stored as 4
        // bytes.
        const DWORD bytes = static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t));
        // SHSetValueW creates the missing keys on the path. A failed ASSERT leaves only this
        // helper; the calling test is marked as failed but carries on.
        ASSERT_EQ(ERROR_SUCCESS, ::SHSetValueW(HKEY_CURRENT_USER, Path(below).c_str(), name, REG_SZ, value, bytes));
    }

    std::wstring m_root;
};

}  // namespace

TEST_F(RegistrarTest, RegistersKeysDefaultsStringsAndNumbers)
{
    // The replaced path holds a quote and a blank, which would break the quoted word if it were
    // put in before the script is split. 0xFFFFFFFF is the largest number a DWORD holds.
    ASSERT_EQ(S_OK, Run(L"App = s 'Friendly' { val Path = s '%MODULE%' val Load = d 3 val Mask = d 0xFFFFFFFF Sub { Deep = s 'x' } }",
                        true, {{L"MODULE", L"C:\\O'Brien\\a b.dll"}}));
    EXPECT_EQ(L"Friendly", String(L"App", nullptr));
    EXPECT_EQ(L"C:\\O'Brien\\a b.dll", String(L"App", L"Path"));
    EXPECT_EQ(3u, Number(L"App", L"Load"));
    EXPECT_EQ(0xFFFFFFFFu, Number(L"App", L"Mask"));
    EXPECT_EQ(L"x", String(L"App\\Sub\\Deep", nullptr));
}

// Keys that are only passed through, such as Office and Word, go once nothing is left in them. The
// climb goes on up to the root of the test, which the empty path checks.
TEST_F(RegistrarTest, RemovalTakesAwayWhatTheScriptMadeAndTheEmptyPath)
{
    const std::wstring script = L"Office { Word { Addins { 'Mine.Addin' { val LoadBehavior = d 3 } } } } "
                                L"'Mine.1' = s 'Mine' { CLSID = s '{1}' }";
    ASSERT_EQ(S_OK, Run(script, true));
    ASSERT_TRUE(KeyExists(L"Office\\Word\\Addins\\Mine.Addin"));
    ASSERT_EQ(S_OK, Run(script, false));
    EXPECT_FALSE(KeyExists(L""));
    // Removing again finds nothing and is no error.
    EXPECT_EQ(S_OK, Run(script, false));
}

// Sibling.Addin keeps Addins from being empty, and so Word and Office above it have to stay too.
TEST_F(RegistrarTest, RemovalLeavesSiblingsAndTheKeysTheyLiveIn)
{
    Seed(L"Office\\Word\\Addins\\Sibling.Addin", L"LoadBehavior", L"3");
    Seed(L"Office\\Word", L"Setting", L"kept");
    const std::wstring script = L"Office { Word { Addins { 'Mine.Addin' { val FriendlyName = s 'Mine' } } } }";
    ASSERT_EQ(S_OK, Run(script, true));
    ASSERT_EQ(S_OK, Run(script, false));
    EXPECT_FALSE(KeyExists(L"Office\\Word\\Addins\\Mine.Addin"));
    EXPECT_EQ(L"3", String(L"Office\\Word\\Addins\\Sibling.Addin", L"LoadBehavior"));
    EXPECT_EQ(L"kept", String(L"Office\\Word", L"Setting"));
}

TEST_F(RegistrarTest, PassThroughKeyWithValuesOfItsOwnSurvivesRemoval)
{
    // Addins holds a value someone else put there and no other key: it is not the script's to delete.
    Seed(L"Addins", L"Foreign", L"value");
    const std::wstring script = L"Addins { 'Mine.Addin' { val FriendlyName = s 'Mine' } }";
    ASSERT_EQ(S_OK, Run(script, true));
    ASSERT_EQ(S_OK, Run(script, false));
    EXPECT_FALSE(KeyExists(L"Addins\\Mine.Addin"));
    EXPECT_EQ(L"value", String(L"Addins", L"Foreign"));
}

// The key existed before the script ran. Removal deletes just the value named in the script; the
// default and the value {other} are not listed and stay.
TEST_F(RegistrarTest, NoRemoveKeepsTheKeyButDeletesTheValuesTheScriptListed)
{
    Seed(L"Approved", nullptr, L"their default");
    Seed(L"Approved", L"{other}", L"their extension");
    const std::wstring script = L"NoRemove Approved { val '{mine}' = s 'my extension' }";
    ASSERT_EQ(S_OK, Run(script, true));
    EXPECT_EQ(L"my extension", String(L"Approved", L"{mine}"));
    ASSERT_EQ(S_OK, Run(script, false));
    EXPECT_EQ(L"<none>", String(L"Approved", L"{mine}"));
    EXPECT_EQ(L"their extension", String(L"Approved", L"{other}"));
    EXPECT_EQ(L"their default", String(L"Approved", nullptr));
}

// The subkey is planted after registration, so deleting the whole tree of Mine would take away
// somebody else's data. The key remains as the parent of Foreign, without its default or Own.
TEST_F(RegistrarTest, OwnedKeyWithForeignSubkeysKeepsThemAndLosesItsValues)
{
    const std::wstring script = L"Mine = s 'default' { val Own = s 'mine' }";
    ASSERT_EQ(S_OK, Run(script, true));
    Seed(L"Mine\\Foreign", L"Data", L"theirs");
    ASSERT_EQ(S_OK, Run(script, false));
    EXPECT_EQ(L"theirs", String(L"Mine\\Foreign", L"Data"));
    EXPECT_EQ(L"<none>", String(L"Mine", L"Own"));
    EXPECT_EQ(L"<none>", String(L"Mine", nullptr));
}

// The opposite of the test before: the flag clears the old tree ahead of writing, so Stale is
// gone, and removal takes even Added, which the script never made.
TEST_F(RegistrarTest, ForceRemoveReplacesTheWholeTreeAndRemovesItWhole)
{
    Seed(L"Class\\Stale", L"Old", L"left from before");
    const std::wstring script = L"ForceRemove Class = s 'fresh' { InprocServer32 = s 'x.dll' }";
    ASSERT_EQ(S_OK, Run(script, true));
    EXPECT_FALSE(KeyExists(L"Class\\Stale"));
    EXPECT_EQ(L"fresh", String(L"Class", nullptr));
    Seed(L"Class\\Added", L"Later", L"by someone");
    ASSERT_EQ(S_OK, Run(script, false));
    EXPECT_FALSE(KeyExists(L"Class"));
}

// Delete acts in one direction only. Registering twice shows that a missing key is no error, and
// the key planted afterwards survives removal.
TEST_F(RegistrarTest, DeleteRemovesAtRegistrationAndIsLeftAloneAtRemoval)
{
    Seed(L"Old\\Below", L"Data", L"x");
    ASSERT_EQ(S_OK, Run(L"Delete Old", true));
    EXPECT_FALSE(KeyExists(L"Old"));
    ASSERT_EQ(S_OK, Run(L"Delete Old", true));  // already gone
    Seed(L"Old", L"Data", L"y");
    ASSERT_EQ(S_OK, Run(L"Delete Old", false));
    EXPECT_EQ(L"y", String(L"Old", L"Data"));
}

TEST_F(RegistrarTest, FailedRegistrationTakesBackWhatItMade)
{
    // A key name over the registry's 255-character limit cannot be created.
    const std::wstring tooLong(300, L'k');
    // First is complete by the time the long name fails, and Second already exists as its parent.
    // Both have to be undone, not just the key that failed.
    const HRESULT hr = Run(L"First = s 'made' Second { '" + tooLong + L"' }", true);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_FALSE(KeyExists(L"First"));
    EXPECT_FALSE(KeyExists(L"Second"));
}

TEST_F(RegistrarTest, ScriptThatDoesNotParseChangesNothing)
{
    // Made is valid and stands before the mistake, yet not even the root exists afterwards: the
    // whole text is parsed before anything is written.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BAD_FORMAT), Run(L"Made = s 'x' Broken = q 'y'", true));
    EXPECT_FALSE(KeyExists(L""));
    // 0xC3 opens a two-byte sequence and a blank cannot continue it, so decoding fails with the
    // same code as a syntax error. The call skips Run so the byte arrives as it stands.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BAD_FORMAT), RunRegistryScriptText("HKCU { Software \xC3 }", {}, true));
}

TEST_F(RegistrarTest, RunsScriptsFromModuleResources)
{
    ComModule& module = ComModule::Instance();
    // The module is shared by the whole process and keeps this replacement after the test; every
    // test there has the same root, so the value stays right.
    module.SetReplacement(L"TESTROOT", m_root);
    ASSERT_EQ(S_OK, module.UpdateRegistryFromResource(101, true));
    // The default value in the resource script comes out as the module's own path, so the module
    // supplies replacements beyond the one set here.
    EXPECT_EQ(module.Path(), String(L"From Resource", nullptr));
    EXPECT_EQ(0x10u, Number(L"From Resource", L"Count"));
    ASSERT_EQ(S_OK, module.UpdateRegistryFromResource(101, false));
    EXPECT_FALSE(KeyExists(L""));

    EXPECT_TRUE(FAILED(module.UpdateRegistryFromResource(4242, true)));
}
