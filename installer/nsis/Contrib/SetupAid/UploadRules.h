// The text and number rules of the log upload, kept free of window and network calls: the masked
// and encoded user part of a remote name, the remote name itself, the progress position and the
// upload server setting. Every writer gets its buffer's size and returns false when the result
// does not fit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setupaid {

// Every character but the last two becomes 'x'; one or two characters stay as they are.
void maskUserName(char* name);

// Percent-encodes every byte outside the unreserved characters (letters, digits, "-._~").
bool percentEncode(const char* text, char* out, std::size_t outSize);

struct UploadTime {
    int year, month, day, hour, minute, second;
};
// "2004.07.15-09.30.05.xxxxxxor.ai.log": the upload's start, the user part and the file name.
bool formatRemoteName(const UploadTime& t, const char* userPart, const char* fileName, char* out,
                      std::size_t outSize);

// Position of the bar (0 to 100) after `sent` of `size` bytes of file `index` of `count`: each
// file owns an equal share; an empty file fills its share at once.
int uploadProgress(int index, int count, std::uint64_t sent, std::uint64_t size);

// The upload server setting: "host", "host:port", "http://host[:port]" or "https://host[:port]"
// (a trailing "/" allowed). Without a port, 80 for HTTP and 443 for HTTPS.
struct UploadServer {
    char host[256];
    unsigned port;
    bool secure;
};
bool parseUploadServer(const char* setting, UploadServer& server);

}  // namespace setupaid
