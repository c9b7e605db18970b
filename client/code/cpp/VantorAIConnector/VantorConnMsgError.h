// The error messages that the connector makes up itself: towards the add-in when a message cannot
// be sent, towards the Java application when a received message cannot be parsed.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "VantorConnMsgProtocol.h"

namespace lumivale {

enum ConnErrorCode {
    ConnErrorNoConnection = 0,  // 200 "Failed to establish the connection"
    ConnErrorHeader = 1,        // 201 "Invalid message header"
    ConnErrorPayload = 2,       // 202 "Invalid message payload(body)"
    ConnErrorNoHeader = 3,      // 203 "Invalid message"
};

// Names ConnectorError1 ... ConnectorError9999, then ConnectorError1 again; one per back end.
class ConnErrorIdGenerator {
public:
    static constexpr int LastId = 9999;
    static constexpr size_t MinNameSize = 20;

    // Writes the next name into `buffer`; false (verify failure) when `size` is below 20.
    bool NextName(wchar_t* buffer, size_t size);
    std::wstring NextName();

private:
    int TakeId();
    std::atomic<int> m_next{1};
};

// ERR message named `name` (null: the generator's next name), `owned` set, with "ErrCat",
// "ErrNum" (200 + code) and "ErrMsg"; null for a code outside 0 to 3 or when memory runs out.
ConnMsgPtr BuildErrorMessage(ConnErrorIdGenerator& generator, int code, const wchar_t* name);

}  // namespace lumivale
