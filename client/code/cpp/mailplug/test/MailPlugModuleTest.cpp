// MailPlug.dll as a COM module: its exports, the keys it registers and removes, the proxy/stub of
// IVantorMailPlug that it carries, and Outlook (the fake host) creating it by ProgID.
#include <gtest/gtest.h>

#include <windows.h>

#include "HostRun.h"
#include <objbase.h>
#include <shlwapi.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ComPtr.h"
#include "LoggedRun.h"
#include "ModuleTestSupport.h"
#include "TestSupport.h"
#include "VantorMailPlug.h"

using lumivale::ComPtr;

namespace {

// These ids are spelled as the registry holds them, braces and capitals included. They are used to
// build key paths and are also compared, case-sensitively, with the values read back.
const wchar_t kClsid[] = L"{8BE49760-A026-42B3-9CA6-E0CEADDC6AFB}";
const wchar_t kAppId[] = L"{434C563F-723B-431D-B855-C2E06E0096E1}";
const wchar_t kTypeLib[] = L"{5B8C0FD8-EBF0-4608-B8F7-BB64C40B702F}";
// This id plays two parts in the registration: it names the key under Interface, and it is also
// the class id under which the proxy/stub is registered and asked for.
const wchar_t kInterface[] = L"{E6E01D85-0B65-4D53-AFEC-0F2330A1F422}";
const wchar_t kAddinsKey[] = L"Software\\Microsoft\\Office\\Outlook\\Addins";

// Turns a slash-separated path from an environment variable into one with backslashes, so
// "/build/a.dll" becomes "\build\a.dll". No drive letter is added, so a rooted path resolves
// against the current drive. Each byte is widened on its own, which suits ASCII paths only. An
// unset variable gives an empty string.
std::wstring UnixToWine(const char* variable)
{
    const char* value = std::getenv(variable);
    std::wstring path;
    for (const char* p = value ? value : ""; *p; ++p)
        path += static_cast<wchar_t>(*p == '/' ? '\\' : *p);
    return path;
}

using moduletest::KeyExists;
using moduletest::Value;

// Cuts each wide character down to one byte, which is enough for the ASCII key names that go into
// failure messages.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Gives each test the module's path and an initialised COM apartment, and clears the registry
// afterwards. Tests that need the keys register the module themselves, so the first test can show
// that the exports work without that step.
class MailPlugModule : public testing::Test {
protected:
    void SetUp() override
    {
        m_path = UnixToWine("MAILPLUG_DLL");
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to load an
        // empty path.
        ASSERT_FALSE(m_path.empty()) << "MAILPLUG_DLL is not set";
        ::CoInitialize(nullptr);
    }
    // Runs after failed tests too, so keys left by a test that stopped half-way do not reach the
    // next one. The result of unregistering is ignored because a test may already have done it.
    // COM is closed last, once unused libraries have been let go.
    void TearDown() override
    {
        CallExport("DllUnregisterServer");
        ::SHDeleteKeyW(HKEY_CURRENT_USER, (std::wstring(kAddinsKey) + L"\\Lumivale.Sibling").c_str());
        ::CoFreeUnusedLibraries();
        ::CoUninitialize();
    }

    HRESULT CallExport(const char* name) { return moduletest::CallExport(m_path, name); }
    std::wstring LoadedPath() { return moduletest::LoadedPath(m_path); }

