// The cost of the save detection for the host, in one run:
//   - saves of a 64 KiB document through ole32 plus a rename (the fake Office host's own save:
//     temporary file, MoveFileExW over the document) with the file hooks and the save detector
//     active, beside the same saves unhooked: an untracked document without "SavePending", and a
//     tracked one saved as "Successor" (the metadata rewrite included);
//   - calls through the replacement storage table beside direct calls, with 100 live storages.
// Rounds alternate which side goes first; the medians are compared (other load only adds time).
//   SaveDetectorBench [saves per round]   (default 100, 10 rounds: 1,000 saves per side; the test
//                                          command runs short rounds)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "CaptainHook.h"
#include "ComPtr.h"
#include "SaveDetectorTestSupport.h"
#include "TestSupport.h"
#include "comhook.h"

using namespace lumivale;

namespace {

const int Rounds = 10;

double Seconds(const std::function<void()>& work)
{
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    work();
    QueryPerformanceCounter(&end);
    return double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Per-operation times of `plain` and `hooked` over alternating rounds; the hooks are installed
// only for the hooked side.
void Compare(const char* what, long perRound, const std::function<void()>& plain, const std::function<void()>& hooked,
             double target)
{
    std::vector<double> p, h;
    for (int round = 0; round < Rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (round % 2 == 0)) {
                p.push_back(Seconds(plain) / perRound);
            } else {
                InstallFileHooks();
                h.push_back(Seconds(hooked) / perRound);
                RemoveFileHooks();
            }
        }
    }
    const double pm = Median(p), hm = Median(h);
    std::printf("%s: hooked %.1f us, unhooked %.1f us (median of %d rounds of %ld): ratio %.3f (target %.2f)\n", what,
                hm * 1e6, pm * 1e6, Rounds, perRound, hm / pm, target);
}

}  // namespace

int main(int argc, char** argv)
{
    const long saves = argc > 1 ? std::atol(argv[1]) : 100;
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    testsupport::DataFolder data;  // the user id for new versions
    data.Write(L"ai.config", "user.id=bench\r\n");
    testsupport::TempFolder folder(L"savebench");

    // The host's documents in memory: 64 KiB of text each, one untracked, one tracked.
    const std::wstring untracked = folder / L"untracked.doc", tracked = folder / L"tracked.doc";
    savetest::MakeDocument(untracked, false, std::wstring(), 64 * 1024);
    savetest::MakeDocument(tracked, true, std::wstring(), 64 * 1024);
    const fakeoffice::DocumentContent plainContent = fakeoffice::ReadDocument(untracked);
    fakeoffice::DocumentContent successorContent = fakeoffice::ReadDocument(tracked);
    successorContent.custom.push_back({SavePendingProperty, fakeoffice::TypeString, _variant_t(L"Successor")});
    // The same saves on both sides; the hooked side's queued callbacks are dropped (the UI
    // thread's share of the work is the add-in's, not the host's).
    auto saveLoop = [&](const std::wstring& path, const fakeoffice::DocumentContent& content) {
        return [&, path] {
            for (long i = 0; i < saves; ++i)
                fakeoffice::WriteDocument(path, L"WordDocument", content, L"~WRL%04X.tmp",
                                          fakeoffice::ReplaceStyle::MoveReplacing);
            savetest::TakeQueued();
        };
    };
    saveLoop(untracked, plainContent)();  // warm-up
    Compare("save of an untracked document", saves, saveLoop(untracked, plainContent), saveLoop(untracked, plainContent),
            1.05);
    Compare("\"Successor\" save of a tracked document", saves, saveLoop(tracked, successorContent),
            saveLoop(tracked, successorContent), 1.5);

    // 100 live storages, called through the replacement table (made while hooked) or directly.
    const int Live = 100;
    const long calls = saves * 2000;
    std::vector<ComPtr<IStorage>> direct(Live), hooked(Live);
    InstallFileHooks();
    for (int i = 0; i < Live; ++i) {
        ::StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE, 0,
                           hooked[i].Put());
        UnhookedStgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE, 0,
                                 direct[i].Put());
    }
    if (!IsStorageHooked(hooked[0].Get()) || IsStorageHooked(direct[0].Get())) {
        std::fprintf(stderr, "the storages are not what the benchmark needs\n");
        return 1;
    }
    auto statLoop = [&](std::vector<ComPtr<IStorage>>& storages) {
        return [&] {
            STATSTG stat;
            for (long i = 0; i < calls; ++i)
                storages[i % Live]->Stat(&stat, STATFLAG_NONAME);
        };
    };
    std::vector<double> p, h;
    for (int round = 0; round < Rounds; ++round) {
        p.push_back(Seconds(statLoop(direct)) / calls);
        h.push_back(Seconds(statLoop(hooked)) / calls);
    }
    const double pm = Median(p), hm = Median(h);
    std::printf("storage call (Stat) with %d live storages: through the replacement table %.0f ns, direct %.0f ns "
                "(median of %d rounds of %ld): ratio %.3f (target 1.10)\n",
                Live, hm * 1e9, pm * 1e9, Rounds, calls, hm / pm);
    hooked.clear();
    direct.clear();
    RemoveFileHooks();
    savetest::TakeQueued();
    ::CoUninitialize();
    return 0;
}
