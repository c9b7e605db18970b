// The three document add-in DLLs as COM modules: exports, registration for their Office host,
// creation by ProgID, unloading, and removal. The DLL paths come from the test's environment.
#include <gtest/gtest.h>

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <shlwapi.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "AddinDesigner.h"
#include "ComPtr.h"
#include "ModuleTestSupport.h"
#include "TestSupport.h"

using lumivale::ComPtr;

namespace {

// What one add-in DLL is expected to register and answer. Each test runs once per row of kHosts,
// so a difference between the DLLs belongs in a field here and not in a test body.
struct Host {
    const char* pathVariable;  // environment variable with the DLL's path
    const wchar_t* dllName;
    const wchar_t* clsid;
    const wchar_t* progId;
    const wchar_t* versionIndependentProgId;
    const wchar_t* classFriendlyName;
    // Used for two keys: the tests look for this id under AppID and also under TypeLib, so the
    // type library must carry the same GUID.
    const wchar_t* appId;
    const wchar_t* officeHost;
    const wchar_t* addinName;
    const wchar_t* libraryHelp;
    // The result expected from OnStartupComplete: S_OK for the Word row, E_NOTIMPL for the other
    // two.
    HRESULT startupComplete;
    const wchar_t* dispatchName;  // a name the object's IDispatch knows, or null when it knows none
    // Interfaces the object must answer for. The list need not be complete, because nothing checks
    // that other interfaces are refused except for IClassFactory.
    std::vector<const wchar_t*> interfaces;
    const wchar_t* sourceInterface;     // the outgoing interface it names and serves, or null
    const wchar_t* errorInfoInterface;  // the interface it claims error information for, or null
};

// GoogleTest finds this overload by argument-dependent lookup and prints the DLL name for a
// parameter instead of its raw bytes. The names are plain ASCII, so narrowing each character loses
// nothing.
void PrintTo(const Host& host, std::ostream* out)
{
    for (const wchar_t* c = host.dllName; *c; ++c)
        *out << static_cast<char>(*c);
}

const wchar_t kIDTExtensibility2[] = L"{B65AD801-ABAF-11D0-BB8B-00A0C90F2744}";
const wchar_t kICaptureEvents[] = L"{DC27E07E-C736-475F-8EFF-085C7F652835}";
const wchar_t kICSlidePlug[] = L"{936375F4-1CB2-45AB-8FA4-1B5C47FEF031}";
const wchar_t kIDispatch[] = L"{00020400-0000-0000-C000-000000000046}";
const wchar_t kIProvideClassInfo[] = L"{B196B283-BAB4-101A-B69C-00AA00341D07}";
const wchar_t kIProvideClassInfo2[] = L"{A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851}";
const wchar_t kIConnectionPointContainer[] = L"{B196B284-BAB4-101A-B69C-00AA00341D07}";
const wchar_t kISupportErrorInfo[] = L"{DF0B3D60-548F-101B-8E65-08002B2BD119}";

const Host kHosts[] = {
    {"TEXTPLUG_DLL", L"TextPlug.dll", L"{19E7898D-4BCF-448C-AB07-8ED949F99BB3}", L"TextPlug.Vantor.1", L"TextPlug.Vantor",
     L"CConnect Object", L"{6FD9DC55-51FE-4ABC-83FA-64C8EA562A0C}", L"Word", L"Lumivale Word Add-In",
     L"TextPlug 1.0 Type Library", S_OK, L"OnConnection", {kIDTExtensibility2, kIDispatch, kIProvideClassInfo}, nullptr, nullptr},
    {"SHEETPLUG_DLL", L"SheetPlug.dll", L"{3A367E68-97DE-4EAC-828D-89AE9E5CD9D0}", L"SheetPlug.Capture.1", L"SheetPlug.Capture",
     L"CCapture Object", L"{6EFE505B-22D7-4B2D-8F5F-1EA6F9B4DE0B}", L"Excel", L"Lumivale Excel Add-In",
     L"SheetPlug 1.0 Type Library", E_NOTIMPL, L"OnConnection",
     {kIDTExtensibility2, kIDispatch, kIProvideClassInfo, kIProvideClassInfo2, kIConnectionPointContainer, kISupportErrorInfo},
     kICaptureEvents, nullptr},
    {"SLIDEPLUG_DLL", L"SlidePlug.dll", L"{FF558238-5AFC-422B-BC7C-51888678B947}", L"SlidePlug.CSlidePlug.1", L"SlidePlug.CSlidePlug",
     L"CCSlidePlug Object", L"{0A42DAAF-F520-4751-8FFC-4595D68A3EF4}", L"PowerPoint", L"Lumivale PowerPoint Add-In",
     L"SlidePlug 1.0 Type Library", E_NOTIMPL, nullptr,
     {kICSlidePlug, kIDTExtensibility2, kIDispatch, kIProvideClassInfo, kISupportErrorInfo}, nullptr, kICSlidePlug},
};

// The cast only removes const for the API's parameter type. The text must have the braced form
// used in the table above.
GUID Guid(const wchar_t* text)
{
    GUID guid = GUID_NULL;
    ::CLSIDFromString(const_cast<LPOLESTR>(text), &guid);
    return guid;
}

std::wstring AddinsKey(const Host& host) { return std::wstring(L"Software\\Microsoft\\Office\\") + host.officeHost + L"\\Addins"; }

using moduletest::KeyExists;
using moduletest::Value;

// Gives each test the DLL path and an initialized COM apartment. Registration is left to the
// tests, since some of them check the state before or after it; TearDown removes whatever they
// registered.
class AddinModuleTest : public testing::TestWithParam<Host> {
protected:
    void SetUp() override
    {
        const char* unixStyle = std::getenv(GetParam().pathVariable);
        ASSERT_NE(nullptr, unixStyle) << GetParam().pathVariable << " is not set";
        // The path may come with forward slashes, so "/b/TextPlug.dll" becomes "\b\TextPlug.dll"
        // before the Windows calls see it.
        for (const char* p = unixStyle; *p; ++p)
            m_path += static_cast<wchar_t>(*p == '/' ? '\\' : *p);
        ::CoInitialize(nullptr);
    }
    void TearDown() override
    {
        // Runs after every test, also after one that has already unregistered or never registered,
        // so its result is not checked. The sibling key is deleted separately because
        // unregistering has to leave it alone.
        CallExport("DllUnregisterServer");
        ::SHDeleteKeyW(HKEY_CURRENT_USER, (AddinsKey(GetParam()) + L"\\Lumivale.Sibling").c_str());
        ::CoFreeUnusedLibraries();
        ::CoUninitialize();
    }

