/*
 * Turns what GuardBoundary caught into one error log entry per exception, with the position passed
 * in and a substitute text where the exception has none.
 */
#include "BoundaryGuard.h"

namespace lumivale {

static Logger* const logger = Logger::GetInstance();

void LogCaughtException(const char* file, int line, const std::exception& e)
{
    const char* what = e.what();
    logger->Error(L"caught std::exception at %1!hs!, line %2!d! - %3!hs!", file, line, what ? what : "no message");
}

void LogCaughtComError(const char* file, int line, const _com_error& e)
{
    _bstr_t description = e.Description();
    // A _bstr_t that holds no string converts to a null pointer, hence the check below.
    const wchar_t* text = static_cast<const wchar_t*>(description);
    logger->Error(L"caught _com_error at %1!hs!, line %2!d! - %3!ws!", file, line, text ? text : L"(null)");
}

void LogCaughtUnknown(const char* file, int line)
{
    logger->Error(L"caught unknown exception at %1!hs!, line %2!d!", file, line);
}

}  // namespace lumivale
