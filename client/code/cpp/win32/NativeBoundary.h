// The boundary of every native: nothing escapes into the VM. A JNIException means the Java
// exception is pending and the native returns its neutral value (0, false, null or nothing);
// anything else is logged with the catch-all line and, unless the Java caller already has an
// exception to see, raised as java.lang.RuntimeException, so a failure never looks like a result.
//
//   JNIEXPORT jint JNICALL Java_..._Foo(JNIEnv* env, jobject self, jint a)
//   {
//       return JNI_BOUNDARY(env, jint(0), [&] { ...; return result; });
//   }
#pragma once

#include <windows.h>

#include <jni.h>

#include "BoundaryGuard.h"
#include "JNIException.h"

namespace lumivale {

// Raises RuntimeException with the text of the exception being handled, unless one is pending.
void RaiseUnexpectedException(JNIEnv* env) noexcept;

template <class R, class F>
R JniBoundary(const char* file, int line, JNIEnv* env, R neutral, F&& body) noexcept
{
    return GuardBoundary(file, line, neutral, [&]() -> R {
        try {
            return body();
        } catch (const JNIException&) {
            return neutral;
        } catch (...) {
            RaiseUnexpectedException(env);
            throw;
        }
    });
}

template <class F>
void JniBoundary(const char* file, int line, JNIEnv* env, F&& body) noexcept
{
    JniBoundary(file, line, env, 0, [&] {
        body();
        return 0;
    });
}

// The compound-document natives answer with an HRESULT instead: the code of an
// HResultException, E_FAIL for anything else (a Java exception is then usually pending).
template <class F>
jint JniHResultBoundary(const char* file, int line, JNIEnv* env, F&& body) noexcept
{
    return GuardBoundary(file, line, static_cast<jint>(E_FAIL), [&]() -> jint {
        try {
            return body();
        } catch (const HResultException& e) {
            return static_cast<jint>(e.code);
        } catch (const JNIException&) {
            return static_cast<jint>(E_FAIL);
        }
    });
}

// Win32 handles travel as 32-bit Java ints. Going in they are sign-extended, as Windows does
// for 64-bit handles (INVALID_HANDLE_VALUE and HKEY_CURRENT_USER keep their meaning); coming
// back the low 32 bits are kept, which is all a handle uses.
template <class H>
H ToHandle(jint value) noexcept
{
    return reinterpret_cast<H>(static_cast<LONG_PTR>(value));
}

template <class H>
jint FromHandle(H handle) noexcept
{
    return static_cast<jint>(reinterpret_cast<LONG_PTR>(handle));
}

}  // namespace lumivale

#define JNI_BOUNDARY(env, ...) ::lumivale::JniBoundary(__FILE__, __LINE__, env, __VA_ARGS__)
#define JNI_HRESULT_BOUNDARY(env, ...) ::lumivale::JniHResultBoundary(__FILE__, __LINE__, env, __VA_ARGS__)
