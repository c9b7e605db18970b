#!/usr/bin/python3
"""Writes the seeds of the interface-list fuzz target into corpus-interfaces/: Winsock
INTERFACE_INFO records (flags, then address, broadcast address and netmask as 24-byte socket
addresses) as SIO_GET_INTERFACE_LIST returns them."""
import os
import socket
import struct

UP, BROADCAST, LOOPBACK, MULTICAST = 0x1, 0x2, 0x4, 0x10


def address(family, dotted):
    return struct.pack("<HH4s16x", family, 0, socket.inet_aton(dotted))


def entry(flags, family, dotted, mask_family, mask):
    return struct.pack("<I", flags) + address(family, dotted) + address(2, "255.255.255.255") + \
        address(mask_family, mask)


SEEDS = {
    "loopback-and-lan": [entry(UP | LOOPBACK, 2, "127.0.0.1", 2, "255.0.0.0"),
                         entry(UP | BROADCAST | MULTICAST, 2, "192.168.1.10", 2, "255.255.255.0")],
    "down-and-other-families": [entry(0, 2, "10.1.1.1", 2, "255.0.0.0"), entry(UP, 23, "10.2.2.2", 2, "255.0.0.0"),
                                entry(UP, 2, "10.3.3.3", 0, "255.0.0.0"),
                                entry(UP, 2, "172.16.5.4", 2, "255.255.0.0")],
}

if __name__ == "__main__":
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus-interfaces")
    os.makedirs(out, exist_ok=True)
    for name, entries in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(b"".join(entries))
    with open(os.path.join(out, "partial-entry"), "wb") as f:  # a whole record and 75 stray bytes
        f.write(entry(UP, 2, "192.168.1.10", 2, "255.255.255.0") + b"\x01" * 75)
