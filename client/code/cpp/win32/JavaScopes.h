// Scope objects over what a native takes from the VM: local references, string characters,
// pinned arrays, the fields of an object and an enumeration. Each gives back in its destructor
// what its constructor took, so a JNIException thrown in between still releases it.
#pragma once

#include <windows.h>

#include <jni.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "JNIException.h"

namespace lumivale {

template <class T>
class JavaLocalRef {
public:
    JavaLocalRef(JNIEnv* env, T ref) noexcept : m_env(env), m_ref(ref) {}
    JavaLocalRef(JavaLocalRef&& o) noexcept : m_env(o.m_env), m_ref(std::exchange(o.m_ref, nullptr)) {}
    JavaLocalRef& operator=(JavaLocalRef&& o) noexcept
    {
        if (this != &o) {
            reset();
            m_env = o.m_env;
            m_ref = std::exchange(o.m_ref, nullptr);
        }
        return *this;
    }
    JavaLocalRef(const JavaLocalRef&) = delete;
    JavaLocalRef& operator=(const JavaLocalRef&) = delete;
    ~JavaLocalRef() { reset(); }

    void reset() noexcept
    {
        if (m_ref)
            m_env->DeleteLocalRef(std::exchange(m_ref, nullptr));
    }
    T get() const noexcept { return m_ref; }
    explicit operator bool() const noexcept { return m_ref != nullptr; }

private:
    JNIEnv* m_env;
    T m_ref;
};

// A Java string's UTF-16 characters. Java strings carry a length, not a terminator: the
// characters are copied into a buffer followed by two NULs, so the text can go to Win32 as a
// string and, when the Java string holds several NUL-separated entries, as a shell list.
// A null string gives a null pointer.
class JavaStringChars {
public:
    JavaStringChars(JNIEnv* env, jstring text);
    JavaStringChars(const JavaStringChars&) = delete;
    JavaStringChars& operator=(const JavaStringChars&) = delete;

    const wchar_t* get() const noexcept { return m_null ? nullptr : m_chars.data(); }
    size_t length() const noexcept { return m_null ? 0 : m_chars.size() - 2; }

private:
    std::vector<wchar_t> m_chars;
    bool m_null = true;
};

namespace detail {
template <class ArrayT, class ElemT> struct JavaArrayOps;
template <> struct JavaArrayOps<jbyteArray, jbyte> {
    static jbyte* Get(JNIEnv* e, jbyteArray a) { return e->GetByteArrayElements(a, nullptr); }
    static void Release(JNIEnv* e, jbyteArray a, jbyte* p, jint mode) { e->ReleaseByteArrayElements(a, p, mode); }
};
template <> struct JavaArrayOps<jintArray, jint> {
    static jint* Get(JNIEnv* e, jintArray a) { return e->GetIntArrayElements(a, nullptr); }
    static void Release(JNIEnv* e, jintArray a, jint* p, jint mode) { e->ReleaseIntArrayElements(a, p, mode); }
};
}  // namespace detail

// The elements of a Java array, released with copy-back (mode 0). A null array pins nothing and
// gives a null pointer and length 0: natives decide what a null array means before use.
template <class ArrayT, class ElemT>
class JavaArrayElements {
    using Ops = detail::JavaArrayOps<ArrayT, ElemT>;

public:
    JavaArrayElements(JNIEnv* env, ArrayT array) : m_env(env), m_array(array)
    {
        if (!array)
            return;
        m_length = env->GetArrayLength(array);
        m_elements = Ops::Get(env, array);
        if (!m_elements)
            throw JavaOutOfMemoryException();
    }
    JavaArrayElements(const JavaArrayElements&) = delete;
    JavaArrayElements& operator=(const JavaArrayElements&) = delete;
    ~JavaArrayElements()
    {
        if (m_elements)
            Ops::Release(m_env, m_array, m_elements, 0);
    }

