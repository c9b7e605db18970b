// Window effects and registered window messages, passed straight to Win32.
#include "JavaScopes.h"
#include "NativeBoundary.h"
#include "Win32Impl.h"

using namespace lumivale;

extern "C" {

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(AnimateWindow)(JNIEnv* env, jobject, jint window, jint time, jint flags)
{
    return JNI_BOUNDARY(env, jint(0), [&] {
        return jint(::AnimateWindow(ToHandle<HWND>(window), static_cast<DWORD>(time), static_cast<DWORD>(flags)));
    });
}

// The Java side declares alpha as a byte or an int; either way its low 8 bits are the alpha.
JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(SetLayeredWindowAttributes)(JNIEnv* env, jobject, jint window, jint colorKey,
                                                                    jint alpha, jint flags)
{
    return JNI_BOUNDARY(env, jint(0), [&] {
        return jint(::SetLayeredWindowAttributes(ToHandle<HWND>(window), static_cast<COLORREF>(colorKey),
                                                 static_cast<BYTE>(alpha & 0xFF), static_cast<DWORD>(flags)));
    });
}

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(FlashWindow)(JNIEnv* env, jobject, jint window, jboolean invert)
{
    return JNI_BOUNDARY(env, jint(0), [&] { return jint(::FlashWindow(ToHandle<HWND>(window), invert ? TRUE : FALSE)); });
}

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(RegisterWindowMessage)(JNIEnv* env, jobject, jstring name)
{
    return JNI_BOUNDARY(env, jint(0), [&] {
        JavaStringChars message(env, name);
        return static_cast<jint>(::RegisterWindowMessageW(message.get()));
    });
}

}  // extern "C"
