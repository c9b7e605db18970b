// Request-to-reply time of "IsFileModified" on the road of one request (stand-in Java application,
// connector, connector thread, 100 ms timer, dispatcher, fake Word), measured at the stand-in from
// its send to the arrival of the reply, beside the connector's own round trip (a second connector
// in the same process pings the stand-in, which answers at once). The timer bounds the first by
// design: its median is expected near half a tick. Prints the median and the 99th percentile of
// each; "--short" asks fewer times, for the test command. Fails only when something does not work.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "workerWindowRoad.h"

using namespace lumivale;
using workerwindow_test::PumpUntil;
using workerwindow_test::Road;
using workerwindow_test::StandInBytes;

namespace {

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

void Print(const char* what, const std::vector<double>& ms)
{
    std::printf("%-40s n=%zu  median %.2f ms  p99 %.2f ms  max %.2f ms\n", what, ms.size(), Percentile(ms, 0.5),
                Percentile(ms, 0.99), Percentile(ms, 1.0));
}

// The stand-in's measurements of n "IsFileModified" requests, in milliseconds; empty on a failure.
std::vector<double> RequestToReply(Road& road, int n)
{
    std::vector<double> ms;
    const std::string path = road.DocumentPathText();
    for (int i = 0; i < n; ++i) {
        const std::string name = "q" + std::to_string(i);
        const std::string request = "REQ [" + name + "]\r\nCommand:IsFileModified\r\nPath:" + path + "\r\nEND\r\n";
        const size_t from = road.java.Mark();
        if (road.java.Do("timed 1 " + StandInBytes(request)).rfind("OK", 0) != 0)
            return {};
        const std::string prefix = "TIMED 1 " + name + " ";
        std::vector<std::string> timed;
        if (!PumpUntil([&] { return !(timed = road.java.Records(prefix, from)).empty(); }, 5000))
            return {};
        ms.push_back(std::atof(timed[0].c_str() + prefix.size()) / 1000.0);
    }
    return ms;
}

std::vector<double> ConnectorRoundTrips(CVantorConnector& pinger, int n)
{
    std::vector<double> ms;
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    for (int i = 0; i < n; ++i) {
        LARGE_INTEGER start, end;
        ::QueryPerformanceCounter(&start);
        ConnMsg* reply = nullptr;
        if (!pinger.SendAndWaitForReply(pinger.CreateMessage(REQ, L"ping"), 30000, reply))
            return {};
        ::QueryPerformanceCounter(&end);
        pinger.FreeMessage(reply, true);
        ms.push_back(double(end.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart));
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--short") == 0;
    const int n = quick ? 60 : 1000;
    Road road;
    if (!road.Ready()) {
        std::printf("FAILED: the road did not come up\n");
        return 1;
    }
    road.java.Do("log off");
    road.java.Do("on ping 0 RPY [$N]\\r\\nEND\\r\\n");
    road.model->Edit(road.document, L" unsaved");
    CVantorConnector pinger;
    if (!pinger.Initialize()) {
        std::printf("FAILED: the second connector did not start\n");
        return 1;
    }
    const std::vector<double> road_ms = RequestToReply(road, n);
    const std::vector<double> ping_ms = ConnectorRoundTrips(pinger, n);
    pinger.Shutdown();
    if (road_ms.empty() || ping_ms.empty()) {
        std::printf("FAILED: a request went unanswered\n");
        return 1;
    }
    std::printf("worker window request-to-reply, %u ms timer (%s run)\n", ConnectorTimerPeriodMs, quick ? "short" : "full");
    Print("IsFileModified at the stand-in", road_ms);
    Print("connector round trip (ping)", ping_ms);
    return 0;
}
