// The reader's Windows side: documents read from files, names converted by the system.
#include <windows.h>

#include "CodePageText.h"
#include "UniqueResource.h"
#include "docfile.h"

namespace lumivale {

using namespace docfile;

namespace {

// Leaves FILE_SHARE_DELETE out, so nobody can delete or rename the file while the handle is open.
// A failed open is not thrown; each caller tests the result with !file.
UniqueFile OpenShared(const wchar_t* path, DWORD access)
{
    return UniqueFile(::CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The reader's source over an opened file: read whole when small, in chunks otherwise.
std::unique_ptr<DocfileSource> ChunkedFile(UniqueFile file, uint64_t size)
{
    // A file of 65536 bytes becomes one chunk; one of 65537 bytes is read in chunks of 8192. An
    // empty file gives chunk 0, which ChunkedSource raises to 1 so that it can divide by it.
    const size_t chunk = size <= WholeReadBound ? static_cast<size_t>(size) : ChunkBytes;
    std::unique_ptr<DocfileSource> plain(new FileSource(std::move(file), size));
    return std::unique_ptr<DocfileSource>(new ChunkedSource(std::move(plain), chunk));
}

std::u16string ToU16(const wchar_t* text)
{
    std::u16string result;
    for (; text && *text; ++text)
        result.push_back(static_cast<char16_t>(*text));
    return result;
}

}  // namespace

bool FileSource::ReadAt(uint64_t offset, void* buffer, size_t size, size_t& done)
{
    done = 0;
    // Consecutive reads need no seek: after 8192 bytes read at 0, a read at 8192 starts where the
    // pointer already stands.
    if (offset != m_position) {
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(offset);
        // Forgotten before the seek, so that a failed one leaves no position that a later read
        // would rely on.
        m_position = Unknown;
        if (to.QuadPart < 0 || !::SetFilePointerEx(m_file.get(), to, nullptr, FILE_BEGIN))
            return false;
        m_position = offset;
    }
    DWORD got = 0;
    // Reading at the end of the file succeeds with got 0, so a short read is reported through
    // done, not as a failure.
    if (!::ReadFile(m_file.get(), buffer, static_cast<DWORD>(size), &got, nullptr)) {
        m_position = Unknown;
        return false;
    }
    done = got;
    m_position += got;
    return true;
}

bool WideToCodePage(const std::u16string& nameWithNul, unsigned codePage, std::string& out)
{
    return !nameWithNul.empty() &&
           FromWide(codePage, reinterpret_cast<const wchar_t*>(nameWithNul.c_str()), nameWithNul.size(), out);
}

bool isDocfile(const wchar_t* path)
{
    UniqueFile file = OpenShared(path, GENERIC_READ);
    if (!file)
        return false;
    // Size 0 is enough here: the signature check only calls ReadAt, which does not look at the
    // size.
    FileSource source(std::move(file), 0);
    return isDocfile(source);
}

void openDocument(const wchar_t* path, Docfile** out, bool readOnly)
{
    if (out)
        *out = nullptr;
    UniqueFile file = OpenShared(path, readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE);
    LARGE_INTEGER size = {};
    if (!file || !::GetFileSizeEx(file.get(), &size))
        throw CorruptFileException("Can't open document!!!", __FILE__, __LINE__);
    openDocument(ChunkedFile(std::move(file), static_cast<uint64_t>(size.QuadPart)), out, readOnly);
}

Docfile* openDocumentReadOnly(const wchar_t* path, Docfile** out)
{
    // Every failure throws, so *out is set when the next line uses it.
    openDocument(path, out, true);
    (*out)->readOnly = true;
    return *out;
}

bool openDocumentIfDocfile(const wchar_t* path, Docfile** out)
{
    *out = nullptr;
    UniqueFile file = OpenShared(path, GENERIC_READ);
    if (!file)
        return false;
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(file.get(), &size)) {
        // Without a size only the signature can be checked; a file that has it cannot be opened.
        FileSource plain(std::move(file), 0);
        if (!isDocfile(plain))
            return false;
        throw CorruptFileException("Can't open document!!!", __FILE__, __LINE__);
    }
    // The signature comes from the first chunk, which the reader then parses without reading again.
    std::unique_ptr<DocfileSource> source = ChunkedFile(std::move(file), static_cast<uint64_t>(size.QuadPart));
    // An empty file ends here too: its chunk holds no bytes, done stays 0 instead of 8, and the
    // answer is false.
    if (!isDocfile(*source))
        return false;
    openDocumentReadOnly(std::move(source), out);
    return true;
}

bool doesCustomPropExist(Docfile* document, const wchar_t* name) { return doesCustomPropExist(document, ToU16(name)); }

}  // namespace lumivale
