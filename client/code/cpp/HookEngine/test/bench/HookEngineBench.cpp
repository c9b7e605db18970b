// Per-call cost of a hooked WriteFile (4 KiB writes to a file) beside the unhooked call, in one
// run. The hook is what the save detection's WriteFile hook is: the real call and nothing else.
// A second figure is the same hook behind the re-entrancy guard the other file hooks use (its
// TLS and last-error calls reach code of their own, cold again after every system call).
//   HookEngineBench [writes per round]   (default 50000; the test command runs short rounds)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "HookEngine.h"
#include "TestSupport.h"

namespace {

BOOL(WINAPI* RealWriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) = &WriteFile;

BOOL WINAPI PassThroughWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    return RealWriteFile(file, data, size, written, overlapped);
}

BOOL WINAPI GuardedWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    lumivale::HookReentryGuard guard;
    return RealWriteFile(file, data, size, written, overlapped);
}

// Nanoseconds per write of `count` 4 KiB writes, rewinding every MiB to keep the file small.
double TimeWrites(HANDLE file, long count)
{
    static std::vector<char> block(4096, 'b');
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (long i = 0; i < count; ++i) {
        if (i % 256 == 0)
            SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        DWORD written = 0;
        if (!WriteFile(file, block.data(), 4096, &written, nullptr) || written != 4096) {
            fprintf(stderr, "WriteFile failed: %lu\n", GetLastError());
            exit(1);
        }
    }
    QueryPerformanceCounter(&end);
    return 1e9 * double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart) / double(count);
}

}  // namespace

int main(int argc, char** argv)
{
    const long count = argc > 1 ? atol(argv[1]) : 50000;
    testsupport::TempFolder folder(L"hookbench");
    HANDLE file = CreateFileW((folder / L"bench.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    TimeWrites(file, count / 10 + 1);  // warm-up
    // Rounds rotate which side goes first, so that drift in the machine's speed falls on all;
    // the median and the best round of each side are compared (other load only ever adds time).
    struct Side {
        const char* what;
        void* hook;  // null: unhooked
        std::vector<double> times;
    };
    Side sides[] = {{"unhooked", nullptr, {}},
                    {"hooked WriteFile", reinterpret_cast<void*>(&PassThroughWriteFile), {}},
                    {"hooked WriteFile behind the re-entrancy guard", reinterpret_cast<void*>(&GuardedWriteFile), {}}};
    const int rounds = 10, kSides = 3;
    for (int round = 0; round < rounds; ++round) {
        for (int step = 0; step < kSides; ++step) {
            Side& side = sides[(round + step) % kSides];
            if (side.hook && !HookAPI("kernel32.dll", "WriteFile", side.hook, reinterpret_cast<void**>(&RealWriteFile), 0)) {
                fprintf(stderr, "WriteFile could not be hooked\n");
                return 1;
            }
            side.times.push_back(TimeWrites(file, count));
            if (side.hook)
                UnhookAPI(reinterpret_cast<void**>(&RealWriteFile));
        }
    }
    CloseHandle(file);
    for (Side& side : sides)
        std::sort(side.times.begin(), side.times.end());
    const std::vector<double>& plain = sides[0].times;
    for (int i = 1; i < kSides; ++i) {
        const std::vector<double>& hooked = sides[i].times;
        printf("%s: %.0f ns per 4 KiB write (median of %d rounds of %ld), unhooked %.0f ns: ratio %.3f; "
               "best rounds %.0f / %.0f ns: ratio %.3f\n",
               sides[i].what, hooked[rounds / 2], rounds, count, plain[rounds / 2], hooked[rounds / 2] / plain[rounds / 2],
               hooked[0], plain[0], hooked[0] / plain[0]);
    }
    return 0;
}
