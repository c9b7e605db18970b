// The exports of a document add-in DLL (ordinals in AddinExports.def), over its AddinModule.
#include <windows.h>

#include "AddinModule.h"
#include "BoundaryGuard.h"

using lumivale::AddinModule;

namespace {

AddinModule& Module()
{
    // The first call builds the module, and DllMain makes that call at process attach. The static
    // then stays until the DLL goes, which the object map's pointers into it rely on.
    static AddinModule module(lumivale::ThisAddin());
    return module;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    // FALSE at process attach makes the loader give up loading the DLL, so a failed Init leaves no
    // exports to call.
    if (reason == DLL_PROCESS_ATTACH)
        return Module().Init(instance) ? TRUE : FALSE;
    return TRUE;
}

STDAPI DllCanUnloadNow()
{
    return Module().DllCanUnloadNow();
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    return BOUNDARY_GUARD(E_FAIL, [&] { return Module().DllGetClassObject(clsid, iid, out); });
}

STDAPI DllRegisterServer()
{
    return BOUNDARY_GUARD(E_FAIL, [&] { return Module().DllRegisterServer(); });
}

STDAPI DllUnregisterServer()
{
    return BOUNDARY_GUARD(E_FAIL, [&] { return Module().DllUnregisterServer(); });
}
