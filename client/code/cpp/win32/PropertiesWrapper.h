// A property bag (IProperties) over a java.util.Properties object of the calling Java thread, so
// the tracking metadata code and the straggler check can read and write the Java application's
// properties as they do a document's. Only string values exist on the Java side: the date-time
// operations throw "Not supported", and a value that is not a String reads as absent.
//
// Every Java call that leaves an exception pending throws JNIException; local references made
// for a call are deleted before it returns, so the bag can be walked in loops.
#pragma once

#include <windows.h>

#include <jni.h>

#include "IProperties.h"
#include "JavaScopes.h"

namespace lumivale {

class PropertiesWrapper : public IProperties {
public:
    // The object is not owned. A null object raises IllegalArgumentException "'properties' can't
    // be null"; an object without the Properties methods "'properties' doesn't seem to be the
    // right type".
    PropertiesWrapper(JNIEnv* env, jobject properties);

    boost::shared_ptr<std::wstring> GetProperty(const std::wstring& name) const override;
    void SetProperty(const std::wstring& name, const std::wstring& value) override;
    boost::posix_time::ptime GetDateTimeProperty(const std::wstring& name) const override;
    void SetDateTimeProperty(const std::wstring& name, const boost::posix_time::ptime& value) override;
    void RemoveProperty(const std::wstring& name) override;
    bool HasProperty(const std::wstring& name) const override;
    // Every name that propertyNames enumerates, in its order.
    boost::shared_ptr<std::vector<std::wstring>> GetPropertyNames() const override;

    // setProperty with a value in the ANSI code page.
    void SetPropertyAnsi(const std::wstring& name, const char* value);
    // The Java size(): how many entries the object itself holds.
    jint Size() const;

private:
    JavaLocalRef<jstring> NewString(const std::wstring& text) const;
    void SetJavaValue(const std::wstring& name, jstring value);

    JNIEnv* m_env;
    jobject m_properties;
    JavaLocalRef<jclass> m_class;
    jmethodID m_propertyNames = nullptr;
    jmethodID m_getProperty = nullptr;
    jmethodID m_setProperty = nullptr;
    jmethodID m_size = nullptr;
    jmethodID m_remove = nullptr;
};

}  // namespace lumivale
