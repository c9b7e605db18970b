// Export names of the natives of com.lumivale.infrastructure.os.windows.Win32Impl.
#pragma once

#include <jni.h>

#define WIN32IMPL_NATIVE(name) Java_com_lumivale_infrastructure_os_windows_Win32Impl_##name
