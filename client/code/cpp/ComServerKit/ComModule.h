// The COM module of a DLL (or test program): its lock count, its path, the object map of the
// classes it serves with their class factories, and registration through the registrar.
//
//   // In the DLL's DllMain:
//   case DLL_PROCESS_ATTACH: return ComModule::Instance().Init(instance) ? TRUE : FALSE;
//   // In DllCanUnloadNow / DllGetClassObject:
//   return ComModule::Instance().DllCanUnloadNow();
//   return ComModule::Instance().DllGetClassObject(clsid, iid, out);
//
// Every live COM object made by ComObject.h and every live class factory holds one module lock;
// IClassFactory::LockServer adds and takes locks. DllCanUnloadNow answers S_OK only at zero locks.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "ComPtr.h"
#include "RegistryScript.h"

namespace lumivale {

using CreateInstanceFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

// The keys of one in-process class, written by the standard class script:
//   HKCR\<progId> = friendlyName, CLSID = {clsid}
//   HKCR\<versionIndependentProgId> = friendlyName, CLSID = {clsid}, CurVer = <progId>
//   HKCR\CLSID\{clsid} = friendlyName (replaced whole on registration, removed whole on removal):
//       ProgID, VersionIndependentProgID, Programmable (empty), InprocServer32 = module path with
//       ThreadingModel, value AppID = %APPID%, TypeLib = the id of the module's type library.
struct ClassRegistration {
    const wchar_t* friendlyName;
    const wchar_t* progId;
    const wchar_t* versionIndependentProgId;
    const wchar_t* threadingModel;
};

// One class the module serves: its id, how instances are made (CreateComInstance<T> from
// ComObject.h), and the keys it registers (null: none).
struct ObjectMapEntry {
    const CLSID* clsid;
    CreateInstanceFunction createInstance;
    const ClassRegistration* registration;
};

class ComModule {
public:
    // The one module object of this binary.
    static ComModule& Instance();

    // Records the module handle and path; false (and InitFailed) when the path cannot be had.
    bool Init(HINSTANCE instance);
    bool InitFailed() const { return m_initFailed; }
    HINSTANCE Handle() const { return m_instance; }
    const std::wstring& Path() const { return m_path; }

    LONG Lock();
    LONG Unlock();
    LONG LockCount() const;

    void SetObjectMap(const ObjectMapEntry* entries, size_t count);
    // A replacement of every script this module runs ("MODULE" is the module path, set by Init).
    void SetReplacement(const std::wstring& name, const std::wstring& value);
    const RegistryReplacements& Replacements() const { return m_replacements; }

    HRESULT DllCanUnloadNow() const;
    // A new class factory for the entry whose CLSID matches, queried for iid;
    // CLASS_E_CLASSNOTAVAILABLE for any other CLSID.
    HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) const;

    // The object map: each class's keys, then (withTypeLib) type library resource 1. Registration
    // stops at the first failure and returns it; removal goes on and returns the first failure.
    HRESULT RegisterObjectMap(bool withTypeLib) const;
    HRESULT UnregisterObjectMap(bool withTypeLib) const;

    // Runs the module's "REGISTRY" resource with the module's replacements.
    HRESULT UpdateRegistryFromResource(UINT id, bool doRegister) const;
    // Runs the standard class script for one class of this module.
    HRESULT UpdateClassRegistration(const CLSID& clsid, const ClassRegistration& registration, bool doRegister) const;

private:
    ComModule() = default;

    HINSTANCE m_instance = nullptr;
    std::wstring m_path;
    bool m_initFailed = false;
    volatile LONG m_locks = 0;
    std::vector<ObjectMapEntry> m_objectMap;
    RegistryReplacements m_replacements;
};

// Hands out a newly made object as `iid`; an object that does not answer it is destroyed, not
// leaked.
template <class T>
HRESULT QueryNewObject(T* object, REFIID iid, void** out)
{
    const ComPtr<T> held(object);
    return held->QueryInterface(iid, out);
}

}  // namespace lumivale
