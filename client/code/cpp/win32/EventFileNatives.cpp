// Kernel events, files, drives and directory-change notification: single Win32 calls whose
// results go back to Java unchanged (the Java caller asks for the last error itself).
#include <cwchar>

#include "JavaScopes.h"
#include "NativeBoundary.h"
#include "Win32Impl.h"

using namespace lumivale;

extern "C" {

// Handles travel as jint throughout these natives; Windows keeps kernel handles within 32
// significant bits even in 64-bit processes. The result is the BOOL as a number, and 0 is also
// what the boundary returns when a native throws.
JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(SetEvent)(JNIEnv* env, jobject, jint event)
{
    return JNI_BOUNDARY(env, jint(0), [&] { return jint(::SetEvent(ToHandle<HANDLE>(event))); });
}

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(ResetEvent)(JNIEnv* env, jobject, jint event)
{
    return JNI_BOUNDARY(env, jint(0), [&] { return jint(::ResetEvent(ToHandle<HANDLE>(event))); });
}

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(WaitForSingleObject)(JNIEnv* env, jobject, jint handle, jint milliseconds)
{
    return JNI_BOUNDARY(env, jint(0), [&] {
        // The cast keeps the bits, so -1 from Java becomes 0xFFFFFFFF, which is INFINITE. In the
        // same way WAIT_FAILED (0xFFFFFFFF) reaches Java as -1. The calling Java thread blocks for
        // the whole wait.
        return static_cast<jint>(::WaitForSingleObject(ToHandle<HANDLE>(handle), static_cast<DWORD>(milliseconds)));
    });
}

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(CloseHandle)(JNIEnv* env, jobject, jint handle)
{
    // After a successful close Windows may give the same value to a new object, so the Java side
    // must not use or close it again.
    return JNI_BOUNDARY(env, jint(0), [&] { return jint(::CloseHandle(ToHandle<HANDLE>(handle))); });
}

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(CreateEvent)(JNIEnv* env, jobject, jint securityAttributes, jboolean manualReset,
                                                     jboolean initialState, jstring name)
{
    return JNI_BOUNDARY(env, jint(0), [&] {
        // CreateEventW below gets null attributes, so a nonzero value from Java is refused rather
        // than silently dropped.
        RequireZeroPointer(env, securityAttributes, "securityAttributes");
        JavaStringChars eventName(env, name);
        // If an event of that name exists already, Windows opens it and ignores both the reset
        // mode and the initial state; only the last error (ERROR_ALREADY_EXISTS) tells the two
        // cases apart.
        return FromHandle(::CreateEventW(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, eventName.get()));
    });
}

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(OpenEvent)(JNIEnv* env, jobject, jint access, jboolean inherit, jstring name)
{
    return JNI_BOUNDARY(env, jint(0), [&] {
        JavaStringChars eventName(env, name);
        // Succeeds only for a named event that exists already; unlike CreateEvent it never makes
        // one.
        return FromHandle(::OpenEventW(static_cast<DWORD>(access), inherit ? TRUE : FALSE, eventName.get()));
    });
}

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(CreateFile)(JNIEnv* env, jobject, jstring fileName, jint access, jint shareMode,
                                                    jint securityAttributes, jint creationDisposition,
                                                    jint flagsAndAttributes, jint templateFile)
{
    return JNI_BOUNDARY(env, jint(0), [&] {
        RequireZeroPointer(env, securityAttributes, "securityAttributes");
        JavaStringChars name(env, fileName);
        // Access bits such as GENERIC_READ (0x80000000) arrive as negative jints, and the casts
        // restore them. Win32 reports failure here with INVALID_HANDLE_VALUE, not with null as the
        // event functions do.
        return FromHandle(::CreateFileW(name.get(), static_cast<DWORD>(access), static_cast<DWORD>(shareMode), nullptr,
                                        static_cast<DWORD>(creationDisposition), static_cast<DWORD>(flagsAndAttributes),
                                        ToHandle<HANDLE>(templateFile)));
    });
}

JNIEXPORT jboolean JNICALL WIN32IMPL_NATIVE(SetFileAttributes)(JNIEnv* env, jobject, jstring path, jint attributes)
{
    return JNI_BOUNDARY(env, jboolean(JNI_FALSE), [&] {
        JavaStringChars name(env, path);
        // The given attributes replace the file's settable ones as a set; to change a single bit,
        // the caller must pass the others along.
        return ::SetFileAttributesW(name.get(), static_cast<DWORD>(attributes)) ? jboolean(JNI_TRUE) : jboolean(JNI_FALSE);
    });
}

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(GetDriveType)(JNIEnv* env, jobject, jstring rootPath)
{
    return JNI_BOUNDARY(env, jint(0), [&] {
        JavaStringChars root(env, rootPath);
        // The result is a DRIVE_ constant, not a success flag: 0 is DRIVE_UNKNOWN and 1 is
        // DRIVE_NO_ROOT_DIR.
        return static_cast<jint>(::GetDriveTypeW(root.get()));
    });
}

// Only the first target of the device's list goes back to Java.
JNIEXPORT jstring JNICALL WIN32IMPL_NATIVE(QueryDosDevice)(JNIEnv* env, jobject, jstring deviceName)
{
    return JNI_BOUNDARY(env, jstring(nullptr), [&]() -> jstring {
        JavaStringChars device(env, deviceName);
        wchar_t targets[1040];
        const DWORD count = ::QueryDosDeviceW(device.get(), targets, ARRAYSIZE(targets));
        // Zero covers an unknown device and also a target list too long for the 1040 characters;
        // Java gets null in both cases.
        if (count == 0)
            return nullptr;
        // `count` takes in the whole list with its terminators, so the length is measured again up
        // to the first one. Targets "abc" and "defg" give a count of 10 (3+1+4+1, and a closing
        // null), and wcsnlen returns 3.
        return NewJavaString(env, targets, wcsnlen(targets, count));
    });
}

// Synchronous use only: the buffer is pinned for the call alone, so nothing may write into it
// afterwards; an OVERLAPPED or a completion routine would.
JNIEXPORT jboolean JNICALL WIN32IMPL_NATIVE(ReadDirectoryChangesW)(JNIEnv* env, jobject, jint directory, jbyteArray buffer,
                                                                   jint bufferLength, jboolean watchSubtree,
                                                                   jint notifyFilter, jintArray bytesReturned,
                                                                   jint overlapped, jint completionRoutine)
{
    return JNI_BOUNDARY(env, jboolean(JNI_FALSE), [&] {
        RequireZeroPointer(env, overlapped, "overlapped");
        RequireZeroPointer(env, completionRoutine, "completionRoutine");
        // Both arrays are checked before GetArrayLength and the pinning, which need real
        // references.
        if (!buffer)
            ThrowNullArgument(env, "buffer");
        if (!bytesReturned)
            ThrowNullArgument(env, "bytesReturned");
        // Windows trusts the length it is given, so one larger than the Java array would let it
        // write past the pinned elements.
        RequireLengthWithin(env, bufferLength, env->GetArrayLength(buffer), "bufferLength", "buffer");

        JavaByteArrayElements records(env, buffer);
        JavaIntArrayElements count(env, bytesReturned);
        // DWORD and jint are both 32 bits wide, so Windows can write the byte count straight into
        // the first element.
        DWORD* returned = reinterpret_cast<DWORD*>(&count.first("bytesReturned"));
        // With no OVERLAPPED, the call blocks on a directory handle opened for synchronous use
        // until something changes. Success with a byte count of 0 means the changes did not fit
        // the buffer, and the caller must list the directory again.
        const BOOL ok = ::ReadDirectoryChangesW(ToHandle<HANDLE>(directory), records.get(), static_cast<DWORD>(bufferLength),
                                                watchSubtree ? TRUE : FALSE, static_cast<DWORD>(notifyFilter), returned,
                                                nullptr, nullptr);
        return ok ? jboolean(JNI_TRUE) : jboolean(JNI_FALSE);
    });
}

}  // extern "C"
