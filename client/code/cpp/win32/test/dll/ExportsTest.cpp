// The export table is the library's contract with the Java class: plain JNI names, nothing else.
#include <algorithm>
#include <set>
#include <string>

#include "Win32Dll.h"

using win32test::kNativePrefix;
using win32test::Win32Dll;

namespace {

// Every native method of Win32Impl.
const char* const kAllNatives[] = {
    "ShellNotifyIcon", "SetEvent", "ResetEvent", "WaitForSingleObject", "ReadDirectoryChangesW", "CloseHandle",
    "UuidCreate", "AnimateWindow", "SetErrorMode", "SetLayeredWindowAttributes", "FlashWindow", "GetCurrentProcess",
    "SetProcessWorkingSetSize", "EmptyWorkingSet", "GetSpecialFolderInfo", "getSpecialFolderPath", "getLastInputTime",
    "SetFileAttributes", "CreateEvent", "OpenEvent", "CreateFile", "SHGetFileInfo", "RegisterWindowMessage",
    "RegCreateKey", "RegSetValueEx", "StgIsStorageFile", "GetDriveType", "QueryDosDevice", "TestJavaClassFields",
    "getSystemMessage", "getFileVersionNumber", "isProcessRunning", "encryptUserWin32", "decryptUserWin32",
    "getNetworkInterfaceInfo", "getCompoundDocumentUserProperties", "getCompoundDocumentSummaryProperties",
    "SHFileOperation", "copySummaryPropertiesToUserProperties", "postMessage", "setCompoundDocumentUserProperties",
};

// The names in the module's export directory, read from the loaded image.
std::set<std::string> ExportedNames(HMODULE module)
{
    // An HMODULE is the address at which the image is mapped, so the headers can be read as plain
    // memory, and each RVA below becomes a pointer once base is added to it.
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::set<std::string> names;
    // An image without exports has a zero address here. Going on would read the DOS header as an
    // export directory; the empty set lets the caller's comparison fail instead.
    if (!dir.VirtualAddress)
        return names;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.insert(reinterpret_cast<const char*>(base + nameRvas[i]));
    return names;
}

// A repeated name still counts in the array but not in the set: 41 entries with one repeat would
// give 41 and then 40. Adding or removing a native means changing both numbers.
TEST(Win32Exports, TheListHoldsTheFortyOneNativesOnce)
{
    const std::set<std::string> unique(std::begin(kAllNatives), std::end(kAllNatives));
    EXPECT_EQ(41u, std::size(kAllNatives));
    EXPECT_EQ(41u, unique.size());
}

// Set equality fails in both directions, for a native that is not exported and for an export that
// is not in the list.
TEST(Win32Exports, ExactlyTheNativesByPlainName)
{
    HMODULE module = Win32Dll::Instance().Module();
    // ExportedNames dereferences the module address, so a failed load has to end the test here.
    ASSERT_NE(nullptr, module) << "win32.dll did not load";

    std::set<std::string> expected;
    for (const char* method : kAllNatives)
        expected.insert(std::string(kNativePrefix) + method);

    const std::set<std::string> exported = ExportedNames(module);
    EXPECT_EQ(expected, exported);
    for (const auto& name : exported) {
        // A 32-bit stdcall function exported under its decorated name ends in @ and the size of
        // its arguments in bytes, such as _Name@8.
        EXPECT_EQ(std::string::npos, name.find('@')) << name << " carries a stdcall decoration";
        EXPECT_NE(nullptr, ::GetProcAddress(module, name.c_str())) << name;
    }
}

}  // namespace
