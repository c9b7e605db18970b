// The log lines of the connector's portable parts. The connector library writes them through the
// module's Logger; the host build of the fuzz targets drops them.
#pragma once

#include "VerifyFailure.h"

namespace lumivale {

void ConnLogError(const wchar_t* text);

}  // namespace lumivale
