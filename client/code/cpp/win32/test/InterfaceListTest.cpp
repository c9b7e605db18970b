// The interface filter on hand-made lists laid out with Winsock's own INTERFACE_INFO.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <ws2ipdef.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "InterfaceList.h"
#include "JniKit.h"
#include "NetworkAddressAdder.h"

using namespace lumivale;

namespace {

INTERFACE_INFO Entry(u_long flags, short family, const char* address, short maskFamily, const char* netmask)
{
    INTERFACE_INFO info;
    // Bytes copies the record raw, so the fields not set below, such as the ports, need defined
    // contents too.
    std::memset(&info, 0, sizeof info);
    info.iiFlags = flags;
    info.iiAddress.AddressIn.sin_family = family;
    info.iiAddress.AddressIn.sin_addr.s_addr = ::inet_addr(address);
    info.iiBroadcastAddress.AddressIn.sin_family = AF_INET;
    info.iiBroadcastAddress.AddressIn.sin_addr.s_addr = ::inet_addr("255.255.255.255");
    info.iiNetmask.AddressIn.sin_family = maskFamily;
    info.iiNetmask.AddressIn.sin_addr.s_addr = ::inet_addr(netmask);
    return info;
}

// Lays the records end to end in one buffer, with extraBytes bytes behind them to stand for an
// incomplete last record.
std::vector<unsigned char> Bytes(const std::vector<INTERFACE_INFO>& list, size_t extraBytes = 0)
{
    // The fill covers the whole buffer and the records then overwrite its front, so only the tail
    // keeps 0x5A. One record with 75 extra bytes gives 76 + 75 = 151 bytes.
    std::vector<unsigned char> bytes(list.size() * sizeof(INTERFACE_INFO) + extraBytes, 0x5A);
    // An empty vector may return a null data pointer, which memcpy must not get even for zero
    // bytes.
    if (!list.empty())
        std::memcpy(bytes.data(), list.data(), list.size() * sizeof(INTERFACE_INFO));
    return bytes;
}

// Runs the filter and flattens each result to eight ints, address first and then netmask, so that
// a whole result compares with one nested list.
std::vector<std::vector<int>> Select(const std::vector<INTERFACE_INFO>& list, size_t extraBytes = 0)
{
    const std::vector<unsigned char> bytes = Bytes(list, extraBytes);
    std::vector<std::vector<int>> taken;
    for (const InterfaceAddress& a : SelectInterfaces(bytes.data(), bytes.size()))
        taken.push_back({a.address[0], a.address[1], a.address[2], a.address[3], a.netmask[0], a.netmask[1], a.netmask[2],
                         a.netmask[3]});
    return taken;
}

TEST(InterfaceList, TakesUpNonLoopbackIpv4EntriesInOrder)
{
    // Each rejected record breaks one condition and meets the others, so a dropped check lets
    // exactly its record through. The last record carries additional flags to show that they do
    // not keep an entry out.
    const std::vector<INTERFACE_INFO> list = {
        Entry(IFF_UP | IFF_LOOPBACK, AF_INET, "127.0.0.1", AF_INET, "255.0.0.0"),          // loopback
        Entry(IFF_UP, AF_INET, "192.168.1.10", AF_INET, "255.255.255.0"),                  // taken
        Entry(0, AF_INET, "10.1.1.1", AF_INET, "255.0.0.0"),                                // down
        Entry(IFF_UP, AF_INET6, "10.2.2.2", AF_INET, "255.0.0.0"),                          // address not IPv4
        Entry(IFF_UP, AF_INET, "10.3.3.3", 0, "255.0.0.0"),                                 // netmask not IPv4
        Entry(IFF_UP | IFF_BROADCAST | IFF_MULTICAST, AF_INET, "172.16.5.4", AF_INET, "255.255.0.0"),  // taken
    };
    const std::vector<std::vector<int>> expected = {{192, 168, 1, 10, 255, 255, 255, 0}, {172, 16, 5, 4, 255, 255, 0, 0}};
    EXPECT_EQ(expected, Select(list));
}

TEST(InterfaceList, PartialTrailingEntryAndEmptyListsGiveNothingMore)
{
    const std::vector<INTERFACE_INFO> one = {Entry(IFF_UP, AF_INET, "192.168.1.10", AF_INET, "255.255.255.0")};
    // 151 bytes hold one whole 76-byte record; rounding up would read a second one past the end of
    // the buffer.
    EXPECT_EQ(1u, Select(one, sizeof(INTERFACE_INFO) - 1).size()) << "75 stray bytes are no entry";
    EXPECT_TRUE(Select({}, sizeof(INTERFACE_INFO) - 1).empty());
    // The size claims 5120 bytes behind a null pointer, so the pointer has to be checked before
    // the first record is read.
    EXPECT_TRUE(SelectInterfaces(nullptr, 5120).empty());
}

// The walk that getNetworkInterfaceInfo runs over the ioctl's list, on a list of our own: the
// same on every machine, whatever interfaces it has.
const std::vector<INTERFACE_INFO> TwoTaken = {
    Entry(IFF_UP | IFF_LOOPBACK, AF_INET, "127.0.0.1", AF_INET, "255.0.0.0"),
    Entry(IFF_UP, AF_INET, "192.168.1.10", AF_INET, "255.255.255.0"),
    Entry(IFF_UP, AF_INET, "172.16.5.4", AF_INET, "255.255.0.0"),
};

TEST(NetworkAddressAdder, AddsEachTakenEntryAsANetworkAddressInListOrder)
{
    jnikit::Kit kit;
    jnikit::Object* set = kit.NewSet();
    const std::vector<unsigned char> bytes = Bytes(TwoTaken);
    kit.Run([&] { NetworkAddressAdder(kit.Env(), kit.Ref(set)).AddAll(bytes.data(), bytes.size()); });
    // Stops here on a Java exception, because the set would then be incomplete and the comparison
    // below would only blur the cause.
    ASSERT_EQ(nullptr, kit.Pending()) << kit.PendingClass();
    std::vector<std::vector<jint>> added;
    for (const jnikit::Object* address : set->items) {
        EXPECT_EQ("com/lumivale/infrastructure/network/NetworkAddress", address->cls->name);
        // The ints recorded for the object are the four address bytes followed by the four netmask
        // bytes.
        added.push_back(address->ints);
    }
    const std::vector<std::vector<jint>> expected = {{192, 168, 1, 10, 255, 255, 255, 0}, {172, 16, 5, 4, 255, 255, 0, 0}};
    EXPECT_EQ(expected, added);
}

// Covers the rule that no further JNI work is done once add has thrown: the C++ exception ends
// AddAll and the Java exception stays pending for the caller.
TEST(NetworkAddressAdder, AJavaExceptionFromTheSetStopsTheWalk)
{
    jnikit::Kit kit;
    int calls = 0;
    // The counter is captured by reference, which holds because the method only runs inside
    // kit.Run below, while calls is still in scope.
    kit.DefineClass("test/RefusingSet").Method("add", "(Ljava/lang/Object;)Z", [&](jnikit::Kit& k, jnikit::Object*, const std::vector<jvalue>&) {
        ++calls;
        k.Raise("java/lang/UnsupportedOperationException", L"read-only");
        // With an exception pending the returned value has no meaning, so an empty one will do.
        return jnikit::Value();
    });
    kit.DefineClass("java/lang/UnsupportedOperationException", "java/lang/RuntimeException");
    const std::vector<unsigned char> bytes = Bytes(TwoTaken);
    bool thrown = false;
    // The C++ exception is caught inside the native call and only noted in a flag; the pending
    // Java exception is examined after the call has ended.
    kit.Run([&] {
        try {
            NetworkAddressAdder(kit.Env(), kit.Ref(kit.New("test/RefusingSet"))).AddAll(bytes.data(), bytes.size());
        } catch (const JNIException&) {
            thrown = true;
        }
    });
    EXPECT_TRUE(thrown);
    // TwoTaken has three records, but the loopback one is filtered out before add, so a walk that
    // went on would count 2.
    EXPECT_EQ(1, calls) << "the second address is not offered after the first was refused";
    EXPECT_EQ("java/lang/UnsupportedOperationException", kit.PendingClass());
}

}  // namespace
