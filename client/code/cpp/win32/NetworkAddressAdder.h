// Hands the interfaces of a Winsock interface list to the Java application as NetworkAddress
// objects in its Set. Apart from the query, so tests can give it a list of their own.
#pragma once

#include <jni.h>

#include <cstddef>

#include "JavaScopes.h"

namespace lumivale {

class NetworkAddressAdder {
public:
    // Looks up the Set's add method and the NetworkAddress class; throws the Java exception the
    // native raises when one is missing.
    NetworkAddressAdder(JNIEnv* env, jobject result);
    NetworkAddressAdder(const NetworkAddressAdder&) = delete;
    NetworkAddressAdder& operator=(const NetworkAddressAdder&) = delete;

    // Adds every entry of `list` (the ioctl's bytes) that SelectInterfaces takes, in list order;
    // an exception from the Java side stops the walk.
    void AddAll(const unsigned char* list, size_t size);

private:
    JNIEnv* m_env;
    jobject m_result;
    jmethodID m_add = nullptr;
    JavaLocalRef<jclass> m_addressClass;
    jmethodID m_constructor = nullptr;
    jmethodID m_setAddress = nullptr;
};

}  // namespace lumivale
