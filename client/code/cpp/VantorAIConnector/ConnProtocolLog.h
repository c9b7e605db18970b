// The log lines of the connector's portable parts. The connector library writes them through the
// module's Logger; the host build of the fuzz targets drops them.
#pragma once

namespace lumivale {

void ConnLogError(const wchar_t* text);
// "CONNECTOR VERIFY FAILURE IN FILE: ... AT LINE: ..."
void ConnLogVerifyFailure(const char* file, int line);

}  // namespace lumivale

#define CONN_VERIFY_FAILED() ::lumivale::ConnLogVerifyFailure(__FILE__, __LINE__)
