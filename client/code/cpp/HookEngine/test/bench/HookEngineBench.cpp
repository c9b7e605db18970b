// Per-call cost of a hooked WriteFile (4 KiB writes to a file) beside the unhooked call, in one
// run. The hook is what the save detection's WriteFile hook is: a guarded pass-through.
//   HookEngineBench [writes per round]   (default 100000; the test command runs a short round)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "HookEngine.h"
#include "TestSupport.h"

namespace {

BOOL(WINAPI* RealWriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) = &WriteFile;

BOOL WINAPI PassThroughWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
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
    const long count = argc > 1 ? atol(argv[1]) : 100000;
    testsupport::TempFolder folder(L"hookbench");
    HANDLE file = CreateFileW((folder / L"bench.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    TimeWrites(file, count / 10 + 1);  // warm-up
    // Rounds alternate which side goes first, so that drift in the machine's speed falls on both.
    double plain = 0, hooked = 0;
    const int rounds = 6;
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (round % 2 == 0)) {
                plain += TimeWrites(file, count);
                continue;
            }
            if (!HookAPI("kernel32.dll", "WriteFile", reinterpret_cast<void*>(&PassThroughWriteFile),
                         reinterpret_cast<void**>(&RealWriteFile), 0)) {
                fprintf(stderr, "WriteFile could not be hooked\n");
                return 1;
            }
            hooked += TimeWrites(file, count);
            UnhookAPI(reinterpret_cast<void**>(&RealWriteFile));
        }
    }
    CloseHandle(file);
    printf("hooked WriteFile: %.0f ns per 4 KiB write, unhooked %.0f ns: ratio %.3f (%d rounds of %ld writes)\n",
           hooked / rounds, plain / rounds, hooked / plain, rounds, count);
    return 0;
}
