// The Explorer icon overlay: a tracked .doc, .xls or .ppt file (its user-defined properties hold
// "Lumivale ExtendedVersionId") gets the module's badge icon.
#pragma once

#include <windows.h>
#include <shlobj.h>

// The interface's id; MinGW's headers declare the interface but give it no __uuidof.
__CRT_UUID_DECL(IShellIconOverlayIdentifier, 0x0c6c4200, 0xc589, 0x11d0, 0x99, 0x9a, 0x00, 0xc0, 0x4f, 0xd6, 0x55, 0xe1)

namespace lumivale {

// {45899A82-E445-4837-847A-94FAFD61627B}
extern const CLSID CLSID_VantorOverlay;
extern const wchar_t* const OverlayClassIdText;
// The application id of the module's registration ("APPID" in the registry script).
extern const wchar_t* const OverlayAppIdText;
const int OverlayPriority = 70;

bool IsOfficeFile(const wchar_t* path);
// Throws CorruptFileException when the file has the signature but cannot be opened.
bool HasExtendedVersionId(const wchar_t* path);
bool IsAdornmentEnabled();

// Apartment-threaded: the reference count is a plain counter. Each object holds a module lock.
class CVantorOverlay final : public IShellIconOverlayIdentifier {
public:
    CVantorOverlay();
    ~CVantorOverlay();
    CVantorOverlay(const CVantorOverlay&) = delete;
    CVantorOverlay& operator=(const CVantorOverlay&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP IsMemberOf(LPCWSTR path, DWORD attributes) override;
    STDMETHODIMP GetOverlayInfo(LPWSTR iconFile, int size, int* index, DWORD* flags) override;
    STDMETHODIMP GetPriority(int* priority) override;

private:
    ULONG m_refs = 0;
};

class OverlayClassFactory : public IClassFactory {
public:
    OverlayClassFactory();
    virtual ~OverlayClassFactory();
    OverlayClassFactory(const OverlayClassFactory&) = delete;
    OverlayClassFactory& operator=(const OverlayClassFactory&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    STDMETHODIMP LockServer(BOOL lock) override;

private:
    ULONG m_refs = 0;
};

// Hands out `object` as `iid`; an object that does not answer it is destroyed, not leaked.
template <class T>
HRESULT QueryNewObject(T* object, REFIID iid, void** out)
{
    object->AddRef();
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

}  // namespace lumivale
