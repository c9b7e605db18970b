// Benchmark of the overlay's decision: for each file of a list, the bytes and the read calls it
// takes to decide, and decisions per second beside whole-file reads per second of the same file.
//   docfile_bench <list file> [milliseconds per measurement, default 300]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "UniqueResource.h"
#include "docfile.h"

using namespace lumivale;

namespace {

// Reads a file and counts what was asked for.
class CountingSource : public DocfileSource {
public:
    CountingSource(const std::wstring& path, uint64_t& counter, int& calls)
        : m_file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr)),
          m_counter(counter),
          m_calls(calls)
    {
        LARGE_INTEGER size = {};
        ::GetFileSizeEx(m_file.get(), &size);
        m_size = static_cast<uint64_t>(size.QuadPart);
    }
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& done) override
    {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        const bool ok = ::ReadFile(m_file.get(), buffer, static_cast<DWORD>(size), &got, &at) ||
                        ::GetLastError() == ERROR_HANDLE_EOF;
        done = got;
        m_counter += got;
        ++m_calls;
        return ok;
    }

private:
    UniqueFile m_file;
    uint64_t m_size = 0;
    uint64_t& m_counter;
    int& m_calls;
};

// The overlay's question as it asks it: signature and open on one handle, property, close.
int Decide(const std::wstring& path)
{
    Docfile* document = nullptr;
    try {
        if (!openDocumentIfDocfile(path.c_str(), &document))
            return 0;
    } catch (const CorruptFileException&) {
        return -1;
    }
    int answer = 0;
    try {
        answer = doesCustomPropExist(document, L"Lumivale ExtendedVersionId") ? 1 : 0;
    } catch (const DocfileException&) {
    }
    closeDocument(document);
    return answer;
}

// Bytes read for one decision; `calls` = read calls, chunked as the overlay's open chunks them.
uint64_t BytesPerDecision(const std::wstring& path, uint64_t size, int& calls)
{
    uint64_t counter = 0;
    const size_t chunk = size <= docfile::WholeReadBound ? static_cast<size_t>(size) : docfile::ChunkBytes;
    std::unique_ptr<DocfileSource> source(
        new ChunkedSource(std::unique_ptr<DocfileSource>(new CountingSource(path, counter, calls)), chunk));
    calls = 0;
    if (!isDocfile(*source))
        return counter;
    Docfile* document = nullptr;
    try {
        openDocumentReadOnly(std::move(source), &document);
        doesCustomPropExist(document, u"Lumivale ExtendedVersionId");
    } catch (const DocfileException&) {
    }
    closeDocument(document);
    return counter;
}

void ReadWholeFile(const std::wstring& path)
{
    static std::vector<char> buffer(1 << 16);
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    DWORD got = 0;
    while (::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
    }
}

// Calls per second of `f`, measured for about `ms` milliseconds.
template <class F>
double Rate(F f, int ms)
{
    LARGE_INTEGER frequency, start, now;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    long calls = 0;
    do {
        f();
        ++calls;
        ::QueryPerformanceCounter(&now);
    } while ((now.QuadPart - start.QuadPart) * 1000 < ms * frequency.QuadPart);
    return calls * double(frequency.QuadPart) / double(now.QuadPart - start.QuadPart);
}

}  // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2) {
        std::fprintf(stderr, "usage: docfile_bench <list file> [ms]\n");
        return 2;
    }
    const int ms = argc > 2 ? std::atoi(argv[2]) : 300;
    // signatures/s: the 8-byte signature check alone, i.e. what one open and one read cost here.
    std::printf("%-30s %10s %8s %5s %6s %12s %12s %12s %8s\n", "file", "size", "read", "calls", "answer",
                "signatures/s",
                "decisions/s", "wholereads/s", "speedup");
    std::ifstream list(argv[1]);
    std::string line;
    while (std::getline(list, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const std::wstring path = Widen(line);
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
        const uint64_t size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
        const int answer = Decide(path);
        int calls = 0;
        const uint64_t bytes = BytesPerDecision(path, size, calls);
        const double signatures = Rate([&] { isDocfile(path.c_str()); }, ms);
        const double decisions = Rate([&] { Decide(path); }, ms);
        const double whole = Rate([&] { ReadWholeFile(path); }, ms);
        const size_t slash = line.find_last_of("\\/");
        std::printf("%-30s %10llu %8llu %5d %6s %12.0f %12.0f %12.0f %7.1fx\n", line.substr(slash + 1).c_str(),
                    static_cast<unsigned long long>(size), static_cast<unsigned long long>(bytes), calls,
                    answer > 0 ? "yes" : answer < 0 ? "error" : "no", signatures, decisions, whole, decisions / whole);
    }
    return 0;
}
