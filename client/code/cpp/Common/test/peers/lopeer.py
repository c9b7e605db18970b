"""LibreOffice as a peer of the compound-document tests: flat ODF documents with user-defined
metadata, converted to and from the binary Office formats in parallel headless runs."""
import hashlib
import os
import re
import subprocess
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

# Time limits of the helper programs, stretched where everything runs slower (an emulated machine).
TIMEOUT_FACTOR = float(os.environ.get("LUMIVALE_TIMEOUT_FACTOR", "1"))

NS = {
    'office': 'urn:oasis:names:tc:opendocument:xmlns:office:1.0',
    'meta': 'urn:oasis:names:tc:opendocument:xmlns:meta:1.0',
    'text': 'urn:oasis:names:tc:opendocument:xmlns:text:1.0',
    'table': 'urn:oasis:names:tc:opendocument:xmlns:table:1.0',
    'draw': 'urn:oasis:names:tc:opendocument:xmlns:drawing:1.0',
    'dc': 'http://purl.org/dc/elements/1.1/',
}
BODIES = {
    'fodt': ('text', '<office:text><text:p>Hello</text:p></office:text>'),
    'fods': ('spreadsheet', '<office:spreadsheet><table:table table:name="S"><table:table-row><table:table-cell>'
                            '<text:p>1</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet>'),
    'fodp': ('presentation', '<office:presentation><draw:page draw:name="p1"/></office:presentation>'),
}
BINARY = {'fodt': 'doc', 'fods': 'xls', 'fodp': 'ppt'}
FLAT = {v: k for k, v in BINARY.items()}


def flat_odf(kind, creator, user_defined, modified=None):
    """user_defined: list of (name, value-type or None, text)."""
    cls, body = BODIES[kind]
    meta = ['<dc:creator>%s</dc:creator>' % escape(creator)]
    if modified:
        meta.append('<dc:date>%s</dc:date>' % modified)
    for name, vtype, text in user_defined:
        t = ' meta:value-type="%s"' % vtype if vtype else ''
        meta.append('<meta:user-defined meta:name="%s"%s>%s</meta:user-defined>' % (escape(name), t, escape(text)))
    ns = ' '.join('xmlns:%s="%s"' % kv for kv in NS.items())
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document %s office:version="1.2" '
            'office:mimetype="application/vnd.oasis.opendocument.%s"><office:meta>%s</office:meta>'
            '<office:body>%s</office:body></office:document>\n' % (ns, cls, ''.join(meta), body))


def convert(files, outdir):
    """Converts each file to the other family (flat ODF <-> binary Office), one soffice per file
    type, all at once; each run has a private profile (named after the output folder's whole path
    too, so that tests running side by side, in this checkout or another, never share one)."""
    groups = {}
    for f in files:
        ext = f.rsplit('.', 1)[1]
        target = BINARY.get(ext) or FLAT[ext]
        groups.setdefault(target, []).append(f)
        # soffice exits with 0 also when it wrote nothing: no older file may pass for its output.
        stale = os.path.join(outdir, os.path.splitext(os.path.basename(f))[0] + '.' + target)
        if os.path.exists(stale):
            os.remove(stale)
    runs = []
    for target, members in groups.items():
        tag = hashlib.sha1(os.path.abspath(outdir).encode()).hexdigest()[:16]
        profile = '/tmp/lumivale-lo-profile-%d-%s-%s' % (os.getuid(), tag, target)
        runs.append(subprocess.Popen(
            ['soffice', '-env:UserInstallation=file://' + profile, '--headless', '--norestore',
             '--convert-to', target, '--outdir', outdir] + members,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    for r in runs:
        if r.wait(timeout=240 * TIMEOUT_FACTOR) != 0:
            raise RuntimeError('soffice failed')
    out = []
    for f in files:
        base, ext = os.path.splitext(os.path.basename(f))
        target = BINARY.get(ext[1:]) or FLAT[ext[1:]]
        path = os.path.join(outdir, base + '.' + target)
        if not os.path.exists(path) or os.path.getsize(path) == 0:
            raise RuntimeError('soffice wrote no ' + path)
        out.append(path)
    return out


def user_defined(flat_path):
    """The user-defined metadata of a flat ODF file: name -> (value-type, text)."""
    root = ET.parse(flat_path).getroot()
    result = {}
    for e in root.iter('{%s}user-defined' % NS['meta']):
        result[e.get('{%s}name' % NS['meta'])] = (e.get('{%s}value-type' % NS['meta']) or 'string', e.text or '')
    return result


def wine_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def run_wine(tool, *args):
    here = os.path.dirname(os.path.abspath(__file__))
    runner = os.path.normpath(os.path.join(here, '../../../../../../tools/wine-run.sh'))
    r = subprocess.run([runner, tool] + list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        raise RuntimeError('%s %s failed (%d): %s' % (os.path.basename(tool), args[0], r.returncode,
                                                       r.stdout.decode('utf-8', 'replace')))
    return r.stdout.decode('utf-8', 'replace')


def read_dump(path):
    result = {}
    with open(path, encoding='utf-8') as f:
        for line in f.read().splitlines():
            parts = line.split('\t')
            result[parts[0]] = tuple(parts[1:])
    return result
