/*
 * Sets up and registers a DLL that serves one COM class, using a table of constants and the
 * process-wide ComModule. Init has to come first: it gives ComModule the path, the class entry and
 * the script replacements that the later calls read. Registration runs the module script and then
 * the class keys and type library; removal takes the opposite order, so the script's keys go only
 * after the rest has succeeded.
 */
#include "AddinModule.h"

#include "BoundaryGuard.h"
#include "Registrar.h"
#include "Exceptions.h"
#include "TypeLibrary.h"

namespace lumivale {

// The entry holds the address of m_registration, so a copied AddinModule would still point into
// the object it was copied from. m_registration is also declared before m_entry.
AddinModule::AddinModule(const AddinTraits& traits)
    : m_traits(traits),
      m_registration{traits.classFriendlyName, traits.progId, traits.versionIndependentProgId, traits.threadingModel},
      m_entry{&traits.clsid, traits.createInstance, &m_registration}
{
}

bool AddinModule::Init(HINSTANCE instance)
{
    ComModule& module = ComModule::Instance();
    const bool ok = BOUNDARY_GUARD(false, [&] {
        if (!module.Init(instance))
            return false;
        // ComModule copies the entry but not what it points to, so this object and its traits must
        // outlive every later registration call.
        module.SetObjectMap(&m_entry, 1);
        module.SetReplacement(L"APPID", GuidText(m_traits.appId));
        module.SetReplacement(L"PROJECT", m_traits.projectName);
        module.SetReplacement(L"OFFICEHOST", m_traits.officeHost);
        module.SetReplacement(L"ADDINKEY", m_traits.versionIndependentProgId);
        module.SetReplacement(L"ADDINNAME", m_traits.addinFriendlyName);
        return true;
    });
    return ok && !module.InitFailed();
}

HRESULT AddinModule::DllCanUnloadNow() const { return ComModule::Instance().DllCanUnloadNow(); }

HRESULT AddinModule::DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) const
{
    return ComModule::Instance().DllGetClassObject(clsid, iid, out);
}

HRESULT AddinModule::DllRegisterServer() const
{
    const ComModule& module = ComModule::Instance();
    RETURN_IF_FAILED(module.UpdateRegistryFromResource(kAddinModuleScript, true));
    const HRESULT hr = module.RegisterObjectMap(true);
    if (FAILED(hr)) {
        // No half-registered add-in: a host would try to load it at every start.
        module.UnregisterObjectMap(false);
        // The results of both undo steps are dropped so that the caller sees the error that
        // stopped registration.
        module.UpdateRegistryFromResource(kAddinModuleScript, false);
    }
    return hr;
}

HRESULT AddinModule::DllUnregisterServer() const
{
    const ComModule& module = ComModule::Instance();
    // False leaves the type library to the next call, whose result has to be judged separately.
    HRESULT hr = module.UnregisterObjectMap(false);
    const HRESULT typeLib = UnregisterModuleTypeLib(module.Path(), 1);
    // With the flag set, E_ACCESSDENIED leaves hr at S_OK and the script removal still runs.
    // Without it, hr becomes E_ACCESSDENIED and the script's keys stay.
    const bool ignored = m_traits.typeLibAccessFailuresIgnored && (typeLib == TYPE_E_REGISTRYACCESS || typeLib == E_ACCESSDENIED);
    if (FAILED(typeLib) && !ignored && SUCCEEDED(hr))
        hr = typeLib;
    RETURN_IF_FAILED(hr);
    return module.UpdateRegistryFromResource(kAddinModuleScript, false);
}

}  // namespace lumivale
