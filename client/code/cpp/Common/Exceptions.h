// The exception family of the native code, the failed-check macros and the text conversions.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace lumivale {

// Base of the native code's exceptions: a wide text for the user and a narrow text for logs.
class ApplicationException : public std::exception {
public:
    explicit ApplicationException(const char* text);
    explicit ApplicationException(const wchar_t* userMessage);
    ApplicationException(const ApplicationException&) = default;
    ~ApplicationException() override = default;
    const char* what() const noexcept override { return m_text.c_str(); }
    virtual const std::wstring& GetUserMessage() const { return m_userMessage; }

private:
    std::wstring m_userMessage;
    std::string m_text;
};

// A Win32 structured exception (access violation, divide by zero...) translated inside a
// SeTranslatorScope.
class StructuredException : public ApplicationException {
public:
    explicit StructuredException(const char* text) : ApplicationException(text) {}
};

class invalid_state : public std::logic_error {
public:
    explicit invalid_state(const std::string& text) : std::logic_error(text) {}
};

// "exception at <file name>, line <n> - <text>" for logs and check failures.
std::string FormatExceptionMessage(const char* text, const char* sourceFile, int line);

// Byte rule of the classic locale: units up to 0xFF map to the same byte, others to 0xB6.
std::string Narrow(const std::wstring& text);
std::wstring Widen(const std::string& text);

}  // namespace lumivale

// Failed checks throw the kind's class with "kind : expression" (as written, before macro
// expansion) and the source position.
#define LUMIVALE_CHECK_(cls, text, expr)                                                 \
    do {                                                                                 \
        if (!(expr))                                                                     \
            throw cls(::lumivale::FormatExceptionMessage(text, __FILE__, __LINE__));     \
    } while (0)

#define CHECK_RUNTIME(expr) LUMIVALE_CHECK_(std::runtime_error, "runtime_error : " #expr, expr)
#define CHECK_ARGUMENT(expr) LUMIVALE_CHECK_(std::invalid_argument, "invalid_argument : " #expr, expr)
#define CHECK_LOGIC(expr) LUMIVALE_CHECK_(std::logic_error, "logic_error : " #expr, expr)
#define CHECK_STATE(expr) LUMIVALE_CHECK_(::lumivale::invalid_state, "invalid_state : " #expr, expr)
// For a check whose text the system's logs and peers know under another expression than the one
// the code tests (a pointer named as the original source named it).
#define CHECK_RUNTIME_TEXT(text, expr) LUMIVALE_CHECK_(std::runtime_error, "runtime_error : " text, expr)

// HRESULT checks for code that answers with an HRESULT: a failed result of `expr` is returned at
// once (for use where windows.h is included).
#define RETURN_IF_FAILED(expr)                      \
    do {                                            \
        const HRESULT lumivaleHr_ = (expr);         \
        if (FAILED(lumivaleHr_))                    \
            return lumivaleHr_;                     \
    } while (0)