    HRESULT CallExport(const char* name) { return moduletest::CallExport(m_path, name); }

    // DllCanUnloadNow of the copy COM loaded.
    HRESULT CanUnloadNow()
    {
        // GetModuleHandleW adds no reference, so asking does not itself keep the DLL loaded. A DLL
        // that is not loaded gives E_UNEXPECTED, which matches neither the S_OK nor the S_FALSE
        // the tests expect.
        HMODULE loaded = ::GetModuleHandleW(GetParam().dllName);
        if (!loaded)
            return E_UNEXPECTED;
        auto function = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(::GetProcAddress(loaded, "DllCanUnloadNow"));
        return function ? function() : E_NOTIMPL;
    }

    std::wstring LoadedPath() { return moduletest::LoadedPath(m_path); }

    std::wstring m_path;
};

}  // namespace

TEST_P(AddinModuleTest, ExportsSitAtTheirOrdinals)
{
    HMODULE module = ::LoadLibraryW(m_path.c_str());
    ASSERT_NE(nullptr, module);
    // Position gives the ordinal: names[0] is ordinal 1 and names[4] is ordinal 5. Reordering this
    // list changes what the test demands of the exports.
    const char* names[] = {"DllCanUnloadNow", "DllGetClassObject", "DllMain", "DllRegisterServer", "DllUnregisterServer"};
    for (WORD ordinal = 1; ordinal <= 5; ++ordinal) {
        FARPROC byName = ::GetProcAddress(module, names[ordinal - 1]);
        EXPECT_NE(nullptr, byName) << names[ordinal - 1];
        // MAKEINTRESOURCEA passes the number in place of a name pointer, so both lookups must
        // arrive at the same address.
        EXPECT_EQ(byName, ::GetProcAddress(module, MAKEINTRESOURCEA(ordinal))) << names[ordinal - 1];
    }

    auto getClassObject = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(::GetProcAddress(module, "DllGetClassObject"));
    // Starts as a non-null value so that the check below proves the call cleared it. IID_IDispatch
    // serves as a class id that the module does not implement.
    void* factory = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject(IID_IDispatch, IID_IClassFactory, &factory));
    EXPECT_EQ(nullptr, factory);
    ::FreeLibrary(module);
}

