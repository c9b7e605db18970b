// Registration as a COM local server in the real registry, through the installed programs, and
// the tree delete that unregistration uses.
#include <gtest/gtest.h>

#include <objbase.h>

#include <string>

#include "Launcher.h"
#include "LauncherConstants.h"
#include "LauncherException.h"
#include "LauncherTestSupport.h"
#include "Registration.h"

using namespace launcher;
using namespace launchertest;

namespace {

// Gives a fresh class id in the registry form, 38 characters with its braces. A new id per test
// keeps runs apart in the one shared registry.
std::wstring NewClassId()
{
    GUID guid;
    ::CoCreateGuid(&guid);
    // StringFromGUID2 needs 39 characters: 36 for digits and dashes, two braces and the closing
    // NUL.
    wchar_t text[40];
    ::StringFromGUID2(guid, text, 40);
    return text;
}

bool KeyExists(HKEY root, const std::wstring& path)
{
    lumivale::UniqueRegKey key;
    return ::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// Failures come back as text in parentheses, so a failed comparison shows whether the key or just
// its string value was absent.
std::wstring DefaultValue(HKEY root, const std::wstring& path)
{
    lumivale::UniqueRegKey key;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return L"(no key)";
    wchar_t value[1024] = {};
    // The buffer starts zeroed and its last character is held back: at most 2046 of the 2048 bytes
    // are filled, so a value stored without a NUL still ends.
    DWORD type = 0, bytes = sizeof value - sizeof(wchar_t);
    if (::RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return L"(no string value)";
    return value;
}

// Counts direct sub-keys. A key that cannot be opened gives 0 as well, so an expected 1 also
// proves that the key exists.
DWORD SubKeyCount(HKEY root, const std::wstring& path)
{
    lumivale::UniqueRegKey key;
    DWORD count = 0;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS)
        ::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr);
    return count;
}

// RegCreateKeyExW creates the missing keys along the path too, so one call builds a whole branch.
// ASSERT_EQ needs a function returning void.
void CreateKey(HKEY root, const std::wstring& path)
{
    lumivale::UniqueRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr))
        << path.c_str();
}

}  // namespace

TEST(Registration, RegserverInCapitalsRegistersTheQuotedPathWithoutStartingTheVm)
{
    // Blanks in the path, as under "Program Files".
    testsupport::TempFolder parent(L"registration");
    LauncherInstall install(L"lumivale.exe", parent / L"Program Files\\Lumivale");
    ASSERT_TRUE(install.Copied());
    ASSERT_TRUE(install.AddJvm(L"bin\\jvm.dll"));
    const std::wstring clsid = NewClassId();
    ASSERT_TRUE(install.Ini(L"[LAUNCHER]\njvm.dll.path=%1\\jvm.dll\nstartup.class=com/lumivale/Main\nlocal.server.guid=" +
                            clsid + L"\n"));

    // The three runs of this test spell their switch in capitals, mixed case and small letters, so
    // they also show that its case does not matter.
    const LauncherRun registered = install.Run(L"/REGSERVER");
    EXPECT_EQ(0u, registered.exitCode);
    EXPECT_EQ("", registered.trace);  // no VM in registration only mode
    // COM starts a local server with this value as its command line. Without the quotes the blank
    // in "Program Files" could end the program's name early.
    EXPECT_EQ(L"\"" + install.Exe() + L"\"", DefaultValue(HKEY_CLASSES_ROOT, L"CLSID\\" + clsid + L"\\LocalServer32"));

    // Whatever else lies under the class's key goes with it.
    CreateKey(HKEY_CLASSES_ROOT, L"CLSID\\" + clsid + L"\\Extra\\Deeper\\Deepest");
    // RegDeleteKeyW refuses a key that still has sub-keys. The chain under Extra makes the delete
    // go down to the deepest key first, and Beside makes it go on with the next child.
    CreateKey(HKEY_CLASSES_ROOT, L"CLSID\\" + clsid + L"\\Extra\\Beside");
    const LauncherRun unregistered = install.Run(L"/UnRegServer");
    EXPECT_EQ(0u, unregistered.exitCode);
    EXPECT_EQ("", unregistered.trace);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + clsid));
    // The delete has to end at the class's own key; its parent holds the classes of the whole
    // system.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));

    // Unregistering what is not registered is no failure.
    EXPECT_EQ(0u, install.Run(L"/unregserver").exitCode);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + clsid));
}

