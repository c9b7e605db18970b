// ShellBadge.dll loaded as Explorer loads it: class object, overlay answers, preference, load
// filter and registration. The build names the module, the loader program and the reader's corpus
// in SHELLBADGE_DLL, SHELLBADGE_LOADER and DOCFILE_CORPUS.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "ComPtr.h"
#include "Exceptions.h"
#include "TestSupport.h"
#include "UniqueResource.h"
#include "VantorOverlay.h"

using namespace lumivale;
using testsupport::TempFolder;

namespace {

// Spelled out apart from CLSID_VantorOverlay, so an id changed in the module makes these tests
// fail instead of moving along with it.
const CLSID OverlayClassId = {0x45899A82, 0xE445, 0x4837, {0x84, 0x7A, 0x94, 0xFA, 0xFD, 0x61, 0x62, 0x7B}};
const wchar_t* const ApprovedKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
const wchar_t* const ClassIdText = L"{45899A82-E445-4837-847A-94FAFD61627B}";

using testsupport::EnvPath;

using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using PlainFn = HRESULT(WINAPI*)();

// One copy of the module, admitted into this test program by a ".load" file, with a data folder
// whose ai.config sends ERROR lines to a log file.
class ShellBadge : public ::testing::Test {
protected:
    // One load of the module serves the whole suite. Everything DllMain and the module's static
    // initialisers may look at, the profile, ai.config and the ".load" file, has to be in place
    // before LoadLibraryW.
    static void SetUpTestSuite()
    {
        s_folder = new TempFolder(L"shellbadge");
        s_profile = *s_folder / L"profile";
        s_data = s_profile + L"\\Application Data\\Lumivale\\data";
        ASSERT_TRUE(testsupport::MakeFolders(s_data));
        ASSERT_TRUE(testsupport::WriteBytes(s_data + L"\\ai.config", "logger.file=badge.log\r\nlogger.level=ERROR\r\n"));
        s_env = new testsupport::ScopedEnv(L"USERPROFILE", s_profile.c_str());
        s_dll = *s_folder / L"ShellBadge.dll";
        ASSERT_TRUE(::CopyFileW(EnvPath(L"SHELLBADGE_DLL").c_str(), s_dll.c_str(), FALSE));
        // The filter appends ".load" to the full module name, giving "ShellBadge.dll.load". The
        // test program must therefore run under the name written here, or DllMain returns FALSE
        // and LoadLibraryW yields null.
        ASSERT_TRUE(testsupport::WriteBytes(s_dll + L".load", "shellbadge_tests.exe\r\n"));
        s_module = ::LoadLibraryW(s_dll.c_str());
        ASSERT_NE(nullptr, s_module);
        s_getClassObject = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(::GetProcAddress(s_module, "DllGetClassObject")));
        s_canUnload = Export("DllCanUnloadNow");
        s_register = Export("DllRegisterServer");
        s_unregister = Export("DllUnregisterServer");
    }
    // The module goes first: Windows does not delete the file of a loaded DLL, so the folder could
    // not be removed before it.
    static void TearDownTestSuite()
    {
        ::FreeLibrary(s_module);
        delete s_env;
        delete s_folder;
    }
    static PlainFn Export(const char* name)
    {
        // The step through void* avoids the compiler's warning about casts between unlike function
        // types.
        return reinterpret_cast<PlainFn>(reinterpret_cast<void*>(::GetProcAddress(s_module, name)));
    }
    // Takes the same road as Explorer, class object first and then the instance. The factory is
    // released on return, so the overlay alone keeps its module lock.
    static ComPtr<IShellIconOverlayIdentifier> NewOverlay()
    {
        ComPtr<IClassFactory> factory;
        ComPtr<IShellIconOverlayIdentifier> overlay;
        EXPECT_EQ(S_OK, s_getClassObject(OverlayClassId, IID_IClassFactory, factory.PutVoid()));
        EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, __uuidof(IShellIconOverlayIdentifier), overlay.PutVoid()));
        return overlay;
    }

    // Static because the suite's set-up runs before any fixture object exists. Folder and
    // environment are pointers so that they are made and destroyed with the suite, not with the
    // program.
    static TempFolder* s_folder;
    static testsupport::ScopedEnv* s_env;
    static std::wstring s_profile, s_data, s_dll;
    static HMODULE s_module;
    static GetClassObjectFn s_getClassObject;
    static PlainFn s_canUnload, s_register, s_unregister;
};

