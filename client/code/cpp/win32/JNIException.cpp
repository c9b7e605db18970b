/*
 * Raises Java exceptions through JNI for native code that then unwinds by a C++ throw. The small
 * exception classes pass their Java class name to throwNew, while the constructor with a code
 * builds the Java object itself. Both leave an exception that is already pending in place, so the
 * first failure is the one Java sees.
 */
#include "JNIException.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "JavaScopes.h"

namespace lumivale {

bool throwNew(JNIEnv* env, const char* className, const char* message)
{
    if (env->ExceptionCheck())
        return false;
    JavaLocalRef<jclass> cls(env, env->FindClass(className));
    // FindClass has left its own error pending, and that one reaches Java.
    if (!cls)
        return false;
    return env->ThrowNew(cls.get(), message) == 0;
}

void ClearVmError(JNIEnv* env)
{
    if (env->ExceptionCheck())
        env->ExceptionClear();
}

void ThrowIfJavaException(JNIEnv* env)
{
    if (env->ExceptionCheck())
        throw JNIException();
}

JNIException::JNIException(JNIEnv* env, const char* className, const char* message, jint code)
{
    if (env->ExceptionCheck())
        return;
    JavaLocalRef<jclass> cls(env, env->FindClass(className));
    if (!cls)
        return;
    const jmethodID ctor = env->GetMethodID(cls.get(), "<init>", "(Ljava/lang/String;I)V");
    if (ctor) {
        JavaLocalRef<jstring> text(env, env->NewStringUTF(message));
        // NewStringUTF has raised OutOfMemoryError, which stays as the pending exception.
        if (!text)
            return;
        JavaLocalRef<jthrowable> error(env, static_cast<jthrowable>(env->NewObject(cls.get(), ctor, text.get(), code)));
        if (error)
            env->Throw(error.get());
        return;
    }
    // No (String, int) constructor: the look-up's NoSuchMethodError gives way to the class itself.
    ClearVmError(env);
    // The 512 spare bytes easily hold ": 0x", up to eight hex digits and the terminator. Code 5
    // gives "<message>: 0x5".
    std::vector<char> text(std::strlen(message) + 512);
    std::snprintf(text.data(), text.size(), "%s: 0x%X", message, static_cast<unsigned>(code));
    throwNew(env, className, text.data());
}

IllegalArgumentException::IllegalArgumentException(JNIEnv* env, const char* message)
{
    throwNew(env, "java/lang/IllegalArgumentException", message);
}

IOException::IOException(JNIEnv* env, const char* message)
{
    throwNew(env, "java/io/IOException", message);
}

RuntimeException::RuntimeException(JNIEnv* env, const char* message)
{
    throwNew(env, "java/lang/RuntimeException", message);
}

ClassNotFoundException::ClassNotFoundException(JNIEnv* env, const char* message)
{
    throwNew(env, "java/lang/ClassNotFoundException", message);
}

}  // namespace lumivale
