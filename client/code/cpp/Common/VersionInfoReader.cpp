/*
 * Loads a file's whole version resource into memory once, in the constructor, and answers the
 * number query from that copy without touching the file again. The constructor throws when a step
 * fails, so an object that exists holds a filled block.
 */
#include "VersionInfoReader.h"

namespace lumivale {

VersionInfoReader::VersionInfoReader(const wchar_t* fileName)
{
    wchar_t modulePath[MAX_PATH];
    if (!fileName) {
        const DWORD n = ::GetModuleFileNameW(nullptr, modulePath, MAX_PATH);
        // GetModuleFileNameW returns the buffer size when the path does not fit, so n equal to
        // MAX_PATH means a truncated path.
        if (n == 0 || n >= MAX_PATH)  // a cut name is no name
            throw static_cast<HRESULT>(E_FAIL);
        fileName = modulePath;
    }
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(fileName, &handle);
    if (size == 0)
        throw static_cast<HRESULT>(E_FAIL);
    m_data.resize(size);
    if (!::GetFileVersionInfoW(fileName, 0, size, m_data.data()))
        throw static_cast<HRESULT>(E_FAIL);
}

bool VersionInfoReader::GetVersionNumbers(DWORD* major, DWORD* minor, DWORD* patch, DWORD* build) const
{
    void* block = nullptr;
    UINT length = 0;
    // VerQueryValueW may write into the block it is given; the copy is ours to hand it.
    auto* data = const_cast<unsigned char*>(m_data.data());
    // The returned pointer points into m_data, so there is nothing to free.
    if (!::VerQueryValueW(data, L"\\", &block, &length) || !block || length < sizeof(VS_FIXEDFILEINFO))
        return false;
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(block);
    // Each DWORD packs two 16-bit numbers, the higher-ranking one on top: 0x00020005 in
    // dwFileVersionMS gives major 2 and minor 5.
    if (major)
        *major = HIWORD(info->dwFileVersionMS);
    if (minor)
        *minor = LOWORD(info->dwFileVersionMS);
    if (patch)
        *patch = HIWORD(info->dwFileVersionLS);
    if (build)
        *build = LOWORD(info->dwFileVersionLS);
    return true;
}

}  // namespace lumivale