TempFolder* ShellBadge::s_folder;
testsupport::ScopedEnv* ShellBadge::s_env;
std::wstring ShellBadge::s_profile, ShellBadge::s_data, ShellBadge::s_dll;
HMODULE ShellBadge::s_module;
GetClassObjectFn ShellBadge::s_getClassObject;
PlainFn ShellBadge::s_canUnload, ShellBadge::s_register, ShellBadge::s_unregister;

}  // namespace

// DllCanUnloadNow is the probe throughout: S_FALSE while a factory, an overlay or a LockServer
// count is held, S_OK after the last of them is gone. A lock leaked by one step would show up in a
// later check.
TEST_F(ShellBadge, ClassObjectFactoryAndModuleLocks)
{
    // A pointer that is not null, so that the check below proves the failing call cleared it.
    void* out = reinterpret_cast<void*>(1);
    // IID_IUnknown stands in for a class id the module does not serve; such a request is passed on
    // to ComModule.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, s_getClassObject(IID_IUnknown, IID_IClassFactory, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(S_OK, s_canUnload());

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, s_getClassObject(OverlayClassId, IID_IClassFactory, factory.PutVoid()));
    EXPECT_EQ(S_FALSE, s_canUnload());
    // The factory serves as the outer object merely because it is at hand; what matters is that
    // the outer pointer is not null.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(factory.Get(), IID_IUnknown, &out));
    EXPECT_EQ(nullptr, out);
    // An overlay asked for an interface it lacks is destroyed: its module lock goes too.
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IClassFactory, &out));
    EXPECT_EQ(nullptr, out);
    ComPtr<IUnknown> overlay;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, overlay.PutVoid()));
    // With the factory gone, the S_FALSE that follows can come from the overlay alone.
    factory.Reset();
    EXPECT_EQ(S_FALSE, s_canUnload());
    overlay.Reset();
    EXPECT_EQ(S_OK, s_canUnload());

    ASSERT_EQ(S_OK, s_getClassObject(OverlayClassId, IID_IUnknown, factory.PutVoid()));
    // This lock belongs to the module and not to the factory that took it: it outlives that
    // factory, and a second one gives it back.
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    factory.Reset();
    EXPECT_EQ(S_FALSE, s_canUnload());
    ASSERT_EQ(S_OK, s_getClassObject(OverlayClassId, IID_IClassFactory, factory.PutVoid()));
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    factory.Reset();
    EXPECT_EQ(S_OK, s_canUnload());
    // A factory asked for an interface it lacks has to be destroyed again, otherwise the last
    // check would find its lock.
    EXPECT_EQ(E_NOINTERFACE, s_getClassObject(OverlayClassId, __uuidof(IShellIconOverlayIdentifier), &out));
    EXPECT_EQ(S_OK, s_canUnload());
}

// Runs the decision from suffix to signature to property on real documents. A wrong suffix, a
// missing signature and a damaged property stream are all a plain "no"; a document that has the
// signature but fails to open is an error.
TEST_F(ShellBadge, IsMemberOfOnDocuments)
{
    const std::wstring corpus = EnvPath(L"DOCFILE_CORPUS");
    TempFolder files(L"badge-files");
    ASSERT_TRUE(testsupport::MakeFolders(files / L"a"));
    struct Copy { const wchar_t* from; const wchar_t* to; };
    // The new name decides the suffix test and the content decides the rest. The same tracked
    // document is copied as Report.DOC, Report.docx and Report.pdf, and just the first of them may
    // get the badge.
    const Copy copies[] = {
        {L"good-cp1200.doc", L"Report.DOC"},     {L"without-property.xls", L"Untracked.doc"},
        {L"good-cp1252.doc", L"a\\.doc"},        {L"good-cp65001.doc", L"Sheet.xls"},
        {L"good-cp10000.doc", L"Slides.PPT"},    {L"good-cp1200.doc", L"Report.docx"},
        {L"good-cp1200.doc", L"Report.pdf"},     {L"plain-text.doc", L"Notes.doc"},
        {L"directory-past-end.doc", L"Broken.doc"}, {L"byte-order-feff.doc", L"Damaged.doc"},
    };
    for (const Copy& c : copies)
        ASSERT_TRUE(::CopyFileW((corpus + L"\\" + c.from).c_str(), (files / c.to).c_str(), FALSE)) << Narrow(c.to);

    struct Case { std::wstring path; HRESULT expected; };
    const Case cases[] = {
        {files / L"Report.DOC", S_OK},        // tracked, upper-case suffix
        {files / L"Untracked.doc", S_FALSE},  // no tracking property
        {files / L"a\\.doc", S_OK},           // more than four characters: read
        {L".doc", S_FALSE},                   // four characters: refused by the suffix test
        {files / L"Sheet.xls", S_OK},
        {files / L"Slides.PPT", S_OK},
        {files / L"Report.docx", S_FALSE},    // suffix test, no reading
        {files / L"Report.pdf", S_FALSE},
        {files / L"Notes.doc", S_FALSE},      // no signature
        {files / L"Missing.doc", S_FALSE},    // cannot be opened
        {files / L"Damaged.doc", S_FALSE},    // damaged property stream
        {files / L"Broken.doc", E_FAIL},      // signature, but the directory lies past the end
    };
    ComPtr<IShellIconOverlayIdentifier> overlay = NewOverlay();
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, overlay->IsMemberOf(c.path.c_str(), 0)) << Narrow(c.path);
    // A null path is answered before any of the tests touch it.
    EXPECT_EQ(S_FALSE, overlay->IsMemberOf(nullptr, 0));

    // The failed open is logged by the method's guard with the reader's text.
    const std::string log = testsupport::ReadBytes(s_data + L"\\badge.log");
    // Broken.doc causes this entry: its exception passes HasExtendedVersionId and ends in the
    // guard, which logs it and returns E_FAIL.
    EXPECT_NE(std::string::npos, log.find("caught std::exception at")) << log;
    EXPECT_NE(std::string::npos, log.find("Can't open document!!!")) << log;
}

