// Message dumps of the connector's log: every message that enters or leaves a connector queue.
#pragma once

#include "VantorConnMsgProtocol.h"

namespace lumivale {

// "%1 [%2]" (kind word and name), "%1%2%3" per element, "END"; nothing when `level` is off.
void DumpMessage(const ConnMsg* message, int level);

}  // namespace lumivale
