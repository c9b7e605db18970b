// LinkRelay.exe: started with a hyperlink on its command line (or none, for the dashboard); hands
// it to the Java application, starting that first when needed. No window of its own.
#include <windows.h>

#include "BoundaryGuard.h"
#include "LinkRelayConstants.h"
#include "LinkRelayProcessor.h"
#include "Logger.h"
#include "UniqueResource.h"

using namespace lumivale;

static Logger* const logger = Logger::GetInstance();

namespace {

// Time for the Java application to act on the request before the connector is closed.
const DWORD PauseBeforeExitMs = 1500;

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int)
{
    return BOUNDARY_GUARD(0, [&] {
        TraceScope trace("WinMain", logger);
        HANDLE created = ::CreateMutexA(nullptr, TRUE, SingleInstanceMutexName);
        const DWORD error = ::GetLastError();
        UniqueHandle mutex(created);
        // Another relay still runs: this request is dropped.
        if (!mutex || error == ERROR_ALREADY_EXISTS)
            return 0;
        MutexLock owned(mutex.get());
        LinkRelayProcessor processor;
        // The bytes as given, in the ANSI code page: canonicalised as they are.
        processor.ProcessCommand(commandLine ? commandLine : "");
        ::Sleep(PauseBeforeExitMs);
        return 0;
    });
}
