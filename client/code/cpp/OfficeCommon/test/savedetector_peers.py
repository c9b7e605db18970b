#!/usr/bin/python3
"""Saves end to end, then the saved documents read by real peers.
LibreOffice writes tracked .doc, .xls and .ppt files into the work folder. savedetector_loopback.exe
(the stand-in Java application, the real connector and connector thread, the timer, the file hooks
and the save detector, a fake Word) saves documents of the fake Word and those files with
"SavePending", checks that each save brings exactly one "FileVersioned", and lists in expected.txt
the metadata every saved file must hold. Then olefile and gsf read each saved file, and LibreOffice
opens the files it wrote and must find their new metadata and their own content.
  savedetector_peers.py <wine-run.sh> <savedetector_loopback.exe> <work folder>"""
import os
import shutil
import struct
import subprocess
import sys
import uuid

import olefile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'Common', 'test', 'peers'))
import docfile_peers  # noqa: E402
import lopeer  # noqa: E402
import straggler_peers  # noqa: E402

# A tracked document as LibreOffice writes it, without straggler markers (the first open must not
# restamp it).
TRACKED = [row for row in straggler_peers.TRACKED if row[0] not in ('vantor_save', 'Lumivale LastSavedBy')]
# What LibreOffice's own content looks like in its flat form after the saves.
CONTENT = {'doc': '>Hello</text:p>', 'xls': 'table:name="S"', 'ppt': '<draw:page '}
DOC_SUMMARY = docfile_peers.DOC_SUMMARY
FMTID_USER = uuid.UUID('d5cdd505-2e9c-101b-9397-08002b2cf9ae').bytes_le
check = docfile_peers.check
failures = docfile_peers.failures


def olefile_user_defined(path):
    """The user-defined set of a compound file, parsed here from the stream olefile hands out:
    name -> text for strings, '<date>' for date-times, '<other>' for the rest."""
    with olefile.OleFileIO(path) as ole:
        data = ole.openstream(DOC_SUMMARY).read()
    count = struct.unpack_from('<I', data, 24)[0]
    for i in range(count):
        fmtid, off = struct.unpack_from('<16sI', data, 28 + 20 * i)
        if fmtid != FMTID_USER:
            continue
        n = struct.unpack_from('<I', data, off + 4)[0]
        offsets = dict(struct.unpack_from('<II', data, off + 8 + 8 * j) for j in range(n))
        cp = struct.unpack_from('<IH', data, off + offsets[1])[1] if 1 in offsets else 1252
        encoding = {1200: 'utf-16-le', 65001: 'utf-8'}.get(cp, 'cp1252')
        names = {}
        at = off + offsets[0]
        entries = struct.unpack_from('<I', data, at)[0]
        at += 4
        for _ in range(entries):
            pid, length = struct.unpack_from('<II', data, at)
            at += 8
            size = length * 2 if cp == 1200 else length
            names[pid] = data[at:at + size].decode(encoding).rstrip('\0')
            at += size + ((-size) % 4 if cp == 1200 else 0)
        values = {}
        for pid, name in names.items():
            if pid not in offsets:
                continue
            vt = struct.unpack_from('<I', data, off + offsets[pid])[0]
            if vt == 30:
                size = struct.unpack_from('<I', data, off + offsets[pid] + 4)[0]
                raw = data[off + offsets[pid] + 8:off + offsets[pid] + 8 + size]
                values[name] = raw.decode(encoding).rstrip('\0')
            elif vt == 31:
                size = struct.unpack_from('<I', data, off + offsets[pid] + 4)[0]
                values[name] = data[off + offsets[pid] + 8:off + offsets[pid] + 8 + 2 * size].decode('utf-16-le').rstrip('\0')
            elif vt == 64:
                values[name] = '<date>'
            else:
                values[name] = '<other>'
        return values
    return {}


def read_expected(work):
    expected = {}
    with open(os.path.join(work, 'expected.txt'), encoding='utf-8') as f:
        for line in f.read().splitlines():
            name, prop, value = line.split('\t')
            expected.setdefault(name, []).append((prop, value))
    return expected


def main():
    wine_run, program, work = sys.argv[1], sys.argv[2], sys.argv[3]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    sources = []
    for kind in ('fodt', 'fods', 'fodp'):
        path = os.path.join(work, 'lo-report.' + kind)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(lopeer.flat_odf(kind, 'Anna Äbel', TRACKED))
        sources.append(path)
    written = lopeer.convert(sources, work)
    for path in sources:
        os.remove(path)

    env = dict(os.environ, SAVEDETECT_PEERS=lopeer.wine_path(work))
    run = subprocess.run([wine_run, program], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    print(run.stdout.decode('utf-8', 'replace'))
    check(run.returncode == 0, 'the saves end to end failed (%d)' % run.returncode)
    if run.returncode != 0 or not os.path.exists(os.path.join(work, 'expected.txt')):
        return 1

    expected = read_expected(work)
    check(set(os.path.basename(p) for p in written) <= set(expected), 'expected.txt lists %r' % sorted(expected))
    for name, props in sorted(expected.items()):
        path = os.path.join(work, name)
        ours = olefile_user_defined(path)
        gsf, listed = docfile_peers.gsf_props(path, [p for p, v in props if not v.startswith('<')])
        for prop, value in props:
            if value == '<absent>':
                check(prop not in ours, '%s: olefile finds %s = %r' % (name, prop, ours.get(prop)))
                check(prop not in listed, '%s: gsf lists %s' % (name, prop))
            elif value == '<present>':
                check(ours.get(prop) == '<date>', '%s: olefile reads %s as %r' % (name, prop, ours.get(prop)))
                check(prop in listed, '%s: gsf does not list %s' % (name, prop))
            else:
                check(ours.get(prop) == value, '%s: olefile reads %s = %r, not %r' % (name, prop, ours.get(prop), value))
                check(gsf.get(prop) == '"%s"' % value, '%s: gsf reads %s = %r, not %r' % (name, prop, gsf.get(prop), value))

    flat = os.path.join(work, 'flat')
    os.makedirs(flat)
    for doc, back in zip(written, lopeer.convert(written, flat)):
        name = os.path.basename(doc)
        meta = lopeer.user_defined(back)
        for prop, value in expected.get(name, []):
            if value == '<absent>':
                check(prop not in meta, '%s: LibreOffice reads %s = %r' % (name, prop, meta.get(prop)))
            elif value == '<present>':
                check(meta.get(prop, ('',))[0] == 'date', '%s: LibreOffice reads %s as %r' % (name, prop, meta.get(prop)))
            else:
                check(meta.get(prop) == ('string', value),
                      '%s: LibreOffice reads %s = %r, not %r' % (name, prop, meta.get(prop), value))
        with open(back, encoding='utf-8') as f:
            check(CONTENT[name.rsplit('.', 1)[1]] in f.read(), '%s: LibreOffice lost its own content' % name)
    print('%d saved documents read by olefile and gsf, %d by LibreOffice; %d failures'
          % (len(expected), len(written), len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
