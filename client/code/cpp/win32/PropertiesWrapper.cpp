/*
 * Gives C++ code wide-string access to a java.util.Properties object. The constructor resolves the
 * method IDs that the other methods call through, so a wrapper that exists has them all. Reads,
 * writes and removals turn the name into a Java string, call the Java method and then check for a
 * Java exception. The wrapper borrows both the environment and the object, so it belongs on the
 * thread it was made on and must not outlive the object's reference.
 */
#include "PropertiesWrapper.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

#include "CodePageText.h"
#include "Exceptions.h"
#include "RuntimeError.h"

namespace lumivale {

PropertiesWrapper::PropertiesWrapper(JNIEnv* env, jobject properties)
    : m_env(env), m_properties(properties), m_class(env, nullptr)
{
    if (!properties)
        throw IllegalArgumentException(env, "'properties' can't be null");
    m_class = JavaLocalRef<jclass>(env, env->GetObjectClass(properties));
    if (!m_class)
        throw JNIException();
    // Each look-up runs only while the ones before it succeeded: a failed one leaves an error
    // pending, and no JNI call may follow it.
    const struct {
        jmethodID* id;
        const char* name;
        const char* signature;
    } methods[] = {
        {&m_propertyNames, "propertyNames", "()Ljava/util/Enumeration;"},
        {&m_getProperty, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;"},
        {&m_setProperty, "setProperty", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;"},
        {&m_size, "size", "()I"},
        {&m_remove, "remove", "(Ljava/lang/Object;)Ljava/lang/Object;"},
    };
    // The type is judged by its methods, not its class name: an object with these five signatures
    // is accepted.
    for (const auto& m : methods) {
        *m.id = env->GetMethodID(m_class.get(), m.name, m.signature);
        if (!*m.id) {
            ClearVmError(env);
            throw IllegalArgumentException(env, "'properties' doesn't seem to be the right type");
        }
    }
}

JavaLocalRef<jstring> PropertiesWrapper::NewString(const std::wstring& text) const
{
    return JavaLocalRef<jstring>(m_env, NewJavaString(m_env, text.data(), text.size()));
}

// An absent property gives a null pointer, an empty one a pointer to an empty string, so callers
// must test before dereferencing. Java's getProperty also consults the default list and returns
// null for a value that is not a string.
boost::shared_ptr<std::wstring> PropertiesWrapper::GetProperty(const std::wstring& name) const
{
    const JavaLocalRef<jstring> key = NewString(name);
    const JavaLocalRef<jobject> value(m_env, m_env->CallObjectMethod(m_properties, m_getProperty, key.get()));
    ThrowIfJavaException(m_env);
    if (!value)
        return boost::shared_ptr<std::wstring>();
    const JavaStringChars chars(m_env, static_cast<jstring>(value.get()));
    return boost::make_shared<std::wstring>(chars.get(), chars.length());
}

void PropertiesWrapper::SetJavaValue(const std::wstring& name, jstring value)
{
    const JavaLocalRef<jstring> key = NewString(name);
    // setProperty returns the old value as a new local reference; holding it here frees it on
    // return from this method, not when the whole native ends.
    const JavaLocalRef<jobject> previous(m_env, m_env->CallObjectMethod(m_properties, m_setProperty, key.get(), value));
    ThrowIfJavaException(m_env);
}

void PropertiesWrapper::SetProperty(const std::wstring& name, const std::wstring& value)
{
    const JavaLocalRef<jstring> text = NewString(value);
    SetJavaValue(name, text.get());
}

void PropertiesWrapper::SetPropertyAnsi(const std::wstring& name, const char* value)
{
    // Java takes modified UTF-8 only, so bytes that did not convert are widened one to one
    // rather than handed over as if they were UTF-8.
    std::wstring wide;
    // strlen needs a non-null, NUL-terminated value. The condition fills wide before
    // NewString(wide) reads it.
    const JavaLocalRef<jstring> text =
        ToWide(CP_ACP, value, std::strlen(value), wide, MB_PRECOMPOSED) ? NewString(wide) : NewString(Widen(value));
    SetJavaValue(name, text.get());
}

boost::posix_time::ptime PropertiesWrapper::GetDateTimeProperty(const std::wstring&) const
{
    THROW_RUNTIME_ERROR("Not supported");
}

void PropertiesWrapper::SetDateTimeProperty(const std::wstring&, const boost::posix_time::ptime&)
{
    THROW_RUNTIME_ERROR("Not supported");
}

// Removing an absent name is no error. A default of the same name remains, so HasProperty can
// still be true afterwards.
void PropertiesWrapper::RemoveProperty(const std::wstring& name)
{
    const JavaLocalRef<jstring> key = NewString(name);
    const JavaLocalRef<jobject> previous(m_env, m_env->CallObjectMethod(m_properties, m_remove, key.get()));
    ThrowIfJavaException(m_env);
}

// Fetches the value and tests the pointer, not the text, so an empty value counts as present.
bool PropertiesWrapper::HasProperty(const std::wstring& name) const { return static_cast<bool>(GetProperty(name)); }

jint PropertiesWrapper::Size() const
{
    const jint size = m_env->CallIntMethod(m_properties, m_size);
    ThrowIfJavaException(m_env);
    return size;
}

boost::shared_ptr<std::vector<std::wstring>> PropertiesWrapper::GetPropertyNames() const
{
    const auto names = boost::make_shared<std::vector<std::wstring>>();
    // Just a capacity hint: size() leaves out inherited defaults, which propertyNames does list. A
    // negative size would turn into a huge size_t, hence the floor of 0.
    names->reserve(static_cast<size_t>(std::max<jint>(Size(), 0)));
    const JavaLocalRef<jobject> enumeration(m_env, m_env->CallObjectMethod(m_properties, m_propertyNames));
    ThrowIfJavaException(m_env);
    const JavaEnumeration walk(m_env, enumeration.get());
    while (walk.hasMoreElements()) {
        // Each name's reference is released at the end of its round, so a large set does not use
        // up local references.
        const JavaLocalRef<jobject> element = walk.nextElement();
        const JavaStringChars chars(m_env, static_cast<jstring>(element.get()));
        if (chars.get())
            names->emplace_back(chars.get(), chars.length());
    }
    return names;
}

}  // namespace lumivale