TEST_P(AddinModuleTest, RegistersForItsHostAndRemovesOnlyItself)
{
    const Host& host = GetParam();
    // A second add-in under the same Addins key, written before registration. It must still be
    // there after the module has removed its own entries.
    const std::wstring sibling = AddinsKey(host) + L"\\Lumivale.Sibling";
    const DWORD three = 3;
    ASSERT_EQ(ERROR_SUCCESS, ::SHSetValueW(HKEY_CURRENT_USER, sibling.c_str(), L"LoadBehavior", REG_DWORD, &three, sizeof three));

    ASSERT_EQ(S_OK, CallExport("DllRegisterServer"));
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + host.clsid;
    const std::wstring addinKey = AddinsKey(host) + L"\\" + host.versionIndependentProgId;
    const std::wstring typeLibKey = std::wstring(L"TypeLib\\") + host.appId + L"\\1.0";
    const std::wstring dllAppIdKey = std::wstring(L"AppID\\") + host.dllName;
    // Cuts off ".dll": "TextPlug.dll" has 12 characters, so the first 8 remain, "TextPlug". This
    // is the expected default value of the AppID key.
    const std::wstring project = std::wstring(host.dllName).substr(0, wcslen(host.dllName) - 4);
    // A null name means the key's default value. Numbers are compared as text too, so a
    // LoadBehavior of 3 is expected as "3".
    struct Expected {
        HKEY root;
        std::wstring key;
        const wchar_t* name;
        std::wstring value;
    };
    const Expected expected[] = {
        {HKEY_CLASSES_ROOT, host.progId, nullptr, host.classFriendlyName},
        {HKEY_CLASSES_ROOT, std::wstring(host.progId) + L"\\CLSID", nullptr, host.clsid},
        {HKEY_CLASSES_ROOT, host.versionIndependentProgId, nullptr, host.classFriendlyName},
        {HKEY_CLASSES_ROOT, std::wstring(host.versionIndependentProgId) + L"\\CLSID", nullptr, host.clsid},
        {HKEY_CLASSES_ROOT, std::wstring(host.versionIndependentProgId) + L"\\CurVer", nullptr, host.progId},
        {HKEY_CLASSES_ROOT, clsidKey, nullptr, host.classFriendlyName},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\ProgID", nullptr, host.progId},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\VersionIndependentProgID", nullptr, host.versionIndependentProgId},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", nullptr, LoadedPath()},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", L"ThreadingModel", L"apartment"},
        {HKEY_CLASSES_ROOT, clsidKey, L"AppID", host.appId},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\TypeLib", nullptr, host.appId},
        {HKEY_CLASSES_ROOT, std::wstring(L"AppID\\") + host.appId, nullptr, project},
        {HKEY_CLASSES_ROOT, dllAppIdKey, L"AppID", host.appId},
        {HKEY_CURRENT_USER, addinKey, L"FriendlyName", host.addinName},
        {HKEY_CURRENT_USER, addinKey, L"Description", host.addinName},
        {HKEY_CURRENT_USER, addinKey, L"LoadBehavior", L"3"},
        {HKEY_CURRENT_USER, addinKey, L"CommandLineSafe", L"0"},
        {HKEY_CLASSES_ROOT, typeLibKey, nullptr, host.libraryHelp},
    };
    for (const Expected& e : expected) {
        std::wstring actual = Value(e.root, e.key, e.name);
        // Compared without regard to case, so a different spelling of GUID digits, the DLL path or
        // the threading model is no failure.
        EXPECT_EQ(0, lstrcmpiW(e.value.c_str(), actual.c_str()))
            << testing::PrintToString(e.key) << " " << testing::PrintToString(std::wstring(e.name ? e.name : L"(default)"))
            << ": " << testing::PrintToString(actual);
    }
    // Only the presence of this key matters, so it is checked apart from the table of values.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, clsidKey + L"\\Programmable"));

    ASSERT_EQ(S_OK, CallExport("DllUnregisterServer"));
    // These keys belong to the module alone and must vanish whole, including the TypeLib key above
    // the version that was checked before.
    const std::pair<HKEY, std::wstring> gone[] = {
        {HKEY_CLASSES_ROOT, host.progId},
        {HKEY_CLASSES_ROOT, host.versionIndependentProgId},
        {HKEY_CLASSES_ROOT, clsidKey},
        {HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + host.appId},
        {HKEY_CLASSES_ROOT, std::wstring(L"AppID\\") + host.appId},
        {HKEY_CLASSES_ROOT, dllAppIdKey},
        {HKEY_CURRENT_USER, addinKey},
    };
    for (const auto& key : gone)
        EXPECT_FALSE(KeyExists(key.first, key.second)) << testing::PrintToString(key.second);
    // Shared places must survive: the sibling add-in with its value, and the AppID key that other
    // programs' entries live under.
    EXPECT_EQ(L"3", Value(HKEY_CURRENT_USER, sibling, L"LoadBehavior"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"AppID"));
}