TEST_F(ShellBadge, OverlayInfoFollowsThePreference)
{
    // One overlay serves all the cases, so the preference has to be read at every call and not
    // once at creation.
    ComPtr<IShellIconOverlayIdentifier> overlay = NewOverlay();
    const std::wstring prefs = s_data + L"\\user_prefs.properties";
    struct Case { const char* content; HRESULT expected; };
    // The word false switches the badge off in either spelling. The value "no" is not taken as
    // false, and a missing entry or file leaves the default, which is on.
    const Case cases[] = {
        {"explorer.adornment=FALSE\r\n", E_FAIL},
        {"explorer.adornment=false\r\n", E_FAIL},
        {"explorer.adornment=no\r\n", S_OK},
        {"other=1\r\n", S_OK},
        {nullptr, S_OK},  // no preference file
    };
    // The old file is deleted at the start of each round, so the case with null content really
    // runs without one.
    for (const Case& c : cases) {
        ::DeleteFileW(prefs.c_str());
        if (c.content) {
            ASSERT_TRUE(testsupport::WriteBytes(prefs, c.content));
        }
        // Start values the method would not write itself: if they are still there after a failure,
        // the outputs were left alone.
        wchar_t buffer[MAX_PATH] = L"untouched";
        int index = -5;
        DWORD flags = 77;
        EXPECT_EQ(c.expected, overlay->GetOverlayInfo(buffer, MAX_PATH, &index, &flags)) << (c.content ? c.content : "none");
        if (c.expected == S_OK) {
            // Windows paths are the same whatever their case, so the comparison ignores it.
            EXPECT_EQ(0, _wcsicmp(s_dll.c_str(), buffer)) << Narrow(buffer);
            EXPECT_EQ(0, index);
            EXPECT_EQ(static_cast<DWORD>(ISIOI_ICONFILE), flags);
        } else {
            EXPECT_STREQ(L"untouched", buffer);
            EXPECT_EQ(-5, index);
            EXPECT_EQ(77u, flags);
        }
    }
    ::DeleteFileW(prefs.c_str());
    // The file name ShellBadge.dll alone has 14 characters, so 8 cannot hold the path and its NUL.
    // The preference is back at its default here, which leaves the size as the reason for the
    // failure.
    wchar_t small[8];
    int index = 0;
    DWORD flags = 0;
    EXPECT_EQ(E_FAIL, overlay->GetOverlayInfo(small, 8, &index, &flags));

    int priority = 0;
    EXPECT_EQ(E_FAIL, overlay->GetPriority(nullptr));
    EXPECT_EQ(S_OK, overlay->GetPriority(&priority));
    EXPECT_EQ(70, priority);

    // The icon the overlay names is the module's resource.
    EXPECT_NE(nullptr, ::FindResourceW(s_module, MAKEINTRESOURCEW(201), MAKEINTRESOURCEW(14)));  // RT_GROUP_ICON
}

namespace {

// Reads a string value, or the key's default value when the name is null. Any failure gives
// "<absent>", be it a missing key, a missing value, another type or a text too long for the
// buffer; the angle brackets keep it apart from the texts expected here.
std::wstring ReadString(HKEY root, const std::wstring& key, const wchar_t* name)
{
    wchar_t buffer[1024] = {};
    DWORD bytes = sizeof buffer - sizeof(wchar_t);
    if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS)
        return L"<absent>";
    return buffer;
}

