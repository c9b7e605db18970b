// The machine's IPv4 interfaces for the Java application.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <ws2ipdef.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "InterfaceList.h"
#include "JavaScopes.h"
#include "NetworkAddressAdder.h"
#include "NativeBoundary.h"
#include "UniqueResource.h"
#include "Win32Impl.h"

using namespace lumivale;

// The constants must equal the SDK's own layout, so a mismatch stops the build instead of
// misreading the ioctl's bytes.
static_assert(sizeof(INTERFACE_INFO) == InterfaceInfoSize, "INTERFACE_INFO layout");
static_assert(offsetof(INTERFACE_INFO, iiAddress) == InterfaceAddressOffset, "INTERFACE_INFO layout");
static_assert(offsetof(INTERFACE_INFO, iiNetmask) == InterfaceNetmaskOffset, "INTERFACE_INFO layout");

namespace {

// Keeps Winsock started for one scope. WSACleanup has to match a successful WSAStartup, so the
// destructor calls it only then, and copying is barred because a copy would clean up twice.
class WinsockSession {
public:
    WinsockSession()
    {
        WSADATA data;
        m_started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockSession()
    {
        if (m_started)
            ::WSACleanup();
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    explicit operator bool() const { return m_started; }

private:
    bool m_started = false;
};

// A method the native needs; when it is missing the VM's NoSuchMethodError gives way to
// ClassNotFoundException with the given text.
jmethodID RequireMethod(JNIEnv* env, jclass cls, const char* name, const char* signature, const char* message)
{
    const jmethodID id = env->GetMethodID(cls, name, signature);
    if (!id) {
        // The failed look-up left an error pending, which has to go before another exception is
        // raised.
        ClearVmError(env);
        throw ClassNotFoundException(env, message);
    }
    return id;
}

}  // namespace

namespace lumivale {

// Looks everything up once, before any interface is added, so a missing class or method leaves the
// set unchanged.
NetworkAddressAdder::NetworkAddressAdder(JNIEnv* env, jobject result)
    : m_env(env), m_result(result), m_addressClass(env, nullptr)
{
    if (!result)
        throw IllegalArgumentException(env, "Error, in/out value cannot be null");
    // Needed for the look-up alone: the method ID stays valid while the class is loaded, which the
    // set object itself ensures.
    JavaLocalRef<jclass> setClass(env, env->GetObjectClass(result));
    if (!setClass)
        throw JNIException();
    m_add = RequireMethod(env, setClass.get(), "add", "(Ljava/lang/Object;)Z",
                          "Error, native unable to find Set add method (Ljava/lang/Object;)Z");
    m_addressClass = JavaLocalRef<jclass>(env, env->FindClass("com/lumivale/infrastructure/network/NetworkAddress"));
    if (!m_addressClass) {
        ClearVmError(env);
        throw ClassNotFoundException(env, "Error, unable to find NetworkAddress return class definition");
    }
    m_constructor = RequireMethod(env, m_addressClass.get(), "<init>", "()V",
                                  "Error, uanble to find NetworkAddress return class constructor");
    m_setAddress = RequireMethod(env, m_addressClass.get(), "setAddress", "(IIIIIIII)V",
                                 "Error, unable to find setAddress method identifier");
}

void NetworkAddressAdder::AddAll(const unsigned char* list, size_t size)
{
    JNIEnv* env = m_env;
    for (const InterfaceAddress& a : SelectInterfaces(list, size)) {
        // Released at the end of each round, so a long list does not pile up local references
        // until the native returns.
        JavaLocalRef<jobject> address(env, env->NewObject(m_addressClass.get(), m_constructor));
        if (!address)
            throw JNIException();
        env->CallVoidMethod(address.get(), m_setAddress, jint(a.address[0]), jint(a.address[1]), jint(a.address[2]),
                            jint(a.address[3]), jint(a.netmask[0]), jint(a.netmask[1]), jint(a.netmask[2]),
                            jint(a.netmask[3]));
        // No further Java call may run with an exception pending, so each call is checked before
        // the next.
        ThrowIfJavaException(env);
        // The boolean answer is ignored: a Set returns false for an equal element already there,
        // and that is no error.
        env->CallBooleanMethod(m_result, m_add, address.get());
        ThrowIfJavaException(env);
    }
}

}  // namespace lumivale

extern "C" {

// Adds a NetworkAddress(address bytes, netmask bytes) to `result` for every IPv4 interface that
// is up and not loopback. The list comes from a UDP socket, which any user may open; when the
// query fails the set stays as it was.
JNIEXPORT void JNICALL WIN32IMPL_NATIVE(getNetworkInterfaceInfo)(JNIEnv* env, jobject, jobject result)
{
    JNI_BOUNDARY(env, [&] {
        // Built before Winsock starts, so a null set or a missing method is reported first.
        NetworkAddressAdder adder(env, result);
        WinsockSession winsock;
        if (!winsock)
            throw RuntimeException(env, "Unable to startup WinSock");
        // Declared after the session and so destroyed before it, while Winsock is still up.
        // Failure here returns quietly, unlike the startup failure above.
        UniqueSocket probe(::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0));
        if (!probe)
            return;
        // Room for 67 entries of 76 bytes (5120 / 76); a longer list makes the ioctl fail, and
        // nothing is added.
        std::vector<unsigned char> list(5120);
        DWORD bytes = 0;
        if (::WSAIoctl(probe.get(), SIO_GET_INTERFACE_LIST, nullptr, 0, list.data(), static_cast<DWORD>(list.size()), &bytes,
                       nullptr, nullptr) != 0)
            return;
        // Passes on just the bytes the ioctl reported, not the zeroed rest of the buffer, and no
        // more than the buffer holds.
        adder.AddAll(list.data(), std::min<size_t>(bytes, list.size()));
    });
}

}  // extern "C"
