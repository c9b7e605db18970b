/*
 * Keeps the state of one COM server binary: its path, lock count, class map and script
 * replacements. Init records the path, and the owner then fills in the map and the replacements;
 * class lookup and registration read them afterwards without changing them. A class request walks
 * the map and makes a new factory, which passes each creation on to the entry's function.
 * Registration walks the same map, running the class script for each entry that has registration
 * data, and can then handle the type library.
 */
#include "ComModule.h"

#include <new>

#include "BoundaryGuard.h"
#include "ComObject.h"
#include "Logger.h"
#include "Registrar.h"
#include "TypeLibrary.h"
#include "Exceptions.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

namespace {

// The keys of one class (see ClassRegistration). The CLSID key belongs to the class alone, so it is
// made afresh and removed whole; the ProgID keys are removed once the class's own keys are gone.
const char kClassScript[] =
    "HKCR\n"
    "{\n"
    "    '%PROGID%' = s '%FriendlyName%'\n"
    "    {\n"
    "        CLSID = s '%CLSID%'\n"
    "    }\n"
    "    '%VIPROGID%' = s '%FriendlyName%'\n"
    "    {\n"
    "        CLSID = s '%CLSID%'\n"
    "        CurVer = s '%PROGID%'\n"
    "    }\n"
    "    NoRemove CLSID\n"
    "    {\n"
    "        ForceRemove '%CLSID%' = s '%FriendlyName%'\n"
    "        {\n"
    "            ProgID = s '%PROGID%'\n"
    "            VersionIndependentProgID = s '%VIPROGID%'\n"
    "            Programmable\n"
    "            '%MODULETYPE%' = s '%MODULE%'\n"
    "            {\n"
    "                val ThreadingModel = s '%THREADING%'\n"
    "            }\n"
    "            val AppID = s '%APPID%'\n"
    "            TypeLib = s '%MODULEGUID%'\n"
    "        }\n"
    "    }\n"
    "}\n";

}  // namespace

ComModule& ComModule::Instance()
{
    static ComModule module;
    return module;
}

bool ComModule::Init(HINSTANCE instance)
{
    m_instance = instance;
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(instance, path, MAX_PATH);
    // A path that does not fit is cut off and reported as length MAX_PATH (260), so 259 characters
    // is the longest accepted. Zero means the call failed. A truncated path must not reach the
    // registry as the server's location.
    m_initFailed = length == 0 || length >= MAX_PATH;
    m_path = m_initFailed ? std::wstring() : std::wstring(path, length);
    m_replacements[L"MODULE"] = m_path;
    return !m_initFailed;
}

LONG ComModule::Lock() { return ::InterlockedIncrement(&m_locks); }
LONG ComModule::Unlock() { return ::InterlockedDecrement(&m_locks); }
// Exchanging 0 for 0 never changes the count and returns its current value atomically. The cast is
// needed because the API takes a non-const pointer even for this read.
LONG ComModule::LockCount() const { return ::InterlockedCompareExchange(const_cast<volatile LONG*>(&m_locks), 0, 0); }

// Replaces any earlier map. The entries are copied, but the CLSIDs and registrations they point to
// are not, so those must stay alive as long as the module uses them.
void ComModule::SetObjectMap(const ObjectMapEntry* entries, size_t count) { m_objectMap.assign(entries, entries + count); }

void ComModule::SetReplacement(const std::wstring& name, const std::wstring& value) { m_replacements[name] = value; }

HRESULT ComModule::DllCanUnloadNow() const { return LockCount() == 0 ? S_OK : S_FALSE; }

HRESULT ComModule::DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) const
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    for (const ObjectMapEntry& entry : m_objectMap) {
        if (!::IsEqualCLSID(clsid, *entry.clsid))
            continue;
        // The factory starts with a count of zero. QueryNewObject holds a reference while it
        // queries, so an iid the factory does not answer destroys it and gives its module lock
        // back.
        ComObject<ClassFactory>* factory = new (std::nothrow) ComObject<ClassFactory>(entry.createInstance);
        if (!factory)
            return E_OUTOFMEMORY;
        return QueryNewObject(factory, iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ComModule::RegisterObjectMap(bool withTypeLib) const
{
    for (const ObjectMapEntry& entry : m_objectMap) {
        if (!entry.registration)
            continue;
        // Classes registered before a failure stay registered; undoing them is left to the caller,
        // as AddinModule does.
        RETURN_IF_FAILED(UpdateClassRegistration(*entry.clsid, *entry.registration, true));
    }
    return withTypeLib ? RegisterModuleTypeLib(m_path, 1) : S_OK;
}

HRESULT ComModule::UnregisterObjectMap(bool withTypeLib) const
{
    // Removal carries on past errors. If the first of two classes fails with E_FAIL and the second
    // succeeds, the second one's keys are gone and E_FAIL is returned.
    HRESULT first = S_OK;
    for (const ObjectMapEntry& entry : m_objectMap) {
        if (!entry.registration)
            continue;
        const HRESULT hr = UpdateClassRegistration(*entry.clsid, *entry.registration, false);
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
    }
    if (withTypeLib) {
        const HRESULT hr = UnregisterModuleTypeLib(m_path, 1);
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
    }
    return first;
}

HRESULT ComModule::UpdateRegistryFromResource(UINT id, bool doRegister) const
{
    return RunRegistryScriptResource(m_instance, id, m_replacements, doRegister);
}

HRESULT ComModule::UpdateClassRegistration(const CLSID& clsid, const ClassRegistration& registration, bool doRegister) const
{
    return BOUNDARY_GUARD(E_FAIL, [&] {
        GUID typeLibId;
        // The id is looked up for removal as well, so a module whose type library id cannot be had
        // keeps its class keys and returns the error.
        RETURN_IF_FAILED(ModuleTypeLibId(m_path, 1, typeLibId));
        // Working on a copy keeps one class's values out of the next class's script and out of the
        // module's own scripts. A class value replaces a module value of the same name.
        RegistryReplacements replacements = m_replacements;
        replacements[L"CLSID"] = GuidText(clsid);
        replacements[L"PROGID"] = registration.progId;
        replacements[L"VIPROGID"] = registration.versionIndependentProgId;
        replacements[L"FriendlyName"] = registration.friendlyName;
        replacements[L"THREADING"] = registration.threadingModel;
        replacements[L"MODULETYPE"] = L"InprocServer32";
        replacements[L"MODULEGUID"] = GuidText(typeLibId);
        return RunRegistryScriptText(kClassScript, replacements, doRegister);
    });
}

STDMETHODIMP ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out)
{
    if (out)
        *out = nullptr;
    // A null out still reaches the creator, which has to reject it itself; CreateComInstance
    // answers E_POINTER.
    return BOUNDARY_GUARD(E_FAIL, [&] { return m_create(outer, iid, out); });
}

STDMETHODIMP ClassFactory::LockServer(BOOL lock)
{
    // These locks go into the same count that live objects use, so a client's unmatched lock keeps
    // DllCanUnloadNow at S_FALSE.
    if (lock)
        ComModule::Instance().Lock();
    else
        ComModule::Instance().Unlock();
    return S_OK;
}

}  // namespace lumivale
