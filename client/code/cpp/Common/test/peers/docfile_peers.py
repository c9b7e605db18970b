#!/usr/bin/python3
"""Compound-document properties against real peers.
LibreOffice writes .doc, .xls and .ppt files with user-defined metadata (strings, a date with
100-ns digits, a number, a boolean, names with non-ASCII letters, a digit-only name); our reader
must return exactly their strings and dates and skip the other types. Then our writer changes each
file, and LibreOffice, gsf and olefile must read the new values while the document-summary section
and the values of other types stay as they were.
  docfile_peers.py <DocfilePeerTool.exe> <work folder>"""
import codecs
import os
import shutil
import struct
import subprocess
import sys

import olefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lopeer  # noqa: E402

USER = [
    ('Lumivale DocumentId', None, 'abc+/def'),
    ('Größe', None, 'Grün € Œ'),
    ('When', 'date', '2004-07-15T09:30:00.1234567'),
    ('Count', 'float', '42'),
    ('Flag', 'boolean', 'true'),
    ('2006', None, 'digits'),
]
# What our reader must return: the digit-only name is not listed, other types are neither kind.
EXPECTED = {
    'Lumivale DocumentId': ('S', 'abc+/def'),
    'Größe': ('S', 'Grün € Œ'),
    'When': ('D', '2004-07-15T09:30:00.123456'),
    'Count': ('X',),
    'Flag': ('X',),
}
DOC_SUMMARY = '\x05DocumentSummaryInformation'
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print('FAIL: ' + what)


def first_section(path):
    """The bytes of the first section of the document-summary stream."""
    with olefile.OleFileIO(path) as ole:
        data = ole.openstream(DOC_SUMMARY).read()
    offset = struct.unpack_from('<I', data, 44)[0]
    size = struct.unpack_from('<I', data, offset)[0]
    return data[offset:offset + size]


def last_author(path):
    with olefile.OleFileIO(path) as ole:
        props = ole.getproperties('\x05SummaryInformation')
    codec = {65001 - 65536: 'utf-8', 1200: 'utf-16-le'}.get(props.get(1), 'cp1252')
    return props.get(8, b'').decode(codec).rstrip('\0')


def gsf_props(path, names):
    out = subprocess.run(['gsf', 'props', path] + names, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    values = {}
    for line in out.stdout.decode('utf-8', 'replace').splitlines():
        if ': \t= ' in line:
            name, value = line.split(': \t= ', 1)
            values[name] = codecs.escape_decode(value.encode())[0].decode('utf-8')  # octal escapes
    listed = subprocess.run(['gsf', 'listprops', path], stdout=subprocess.PIPE).stdout.decode('utf-8').splitlines()
    return values, listed


def main():
    tool, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    sources = []
    for kind in ('fodt', 'fods', 'fodp'):
        path = os.path.join(work, 'peer.' + kind)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(lopeer.flat_odf(kind, 'Anna Äbel', USER))
        sources.append(path)
    documents = lopeer.convert(sources, work)

    for doc in documents:
        name = os.path.basename(doc)
        dump = os.path.join(work, name + '.read')
        lopeer.run_wine(tool, 'dump', lopeer.wine_path(doc), lopeer.wine_path(dump))
        read = lopeer.read_dump(dump)
        author = read.pop('7', None)
        read.pop('12', None)
        # LibreOffice adds hyperlink bookkeeping of other types to presentations.
        for extra in ('_PID_GUID', '_PID_HLINKS'):
            if read.get(extra) == ('X',):
                del read[extra]
        check(read == EXPECTED, '%s: our reader returned %r' % (name, read))
        check(author == ('S', 'Anna Äbel') and last_author(doc) == 'Anna Äbel',
              '%s: last author %r, olefile reads %r' % (name, author, last_author(doc)))

        before = first_section(doc)
        lopeer.run_wine(tool, 'write', lopeer.wine_path(doc))
        check(first_section(doc) == before, '%s: the document-summary section changed' % name)
        check(last_author(doc) == 'Zoë', '%s: olefile reads last author %r' % (name, last_author(doc)))
        values, listed = gsf_props(doc, ['Lumivale VersionId', 'Größe', 'Count', 'Flag', 'When', '2006'])
        check(values.get('Lumivale VersionId') == '"v-é€"', '%s: gsf reads version id %r' % (name, values))
        check(values.get('Größe') == '"Neu Ü"', '%s: gsf reads Größe %r' % (name, values))
        check(values.get('Count') == '42.000000' and values.get('Flag') == 'TRUE',
              '%s: gsf reads the other types as %r' % (name, values))
        check(values.get('2006') == '"digits"', '%s: gsf lost the digit-only name: %r' % (name, values))
        check('Lumivale DocumentId' not in listed and 'vantor_save' in listed,
              '%s: gsf lists %r' % (name, listed))

    flats = lopeer.convert(documents, os.path.join(work))
    for flat in flats:
        name = os.path.basename(flat)
        meta = lopeer.user_defined(flat)
        check(meta.get('Lumivale VersionId') == ('string', 'v-é€'), '%s: LibreOffice reads %r' % (name, meta))
        check(meta.get('Größe') == ('string', 'Neu Ü'), '%s: LibreOffice reads Größe %r' % (name, meta.get('Größe')))
        check('Lumivale DocumentId' not in meta, '%s: the removed property is back' % name)
        saved = meta.get('vantor_save', ('', ''))
        check(saved[0] == 'date' and saved[1].startswith('2006-03-04T05:06:07.089'),
              '%s: LibreOffice reads vantor_save %r' % (name, saved))
        when = meta.get('When', ('', ''))
        check(when[0] == 'date' and when[1].startswith('2004-07-15T09:30:00.123'),
              '%s: LibreOffice reads When %r' % (name, when))
        check(meta.get('Count', ('', ''))[0] == 'float' and meta.get('Flag') == ('boolean', 'true'),
              '%s: LibreOffice reads the other types %r %r' % (name, meta.get('Count'), meta.get('Flag')))
    print('%d documents from LibreOffice read and written; %d failures' % (len(documents), len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
