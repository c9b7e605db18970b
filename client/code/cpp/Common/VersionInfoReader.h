// The version numbers in a file's version resource.
#pragma once

#include <windows.h>

#include <vector>

namespace lumivale {

class VersionInfoReader {
public:
    // Copies the version resource of fileName (null: the running program's executable). Throws
    // the HRESULT E_FAIL as a plain value when there is no resource to read.
    explicit VersionInfoReader(const wchar_t* fileName);

    // The file version as major.minor.patch.build; a null pointer skips that number. False, with
    // nothing written, when the resource has no fixed version block.
    bool GetVersionNumbers(DWORD* major, DWORD* minor, DWORD* patch, DWORD* build) const;

private:
    std::vector<unsigned char> m_data;
};

}  // namespace lumivale
