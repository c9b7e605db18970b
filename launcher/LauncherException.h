// The launcher's only exception: one message for the user, at most 1023 characters long.
#pragma once

#include <string>

#include "LauncherConstants.h"

namespace launcher {

class LauncherException {
public:
    explicit LauncherException(const std::wstring& message) : m_message(message.substr(0, kMessageSize - 1)) {}
    // The format's first "%s" takes the detail; nothing else in the format is read.
    LauncherException(const wchar_t* format, const std::wstring& detail) : LauncherException(Fill(format, detail)) {}

    const std::wstring& Message() const { return m_message; }

    static std::wstring Fill(const std::wstring& format, const std::wstring& detail)
    {
        std::wstring text = format;
        const size_t at = text.find(L"%s");
        if (at != std::wstring::npos)
            text.replace(at, 2, detail);
        return text;
    }

private:
    std::wstring m_message;
};

}  // namespace launcher
