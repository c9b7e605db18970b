// How a failure inside a native becomes a pending Java exception: the Java exception is raised
// first, then one of these is thrown to the native's boundary, which returns its neutral value.
#pragma once

#include <windows.h>

#include <jni.h>

namespace lumivale {

// A Java exception is pending in the calling thread. Not a std::exception on purpose: it must pass
// every handler of the native code's own failures to reach the native's boundary.
class JNIException {
public:
    JNIException() = default;
    // Raises className with (message, code) through its (String, int) constructor; a class without
    // that constructor is raised with the text "<message>: 0x<CODE>" instead.
    JNIException(JNIEnv* env, const char* className, const char* message, jint code);
    virtual ~JNIException() = default;
};

// Pinning or copying a Java string or array, or allocating a Java array, returned null: the VM
// has raised OutOfMemoryError already.
class JavaOutOfMemoryException : public JNIException {};

class IllegalArgumentException : public JNIException {
public:
    IllegalArgumentException(JNIEnv* env, const char* message);
};

class IOException : public JNIException {
public:
    IOException(JNIEnv* env, const char* message);
};

class RuntimeException : public JNIException {
public:
    RuntimeException(JNIEnv* env, const char* message);
};

class ClassNotFoundException : public JNIException {
public:
    ClassNotFoundException(JNIEnv* env, const char* message);
};

// Carries an HRESULT out of the compound-document layer; raises nothing in Java.
class HResultException : public JNIException {
public:
    explicit HResultException(HRESULT code) : code(code) {}
    HRESULT code;
};

// Raises className with message; false when the class is missing (the VM's NoClassDefFoundError
// stays pending) or when an exception is pending already (it stays, no JNI call is made).
bool throwNew(JNIEnv* env, const char* className, const char* message);

// Drops an error the VM raised for a failed look-up (NoSuchMethodError, NoClassDefFoundError...)
// so that the caller can raise its own exception in its place.
void ClearVmError(JNIEnv* env);

// Throws JNIException when a Java call left an exception pending.
void ThrowIfJavaException(JNIEnv* env);

}  // namespace lumivale