// A step that fails takes back the steps before it, so no host finds an add-in it cannot create.
TEST_P(AddinModuleTest, AFailedStepLeavesNothingRegistered)
{
    const Host& host = GetParam();
    const std::wstring addinKey = AddinsKey(host) + L"\\" + host.versionIndependentProgId;
    const std::wstring typeLibKey = std::wstring(L"TypeLib\\") + host.appId;
    // Each case locks one key that the named step has to write, so registration fails at that step
    // and the earlier ones have to be undone.
    struct Case { const char* step; HKEY root; std::wstring locked; };
    const Case cases[] = {
        {"module script", HKEY_CURRENT_USER, addinKey},
        {"class", HKEY_CLASSES_ROOT, host.progId},
        {"type library", HKEY_CLASSES_ROOT, typeLibKey + L"\\1.0"},
    };
    for (const Case& c : cases) {
        {
            // The inner block ends the lock's lifetime before the keys are examined, so the checks
            // and the next case run without it.
            testsupport::LockedKey locked(c.root, c.locked);
            ASSERT_TRUE(locked.Locked()) << c.step;
            EXPECT_TRUE(FAILED(CallExport("DllRegisterServer"))) << c.step;
        }
        // The TypeLib key is not in this list; it is deleted by hand below so that the next case
        // starts without it.
        const std::pair<HKEY, std::wstring> gone[] = {
            {HKEY_CLASSES_ROOT, host.progId},
            {HKEY_CLASSES_ROOT, host.versionIndependentProgId},
            {HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + host.clsid},
            {HKEY_CLASSES_ROOT, std::wstring(L"AppID\\") + host.appId},
            {HKEY_CLASSES_ROOT, std::wstring(L"AppID\\") + host.dllName},
            {HKEY_CURRENT_USER, addinKey},
        };
        for (const auto& key : gone)
            EXPECT_FALSE(KeyExists(key.first, key.second)) << c.step << ": " << testing::PrintToString(key.second);
        testsupport::DeleteKeyTree(HKEY_CLASSES_ROOT, typeLibKey);
    }
    // With no key locked the same call succeeds, which shows that the failed attempts left nothing
    // behind that blocks a later registration.
    EXPECT_EQ(S_OK, CallExport("DllRegisterServer"));
}

