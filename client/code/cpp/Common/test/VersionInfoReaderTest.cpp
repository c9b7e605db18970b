// The version reader against a fixture DLL built with a
// VERSIONINFO resource, a file without one, and this program, which has none.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "VersionInfoReader.h"

using namespace lumivale;

namespace {

std::wstring BesideThisProgram(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    std::wstring dir(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
    return dir.substr(0, dir.find_last_of(L'\\') + 1) + name;
}

TEST(VersionInfoReader, ReadsTheFourPartsOfTheFileVersion)
{
    VersionInfoReader reader(BesideThisProgram(L"version_fixture.dll").c_str());
    DWORD major = 0, minor = 0, patch = 0, build = 0;
    ASSERT_TRUE(reader.GetVersionNumbers(&major, &minor, &patch, &build));
    EXPECT_EQ(5u, major);
    EXPECT_EQ(1u, minor);
    EXPECT_EQ(2600u, patch);
    EXPECT_EQ(2180u, build);

    DWORD onlyBuild = 0;
    EXPECT_TRUE(reader.GetVersionNumbers(nullptr, nullptr, nullptr, &onlyBuild));
    EXPECT_EQ(2180u, onlyBuild);
}

TEST(VersionInfoReader, NoResourceThrowsEFail)
{
    testsupport::TempFolder dir;
    ASSERT_TRUE(testsupport::WriteBytes(dir / L"plain.txt", "no resources here"));
    const std::wstring cases[] = {dir / L"plain.txt", dir / L"missing.dll"};
    for (const std::wstring& file : cases) {
        try {
            VersionInfoReader reader(file.c_str());
            ADD_FAILURE() << "no exception for " << std::string(file.begin(), file.end());
        } catch (HRESULT hr) {
            EXPECT_EQ(E_FAIL, hr);
        }
    }
    // Null means this program, which carries no version resource.
    EXPECT_THROW(VersionInfoReader(nullptr), HRESULT);
}

}  // namespace
