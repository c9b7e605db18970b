/*
 * Computes the strings and numbers of a log upload from plain arguments, with no state kept
 * between calls. maskUserName and percentEncode work on a user part that formatRemoteName can
 * place in the remote name; uploadProgress and parseUploadServer stand alone. When a function
 * returns false, its output may be half written and must not be used.
 */
#include "UploadRules.h"

#include <cstdio>
#include <cstring>

namespace setupaid {

void maskUserName(char* name)
{
    const std::size_t length = std::strlen(name);
    // Written as i + 2 < length because length - 2 would wrap around for names under two
    // characters. "editor" becomes "xxxxor".
    for (std::size_t i = 0; i + 2 < length; ++i)
        name[i] = 'x';
}

bool percentEncode(const char* text, char* out, std::size_t outSize)
{
    static const char hex[] = "0123456789ABCDEF";
    std::size_t n = 0;
    // Unsigned bytes keep the index into `hex` in range: 0xE9 gives 14 and 9, hence "%E9".
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        const unsigned char c = *p;
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        const std::size_t need = plain ? 1 : 3;
        if (n + need >= outSize)
            return false;
        if (plain) {
            out[n++] = static_cast<char>(c);
        } else {
            out[n++] = '%';
            out[n++] = hex[c >> 4];
            out[n++] = hex[c & 15];
        }
    }
    if (outSize == 0)
        return false;
    out[n] = '\0';
    return true;
}

bool formatRemoteName(const UploadTime& t, const char* userPart, const char* fileName, char* out,
                      std::size_t outSize)
{
    const int n = std::snprintf(out, outSize, "%02d.%02d.%02d-%02d.%02d.%02d.%s.%s", t.year, t.month, t.day, t.hour,
                                t.minute, t.second, userPart, fileName);
    return n >= 0 && static_cast<std::size_t>(n) < outSize;
}

int uploadProgress(int index, int count, std::uint64_t sent, std::uint64_t size)
{
    if (count <= 0)
        return 0;
    const std::uint64_t share = size == 0 ? 100 : (sent >= size ? 100 : sent * 100 / size);
    // Index counts from 0: for index 1 of 4 files with 50 of 200 bytes sent, share is 25 and the
    // result (100 + 25) / 4 = 31.
    return static_cast<int>((static_cast<std::uint64_t>(index) * 100 + share) / static_cast<std::uint64_t>(count));
}

bool parseUploadServer(const char* setting, UploadServer& server)
{
    server = UploadServer{};
    const char* p = setting;
    server.port = 80;
    if (std::strncmp(p, "https://", 8) == 0) {
        server.secure = true;
        server.port = 443;
        p += 8;
    } else if (std::strncmp(p, "http://", 7) == 0) {
        p += 7;
    }
    std::size_t n = 0;
    while (*p != '\0' && *p != ':' && *p != '/') {
        const char c = *p++;
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '.';
        if (!allowed || n + 1 >= sizeof server.host)
            return false;
        server.host[n++] = c;
    }
    server.host[n] = '\0';
    if (n == 0)
        return false;
    if (*p == ':') {
        ++p;
        unsigned port = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
            port = port * 10 + static_cast<unsigned>(*p - '0');
            // Checked at every digit, so port stays small enough that the next multiplication
            // cannot overflow, however many digits follow.
            if (port > 65535)
                return false;
        }
        if (digits == 0 || port == 0)
            return false;
        server.port = port;
    }
    if (*p == '/')
        ++p;
    return *p == '\0';
}

}  // namespace setupaid
