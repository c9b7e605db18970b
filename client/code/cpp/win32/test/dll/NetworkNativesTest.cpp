// getNetworkInterfaceInfo against the machine's own interfaces, and its checks of the Java side.
#include <winsock2.h>
#include <iphlpapi.h>

#include <algorithm>
#include <vector>

#include "JniKit.h"
#include "Win32Dll.h"

using jnikit::Kit;
using jnikit::Object;

namespace {

auto InterfaceInfo() { return NATIVE(getNetworkInterfaceInfo, void, jobject); }

// The machine's IPv4 addresses other than loopback, as (address bytes, netmask bytes).
std::vector<std::vector<jint>> AddressesFromIpHelper()
{
    // The capacity goes in through size. If the table doesn't fit, or the call fails for another
    // reason, the list is returned empty.
    std::vector<unsigned char> buffer(16384);
    ULONG size = static_cast<ULONG>(buffer.size());
    auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
    std::vector<std::vector<jint>> result;
    if (::GetIpAddrTable(table, &size, FALSE) != NO_ERROR)
        return result;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto* a = reinterpret_cast<const unsigned char*>(&table->table[i].dwAddr);
        const auto* m = reinterpret_cast<const unsigned char*>(&table->table[i].dwMask);
        if (a[0] == 127 || table->table[i].dwAddr == 0)
            continue;
        // Address and mask form one row of eight numbers, the same shape as the eight int
        // parameters of setAddress.
        result.push_back({a[0], a[1], a[2], a[3], m[0], m[1], m[2], m[3]});
    }
    std::sort(result.begin(), result.end());
    return result;
}

// Compares the native's result with a second source, the IP helper table. The two may list
// interfaces in a different order, so both are sorted, and the whole rows are compared, masks
// included.
TEST(NetworkNatives, AddsOneAddressPerUpNonLoopbackInterface)
{
    Kit kit;
    Object* set = kit.NewSet();
    kit.Call(InterfaceInfo(), kit.Ref(set));
    ASSERT_EQ(nullptr, kit.Pending()) << kit.PendingClass();
    std::vector<std::vector<jint>> added;
    for (const Object* address : set->items) {
        EXPECT_EQ("com/lumivale/infrastructure/network/NetworkAddress", address->cls->name);
        added.push_back(address->ints);
    }
    std::sort(added.begin(), added.end());
    EXPECT_EQ(AddressesFromIpHelper(), added);
    // The bound doesn't depend on the number of interfaces; references kept until the end would
    // grow with it.
    EXPECT_LE(kit.PeakLocalRefs(), 8) << "each address's reference goes before the next";
}

// Each case takes away one thing the native looks up on the Java side: the set, its add method,
// the address class, its constructor or its setter. The messages are compared letter for letter,
// so these texts must stay exactly as the native spells them.
TEST(NetworkNatives, MissingJavaPiecesRaiseTheirExceptionsAndLeaveTheSet)
{
    struct Case {
        const char* what;
        const char* javaClass;
        const wchar_t* message;
    };
    const Case cases[] = {
        {"null set", "java/lang/IllegalArgumentException", L"Error, in/out value cannot be null"},
        {"no add", "java/lang/ClassNotFoundException", L"Error, native unable to find Set add method (Ljava/lang/Object;)Z"},
        {"no class", "java/lang/ClassNotFoundException", L"Error, unable to find NetworkAddress return class definition"},
        {"no constructor", "java/lang/ClassNotFoundException", L"Error, uanble to find NetworkAddress return class constructor"},
        {"no setAddress", "java/lang/ClassNotFoundException", L"Error, unable to find setAddress method identifier"},
    };
    const std::string address = "com/lumivale/infrastructure/network/NetworkAddress";
    for (const Case& c : cases) {
        Kit kit;
        // The set is created in the null case too, so the final check can run for every case.
        Object* set = kit.NewSet();
        const std::string what = c.what;
        if (what == "no add")
            kit.GetClass("java/util/LinkedHashSet").RemoveMethod("add", "(Ljava/lang/Object;)Z");
        else if (what == "no class")
            kit.RemoveClass(address);
        else if (what == "no constructor")
            kit.GetClass(address).RemoveMethod("<init>", "()V");
        else if (what == "no setAddress")
            kit.GetClass(address).RemoveMethod("setAddress", "(IIIIIIII)V");
        kit.Call(InterfaceInfo(), what == "null set" ? jobject(nullptr) : kit.Ref(set));
        EXPECT_EQ(c.javaClass, kit.PendingClass()) << c.what;
        EXPECT_EQ(c.message, kit.PendingMessage()) << c.what;
        // Whichever piece is missing, the native has to notice before it adds a first address.
        EXPECT_TRUE(set->items.empty()) << c.what;
    }
}

}  // namespace