TEST_P(AddinModuleTest, HostCreatesTheAddinByProgIdAndUnloadsItAfterwards)
{
    const Host& host = GetParam();
    ASSERT_EQ(S_OK, CallExport("DllRegisterServer"));
    CLSID clsid = GUID_NULL;
    // The host knows the add-in by its version-independent ProgID, the name of its key under
    // Addins, so creation starts from that one.
    ASSERT_EQ(S_OK, ::CLSIDFromProgID(host.versionIndependentProgId, &clsid));
    EXPECT_TRUE(::IsEqualCLSID(Guid(host.clsid), clsid));

    ComPtr<IDTExtensibility2> addin;
    ASSERT_EQ(S_OK, ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IDTExtensibility2), addin.PutVoid()));
    // S_FALSE means the module must stay: the live object counts against unloading. The S_OK near
    // the end of the test is the other half of this check.
    EXPECT_EQ(S_FALSE, CanUnloadNow());

    // Each answer is released at the end of its round, so no reference is left over to disturb the
    // unload check.
    for (const wchar_t* iid : host.interfaces) {
        ComPtr<IUnknown> answered;
        EXPECT_EQ(S_OK, addin->QueryInterface(Guid(iid), answered.PutVoid())) << testing::PrintToString(std::wstring(iid));
    }
    // IClassFactory belongs to the module's factory and not to the object it makes, so it serves
    // as an interface that must be refused.
    ComPtr<IUnknown> none;
    EXPECT_EQ(E_NOINTERFACE, addin->QueryInterface(IID_IClassFactory, none.PutVoid()));

    // An array of no VARIANTs for the custom parameter that every method of the interface ends
    // with. It has to live until after the Invoke below, which takes its address.
    SAFEARRAY* custom = ::SafeArrayCreateVector(VT_VARIANT, 0, 0);
    // External and command-line connections start nothing (a start-up needs the host's application).
    EXPECT_EQ(S_OK, addin->OnConnection(nullptr, lumivale::ConnectExternal, nullptr, &custom));
    EXPECT_EQ(host.startupComplete, addin->OnStartupComplete(&custom));
    EXPECT_EQ(E_NOTIMPL, addin->OnAddInsUpdate(&custom));
    EXPECT_EQ(E_NOTIMPL, addin->OnBeginShutdown(&custom));
    EXPECT_EQ(S_OK, addin->OnDisconnection(lumivale::DisconnectHostShutdown, &custom));

    // The add-in interface's own IDispatch calls it through its vtable: OnConnection by DISPID 1.
    LPOLESTR name = const_cast<LPOLESTR>(L"OnConnection");
    DISPID id = 0;
    ASSERT_EQ(S_OK, addin->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(1, id);
    // IDispatch takes arguments in reverse order: args[3] is the first parameter of OnConnection
    // and args[0] the last. The two objects are null and the array is only borrowed, so no VARIANT
    // needs clearing.
    VARIANT args[4];
    args[3].vt = VT_DISPATCH;
    args[3].pdispVal = nullptr;
    args[2].vt = VT_I4;
    args[2].lVal = lumivale::ConnectCommandLine;
    args[1].vt = VT_DISPATCH;
    args[1].pdispVal = nullptr;
    // By reference, because the parameter is a SAFEARRAY**; pparray therefore holds the address of
    // the pointer and not the pointer itself.
    args[0].vt = VT_ARRAY | VT_VARIANT | VT_BYREF;
    args[0].pparray = &custom;
    // Four positional arguments and no named ones.
    DISPPARAMS params = {args, nullptr, 4, 0};
    EXPECT_EQ(S_OK, addin->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
    ::SafeArrayDestroy(custom);

    // The object's IDispatch: the add-in interface's, or for the presentation add-in its own
    // interface without members.
    ComPtr<IDispatch> dispatch;
    // Asking for IID_IDispatch can give another dispatch interface than the one addin already has
    // as part of IDTExtensibility2, so it is tested on its own.
    ASSERT_EQ(S_OK, addin->QueryInterface(IID_IDispatch, dispatch.PutVoid()));
    LPOLESTR probe = const_cast<LPOLESTR>(L"OnConnection");
    const HRESULT named = dispatch->GetIDsOfNames(IID_NULL, &probe, 1, LOCALE_USER_DEFAULT, &id);
    if (host.dispatchName) {
        EXPECT_EQ(S_OK, named);
    } else {
        // DISPID 1 worked through the add-in interface above. Here it must be unknown, which shows
        // that the two dispatch interfaces are kept apart.
        EXPECT_EQ(DISP_E_UNKNOWNNAME, named);
        DISPPARAMS noArgs = {nullptr, nullptr, 0, 0};
        EXPECT_EQ(DISP_E_MEMBERNOTFOUND, dispatch->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &noArgs, nullptr, nullptr, nullptr));
    }

    ComPtr<IProvideClassInfo> classInfo;
    ASSERT_EQ(S_OK, addin->QueryInterface(IID_IProvideClassInfo, classInfo.PutVoid()));
    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(S_OK, classInfo->GetClassInfo(coclass.Put()));
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(S_OK, coclass->GetTypeAttr(&attributes));
    EXPECT_EQ(TKIND_COCLASS, attributes->typekind);
    // The type information must describe this very class, so its GUID has to equal the CLSID that
    // the ProgID led to.
    EXPECT_TRUE(::IsEqualGUID(clsid, attributes->guid));
    // The structure belongs to coclass and goes back to it before that reference is dropped.
    coclass->ReleaseTypeAttr(attributes);
    // These pointers would live until the end of the test. They are dropped here because the
    // unload check below needs every reference into the module gone.
    coclass.Reset();
    classInfo.Reset();
    dispatch.Reset();

    // Set only for the Excel row. The source interface named by GetGUID must be the one the
    // container has a connection point for, so the GUID from the first answer is used in the
    // second.
    if (host.sourceInterface) {
        ComPtr<IProvideClassInfo2> classInfo2;
        ASSERT_EQ(S_OK, addin->QueryInterface(IID_IProvideClassInfo2, classInfo2.PutVoid()));
        GUID source = GUID_NULL;
        ASSERT_EQ(S_OK, classInfo2->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source));
        EXPECT_TRUE(::IsEqualGUID(Guid(host.sourceInterface), source));
        ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(S_OK, addin->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()));
        ComPtr<IConnectionPoint> point;
        EXPECT_EQ(S_OK, container->FindConnectionPoint(source, point.Put()));
    }
    // Set only for the PowerPoint row. The Excel add-in lists ISupportErrorInfo too, but there
    // only the QueryInterface is checked.
    if (host.errorInfoInterface) {
        ComPtr<ISupportErrorInfo> errorInfo;
        ASSERT_EQ(S_OK, addin->QueryInterface(IID_ISupportErrorInfo, errorInfo.PutVoid()));
        EXPECT_EQ(S_OK, errorInfo->InterfaceSupportsErrorInfo(Guid(host.errorInfoInterface)));
        EXPECT_EQ(S_FALSE, errorInfo->InterfaceSupportsErrorInfo(__uuidof(IDTExtensibility2)));
    }

    // The last reference to the object. Once it is gone DllCanUnloadNow must agree to unloading,
    // and CoFreeUnusedLibraries then acts on that answer.
    addin.Reset();
    EXPECT_EQ(S_OK, CanUnloadNow());
    ::CoFreeUnusedLibraries();
    // A null handle proves that the DLL really left the process and did not just say that it
    // could.
    EXPECT_EQ(nullptr, ::GetModuleHandleW(host.dllName));
}

