// Idle-scan benchmark: a fake Outlook Inbox of N mails (default 10,000), every 100th of them
// "tracked" (its check takes longer, as a report to the Java application would), all changed since
// the last completed scan. Prints the first scan's time per mail, the longest stretch the UI
// thread was held between two idle tests, and what a rescan with nothing changed checks. Asserts
// nothing about speed: `mail_scan_bench 2000` is the short mode of the test command.
//   wine mail_scan_bench.exe [mails]
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "AisStandInDriver.h"
#include "AutomationObject.h"
#include "ComObject.h"
#include "FakeObject.h"
#include "OutlookModel.h"
#include "TestSupport.h"
#include "VantorMailPlug.h"

using lumivale::AutomationObject;

namespace {

LARGE_INTEGER g_frequency, g_lastIdleTest;
int64_t g_lastFakeTicks = 0;  // the fake Outlook's time at the last idle test
double g_longestStretchMs = 0;
double g_longestFakeMs = 0;  // of it, inside the fake Outlook's calls
long* g_checks = nullptr;
long g_longestAt = 0;  // the checks done when the longest stretch ended

double Ms(int64_t ticks) { return 1000.0 * static_cast<double>(ticks) / static_cast<double>(g_frequency.QuadPart); }

double MsSince(const LARGE_INTEGER& from)
{
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return Ms(now.QuadPart - from.QuadPart);
}

// The user stays idle; each idle test closes the stretch since the one before.
uint32_t IdleAndMeasured()
{
    const double stretch = MsSince(g_lastIdleTest);
    const int64_t fake = fakeoffice::FakeCallTicks();
    if (stretch > g_longestStretchMs) {
        g_longestStretchMs = stretch;
        g_longestFakeMs = Ms(fake - g_lastFakeTicks);
        g_longestAt = g_checks ? *g_checks : 0;
    }
    g_lastFakeTicks = fake;
    ::QueryPerformanceCounter(&g_lastIdleTest);
    return 0x7FFFFFFFu;
}

void StartMeasuring(LARGE_INTEGER& start)
{
    g_longestStretchMs = g_longestFakeMs = 0;
    g_lastFakeTicks = fakeoffice::FakeCallTicks();
    ::QueryPerformanceCounter(&start);
    g_lastIdleTest = start;
}

void PrintLongestStretch()
{
    std::printf("longest stretch between two idle tests: %.2f ms (after %ld checks; in the fake Outlook's calls %.2f ms, the "
                "add-in's own %.2f ms)\n",
                g_longestStretchMs, g_longestAt, g_longestFakeMs, g_longestStretchMs - g_longestFakeMs);
}

}  // namespace

int main(int argc, char** argv)
{
    const long mails = argc > 1 ? std::atol(argv[1]) : 10000;
    ::QueryPerformanceFrequency(&g_frequency);
    ::OleInitialize(nullptr);
    int result = 0;
    {
        testsupport::DataFolder data;
        data.Write(L"ai.config", "user.id=u1\r\n");
        standin::AisStandIn java;
        if (!java.Ok("start")) {
            std::fprintf(stderr, "the stand-in Java application did not start\n");
            return 1;
        }
        auto journal = std::make_shared<fakeoffice::Journal>();
        fakeoffice::HostSettings settings;
        settings.version = L"11.0";
        fakeoffice::OutlookModel outlook(journal, settings);
        for (long i = 0; i < mails; ++i)
            outlook.Run({L"mail", L"Inbox", L"Mail " + std::to_wstring(i)});
        // Changed over the last twelve hours, in no order.
        const AutomationObject inbox = AutomationObject::FromVariant(
            AutomationObject(outlook.Application()).GetObject(L"Session").Call(L"GetDefaultFolder", {6L}));
        const AutomationObject items = inbox.GetObject(L"Items");
        const DATE now = LocalNow().value;
        for (long i = 1; i <= mails; ++i)
            fakeoffice::FakeOf(items.Item(i).Get())->Stored(L"LastModificationTime").date = now - 0.5 * ((i * 7919) % mails) / mails;
        journal->Clear();

        auto addin = lumivale::MakeComObject<CVantorMailPlug>();
        long checks = 0;
        g_checks = &checks;
        addin->SetMailCheck([&checks](const AutomationObject& mail) {
            ++checks;
            const std::wstring subject = mail.GetText(L"Subject");
            if (std::wcstol(subject.c_str() + 5, nullptr, 10) % 100 == 0)
                ::Sleep(2);  // a tracked attachment is read and reported
            return true;
        });
        addin->OnConnection(outlook.Application(), lumivale::ConnectStartup, nullptr, nullptr);
        if (!testsupport::Eventually([&] { return addin->ConnectedToVantor(); }, 10000)) {
            std::fprintf(stderr, "the add-in did not connect\n");
            result = 1;
        } else {
            g_idleTimeSource = &IdleAndMeasured;
            addin->SetLastScanTime(OleDate{LocalNow().value - 1.0, OleDate::Valid});
            bool completed = false;
            LARGE_INTEGER start;
            StartMeasuring(start);
            const int64_t fakeAtStart = fakeoffice::FakeCallTicks();
            addin->ScanAllFolders(completed);
            const double firstMs = MsSince(start), fakeMs = Ms(fakeoffice::FakeCallTicks() - fakeAtStart);
            const double perMail = 1.0 / static_cast<double>(mails ? mails : 1);
            std::printf("first scan: %ld mails, %ld checked, %.1f ms, %.3f ms per mail (in the fake Outlook's calls %.3f ms), "
                        "completed %d\n",
                        mails, checks, firstMs, firstMs * perMail, fakeMs * perMail, completed ? 1 : 0);
            PrintLongestStretch();

            ::Sleep(1100);  // the next scan's window begins where this one began
            checks = 0;
            StartMeasuring(start);
            addin->ScanAllFolders(completed);
            std::printf("rescan with nothing changed: %ld checked, %.1f ms\n", checks, MsSince(start));
            PrintLongestStretch();
            if (checks != 0 || !completed)
                result = 1;
            g_idleTimeSource = &GetSystemIdleTime;
        }
        addin->OnDisconnection(lumivale::DisconnectHostShutdown, nullptr);
        addin = nullptr;
        outlook.Dispose();
    }
    ::OleUninitialize();
    return result;
}
