#include "PropertiesFile.h"

#include <windows.h>

#include "UniqueResource.h"

namespace lumivale {

void PropertiesFile::Load(const std::wstring& path)
{
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        throw PropertiesException(L"couldn't open/create the file");
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart > static_cast<LONGLONG>(MaxFileBytes))
        throw PropertiesException(L"file is too big");
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes.empty() &&
        (!::ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size()))
        throw PropertiesException(L"problem reading the file");
    file.reset();

    std::wstring text(bytes.size(), L'\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
    Parse(text);
}

namespace {

std::wstring FolderOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

}  // namespace

void PropertiesFile::Save(const std::wstring& path, const wchar_t* comment) const
{
    const std::wstring text = Format(comment);
    std::string bytes(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i)
        bytes[i] = static_cast<char>(text[i] & 0xFF);

    // The same share check as writing the file in place: a file that another process has open
    // for reading fails before anything is touched. A missing file is not made here: a save that
    // fails later must not leave an empty one behind.
    bool existed = true;
    {
        UniqueFile probe(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!probe && ::GetLastError() != ERROR_FILE_NOT_FOUND)
            throw PropertiesException(L"couldn't open/create the file");
        existed = probe.valid();
    }

    // The settings file holds user.id: write the new text beside it and swap it in only when
    // all of it was written.
    wchar_t temp[MAX_PATH];
    if (!::GetTempFileNameW(FolderOf(path).c_str(), L"lpf", 0, temp))
        throw PropertiesException(existed ? L"problem writing the file" : L"couldn't open/create the file");
    bool written = false;
    {
        UniqueFile file(::CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD done = 0;
        written = file &&
                  (bytes.empty() || (::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                                     done == bytes.size())) &&
                  ::FlushFileBuffers(file.get());
    }
    if (!written) {
        ::DeleteFileW(temp);
        throw PropertiesException(L"problem writing the file");
    }
    if (!::MoveFileExW(temp, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ::DeleteFileW(temp);
        throw PropertiesException(L"couldn't open/create the file");
    }
}

}  // namespace lumivale
