/*
 * Carries data between native code and the VM: copies Java strings out, builds strings and byte
 * arrays for results, reads and fills object fields by name, and steps through an enumeration. A
 * failed argument check throws an IllegalArgumentException, while a failed field look-up throws a
 * plain JNIException and leaves the VM's own error pending. The field and enumeration classes
 * borrow the object they are given and own just a local reference to its class, so the object's
 * reference must outlive them.
 */
#include "JavaScopes.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace lumivale {

JavaStringChars::JavaStringChars(JNIEnv* env, jstring text)
{
    if (!text)
        return;
    const jsize length = env->GetStringLength(text);
    // Two extra zeroed characters end the text: a 3-character string gets a buffer of 5, and
    // length() takes the 2 off again. An empty string still gets 2, so get() points at an empty
    // text, unlike for null.
    m_chars.assign(static_cast<size_t>(length) + 2, L'\0');
    const jchar* chars = env->GetStringChars(text, nullptr);
    if (!chars)
        throw JavaOutOfMemoryException();
    std::memcpy(m_chars.data(), chars, static_cast<size_t>(length) * sizeof(jchar));
    env->ReleaseStringChars(text, chars);
    m_null = false;
}

void ThrowNullArgument(JNIEnv* env, const char* argumentName, bool orEmpty)
{
    const std::string message = std::string("'") + argumentName + (orEmpty ? "' can't be null or empty" : "' can't be null");
    throw IllegalArgumentException(env, message.c_str());
}

void RequireZeroPointer(JNIEnv* env, jint value, const char* argumentName)
{
    if (value != 0)
        throw IllegalArgumentException(env, (std::string("'") + argumentName + "' must be 0").c_str());
}

void RequireLengthWithin(JNIEnv* env, jint length, jsize arrayLength, const char* lengthName, const char* arrayName)
{
    // Both ends are allowed: for an array of 16, lengths 0 and 16 pass, while -1 and 17 are
    // refused.
    if (length < 0 || length > arrayLength) {
        const std::string message =
            std::string("'") + lengthName + "' must be between 0 and the length of '" + arrayName + "'";
        throw IllegalArgumentException(env, message.c_str());
    }
}

jstring NewJavaString(JNIEnv* env, const wchar_t* text, size_t length)
{
    // The cast relies on wchar_t being 16 bits wide, as it is on Windows. The explicit length lets
    // embedded NULs through.
    const jstring s = env->NewString(reinterpret_cast<const jchar*>(text), static_cast<jsize>(length));
    if (!s)
        throw JavaOutOfMemoryException();
    return s;
}

jstring NewJavaString(JNIEnv* env, const wchar_t* text)
{
    return NewJavaString(env, text, std::wcslen(text));
}

jbyteArray NewJavaByteArray(JNIEnv* env, const void* bytes, size_t count)
{
    const jbyteArray array = env->NewByteArray(static_cast<jsize>(count));
    if (!array)
        throw JavaOutOfMemoryException();
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(count), static_cast<const jbyte*>(bytes));
    return array;
}

JavaObjectFields::JavaObjectFields(JNIEnv* env, jobject object, const char* argumentName)
    : m_env(env), m_object(object), m_class(env, nullptr)
{
    if (!object)
        ThrowNullArgument(env, argumentName);
    m_class = JavaLocalRef<jclass>(env, env->GetObjectClass(object));
    if (!m_class)
        throw JNIException();
}

jfieldID JavaObjectFields::FieldId(const char* name, const char* signature) const
{
    const jfieldID id = m_env->GetFieldID(m_class.get(), name, signature);
    if (!id)
        throw JNIException();
    return id;
}

jfieldID JavaObjectFields::StaticFieldId(const char* name, const char* signature) const
{
    const jfieldID id = m_env->GetStaticFieldID(m_class.get(), name, signature);
    if (!id)
        throw JNIException();
    return id;
}