// Tells whether the key can be opened for reading, so a key that exists but refuses access counts
// as absent.
bool KeyExists(HKEY root, const std::wstring& key)
{
    UniqueRegKey k;
    return ::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS;
}

}  // namespace

// Works on the machine's own registry, so the process needs write access to HKEY_LOCAL_MACHINE. It
// goes through a full registration, its removal, a removal with nothing left to remove, and a
// registration that is refused.
TEST_F(ShellBadge, RegistrationWritesApprovalScriptAndTypeLibrary)
{
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + ClassIdText;
    const std::wstring overlayKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\VantorIconOverlay";
    UniqueRegKey approved;
    // DllRegisterServer opens this key but does not create it, so it has to exist beforehand.
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, ApprovedKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                               approved.put(), nullptr));
    // Closed at once because the key is deleted further down: a key with an open handle is merely
    // marked for deletion and cannot be created again until that handle is closed.
    approved.reset();

    ASSERT_EQ(S_OK, s_register());
    EXPECT_EQ(L"VantorShellVerbs extension", ReadString(HKEY_LOCAL_MACHINE, ApprovedKey, ClassIdText));
    EXPECT_EQ(0, _wcsicmp(s_dll.c_str(), ReadString(HKEY_CLASSES_ROOT, clsidKey + L"\\InProcServer32", nullptr).c_str()));
    EXPECT_EQ(L"Apartment", ReadString(HKEY_CLASSES_ROOT, clsidKey + L"\\InProcServer32", L"ThreadingModel"));
    // The ids in these entries come from the APPID and CLSID replacements set before the registry
    // script runs.
    EXPECT_EQ(L"ShellExtension",
              ReadString(HKEY_CLASSES_ROOT, L"AppID\\{34B25E5C-2367-4CB5-88F1-56FDE696FE96}", nullptr));
    EXPECT_EQ(L"{34B25E5C-2367-4CB5-88F1-56FDE696FE96}",
              ReadString(HKEY_CLASSES_ROOT, L"AppID\\ShellExtension.DLL", L"AppID"));
    EXPECT_EQ(ClassIdText, ReadString(HKEY_LOCAL_MACHINE, overlayKey, nullptr));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"TypeLib\\{1A298741-A3F2-44B5-9F1A-1ADB24A18A67}"));

    EXPECT_EQ(S_OK, s_unregister());
    EXPECT_EQ(L"<absent>", ReadString(HKEY_LOCAL_MACHINE, ApprovedKey, ClassIdText));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsidKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, overlayKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"AppID\\ShellExtension.DLL"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"TypeLib\\{1A298741-A3F2-44B5-9F1A-1ADB24A18A67}"));
    // The removal must stop at the module's own branch and leave the parent shared by all classes.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
    EXPECT_EQ(S_OK, s_unregister());  // a second removal still succeeds

    // Without the Approved key nothing is registered.
    ASSERT_EQ(ERROR_SUCCESS, ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, ApprovedKey));
    // Approval is the first step of the registration, so its failure comes before the script and
    // the type library have written anything.
    EXPECT_EQ(E_ACCESSDENIED, s_register());
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsidKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, overlayKey));
    // Puts the key back, empty, since the test deleted it.
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, ApprovedKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                               approved.put(), nullptr));
}

// A step that fails takes back the steps before it: no approved overlay without its class, no
// script keys without the type library.
TEST_F(ShellBadge, AFailedStepLeavesNothingRegistered)
{
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + ClassIdText;
    const std::wstring overlayKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\VantorIconOverlay";
    const std::wstring typeLibKey = L"TypeLib\\{1A298741-A3F2-44B5-9F1A-1ADB24A18A67}";
    UniqueRegKey approved;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, ApprovedKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                               approved.put(), nullptr));
    approved.reset();
    struct Case { const char* step; HKEY root; std::wstring locked; };
    // Both cases let the approval succeed and block a later step. A locked overlay key stops the
    // registry script; a locked version key stops the type library after the script has already
    // written its keys.
    const Case cases[] = {
        {"script", HKEY_LOCAL_MACHINE, overlayKey},
        {"type library", HKEY_CLASSES_ROOT, typeLibKey + L"\\1.0"},
    };
    for (const Case& c : cases) {
        {
            // DllRegisterServer takes its steps back while the lock still stands. The inner scope
            // then ends the lock, so that it cannot disturb the checks and the clean-up below.
            testsupport::LockedKey locked(c.root, c.locked);
            ASSERT_TRUE(locked.Locked()) << c.step;
            EXPECT_TRUE(FAILED(s_register())) << c.step;
        }
        EXPECT_EQ(L"<absent>", ReadString(HKEY_LOCAL_MACHINE, ApprovedKey, ClassIdText)) << c.step;
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsidKey)) << c.step;
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"AppID\\ShellExtension.DLL")) << c.step;
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, overlayKey)) << c.step;
        // Clears the type library branch, which the checks above do not look at, so the next case
        // and the final registration start without it.
        testsupport::DeleteKeyTree(HKEY_CLASSES_ROOT, typeLibKey);
    }
    // With the locks gone the same call must succeed, which shows that the failures came from them
    // and left nothing in the way.
    ASSERT_EQ(S_OK, s_register());
    EXPECT_EQ(S_OK, s_unregister());
}

