#!/usr/bin/python3
"""The compound-document natives against real peers.
LibreOffice writes .doc, .xls and .ppt files (user-defined sets in code page 65001) with strings,
non-ASCII names and values, a date, a number and a yes/no value. Through the natives the Java side
must read exactly the strings and dates and the summary values; then it copies the last author
into a user property, deletes one property with "##DEL##", changes and adds others and makes the
document tracked (which stamps the straggler markers). Afterwards LibreOffice, gsf and olefile must
read the new values, the untouched number, yes/no value and date, and the document-summary section
byte for byte. A file whose user-defined set is UTF-16 (code page 1200, built with the compound-file
reader's fixture helpers) is rewritten as ANSI with its names and values, and gsf reads it.
  property_natives_peers.py <property_natives_tool.exe> <work folder>"""
import os
import shutil
import struct
import sys

import olefile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '../../../../../../..'))
sys.path.insert(0, os.path.join(ROOT, 'client/code/cpp/Common/test/peers'))
sys.path.insert(0, os.path.join(ROOT, 'client/code/cpp/OfficeCommon/test'))
import docfile_fixtures  # noqa: E402
import docfile_peers  # noqa: E402
import lopeer  # noqa: E402

USER = [
    ('Client', None, 'Lumen'),
    ('Größe', None, 'Grün € Œ'),
    ('When', 'date', '2004-07-15T09:30:00.1234567'),
    ('Count', 'float', '42'),
    ('Flag', 'boolean', 'true'),
]
SAVED = '2006-03-04T05:06:07'
X = 'LOext'
TRACKING = [
    ('Lumivale ExtendedVersionId', X),
    ('Lumivale MetadataVersion.' + X, '1.2'),
    ('Lumivale DocumentId.' + X, 'doc1'),
    ('Lumivale VersionId.' + X, 'v1'),
    ('Lumivale SequenceNumber.' + X, '1'),
    ('Lumivale MasterDocumentId.' + X, 'doc1'),
]
DOC_SUMMARY = '\x05DocumentSummaryInformation'
OK = '0x00000000'
failures = []
runs = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print('FAIL: ' + what)


def run_tool(tool, mode, doc, entries=None, option=None):
    """Runs one native on doc; returns (hr, Java Properties after the call as a list of pairs)."""
    runs.append(mode)
    out = '%s.%d.%s' % (doc, len(runs), mode)
    args = [mode, lopeer.wine_path(doc)]
    if entries is not None:
        with open(out + '.in', 'w', encoding='utf-8', newline='\n') as f:
            f.writelines('%s\t%s\n' % e for e in entries)
        args.append(lopeer.wine_path(out + '.in'))
    args.append(lopeer.wine_path(out))
    if option:
        args.append(option)
    lopeer.run_wine(tool, *args)
    with open(out, encoding='utf-8') as f:
        lines = [line.split('\t', 1) for line in f.read().splitlines()]
    return lines[0][1], [tuple(line) for line in lines[1:]]


def sections(path):
    """The document-summary stream's sections: (first section bytes, [code page of each])."""
    with olefile.OleFileIO(path) as ole:
        data = ole.openstream(DOC_SUMMARY).read()
    result, pages = None, []
    for i in range(struct.unpack_from('<I', data, 24)[0]):
        offset = struct.unpack_from('<I', data, 28 + 20 * i + 16)[0]
        size, count = struct.unpack_from('<II', data, offset)
        pairs = dict(struct.unpack_from('<II', data, offset + 8 + 8 * j) for j in range(count))
        pages.append(struct.unpack_from('<H', data, offset + pairs[1] + 4)[0])
        if i == 0:
            result = data[offset:offset + size]
    return result, pages


def gsf_values(path, names):
    return docfile_peers.gsf_props(path, names)[0]


