// The COM module of an add-in DLL (TextPlug, SheetPlug, SlidePlug, MailPlug): one add-in class in
// the object map, registration for the Office host, and, for the document add-ins, the DLL exports
// (AddinExports.cpp and AddinExports.def, compiled into each by lumivale_addin_dll in
// CMakeLists.txt; MailPlug chains its exports to its proxy/stub first).
//
// Each add-in DLL defines its constants once:
//
//   const AddinTraits& lumivale::ThisAddin()
//   {
//       static const AddinTraits traits = {L"TextPlug", L"Word", L"Lumivale Word Add-In", ...};
//       return traits;
//   }
//
// Registration (DllRegisterServer): registry script resource 101 (AddinModule.rgs, shared by the
// add-ins) with the replacements APPID, MODULE and the add-in's own values, then the class keys and
// type library resource 1. A failing step returns its error and takes back what the earlier steps
// registered. Removal (DllUnregisterServer): the class keys and the type library, then, when that
// succeeded, script 101 for removal.
#pragma once

#include <windows.h>

#include "ComModule.h"

namespace lumivale {

struct AddinTraits {
    const wchar_t* projectName;               // the DLL's name: AppID default value, "<name>.DLL"
    const wchar_t* officeHost;                // HKCU\Software\Microsoft\Office\<host>\Addins
    const wchar_t* addinFriendlyName;         // FriendlyName and Description of the add-in key
    const CLSID& clsid;                       // the add-in class
    const wchar_t* progId;                    // versioned ProgID
    const wchar_t* versionIndependentProgId;  // also the name of the add-in key
    const wchar_t* classFriendlyName;         // default value of the class keys
    const GUID& appId;                        // the module's APPID, also its type library's id
    CreateInstanceFunction createInstance;
    // Removal goes on when the type library cannot be unregistered for want of access
    // (TYPE_E_REGISTRYACCESS, E_ACCESSDENIED): the e-mail add-in's rule.
    bool typeLibAccessFailuresIgnored = false;
    const wchar_t* threadingModel = L"apartment";  // InprocServer32's ThreadingModel, as written
};

// Defined by each add-in DLL.
const AddinTraits& ThisAddin();

const UINT kAddinModuleScript = 101;

class AddinModule {
public:
    explicit AddinModule(const AddinTraits& traits);

    // DLL_PROCESS_ATTACH: false when the module's initialisation failed.
    bool Init(HINSTANCE instance);

    HRESULT DllCanUnloadNow() const;
    HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) const;
    HRESULT DllRegisterServer() const;
    HRESULT DllUnregisterServer() const;

private:
    const AddinTraits& m_traits;
    ClassRegistration m_registration;
    ObjectMapEntry m_entry;
};

}  // namespace lumivale
