// The one guard for every boundary the system or another module calls into (COM methods, window
// and thread procedures, timer callbacks, hooks, JNI natives, program entry points): nothing
// escapes; what is caught is logged with the handler's position and the boundary's failure value
// is returned.
//
//   STDMETHODIMP CFoo::Bar() { return BOUNDARY_GUARD(E_FAIL, [&] { ...; return S_OK; }); }
//   void CALLBACK TimerProc(...) { BOUNDARY_GUARD([&] { ... }); }
#pragma once

#include <comdef.h>

#include <exception>
#include <utility>

#include "Logger.h"

namespace lumivale {

void LogCaughtException(const char* file, int line, const std::exception& e);
void LogCaughtComError(const char* file, int line, const _com_error& e);
void LogCaughtUnknown(const char* file, int line);

template <class R, class F>
R GuardBoundary(const char* file, int line, R failValue, F&& body) noexcept
{
    try {
        return body();
    } catch (const std::exception& e) {
        LogCaughtException(file, line, e);
    } catch (const _com_error& e) {
        LogCaughtComError(file, line, e);
    } catch (...) {
        LogCaughtUnknown(file, line);
    }
    return failValue;
}

template <class F>
bool GuardBoundary(const char* file, int line, F&& body) noexcept
{
    return GuardBoundary(file, line, false, [&] {
        body();
        return true;
    });
}

}  // namespace lumivale

#define BOUNDARY_GUARD(...) ::lumivale::GuardBoundary(__FILE__, __LINE__, __VA_ARGS__)