JavaLocalRef<jobject> JavaObjectFields::GetObject(const char* name, const char* signature) const
{
    return JavaLocalRef<jobject>(m_env, m_env->GetObjectField(m_object, FieldId(name, signature)));
}

JavaLocalRef<jobject> JavaObjectFields::GetStaticObject(const char* name, const char* signature) const
{
    return JavaLocalRef<jobject>(m_env, m_env->GetStaticObjectField(m_class.get(), StaticFieldId(name, signature)));
}

jarray JavaObjectFields::ArrayField(const char* name, const char* signature, JavaLocalRef<jobject>& holder) const
{
    // The reference lives in the caller's holder, so the returned array is usable until that
    // holder is reset or destroyed; a holder local to this method would delete it on return.
    holder = GetObject(name, signature);
    if (!holder)
        ThrowNullArgument(m_env, name);
    return static_cast<jarray>(holder.get());
}

void JavaObjectFields::setByteArrayField(const char* name, const void* source, size_t byteCount) const
{
    JavaLocalRef<jobject> holder(m_env, nullptr);
    const auto array = static_cast<jbyteArray>(ArrayField(name, "[B", holder));
    // Clamping keeps the region inside the array, as a longer one would raise a Java exception:
    // 300 bytes into a byte[260] copy 260, while 10 bytes leave the other 250 elements untouched.
    const size_t count = std::min<size_t>(byteCount, static_cast<size_t>(m_env->GetArrayLength(array)));
    m_env->SetByteArrayRegion(array, 0, static_cast<jsize>(count), static_cast<const jbyte*>(source));
}

void JavaObjectFields::setCharArrayField(const char* name, const void* source, size_t byteCount) const
{
    JavaLocalRef<jobject> holder(m_env, nullptr);
    const auto array = static_cast<jcharArray>(ArrayField(name, "[C", holder));
    // Bytes become characters first, so 9 bytes copy at most 4 characters and the odd byte is
    // dropped.
    const size_t count = std::min<size_t>(byteCount / sizeof(jchar), static_cast<size_t>(m_env->GetArrayLength(array)));
    m_env->SetCharArrayRegion(array, 0, static_cast<jsize>(count), static_cast<const jchar*>(source));
}

JavaEnumeration::JavaEnumeration(JNIEnv* env, jobject enumeration)
    : m_env(env), m_enumeration(enumeration), m_class(env, nullptr)
{
    if (!enumeration)
        throw IllegalArgumentException(env, "'enumeration' can't be null");
    m_class = JavaLocalRef<jclass>(env, env->GetObjectClass(enumeration));
    if (!m_class)
        throw JNIException();
    m_hasMoreElements = env->GetMethodID(m_class.get(), "hasMoreElements", "()Z");
    // A failed look-up leaves an error pending, and GetMethodID must not be called in that state,
    // so the second waits on the first.
    if (m_hasMoreElements)
        m_nextElement = env->GetMethodID(m_class.get(), "nextElement", "()Ljava/lang/Object;");
    if (!m_hasMoreElements || !m_nextElement) {
        ClearVmError(env);
        throw IllegalArgumentException(env, "'enumeration' doesn't seem to be the right type");
    }
}

bool JavaEnumeration::hasMoreElements() const
{
    const jboolean more = m_env->CallBooleanMethod(m_enumeration, m_hasMoreElements);
    // A Java exception does not unwind C++ code, so the returned value means nothing until this
    // check has passed.
    ThrowIfJavaException(m_env);
    return more != JNI_FALSE;
}

JavaLocalRef<jobject> JavaEnumeration::nextElement() const
{
    // Wrapped before the check, so the reference is released if that throws.
    JavaLocalRef<jobject> element(m_env, m_env->CallObjectMethod(m_enumeration, m_nextElement));
    ThrowIfJavaException(m_env);
    return element;
}

}  // namespace lumivale
