#!/usr/bin/python3
"""The straggler check against documents that LibreOffice saved.
LibreOffice writes tracked .doc and .xls files whose markers no longer match (an old "vantor_save")
and whose last save time has 100-ns digits. The first check must restamp each file once (a new
version whose id is the tripwire); every later check must leave it unchanged. Two copies of one
straggler must get the same version id and different extended version ids. gsf must read the
restamped metadata.
  straggler_peers.py <DocfilePeerTool.exe> <work folder>"""
import codecs
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lopeer  # noqa: E402

X = 'LOext'
TRACKED = [
    ('Lumivale ExtendedVersionId', None, X),
    ('Lumivale MetadataVersion.' + X, None, '1.2'),
    ('Lumivale DocumentId.' + X, None, 'doc1'),
    ('Lumivale VersionId.' + X, None, 'v1'),
    ('Lumivale SequenceNumber.' + X, None, '1'),
    ('Lumivale AuthorId.' + X, None, 'anna'),
    ('Lumivale MasterDocumentId.' + X, None, 'doc1'),
    ('Lumivale UrVersionIdsSize.' + X, None, '1'),
    ('Lumivale UrVersionId1.' + X, None, 'v1'),
    ('vantor_save', 'date', '2005-01-01T00:00:00'),
    ('Lumivale LastSavedBy', None, 'Anna Äbel'),
]
SAVED = '2006-03-04T05:06:07.1234567'
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print('FAIL: ' + what)


def run_check(tool, doc, label):
    out = doc + '.' + label
    lopeer.run_wine(tool, 'check', lopeer.wine_path(doc), lopeer.wine_path(out))
    return lopeer.read_dump(out)


def value(dump, name):
    v = dump.get(name, ('<absent>',))
    return v[1] if len(v) > 1 else v[0]


def main():
    tool, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    sources = []
    for kind in ('fodt', 'fods'):
        path = os.path.join(work, 'straggler.' + kind)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(lopeer.flat_odf(kind, 'Anna Äbel', TRACKED, modified=SAVED))
        sources.append(path)
    for doc in lopeer.convert(sources, work):
        name = os.path.basename(doc)
        copy = doc.replace('straggler.', 'copy-of-straggler.')
        shutil.copyfile(doc, copy)
        first = run_check(tool, doc, 'first')
        ext = value(first, 'Lumivale ExtendedVersionId')
        version = value(first, 'Lumivale VersionId.' + ext)
        check(value(first, 'hr') == '0', '%s: first check gave %s' % (name, value(first, 'hr')))
        check(ext != X and len(ext) == 22, '%s: extended version id %r' % (name, ext))
        check(len(version) == 22 and version != 'v1', '%s: version id %r' % (name, version))
        check(value(first, 'Lumivale SequenceNumber.' + ext) == '2', '%s: sequence %r' % (name, first))
        check(value(first, 'Lumivale UrVersionId2.' + ext) == version, '%s: unratified list %r' % (name, first))
        check(value(first, 'Lumivale AuthorId.' + ext) == '', '%s: author %r' % (name, first))
        check(value(first, 'vantor_save').startswith('2006-03-04T05:06:07.123'),
              '%s: vantor_save %r' % (name, value(first, 'vantor_save')))
        check(value(first, '12') == '2006-03-04T05:06:07.123456', '%s: last save %r' % (name, value(first, '12')))
        for round in range(1, 4):
            again = run_check(tool, doc, 'again%d' % round)
            check(again == first, '%s: check %d changed the file: %r' % (name, round + 1, again))

        twin = run_check(tool, copy, 'first')
        twin_ext = value(twin, 'Lumivale ExtendedVersionId')
        check(value(twin, 'Lumivale VersionId.' + twin_ext) == version, '%s: the copy got another version id' % name)
        check(twin_ext != ext, '%s: the copy got the same extended version id' % name)

        out = subprocess.run(['gsf', 'props', doc, 'Lumivale VersionId.' + ext], stdout=subprocess.PIPE)
        seen = codecs.escape_decode(out.stdout.decode('utf-8', 'replace').split('= ', 1)[-1].strip().encode())[0]
        check(seen.decode('utf-8') == '"%s"' % version, '%s: gsf reads the version id as %r' % (name, seen))
        print('%s: restamped once as %s, then stable' % (name, version))
    print('%d failures' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
