#!/usr/bin/python3
"""Prints the user-defined document properties of a compound document (the second section of its
document-summary stream), read with olefile: one "name = value" line each, names sorted.
  docprops.py <file> [name prefix]"""
import struct
import sys

import olefile

DOC_SUMMARY = '\x05DocumentSummaryInformation'


def user_properties(path):
    with olefile.OleFileIO(path) as ole:
        if not ole.exists(DOC_SUMMARY):
            return {}
        data = ole.openstream(DOC_SUMMARY).read()
    if struct.unpack_from('<I', data, 24)[0] < 2:
        return {}
    base = struct.unpack_from('<I', data, 28 + 20 + 16)[0]
    count = struct.unpack_from('<I', data, base + 4)[0]
    offsets = dict(struct.unpack_from('<II', data, base + 8 + 8 * i) for i in range(count))
    codepage = 1252
    if 1 in offsets:
        codepage = struct.unpack_from('<h', data, base + offsets[1] + 4)[0] & 0xFFFF
    encoding = {1200: 'utf-16-le', 65001: 'utf-8'}.get(codepage, 'cp%d' % codepage)
    names = {}
    at = base + offsets.get(0, 0)
    for _ in range(struct.unpack_from('<I', data, at)[0] if 0 in offsets else 0):
        pid, length = struct.unpack_from('<II', data, at + 4)
        size = length * 2 if codepage == 1200 else length
        names[pid] = data[at + 12:at + 12 + size].decode(encoding).rstrip('\0')
        at += 8 + (size + 3 & ~3 if codepage == 1200 else size)
    values = {}
    for pid, offset in offsets.items():
        if pid in (0, 1) or pid not in names:
            continue
        at = base + offset
        vtype = struct.unpack_from('<I', data, at)[0] & 0xFFFF
        if vtype == 30:  # 8-bit text in the section's code page
            n = struct.unpack_from('<I', data, at + 4)[0]
            value = data[at + 8:at + 8 + n].decode(encoding if codepage != 1200 else 'cp1252').rstrip('\0')
        elif vtype == 31:  # UTF-16 text
            n = struct.unpack_from('<I', data, at + 4)[0]
            value = data[at + 8:at + 8 + 2 * n].decode('utf-16-le').rstrip('\0')
        elif vtype == 3:
            value = str(struct.unpack_from('<i', data, at + 4)[0])
        elif vtype == 11:
            value = 'true' if struct.unpack_from('<h', data, at + 4)[0] else 'false'
        else:
            value = '(type %d)' % vtype
        values[names[pid]] = value
    return values


def main():
    path = sys.argv[1]
    prefix = sys.argv[2] if len(sys.argv) > 2 else ''
    props = {k: v for k, v in user_properties(path).items() if k.startswith(prefix)}
    if not props:
        print('    (no %sproperties)' % (prefix + ' ' if prefix else ''))
    for name in sorted(props):
        print('    %s = %s' % (name, props[name]))


if __name__ == '__main__':
    main()