    ElemT* get() const noexcept { return m_elements; }
    jsize length() const noexcept { return m_length; }
    // Element 0 of an array the caller must pass with room for it.
    ElemT& first(const char* argumentName) const;

private:
    JNIEnv* m_env;
    ArrayT m_array;
    ElemT* m_elements = nullptr;
    jsize m_length = 0;
};

using JavaByteArrayElements = JavaArrayElements<jbyteArray, jbyte>;
using JavaIntArrayElements = JavaArrayElements<jintArray, jint>;

// "'<name>' can't be null" (or "... null or empty"), the library's wording for a bad argument.
[[noreturn]] void ThrowNullArgument(JNIEnv* env, const char* argumentName, bool orEmpty = false);

// A Java int standing for a native pointer (security attributes, an OVERLAPPED, a routine) can
// only be 0: no Java value can point at such a structure, so anything else is refused with
// IllegalArgumentException "'<name>' must be 0".
void RequireZeroPointer(JNIEnv* env, jint value, const char* argumentName);

// A length that a native is to use of a Java array must lie within it; otherwise
// IllegalArgumentException "'<lengthName>' must be between 0 and the length of '<arrayName>'".
void RequireLengthWithin(JNIEnv* env, jint length, jsize arrayLength, const char* lengthName, const char* arrayName);

// New Java objects for results; a null from the VM throws JavaOutOfMemoryException.
jstring NewJavaString(JNIEnv* env, const wchar_t* text, size_t length);
jstring NewJavaString(JNIEnv* env, const wchar_t* text);
jbyteArray NewJavaByteArray(JNIEnv* env, const void* bytes, size_t count);

template <class ArrayT, class ElemT>
ElemT& JavaArrayElements<ArrayT, ElemT>::first(const char* argumentName) const
{
    if (!m_elements || m_length < 1)
        ThrowNullArgument(m_env, argumentName, true);
    return m_elements[0];
}

namespace detail {
template <class T> struct JavaField;
#define LUMIVALE_JAVA_FIELD(T, Name, Letter)                                                                    \
    template <> struct JavaField<T> {                                                                           \
        static constexpr const char* signature = Letter;                                                        \
        static T Get(JNIEnv* e, jobject o, jfieldID f) { return e->Get##Name##Field(o, f); }                    \
        static void Set(JNIEnv* e, jobject o, jfieldID f, T v) { e->Set##Name##Field(o, f, v); }                \
        static T GetStatic(JNIEnv* e, jclass c, jfieldID f) { return e->GetStatic##Name##Field(c, f); }         \
        static void SetStatic(JNIEnv* e, jclass c, jfieldID f, T v) { e->SetStatic##Name##Field(c, f, v); }     \
    };
LUMIVALE_JAVA_FIELD(jboolean, Boolean, "Z")
LUMIVALE_JAVA_FIELD(jbyte, Byte, "B")
LUMIVALE_JAVA_FIELD(jshort, Short, "S")
LUMIVALE_JAVA_FIELD(jint, Int, "I")
LUMIVALE_JAVA_FIELD(jlong, Long, "J")
LUMIVALE_JAVA_FIELD(jfloat, Float, "F")
LUMIVALE_JAVA_FIELD(jdouble, Double, "D")
#undef LUMIVALE_JAVA_FIELD
}  // namespace detail

// The fields of one Java object, read and written by name. Each access looks the field up with
// the JNI type letter of its type; a field that does not exist throws JNIException with the VM's
// NoSuchFieldError pending.
class JavaObjectFields {
public:
    // A null object raises IllegalArgumentException "'<argumentName>' can't be null".
    JavaObjectFields(JNIEnv* env, jobject object, const char* argumentName = "object");

    template <class T> T Get(const char* name) const
    {
        return detail::JavaField<T>::Get(m_env, m_object, FieldId(name, detail::JavaField<T>::signature));
    }
    template <class T> void Set(const char* name, T value) const
    {
        detail::JavaField<T>::Set(m_env, m_object, FieldId(name, detail::JavaField<T>::signature), value);
    }
    template <class T> T GetStatic(const char* name) const
    {
        return detail::JavaField<T>::GetStatic(m_env, m_class.get(), StaticFieldId(name, detail::JavaField<T>::signature));
    }
    template <class T> void SetStatic(const char* name, T value) const
    {
        detail::JavaField<T>::SetStatic(m_env, m_class.get(), StaticFieldId(name, detail::JavaField<T>::signature), value);
    }
    JavaLocalRef<jobject> GetObject(const char* name, const char* signature) const;
    JavaLocalRef<jobject> GetStaticObject(const char* name, const char* signature) const;

    // Copy into the start of the object's byte[] or char[] field, at most as much as it holds.
    // The count is in bytes for both (two per character).
    void setByteArrayField(const char* name, const void* source, size_t byteCount) const;
    void setCharArrayField(const char* name, const void* source, size_t byteCount) const;

    JNIEnv* env() const noexcept { return m_env; }

private:
    jfieldID FieldId(const char* name, const char* signature) const;
    jfieldID StaticFieldId(const char* name, const char* signature) const;
    jarray ArrayField(const char* name, const char* signature, JavaLocalRef<jobject>& holder) const;

    JNIEnv* m_env;
    jobject m_object;
    JavaLocalRef<jclass> m_class;
};

// A java.util.Enumeration walked from native code.
class JavaEnumeration {
public:
    JavaEnumeration(JNIEnv* env, jobject enumeration);

    bool hasMoreElements() const;
    // A new local reference the caller owns (delete it inside loops).
    JavaLocalRef<jobject> nextElement() const;

private:
    JNIEnv* m_env;
    jobject m_enumeration;
    JavaLocalRef<jclass> m_class;
    jmethodID m_hasMoreElements = nullptr;
    jmethodID m_nextElement = nullptr;
};

}  // namespace lumivale
