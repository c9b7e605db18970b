// Registry keys and values; the results are Win32 error codes (0 on success).
#include "JavaScopes.h"
#include "NativeBoundary.h"
#include "Win32Impl.h"

using namespace lumivale;

extern "C" {

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(RegCreateKey)(JNIEnv* env, jobject, jint key, jstring subKey, jintArray result)
{
    return JNI_BOUNDARY(env, jint(0), [&] {
        if (!result)
            ThrowNullArgument(env, "result");
        JavaIntArrayElements handle(env, result);
        jint& slot = handle.first("result");
        JavaStringChars name(env, subKey);
        // The key goes through an HKEY of its own: on 64-bit Windows it is wider than a Java int.
        HKEY created = nullptr;
        const LONG error = ::RegCreateKeyW(ToHandle<HKEY>(key), name.get(), &created);
        slot = FromHandle(created);
        return static_cast<jint>(error);
    });
}

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(RegSetValueEx)(JNIEnv* env, jobject, jint key, jstring valueName, jint reserved,
                                                       jint type, jbyteArray data, jint dataLength)
{
    return JNI_BOUNDARY(env, jint(0), [&] {
        if (!data && dataLength != 0)
            ThrowNullArgument(env, "data");
        if (data)
            RequireLengthWithin(env, dataLength, env->GetArrayLength(data), "dataLength", "data");
        JavaByteArrayElements bytes(env, data);
        JavaStringChars name(env, valueName);
        return static_cast<jint>(::RegSetValueExW(ToHandle<HKEY>(key), name.get(), static_cast<DWORD>(reserved),
                                                  static_cast<DWORD>(type), reinterpret_cast<const BYTE*>(bytes.get()),
                                                  static_cast<DWORD>(dataLength)));
    });
}

}  // extern "C"
