// The e-mail add-in's refusal of a command: the error number ("602", "603") and the text that go
// into the ERR reply's "ErrNum" and "ErrMsg".
#pragma once

#include <optional>
#include <string>

#include "BoundaryGuard.h"
#include "Exceptions.h"

class CVantorMailPlugException : public lumivale::ApplicationException {
public:
    CVantorMailPlugException(const wchar_t* errorNumber, const wchar_t* userMessage)
        : lumivale::ApplicationException(userMessage), m_errorNumber(errorNumber)
    {
    }
    CVantorMailPlugException(const std::wstring& errorNumber, const std::wstring& userMessage)
        : CVantorMailPlugException(errorNumber.c_str(), userMessage.c_str())
    {
    }
    CVantorMailPlugException(const CVantorMailPlugException&) = default;

    const std::wstring& GetErrorNumber() const { return m_errorNumber; }

private:
    std::wstring m_errorNumber;
};

// Runs `body`: a CVantorMailPlugException passes on unchanged; any other exception is logged with
// the catch-all lines and replaced by ("602", `fallback`).
template <class F>
void PassRefusalsOn(const char* file, int line, const wchar_t* fallback, F&& body)
{
    std::optional<CVantorMailPlugException> refusal;
    const bool done = lumivale::GuardBoundary(file, line, [&] {
        try {
            body();
        } catch (const CVantorMailPlugException& e) {
            refusal.emplace(e);
        }
    });
    if (refusal)
        throw *refusal;
    if (!done)
        throw CVantorMailPlugException(L"602", fallback);
}
