// The host build has no logger: the connector's log lines are dropped.
#include "ConnProtocolLog.h"

namespace lumivale {

void ConnLogError(const wchar_t*) {}
void LogConnectorVerifyFailure(const char*, int) {}

}  // namespace lumivale