def libreoffice_documents(tool, work):
    sources = []
    for kind in ('fodt', 'fods', 'fodp'):
        path = os.path.join(work, 'peer.' + kind)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(lopeer.flat_odf(kind, 'Anna Äbel', USER, modified=SAVED))
        sources.append(path)
    documents = lopeer.convert(sources, work)
    for doc in documents:
        name = os.path.basename(doc)
        hr, read = run_tool(tool, 'get-user', doc)
        check(hr == OK and dict(read) == {'Client': 'Lumen', 'Größe': 'Grün € Œ', 'When': '2004-07-15T09:30:00'},
              '%s: the Java side read %s %r' % (name, hr, read))
        hr, summary = run_tool(tool, 'get-summary', doc)
        check(hr == OK and dict(summary).get('PIDSI_LASTAUTHOR') == 'Anna Äbel'
              and dict(summary).get('PIDSI_LASTSAVE_DTM') == SAVED,
              '%s: the summary read %s %r' % (name, hr, summary))

        before, _ = sections(doc)
        hr, _ = run_tool(tool, 'copy-summary', doc, [('PIDSI_LASTAUTHOR', 'Copied Author')])
        check(hr == OK, '%s: copying the summary gave %s' % (name, hr))
        written = [('Client', 'Lumen Ltd'), ('Größe', '##DEL##'), ('Status', 'Fertig ü')] + TRACKING
        hr, after = run_tool(tool, 'set-user', doc, written)
        check(hr == OK and 'Größe' not in dict(after) and dict(after).get('Status') == 'Fertig ü',
              '%s: writing gave %s, Java keeps %r' % (name, hr, after))
        hr, read = run_tool(tool, 'get-user', doc, option='check')
        read = dict(read)
        expected = {'Client': 'Lumen Ltd', 'Status': 'Fertig ü', 'Copied Author': 'Anna Äbel',
                    'When': '2004-07-15T09:30:00', 'vantor_save': SAVED, 'Lumivale LastSavedBy': 'Anna Äbel'}
        expected.update(TRACKING)
        check(hr == OK and read == expected, '%s: read back %s %r' % (name, hr, read))

        first, pages = sections(doc)
        check(first == before, '%s: the document-summary section changed' % name)
        check(pages == [65001, 65001], '%s: code pages now %r' % (name, pages))
        values = gsf_values(doc, ['Client', 'Status', 'Count', 'Flag', 'Größe', 'Copied Author'])
        check(values.get('Client') == '"Lumen Ltd"' and values.get('Count') == '42.000000'
              and values.get('Flag') == 'TRUE' and 'Größe' not in values,
              '%s: gsf reads %r' % (name, values))
    for flat in lopeer.convert(documents, work):
        name = os.path.basename(flat)
        meta = lopeer.user_defined(flat)
        check(meta.get('Client') == ('string', 'Lumen Ltd') and meta.get('Status') == ('string', 'Fertig ü')
              and meta.get('Copied Author') == ('string', 'Anna Äbel') and 'Größe' not in meta,
              '%s: LibreOffice reads %r' % (name, meta))
        check(meta.get('When', ('', ''))[1].startswith('2004-07-15T09:30:00') and meta.get('Count', ('',))[0] == 'float'
              and meta.get('Flag') == ('boolean', 'true'),
              '%s: LibreOffice reads the other types %r' % (name, meta))
        check(meta.get('vantor_save', ('', ''))[0] == 'date' and meta.get('vantor_save')[1].startswith(SAVED),
              '%s: LibreOffice reads the stamp %r' % (name, meta.get('vantor_save')))
    return len(documents)


def utf16_lpstr(text):
    """A string value of a code page 1200 set: its size in bytes, then UTF-16 with the terminator."""
    raw = (text + '\0').encode('utf-16-le')
    return docfile_fixtures.pad4(struct.pack('<II', 30, len(raw)) + raw)


def unicode_set(tool, work):
    doc = os.path.join(work, 'utf16.doc')
    f = docfile_fixtures
    user = f.section([(1, f.vt_i2(1200)), (0, f.dictionary(1200, [(2, 'Client'), (3, 'Größe'), (4, 'Pages')])),
                      (2, utf16_lpstr('Lumen')), (3, utf16_lpstr('Grün')), (4, struct.pack('<Ii', 3, 12))])
    f.make_ole(doc, f.standard_streams(user))
    check(sections(doc)[1] == [1252, 1200], 'utf16.doc: the fixture has code pages %r' % (sections(doc)[1],))
    hr, _ = run_tool(tool, 'set-user', doc, [('New', 'value')])
    check(hr == OK, 'utf16.doc: writing gave %s' % hr)
    check(sections(doc)[1] == [1252, 1252], 'utf16.doc: code pages now %r' % (sections(doc)[1],))
    values = gsf_values(doc, ['Client', 'Größe', 'Pages', 'New'])
    check(values == {'Client': '"Lumen"', 'Größe': '"Grün"', 'Pages': '12', 'New': '"value"'},
          'utf16.doc: gsf reads %r' % values)


def main():
    tool, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    count = libreoffice_documents(tool, work)
    unicode_set(tool, work)
    print('%d documents from LibreOffice and one UTF-16 set read and written; %d failures' % (count, len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
