// The connector's waits, in one place so that tests can shorten them.
#pragma once

#include <windows.h>

namespace lumivale {

struct ConnectorTimings {
    // The reader's wait for data; the add-in's own close request gets no reply for longer than
    // the wait that runs when it is sent.
    DWORD readerPeriodMs = 10000;
    // The front end's destructor waits this long for the close handshake.
    DWORD detachWaitMs = 10000;
    // The detector's pause before trying again after a failed connection (no other thread
    // pauses).
    DWORD retryDelayMs = 500;
    // Tests only (null in the product): an event the reader sets each time it has made its last
    // check and goes into its wait for data, so a test can act while the reader sits in a wait.
    HANDLE readerWaiting = nullptr;
};

ConnectorTimings& Timings();

}  // namespace lumivale
