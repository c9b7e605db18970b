/*
 * Filters the raw bytes of an interface list down to address and netmask pairs. SelectInterfaces
 * steps through fixed-size entries and reads their fields byte by byte through the two
 * little-endian helpers, so the list needs no alignment. A null list gives an empty result.
 */
#include "InterfaceList.h"

#include <cstring>

namespace lumivale {

namespace {

constexpr unsigned long FlagUp = 0x1;        // IFF_UP
constexpr unsigned long FlagLoopback = 0x4;  // IFF_LOOPBACK
constexpr unsigned FamilyInet = 2;           // AF_INET

// Winsock's structures are little-endian on every Windows processor.
unsigned long ReadLittle32(const unsigned char* p)
{
    // The upper two bytes are widened before the shift; 0x80 << 24 would overflow an int.
    return p[0] | (p[1] << 8) | (static_cast<unsigned long>(p[2]) << 16) | (static_cast<unsigned long>(p[3]) << 24);
}

unsigned ReadLittle16(const unsigned char* p)
{
    return p[0] | (p[1] << 8);
}

}  // namespace

std::vector<InterfaceAddress> SelectInterfaces(const unsigned char* list, size_t size)
{
    std::vector<InterfaceAddress> taken;
    if (!list)
        return taken;
    // Integer division: 160 bytes hold two entries of 76.
    for (size_t entry = 0; entry < size / InterfaceInfoSize; ++entry) {
        const unsigned char* info = list + entry * InterfaceInfoSize;
        const unsigned long flags = ReadLittle32(info + InterfaceFlagsOffset);
        const unsigned char* address = info + InterfaceAddressOffset;
        const unsigned char* netmask = info + InterfaceNetmaskOffset;
        if (!(flags & FlagUp) || (flags & FlagLoopback) || ReadLittle16(address) != FamilyInet ||
            ReadLittle16(netmask) != FamilyInet)
            continue;
        InterfaceAddress a;
        // Skips family and port, two bytes each.
        std::memcpy(a.address, address + 4, 4);
        std::memcpy(a.netmask, netmask + 4, 4);
        taken.push_back(a);
    }
    return taken;
}

}  // namespace lumivale
