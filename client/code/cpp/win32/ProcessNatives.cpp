// Processes and the session: error mode, working set, the last user input, running programs.
#include <windows.h>
#include <psapi.h>

#include "JavaScopes.h"
#include "NativeBoundary.h"
#include "ProcessList.h"
#include "UniqueResource.h"
#include "Win32Impl.h"

using namespace lumivale;

namespace {

// Working-set sizes are unsigned; -1 keeps its Win32 meaning ("trim the working set") on 64-bit.
SIZE_T ToWorkingSetSize(jint value)
{
    return value == -1 ? static_cast<SIZE_T>(-1) : static_cast<SIZE_T>(static_cast<DWORD>(value));
}

bool ProcessHasBaseName(DWORD processId, const wchar_t* exeName)
{
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process)
        return false;
    HMODULE first = nullptr;
    DWORD needed = 0;
    wchar_t name[MAX_PATH] = {};
    return ::EnumProcessModules(process.get(), &first, sizeof first, &needed) &&
           ::GetModuleBaseNameW(process.get(), first, name, MAX_PATH) && ::lstrcmpiW(name, exeName) == 0;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(SetErrorMode)(JNIEnv* env, jobject, jint mode)
{
    return JNI_BOUNDARY(env, jint(0), [&] { return static_cast<jint>(::SetErrorMode(static_cast<UINT>(mode))); });
}

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(GetCurrentProcess)(JNIEnv* env, jobject)
{
    return JNI_BOUNDARY(env, jint(0), [&] { return FromHandle(::GetCurrentProcess()); });
}

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(SetProcessWorkingSetSize)(JNIEnv* env, jobject, jint process, jint minimum, jint maximum)
{
    return JNI_BOUNDARY(env, jint(0), [&] {
        return jint(::SetProcessWorkingSetSize(ToHandle<HANDLE>(process), ToWorkingSetSize(minimum), ToWorkingSetSize(maximum)));
    });
}

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(EmptyWorkingSet)(JNIEnv* env, jobject, jint process)
{
    return JNI_BOUNDARY(env, jint(0), [&] { return jint(::EmptyWorkingSet(ToHandle<HANDLE>(process))); });
}

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(getLastInputTime)(JNIEnv* env, jobject)
{
    return JNI_BOUNDARY(env, jint(0), [&] {
        LASTINPUTINFO info{};
        info.cbSize = sizeof info;
        return ::GetLastInputInfo(&info) ? static_cast<jint>(info.dwTime) : jint(0);
    });
}

// Whether a process whose first module has this base name runs; case does not matter.
// Processes that cannot be opened are never matched.
JNIEXPORT jboolean JNICALL WIN32IMPL_NATIVE(isProcessRunning)(JNIEnv* env, jobject, jstring exeName)
{
    return JNI_BOUNDARY(env, jboolean(JNI_FALSE), [&] {
        JavaStringChars name(env, exeName);
        if (!name.get())
            return jboolean(JNI_FALSE);
        for (const DWORD id : RunningProcessIds())
            if (ProcessHasBaseName(id, name.get()))
                return jboolean(JNI_TRUE);
        return jboolean(JNI_FALSE);
    });
}

}  // extern "C"
