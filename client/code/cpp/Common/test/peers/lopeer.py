"""LibreOffice as a peer of the compound-document tests: flat ODF documents with user-defined
metadata, converted to and from the binary Office formats by headless runs that take turns."""
import fcntl
import glob
import os
import subprocess
import sys
import tempfile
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


def soffice_convert(target, files, outdir):
    """Converts files to the target format into outdir with one headless LibreOffice and returns
    the outputs' paths. Every run has a fresh profile of its own and the runs of this machine take
    turns (a lock file shared by every checkout): run side by side, in an emulated machine's 2 GiB,
    a conversion now and then ended with exit status 1 and no word. soffice exits with 0 also when
    it wrote nothing, so the outputs are checked, none left from before. A LibreOffice that died
    (seen under emulation: an abort a few seconds into a fresh profile's first start) is started
    once more, its report on standard error; a second failure raises with what soffice printed and
    LibreOffice's own logs from the profile."""
    outs = [os.path.join(outdir, os.path.splitext(os.path.basename(f))[0] + '.' + target) for f in files]
    lock_path = os.path.join(tempfile.gettempdir(), 'lumivale-soffice-%d.lock' % os.getuid())
    with open(lock_path, 'a') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for attempt in (1, 2):
            died, report = _soffice_run(target, files, outdir, outs)
            if report is None:
                return outs
            if not died or attempt == 2:
                raise RuntimeError(report)
            sys.stderr.write('%s\nstarting LibreOffice once more\n' % report)


def _soffice_run(target, files, outdir, outs):
    """One soffice run: (whether it died, None or the failure's report)."""
    for out in outs:
        if os.path.exists(out):
            os.remove(out)
    with tempfile.TemporaryDirectory(prefix='lumivale-lo-') as tmp:
        profile = os.path.join(tmp, 'profile')
        command = ['soffice', '-env:UserInstallation=file://' + profile, '--headless', '--norestore',
                   '--convert-to', target, '--outdir', outdir] + list(files)
        try:
            r = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               timeout=240 * TIMEOUT_FACTOR)
            printed, status = r.stdout.decode('utf-8', 'replace'), 'exit status %d' % r.returncode
            died = r.returncode != 0
        except subprocess.TimeoutExpired as e:
            printed = (e.stdout or b'').decode('utf-8', 'replace')
            status, died = 'no end within %d s' % (240 * TIMEOUT_FACTOR), False
        missing = [o for o in outs if not os.path.isfile(o) or os.path.getsize(o) == 0]
        if not died and status.startswith('exit') and not missing:
            return False, None
        report = ['soffice --convert-to %s of %d file(s): %s%s' % (
            target, len(files), status, '; wrote no ' + ', '.join(map(os.path.basename, missing)) if missing else '')]
        report.append('its output:\n' + (printed.rstrip() or '(nothing)'))
        logs = sorted(glob.glob(os.path.join(profile, 'user', '*.log'))
                      + glob.glob(os.path.join(profile, 'user', 'crash', '*')))
        for log in logs:
            with open(log, 'rb') as f:
                text = f.read()[-4000:].decode('utf-8', 'replace')
            report.append('LibreOffice\'s %s:\n%s' % (os.path.relpath(log, profile), text.rstrip()))
        if not logs:
            report.append('LibreOffice left no log in its profile')
        return died, '\n'.join(report)


def convert(files, outdir):
    """Converts each file to the other family (flat ODF <-> binary Office), one soffice per file
    type, one after another."""
    groups = {}
    for f in files:
        ext = f.rsplit('.', 1)[1]
        groups.setdefault(BINARY.get(ext) or FLAT[ext], []).append(f)
    made = {}
    for target, members in groups.items():
        made.update(zip(members, soffice_convert(target, members, outdir)))
    return [made[f] for f in files]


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
