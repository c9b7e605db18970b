// Benchmark of the overlay's decision: for each file of a list, the bytes and the read calls it
// takes to decide, and decisions per second beside whole-file reads per second of the same file.
//   docfile_bench <list file> [milliseconds per measurement, default 300]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "UniqueResource.h"
#include "docfile.h"

using namespace lumivale;

namespace {

// Reads a file as the overlay does and counts what was asked for.
class CountingSource : public DocfileSource {
public:
    CountingSource(const std::wstring& path, uint64_t size, uint64_t& counter, int& calls)
        : m_file(UniqueFile(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr)),
                 size),
          m_counter(counter),
          m_calls(calls)
    {
    }
    uint64_t Size() const override { return m_file.Size(); }
    bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& done) override
    {
        const bool ok = m_file.ReadAt(offset, buffer, size, done);
        m_counter += done;
        ++m_calls;
        return ok;
    }

private:
    FileSource m_file;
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
        new ChunkedSource(std::unique_ptr<DocfileSource>(new CountingSource(path, size, counter, calls)), chunk));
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

// Calls per second of each of `f`, measured in turns of about 10 ms, one function after the
// other, for about `ms` milliseconds apiece; the median turn of each is reported, so that other
// work on the machine slows all of them alike and a burst of it does not decide a figure.
std::vector<double> Rates(const std::vector<std::function<void()>>& f, int ms)
{
    const int sliceMs = 10;
    const int turns = ms > sliceMs ? ms / sliceMs : 1;
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    std::vector<std::vector<double>> rates(f.size());
    for (int turn = 0; turn < turns; ++turn) {
        for (size_t i = 0; i < f.size(); ++i) {
            LARGE_INTEGER start, now;
            ::QueryPerformanceCounter(&start);
            long calls = 0;
            do {
                f[i]();
                ++calls;
                ::QueryPerformanceCounter(&now);
            } while ((now.QuadPart - start.QuadPart) * 1000 < sliceMs * frequency.QuadPart);
            rates[i].push_back(calls * double(frequency.QuadPart) / double(now.QuadPart - start.QuadPart));
        }
    }
    std::vector<double> medians;
    for (std::vector<double>& r : rates) {
        std::sort(r.begin(), r.end());
        medians.push_back(r[r.size() / 2]);
    }
    return medians;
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
        const std::vector<double> rates =
            Rates({[&] { isDocfile(path.c_str()); }, [&] { Decide(path); }, [&] { ReadWholeFile(path); }}, ms);
        const double signatures = rates[0], decisions = rates[1], whole = rates[2];
        const size_t slash = line.find_last_of("\\/");
        std::printf("%-30s %10llu %8llu %5d %6s %12.0f %12.0f %12.0f %7.1fx\n", line.substr(slash + 1).c_str(),
                    static_cast<unsigned long long>(size), static_cast<unsigned long long>(bytes), calls,
                    answer > 0 ? "yes" : answer < 0 ? "error" : "no", signatures, decisions, whole, decisions / whole);
    }
    return 0;
}