TEST_P(AddinModuleTest, AggregatedAddinKeepsTheModuleLoaded)
{
    ASSERT_EQ(S_OK, CallExport("DllRegisterServer"));
    // Any object serves as the outer unknown for creation; the add-in's own IUnknown comes back.
    ComPtr<IUnknown> outer;
    // The cast is sound because IStream derives from IUnknown by single inheritance, so both have
    // the same address. TRUE lets the stream free its memory when it is released.
    ASSERT_EQ(S_OK, ::CreateStreamOnHGlobal(nullptr, TRUE, reinterpret_cast<IStream**>(outer.Put())));
    ComPtr<IUnknown> inner;
    // COM allows only IUnknown to be asked for when an outer object is given. What comes back
    // controls the inner object's lifetime, while its other interfaces pass their reference
    // counting to the outer object.
    ASSERT_EQ(S_OK, ::CoCreateInstance(Guid(GetParam().clsid), outer.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.PutVoid()));
    ComPtr<IDTExtensibility2> addin;
    ASSERT_EQ(S_OK, inner->QueryInterface(__uuidof(IDTExtensibility2), addin.PutVoid()));
    EXPECT_EQ(S_FALSE, CanUnloadNow());
    // Released before inner and outer, because its Release goes to the outer object. Declaring
    // outer first also makes it the last of the three to be destroyed.
    addin.Reset();
    void* refused = nullptr;
    // Asking for another interface than IUnknown together with an outer object must be refused.
    // The S_OK below also shows that this attempt left nothing counted.
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              ::CoCreateInstance(Guid(GetParam().clsid), outer.Get(), CLSCTX_INPROC_SERVER, __uuidof(IDTExtensibility2), &refused));
    // inner holds the add-in's own reference, so this release destroys it even though outer is
    // still alive.
    inner.Reset();
    EXPECT_EQ(S_OK, CanUnloadNow());
}