    std::wstring m_path;
};

// Calls the entry points directly through GetProcAddress, so class lookup in the registry plays no
// part in the result.
TEST_F(MailPlugModule, ExportsSitAtTheirOrdinalsAndServeTheClassAndTheProxy)
{
    // This reference keeps the module mapped until FreeLibrary at the end, so the function
    // pointers fetched below stay valid whatever DllCanUnloadNow answers.
    HMODULE module = ::LoadLibraryW(m_path.c_str());
    ASSERT_NE(nullptr, module);
    // The position in this list is the expected ordinal less one: names[0] belongs to ordinal 1
    // and names[4] to ordinal 5. Reordering the names changes what the test demands.
    const char* names[] = {"DllCanUnloadNow", "DllGetClassObject", "DllMain", "DllRegisterServer", "DllUnregisterServer"};
    for (WORD ordinal = 1; ordinal <= 5; ++ordinal) {
        FARPROC byName = ::GetProcAddress(module, names[ordinal - 1]);
        EXPECT_NE(nullptr, byName) << names[ordinal - 1];
        // MAKEINTRESOURCEA passes the ordinal in place of a name. Equal addresses show that both
        // ways of looking up reach the same function.
        EXPECT_EQ(byName, ::GetProcAddress(module, MAKEINTRESOURCEA(ordinal))) << names[ordinal - 1];
    }
    // The casts must carry STDAPICALLTYPE, since on 32-bit x86 the callee clears the stack and a
    // plain function pointer type would leave it unbalanced.
    auto getClassObject = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(::GetProcAddress(module, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(::GetProcAddress(module, "DllCanUnloadNow"));
    {
        // The inner scopes release the factory, the object and the proxy buffer before the last
        // canUnload call, which would otherwise still find the module in use.
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(S_OK, getClassObject(__uuidof(CVantorMailPlug), IID_IClassFactory, factory.PutVoid()));
        ComPtr<IUnknown> object;
        ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, __uuidof(IVantorMailPlug), object.PutVoid()));
        ComPtr<IDispatch> dispatch;
        EXPECT_EQ(S_OK, object.As(dispatch));
        UINT count = 0;
        EXPECT_EQ(S_OK, dispatch->GetTypeInfoCount(&count));
        EXPECT_EQ(1u, count);
        EXPECT_EQ(S_FALSE, canUnload()) << "the object holds the module";
    }
    {
        ComPtr<IPSFactoryBuffer> proxies;
        // The interface's own id is passed here as a class id, which is how COM asks for a
        // proxy/stub factory registered under that id.
        EXPECT_EQ(S_OK, getClassObject(__uuidof(IVantorMailPlug), IID_IPSFactoryBuffer, proxies.PutVoid())) << "the proxy/stub's class";
    }
    void* none = reinterpret_cast<void*>(1);
    // IID_IDispatch is an interface id and no class of this module, so it serves as the unknown
    // class.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject(IID_IDispatch, IID_IClassFactory, &none));
    // With every pointer from the scopes above released, the answer changes from S_FALSE to S_OK.
    EXPECT_EQ(S_OK, canUnload());
    ::FreeLibrary(module);
}

// Registers, compares the keys and values with a table, unregisters, and goes through the same
// table again to see that the entries are gone while shared parents and a neighbouring add-in
// remain.
TEST_F(MailPlugModule, RegistersForOutlookAndRemovesOnlyItself)
{
    const DWORD three = 3;
    const std::wstring sibling = std::wstring(kAddinsKey) + L"\\Lumivale.Sibling";
    // The neighbour is written before registration so that it lives through both calls. An
    // unregistration that deleted the whole Addins key would take it along and fail the last
    // check.
    ASSERT_EQ(ERROR_SUCCESS, ::SHSetValueW(HKEY_CURRENT_USER, sibling.c_str(), L"LoadBehavior", REG_DWORD, &three, sizeof three));
    ASSERT_EQ(S_OK, CallExport("DllRegisterServer"));

    const std::wstring clsidKey = std::wstring(L"CLSID\\") + kClsid;
    const std::wstring addinKey = std::wstring(kAddinsKey) + L"\\MailPlug.VantorMailPlug";
    const std::wstring appIdKey = std::wstring(L"AppID\\") + kAppId;
    const std::wstring typeLibKey = std::wstring(L"TypeLib\\") + kTypeLib + L"\\1.0";
    const std::wstring interfaceKey = std::wstring(L"Interface\\") + kInterface;
    // One registry value to check. A null name means the key's default value, and DWORD values are
    // written here as decimal text, so LoadBehavior 3 is expected as "3".
    struct Expected {
        HKEY root;
        std::wstring key;
        const wchar_t* name;
        std::wstring value;
    };
    // The table is used in both directions, so an entry added here is checked for presence after
    // registration and for absence after removal.
    const Expected expected[] = {
        {HKEY_CLASSES_ROOT, appIdKey, nullptr, L"MailPlug"},
        {HKEY_CLASSES_ROOT, L"AppID\\MailPlug.DLL", L"AppID", kAppId},
        {HKEY_CURRENT_USER, addinKey, L"FriendlyName", L"Lumivale Outlook Add-In"},
        {HKEY_CURRENT_USER, addinKey, L"Description", L"Lumivale Outlook Add-In"},
        {HKEY_CURRENT_USER, addinKey, L"LoadBehavior", L"3"},
        {HKEY_CURRENT_USER, addinKey, L"CommandLineSafe", L"0"},
        {HKEY_CLASSES_ROOT, L"MailPlug.VantorMailPlug.1", nullptr, L"VantorMailPlug Class"},
        {HKEY_CLASSES_ROOT, L"MailPlug.VantorMailPlug.1\\CLSID", nullptr, kClsid},
        {HKEY_CLASSES_ROOT, L"MailPlug.VantorMailPlug", nullptr, L"VantorMailPlug Class"},
        {HKEY_CLASSES_ROOT, L"MailPlug.VantorMailPlug\\CLSID", nullptr, kClsid},
        {HKEY_CLASSES_ROOT, L"MailPlug.VantorMailPlug\\CurVer", nullptr, L"MailPlug.VantorMailPlug.1"},
        {HKEY_CLASSES_ROOT, clsidKey, nullptr, L"VantorMailPlug Class"},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\ProgID", nullptr, L"MailPlug.VantorMailPlug.1"},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\VersionIndependentProgID", nullptr, L"MailPlug.VantorMailPlug"},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", nullptr, LoadedPath()},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {HKEY_CLASSES_ROOT, clsidKey, L"AppID", kAppId},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\TypeLib", nullptr, kTypeLib},
        {HKEY_CLASSES_ROOT, typeLibKey, nullptr, L"MailPlug 1.0 Type Library"},
        {HKEY_CLASSES_ROOT, interfaceKey + L"\\ProxyStubClsid32", nullptr, kInterface},
        {HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kInterface + L"\\InprocServer32", nullptr, LoadedPath()},
    };
    // EXPECT rather than ASSERT lets one run report every entry that differs.
    for (const Expected& e : expected)
        EXPECT_EQ(e.value, Value(e.root, e.key, e.name)) << Narrow(e.key) << " " << (e.name ? Narrow(e.name) : "(default)");
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, clsidKey + L"\\Programmable"));

    ASSERT_EQ(S_OK, CallExport("DllUnregisterServer"));
    for (const Expected& e : expected)
        EXPECT_FALSE(KeyExists(e.root, e.key) && Value(e.root, e.key, e.name) != L"<none>") << "left behind: " << Narrow(e.key);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsidKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, appIdKey));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"AppID")) << "the AppID key itself stays";
    EXPECT_EQ(L"3", Value(HKEY_CURRENT_USER, sibling, L"LoadBehavior")) << "another add-in's key stays";
}

