// The context-menu module: its class object, unloading rule and registration.
#include <windows.h>

#include "BoundaryGuard.h"
#include "ComModule.h"
#include "ComObject.h"
#include "Exceptions.h"
#include "Registrar.h"
#include "TypeLibrary.h"
#include "VantorShellVerbs.h"

using namespace lumivale;

namespace {

// Resources: the module's keys (AppID) and the class's Explorer keys (ContextMenuHandlers); the
// class's own keys come from its entry in the object map.
const UINT ModuleScriptId = 101;
const UINT ClassScriptId = 102;

const ClassRegistration VerbsRegistration = {L"VantorShellVerbs Class", L"ShellVerbs.VantorShellVerbs.1",
                                             L"ShellVerbs.VantorShellVerbs", L"Apartment"};
const ObjectMapEntry ObjectMap[] = {{&CLSID_VantorShellVerbs, &CreateComInstance<CVantorShellVerbs>, &VerbsRegistration}};

bool InitModule(HINSTANCE instance)
{
    ComModule& module = ComModule::Instance();
    if (!module.Init(instance))
        return false;
    module.SetObjectMap(ObjectMap, sizeof ObjectMap / sizeof ObjectMap[0]);
    module.SetReplacement(L"APPID", ShellVerbsAppIdText);
    module.SetReplacement(L"CLSID", GuidText(CLSID_VantorShellVerbs));
    return true;
}

// Removes whatever of the registration is there and returns the first failure; a part that is
// missing is no failure.
HRESULT Unregister()
{
    const ComModule& module = ComModule::Instance();
    HRESULT first = module.UpdateRegistryFromResource(ClassScriptId, false);
    const HRESULT steps[] = {
        module.UnregisterObjectMap(false),
        IsModuleTypeLibRegistered(module.Path()) ? UnregisterModuleTypeLib(module.Path()) : S_OK,
        module.UpdateRegistryFromResource(ModuleScriptId, false),
    };
    for (const HRESULT hr : steps)
        if (SUCCEEDED(first))
            first = hr;
    return first;
}

}  // namespace

// Nothing is torn down here: the loader lock is held, and the connector's threads cannot be
// joined under it. The connector is retired before the module may go (DllCanUnloadNow); while it
// exists it holds the module, so this runs with one only at process exit.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    return BOUNDARY_GUARD(false, [&] { return InitModule(instance); }) ? TRUE : FALSE;
}

// Not while an object, a class object, a server lock or a request thread lives. Once none does,
// and no use holds the connector (a right-click may start between the two looks), the connector
// is retired on a thread of its own (the caller never waits for the Java application), and the
// module may go when that has ended.
STDAPI DllCanUnloadNow()
{
    return BOUNDARY_GUARD(S_FALSE, [&] {
        if (ComModule::Instance().DllCanUnloadNow() != S_OK)
            return S_FALSE;
        return ProcessConnector::Instance().ReadyToUnload() ? S_OK : S_FALSE;
    });
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    return BOUNDARY_GUARD(E_FAIL, [&] { return ComModule::Instance().DllGetClassObject(clsid, iid, out); });
}

// The module's keys, the class's keys with the type library, then Explorer's keys; a failing step
// takes back the steps before it, so Explorer never finds a handler it cannot create.
STDAPI DllRegisterServer()
{
    return BOUNDARY_GUARD(E_FAIL, [&] {
        const ComModule& module = ComModule::Instance();
        HRESULT hr = module.UpdateRegistryFromResource(ModuleScriptId, true);
        if (SUCCEEDED(hr))
            hr = module.RegisterObjectMap(true);
        if (SUCCEEDED(hr))
            hr = module.UpdateRegistryFromResource(ClassScriptId, true);
        if (FAILED(hr))
            Unregister();
        return hr;
    });
}

STDAPI DllUnregisterServer() { return BOUNDARY_GUARD(E_FAIL, [&] { return Unregister(); }); }