TEST_P(AddinModuleTest, AddinInterfaceTypeInformationMatchesItsVtable)
{
    ComPtr<ITypeLib> library;
    // Resource 2 holds the add-in interface's library. The suffix has the form that
    // TypeLibResourcePath builds, and REGKIND_NONE leaves the registry untouched.
    ASSERT_EQ(S_OK, ::LoadTypeLibEx((m_path + L"\\2").c_str(), REGKIND_NONE, library.Put()));
    ComPtr<ITypeInfo> dispatchInfo;
    ASSERT_EQ(S_OK, library->GetTypeInfoOfGuid(__uuidof(IDTExtensibility2), dispatchInfo.Put()));
    // The vtable half of the dual interface.
    HREFTYPE vtableRef = 0;
    // For a dual interface the index -1 leads from the dispatch description to the vtable
    // description, the only one whose functions are laid out as the C++ class has them.
    ASSERT_EQ(S_OK, dispatchInfo->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtableRef));
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, dispatchInfo->GetRefTypeInfo(vtableRef, info.Put()));
    const wchar_t* names[] = {L"OnConnection", L"OnDisconnection", L"OnAddInsUpdate", L"OnStartupComplete", L"OnBeginShutdown"};
    // Parameter counts in the order of names. The last parameter is the custom array in each
    // method, which the loop relies on.
    const SHORT params[] = {4, 2, 1, 1, 1};
    for (UINT i = 0; i < 5; ++i) {
        FUNCDESC* function = nullptr;
        ASSERT_EQ(S_OK, info->GetFuncDesc(i, &function));
        BSTR name = nullptr;
        ASSERT_EQ(S_OK, info->GetDocumentation(function->memid, &name, nullptr, nullptr, nullptr));
        EXPECT_STREQ(names[i], name);
        ::SysFreeString(name);
        // The first method has DISPID 1 and sits in slot 7, at byte 56 with 8-byte pointers or 28
        // with 4-byte ones; the fifth has DISPID 5 and slot 11.
        EXPECT_EQ(static_cast<MEMBERID>(i + 1), function->memid);
        // After IUnknown's three and IDispatch's four methods.
        EXPECT_EQ(static_cast<SHORT>((7 + i) * sizeof(void*)), function->oVft) << names[i];
        // Has to stop the test on a mismatch, because the next line uses the count as an index
        // into the function's parameter array.
        ASSERT_EQ(params[i], function->cParams);
        // The type is followed from the outside in: pointer, then SAFEARRAY, then VARIANT. The
        // first two steps are asserted because lptdesc is only valid for those kinds.
        const TYPEDESC& custom = function->lprgelemdescParam[params[i] - 1].tdesc;
        ASSERT_EQ(VT_PTR, custom.vt);
        ASSERT_EQ(VT_SAFEARRAY, custom.lptdesc->vt);
        EXPECT_EQ(VT_VARIANT, custom.lptdesc->lptdesc->vt);
        // The description belongs to info and is given back in each round, after the last use of
        // custom, which refers into it.
        info->ReleaseFuncDesc(function);
    }
}

INSTANTIATE_TEST_SUITE_P(DocumentAddins, AddinModuleTest, testing::ValuesIn(kHosts),
                         [](const testing::TestParamInfo<Host>& info) {
                             // "TextPlug.dll" becomes the suffix "TextPlug". The extension has to
                             // go because GoogleTest allows no dot in a parameter name, and the
                             // names must differ between rows.
                             const std::wstring dll = info.param.dllName;
                             return std::string(dll.begin(), dll.end() - 4);
                         });
