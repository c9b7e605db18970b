// Which interfaces of Winsock's interface list the Java application hears about. Plain C++ over
// the bytes the ioctl returned, so it also builds on the host for fuzzing.
#pragma once

#include <cstddef>
#include <vector>

namespace lumivale {

// One INTERFACE_INFO entry: flags (4 bytes), then address, broadcast address and netmask as
// 24-byte socket addresses (family 2 bytes, port 2 bytes, IPv4 address 4 bytes, in that order).
constexpr size_t InterfaceInfoSize = 76;
constexpr size_t InterfaceFlagsOffset = 0;
constexpr size_t InterfaceAddressOffset = 4;
constexpr size_t InterfaceNetmaskOffset = 52;

struct InterfaceAddress {
    unsigned char address[4];  // network order: the first dotted-decimal number first
    unsigned char netmask[4];
};

// The entries that are up, not loopback, and IPv4 in both address and netmask, in list order.
// `size` is the byte count the ioctl returned; a trailing partial entry is ignored.
std::vector<InterfaceAddress> SelectInterfaces(const unsigned char* list, size_t size);

}  // namespace lumivale
