// A second process for the common library's tests. The data folder comes from the parent's
// USERPROFILE, so the module logger reads the parent's ai.config.
//   log <id> <count> <size>   writes <count> INFO lines of about <size> characters
//   idle <id> <event>         writes one INFO line, waits for the named event, writes another
//   guard                     runs guarded bodies that throw each kind of exception or fault
//   fault-outside             faults with no translator scope open (the process dies)
//   fault-other-thread        faults while another thread has a scope open (the process dies)
#include <comdef.h>
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "BoundaryGuard.h"
#include "Logger.h"
#include "SeTranslatorScope.h"

using namespace lumivale;

namespace {

int ReadNull()
{
    volatile int* p = nullptr;
    return *p;
}

int Log(int id, int count, int size)
{
    Logger* logger = Logger::GetInstance();
    const std::wstring padding(size, L'x');
    for (int i = 0; i < count; ++i)
        logger->Info(L"writer %1!d! line %2!d! %3", id, i, padding);
    return 0;
}

int Idle(int id, const wchar_t* eventName)
{
    Logger* logger = Logger::GetInstance();
    logger->Info(L"idle %1!d! first", id);
    UniqueHandle go(::OpenEventW(SYNCHRONIZE, FALSE, eventName));
    if (!go || ::WaitForSingleObject(go.get(), 120000) != WAIT_OBJECT_0)
        return 1;
    logger->Info(L"idle %1!d! second", id);
    return 0;
}

int Guard()
{
    HRESULT results[4];
    results[0] = BOUNDARY_GUARD(E_FAIL, [&]() -> HRESULT { throw std::runtime_error("runtime trouble"); });
    results[1] = BOUNDARY_GUARD(E_FAIL, [&]() -> HRESULT { throw _com_error(E_ACCESSDENIED); });
    results[2] = BOUNDARY_GUARD(E_FAIL, [&]() -> HRESULT { throw 42; });
    results[3] = BOUNDARY_GUARD(E_FAIL, [&]() -> HRESULT {
        SeTranslatorScope scope;
        return ReadNull() ? S_FALSE : S_OK;
    });
    for (HRESULT hr : results)
        if (hr != E_FAIL)
            return 1;
    return 0;
}

DWORD WINAPI HoldScope(void* ready)
{
    SeTranslatorScope scope;
    ::SetEvent(static_cast<HANDLE>(ready));
    ::Sleep(INFINITE);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // A fault that nothing handles ends the process with its code, without a crash dialog.
    ::SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"log" && argc == 5)
        return Log(_wtoi(argv[2]), _wtoi(argv[3]), _wtoi(argv[4]));
    if (mode == L"idle" && argc == 4)
        return Idle(_wtoi(argv[2]), argv[3]);
    if (mode == L"guard")
        return Guard();
    if (mode == L"fault-outside")
        return ReadNull();
    if (mode == L"fault-other-thread") {
        HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ::CreateThread(nullptr, 0, HoldScope, ready, 0, nullptr);
        ::WaitForSingleObject(ready, INFINITE);
        return ReadNull();
    }
    return 2;
}
