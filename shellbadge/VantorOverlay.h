// The Explorer icon overlay: a tracked .doc, .xls or .ppt file (its user-defined properties hold
// "Lumivale ExtendedVersionId") gets the module's badge icon.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include "ComModule.h"
#include "ComObject.h"

// The interface's id; MinGW's headers declare the interface but give it no __uuidof.
__CRT_UUID_DECL(IShellIconOverlayIdentifier, 0x0c6c4200, 0xc589, 0x11d0, 0x99, 0x9a, 0x00, 0xc0, 0x4f, 0xd6, 0x55, 0xe1)

namespace lumivale {

// {45899A82-E445-4837-847A-94FAFD61627B}
extern const CLSID CLSID_VantorOverlay;
extern const wchar_t* const OverlayClassIdText;
// The application id of the module's registration ("APPID" in the registry script).
extern const wchar_t* const OverlayAppIdText;
const int OverlayPriority = 70;

// Throws CorruptFileException when the file has the signature but cannot be opened.
bool HasExtendedVersionId(const wchar_t* path);
bool IsAdornmentEnabled();

// The overlay object, made as ComObject<CVantorOverlay> (reference count, QueryInterface for
// IUnknown and IShellIconOverlayIdentifier, a module lock while it lives).
class CVantorOverlay : public IShellIconOverlayIdentifier {
public:
    using Interfaces = InterfaceTable<Implements<IShellIconOverlayIdentifier>>;

    STDMETHODIMP IsMemberOf(LPCWSTR path, DWORD attributes) override;
    STDMETHODIMP GetOverlayInfo(LPWSTR iconFile, int size, int* index, DWORD* flags) override;
    STDMETHODIMP GetPriority(int* priority) override;
};

// The overlay's class factory: not aggregatable. DllGetClassObject serves it directly; the
// module's object map lists no class.
class OverlayClassFactory : public ClassFactory {
public:
    OverlayClassFactory() : ClassFactory(&CreateComInstanceNoAggregation<CVantorOverlay>) {}
};

}  // namespace lumivale