// Another apartment reaches the add-in through the merged proxy/stub of IVantorMailPlug.
TEST_F(MailPlugModule, OtherApartmentsCallThroughTheMergedProxy)
{
    // Registration is needed for more than the ProgID here: COM finds the proxy/stub for the
    // interface through the Interface and CLSID keys written by this call.
    ASSERT_EQ(S_OK, CallExport("DllRegisterServer"));
    CLSID clsid;
    ASSERT_EQ(S_OK, ::CLSIDFromProgID(L"MailPlug.VantorMailPlug", &clsid));
    ComPtr<IUnknown> object;
    // The fixture's CoInitialize made this thread a single-threaded apartment and the class is
    // registered as "Apartment", so the object lives on this thread and is called directly from
    // it.
    ASSERT_EQ(S_OK, ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IVantorMailPlug), object.PutVoid()));
    IStream* marshalled = nullptr;
    // The interface pointer may not simply be handed to another apartment. The stream carries a
    // marshalled reference, and the worker's unmarshalling call consumes and releases it.
    ASSERT_EQ(S_OK, ::CoMarshalInterThreadInterfaceInStream(__uuidof(IVantorMailPlug), object.Get(), &marshalled));
    // The thread procedure is a member with the system's calling convention (a lambda would be
    // cdecl on i686).
    struct Worker {
        IStream* stream;
        // Both results start as failures, so a worker that never reaches a call cannot pass for a
        // successful one.
        HRESULT unmarshal = E_FAIL, call = E_FAIL;
        UINT count = 0;
        // Joins the multithreaded apartment, which makes the unmarshalled pointer a proxy instead
        // of the object itself. The proxy is released before CoUninitialize closes that apartment.
        static DWORD WINAPI Run(void* p)
        {
            auto* w = static_cast<Worker*>(p);
            ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            IVantorMailPlug* proxy = nullptr;
            w->unmarshal = ::CoGetInterfaceAndReleaseStream(w->stream, __uuidof(IVantorMailPlug), reinterpret_cast<void**>(&proxy));
            if (proxy) {
                w->call = proxy->GetTypeInfoCount(&w->count);
                proxy->Release();
            }
            ::CoUninitialize();
            return 0;
        }
    } worker = {marshalled};
    HANDLE thread = ::CreateThread(nullptr, 0, &Worker::Run, &worker, 0, nullptr);
    // The add-in's apartment pumps its messages while the call comes in.
    while (::MsgWaitForMultipleObjects(1, &thread, FALSE, 20000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
        // A wait result of WAIT_OBJECT_0 + 1 means that messages are queued, while WAIT_OBJECT_0
        // means that the thread has ended. COM delivers the worker's call to this apartment as a
        // window message, so without dispatching it GetTypeInfoCount would never return there. The
        // inner loop empties the queue because the wait does not wake again for messages already
        // seen.
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&msg);
    }
    ::CloseHandle(thread);
    EXPECT_EQ(S_OK, worker.unmarshal);
    EXPECT_EQ(S_OK, worker.call);
    // The same count as the direct call in the first test gives, so the out parameter came back
    // through the proxy.
    EXPECT_EQ(1u, worker.count);
}

