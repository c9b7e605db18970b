/*
 * Answers Explorer's questions about the badge: which files get it, where its icon is and how it
 * ranks among other overlays. IsMemberOf runs the file type test before it looks for the tracking
 * property inside the document, and GetOverlayInfo asks the user's preference before it names this
 * module as the icon's file. Both run inside a guard that turns an exception into E_FAIL, because
 * none may cross the COM boundary.
 */
#include "VantorOverlay.h"

#include <cwchar>
#include <new>
#include <string>

#include "BoundaryGuard.h"
#include "ComModule.h"
#include "ConfigFiles.h"
#include "Logger.h"
#include "OfficeFiles.h"
#include "docfile.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

const CLSID CLSID_VantorOverlay = {0x45899A82, 0xE445, 0x4837, {0x84, 0x7A, 0x94, 0xFA, 0xFD, 0x61, 0x62, 0x7B}};
// Must spell the same id as the CLSID above: the text goes into the registry, the binary form is
// what DllGetClassObject compares.
const wchar_t* const OverlayClassIdText = L"{45899A82-E445-4837-847A-94FAFD61627B}";
const wchar_t* const OverlayAppIdText = L"{34B25E5C-2367-4CB5-88F1-56FDE696FE96}";

namespace {

const wchar_t* const TrackingProperty = L"Lumivale ExtendedVersionId";
const wchar_t* const AdornmentKey = L"explorer.adornment";

}  // namespace

bool HasExtendedVersionId(const wchar_t* path)
{
    // The signature check and the reader share one open. A file with the signature that cannot
    // be opened is an error for the caller, not a "no".
    Docfile* opened = nullptr;
    if (!openDocumentIfDocfile(path, &opened))
        return false;
    UniqueDocfile document(opened);
    // A failure while reading the properties counts as "no"; one from the open above lies outside
    // this try and reaches the guard in IsMemberOf.
    try {
        return doesCustomPropExist(document.get(), TrackingProperty);
    } catch (const DocfileException&) {
        return false;
    }
}

bool IsAdornmentEnabled() { return ReadUserPrefBool(AdornmentKey, true); }

// ---- CVantorOverlay

STDMETHODIMP CVantorOverlay::IsMemberOf(LPCWSTR path, DWORD)
{
    return BOUNDARY_GUARD(E_FAIL, [&] {
        TraceScope trace("CVantorOverlay::IsMemberOf");
        return path && IsOfficeBinaryFile(path) && HasExtendedVersionId(path) ? S_OK : S_FALSE;
    });
}

STDMETHODIMP CVantorOverlay::GetOverlayInfo(LPWSTR iconFile, int size, int* index, DWORD* flags)
{
    return BOUNDARY_GUARD(E_FAIL, [&] {
        TraceScope trace("CVantorOverlay::GetOverlayInfo");
        if (!IsAdornmentEnabled())
            return E_FAIL;
        if (!iconFile || !index || !flags)
            return E_FAIL;
        wchar_t module[MAX_PATH];
        const DWORD length = ::GetModuleFileNameW(ComModule::Instance().Handle(), module, MAX_PATH);
        if (length == 0 || length >= MAX_PATH)
            return E_FAIL;
        // The size counts characters including the NUL: a path of 40 needs 41.
        if (size <= 0 || static_cast<DWORD>(size) < length + 1)
            return E_FAIL;
        std::wmemcpy(iconFile, module, length + 1);
        *index = 0;
        *flags = ISIOI_ICONFILE;
        return S_OK;
    });
}

STDMETHODIMP CVantorOverlay::GetPriority(int* priority)
{
    if (!priority)
        return E_FAIL;
    *priority = OverlayPriority;
    return S_OK;
}

}  // namespace lumivale
