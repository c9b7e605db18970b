// Ownership of WinINet handles (sessions, connections, requests), apart from UniqueResource.h so
// that only WinINet users include wininet.h and link wininet.
#pragma once

#include <windows.h>
#include <wininet.h>

#include "UniqueResource.h"

namespace lumivale {
namespace traits {
struct InternetHandle {
    using value_type = HINTERNET;
    static HINTERNET invalid() { return nullptr; }
    static void close(HINTERNET h) { ::InternetCloseHandle(h); }
};
}  // namespace traits

using UniqueInternetHandle = UniqueResource<traits::InternetHandle>;

}  // namespace lumivale