// A version for the fake host to report, and whether the add-in is expected to go on and use that
// host.
struct HostCase {
    const char* version;
    bool supported;
};

// Adds the version parameter to the module fixture, so each case gets a fresh path, apartment and
// registry clean-up.
class OutlookLoadsMailPlug : public MailPlugModule, public testing::WithParamInterface<HostCase> {};

TEST_P(OutlookLoadsMailPlug, ByProgIdAtStartupAndDisconnectsAtQuit)
{
    testsupport::DataFolder data;
    // The DEBUG level is needed because one of the lines looked for in the log is written at that
    // level.
    ASSERT_TRUE(data.Write(L"ai.config", "user.id=u1\r\nlogger.file=mailplug.log\r\nlogger.level=DEBUG\r\n"));
    ASSERT_EQ(S_OK, CallExport("DllRegisterServer"));
    testsupport::TempFolder folder(L"outlook");
    const std::wstring script = folder / L"script.txt";
    // The host takes its orders from this text, for instance "version 9.0", "send Report" and
    // "quit", one to a line.
    ASSERT_TRUE(testsupport::WriteBytes(script, std::string("version ") + GetParam().version + "\nsend Report\nquit\n"));
    const std::wstring journalPath = folder / L"journal.txt";
    const DWORD exitCode = fakeoffice::RunHostProgram(UnixToWine("FAKE_OFFICE_HOST"), folder / L"OUTLOOK.EXE",
                                                      L"/script \"" + script + L"\"", journalPath);
    // Two witnesses are read once the host has ended: the journal tells what the host saw, the log
    // what the add-in wrote.
    const std::string journal = testsupport::ReadBytes(journalPath);
    const std::string log = data.Read(L"mailplug.log");

    EXPECT_EQ(0u, exitCode) << journal;
    // These lines are required for every version: an unsupported host still gets successful
    // results from loading, connecting and disconnecting, and its mail is still sent.
    for (const char* line : {"load MailPlug.VantorMailPlug -> 0x00000000", "MailPlug.VantorMailPlug OnConnection(mode 1) -> 0x00000000",
                             "MailPlug.VantorMailPlug OnDisconnection(mode 0) -> 0x00000000", "sent Report"})
        EXPECT_NE(std::string::npos, journal.find(line)) << line << "\n" << journal;
    // Comparing two truth values checks both directions: a supported host must be asked for its
    // session, and an unsupported one must not be.
    EXPECT_EQ(GetParam().supported, journal.find("get Application.Session") != std::string::npos) << journal;
    // Written by the host that loaded the add-in.
    EXPECT_EQ(!GetParam().supported, maillog::HasLine(log, "ERROR", "Detect older version of Outlook than Outlook 2000.", "")) << log;
    EXPECT_TRUE(maillog::HasLine(log, "DEBUG", "End of OnConnection startup", "")) << log;
    // The ai.config written above has no selectionscan.flag, so finding it here shows that the
    // add-in wrote its settings to the file.
    EXPECT_NE(std::string::npos, data.Read(L"ai.config").find("selectionscan.flag=false"))
        << "the settings read before the version check go back at shut-down";
}

// The unsupported case is the highest of the three versions, and it also has a third number part
// that the add-in has to cope with.
INSTANTIATE_TEST_SUITE_P(Versions, OutlookLoadsMailPlug,
                         testing::Values(HostCase{"9.0", true}, HostCase{"11.0", true}, HostCase{"12.0.4518", false}));

}  // namespace