TEST(Registration, AMissingOrMalformedClassIdIsReportedAndDeletesNothing)
{
    const std::wstring sentinel = NewClassId();
    // LocalServer32 is created without a default value, so a registration that wrote into the
    // sentinel would show up below as a string value.
    CreateKey(HKEY_CLASSES_ROOT, L"CLSID\\" + sentinel + L"\\LocalServer32");
    // Pairs a local.server.guid value with the message it must produce; `what` names the row in a
    // failure. In the last row the id's 38 characters and one backslash make up the 39 that are
    // kept, so the message ends in that backslash.
    struct Row {
        const char* what;
        std::wstring guid;
        std::wstring message;
    } rows[] = {
        {"empty", L"", kNoGuid},
        {"a lone backslash would name CLSID itself", L"\\", LauncherException::Fill(kMalformedGuidFormat, L"\\")},
        {"braces without a class id", L"{}", LauncherException::Fill(kMalformedGuidFormat, L"{}")},
        {"no braces", sentinel.substr(1, 36), LauncherException::Fill(kMalformedGuidFormat, sentinel.substr(1, 36))},
        // The value is cut to the key's 39 characters: "{...}\\" would open the class's own key.
        {"a class id with a sub-key", sentinel + L"\\LocalServer32", LauncherException::Fill(kMalformedGuidFormat, sentinel + L"\\")},
    };
    // Other tests register and unregister classes in the same registry meanwhile, so CLSID's own
    // count of keys proves nothing: the sentinel shows that nothing was deleted, and the keys a
    // malformed value would name show that nothing was written.
    for (const Row& row : rows) {
        // Both switches must refuse the value: one could delete too much, the other could write in
        // the wrong place.
        for (const wchar_t* verb : {L"/unregserver", L"/regserver"}) {
            LauncherInstall install(L"ConsoleLauncher.exe");
            ASSERT_TRUE(install.Ini(L"[LAUNCHER]\nlocal.server.guid=" + row.guid + L"\n"));
            const LauncherRun run = install.Run(verb);
            EXPECT_EQ(1u, run.exitCode) << row.what;
            EXPECT_EQ(Utf8(ErrorReport(row.message)) + "\n", run.err) << row.what;
            EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + sentinel + L"\\LocalServer32")) << row.what;
            // LocalServer32 is the one sub-key. A 2 would mean that something was written beside
            // it, a 0 that it was deleted.
            EXPECT_EQ(1u, SubKeyCount(HKEY_CLASSES_ROOT, L"CLSID\\" + sentinel)) << row.what;
            EXPECT_EQ(L"(no string value)", DefaultValue(HKEY_CLASSES_ROOT, L"CLSID\\" + sentinel + L"\\LocalServer32"))
                << row.what;
            EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\LocalServer32")) << row.what;
            // "{}" and the id without braces get this check. The other values would name CLSID
            // itself or the sentinel's own keys, which do exist.
            if (!row.guid.empty() && row.guid.find(L'\\') == std::wstring::npos) {
                EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + row.guid)) << row.what;
            }
        }
    }
    ::RegDeleteKeyW(HKEY_CLASSES_ROOT, (L"CLSID\\" + sentinel + L"\\LocalServer32").c_str());
    ::RegDeleteKeyW(HKEY_CLASSES_ROOT, (L"CLSID\\" + sentinel).c_str());
}

namespace {
// The name of the key whose delete is refused; null refuses none. These are globals because the
// delete function is passed as a plain function pointer, with no room for a context.
const wchar_t* g_refused = nullptr;
int g_deleteCalls = 0;
// Has the signature of RegDeleteKeyW and takes its place in deleteKeyTree. The whole name is
// compared, so "stuck" matches when the key is named relative to its direct parent. Refused calls
// are counted too.
LONG WINAPI DeleteRefusing(HKEY parent, LPCWSTR name)
{
    ++g_deleteCalls;
    if (g_refused && std::wstring(name) == g_refused)
        return ERROR_ACCESS_DENIED;
    return ::RegDeleteKeyW(parent, name);
}
}  // namespace

TEST(Registration, TreeDeleteStopsAndReportsTheKeyThatCouldNotBeDeleted)
{
    // The new id keeps runs apart below the shared parent key. That parent goes at the end, when
    // nothing else lies under it.
    const std::wstring base = L"Software\\LumivaleLauncherTest\\" + NewClassId();
    CreateKey(HKEY_CURRENT_USER, base + L"\\a\\stuck\\leaf");
    CreateKey(HKEY_CURRENT_USER, base + L"\\b");
    g_refused = L"stuck";
    g_deleteCalls = 0;
    try {
        deleteKeyTree(HKEY_CURRENT_USER, base, &DeleteRefusing);
        ADD_FAILURE() << "a refused delete was not reported";
    } catch (const LauncherException& e) {
        EXPECT_EQ(LauncherException::Fill(kDeleteKeyFailedFormat, L"stuck"), e.Message());
    }
    // With a and b still standing, a count of 2 also shows that neither was tried after the
    // refusal.
    EXPECT_EQ(2, g_deleteCalls);  // leaf, then stuck: no second try, no endless loop
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, base + L"\\a\\stuck"));

    // With nothing refused, the same call must finish the half-deleted tree: a failed delete can
    // be repeated.
    g_refused = nullptr;
    deleteKeyTree(HKEY_CURRENT_USER, base, &DeleteRefusing);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, base));
    ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\LumivaleLauncherTest");
}
