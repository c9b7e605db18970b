// The verify lines, logged once where a check fails: "VERIFY FAILURE IN FILE: <file> AT LINE: <n>"
// for the connector's front end and the shared pieces, the same behind "CONNECTOR " for its back
// end. Portable: the connector's wire format also builds on the host, where the lines are dropped.
#pragma once

namespace lumivale {

void LogVerifyFailure(const char* file, int line);
void LogConnectorVerifyFailure(const char* file, int line);

}  // namespace lumivale

#define VERIFY_FAILED() ::lumivale::LogVerifyFailure(__FILE__, __LINE__)
#define CONNECTOR_VERIFY_FAILED() ::lumivale::LogConnectorVerifyFailure(__FILE__, __LINE__)