// The load filter, with copies of a loader program under host names.
TEST(ShellBadgeLoadFilter, AdmitsOnlyListedHosts)
{
    // A null filter means no ".load" file and so the built-in list; an empty string means an empty
    // file, which has no tokens and admits nobody.
    struct Case { const char* filter; const wchar_t* host; bool loads; };
    // 65536 line breaks and 12 letters make 65548 bytes, just over the limit. Read whole, the file
    // would yield the token explorer.exe and admit the host, so a refusal proves that the size was
    // checked.
    const std::string oversized = std::string(64 * 1024, '\n') + "explorer.exe";
    // A name matches as a part of the path: "notexcel.exe" contains "excel.exe" and is let in,
    // while "notepad.exe" contains none of the built-in names. Tokens are lower-cased too, so
    // "Explorer.EXE" in the file fits explorer.exe.
    const Case cases[] = {
        // No ".load" file: the built-in list, matched anywhere in the lower-cased host path.
        {nullptr, L"explorer.exe", true},   {nullptr, L"WINWORD.EXE", true},  {nullptr, L"excel.exe", true},
        {nullptr, L"powerpnt.exe", true},   {nullptr, L"iexplore.exe", true}, {nullptr, L"regsvr32.exe", true},
        {nullptr, L"notexcel.exe", true},   {nullptr, L"notepad.exe", false},
        // A file naming Explorer only: registration hosts are refused too.
        {"Explorer.EXE", L"explorer.exe", true}, {"Explorer.EXE", L"regsvr32.exe", false},
        {"Explorer.EXE", L"notepad.exe", false},
        // Empty file: no host at all. Blank lines and CR LF are no tokens.
        {"", L"explorer.exe", false},
        {"\r\n\r\nnotepad.exe\r\n\r\n", L"notepad.exe", true},
        // A file over 64 KiB is no host list: refused everywhere, never read whole.
        {oversized.c_str(), L"explorer.exe", false},
    };
    const std::wstring dll = EnvPath(L"SHELLBADGE_DLL"), loader = EnvPath(L"SHELLBADGE_LOADER");
    for (const Case& c : cases) {
        // A fresh folder for each case, so no ".load" file of an earlier one can decide. Its name
        // is part of the host path the filter searches and must not contain a listed name.
        TempFolder folder(L"badge-filter");
        const std::wstring host = folder / c.host, module = folder / L"ShellBadge.dll";
        ASSERT_TRUE(::CopyFileW(loader.c_str(), host.c_str(), FALSE));
        ASSERT_TRUE(::CopyFileW(dll.c_str(), module.c_str(), FALSE));
        if (c.filter) {
            ASSERT_TRUE(testsupport::WriteBytes(module + L".load", c.filter));
        }
        // Quoted because the temporary path may hold spaces, and kept in a string of its own
        // because CreateProcessW may write into the command line.
        std::wstring command = L"\"" + host + L"\" \"" + module + L"\"";
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        ASSERT_TRUE(::CreateProcessW(host.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        // Both handles belong to the caller after CreateProcessW; the wrappers close them even
        // when an assertion leaves the test early.
        UniqueHandle process(pi.hProcess), thread(pi.hThread);
        ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(process.get(), 30000));
        // Neither of the expected codes, so a failed query cannot pass for a result.
        DWORD code = 99;
        ::GetExitCodeProcess(process.get(), &code);
        // The loader ends with 0 when the module was admitted and with 1 when it was refused. The
        // filter text is cut to 80 characters to keep the oversized one out of the failure
        // message.
        EXPECT_EQ(c.loads ? 0u : 1u, code) << Narrow(c.host) << " with " << (c.filter ? std::string(c.filter).substr(0, 80) : "no filter file");
    }
}
