#!/usr/bin/python3
"""Fixtures and oracles of the read-only compound-file reader.

  docfile_fixtures.py corpus <dir>
      Writes the small committed corpus (edge cases and hand-damaged files) into <dir>.
  docfile_fixtures.py generate <dir> <wine-run.sh> <docfile_probe.exe>
      Writes the fixtures made at test time: LibreOffice documents, gsf wrappers with big
      streams and extended allocation tables, files written through Wine's ole32.
  docfile_fixtures.py bench <wine-run.sh> <docfile_bench.exe> <ms> <dir>...
      Prints the benchmark's figures for every file of the folders.
  docfile_fixtures.py check <wine-run.sh> <probe.exe> [--badge <badge_probe.exe> <ShellBadge.dll>] <dir>...
      Runs the reader (and the overlay) on every file under Wine and compares the answers with
      olefile and gsf: on good files they agree; on damaged files the reader gives the same
      answer or a clean error.

Containers are made by `gsf createole`; property-set streams by the small writer below; damage
is patched into the bytes afterwards. Run with /usr/bin/python3 (olefile).
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../Common/test/peers"))
import lopeer  # noqa: E402

# Time limits of the helper programs, stretched where everything runs slower (an emulated machine).
TIMEOUT_FACTOR = float(os.environ.get("LUMIVALE_TIMEOUT_FACTOR", "1"))

TRACKING = "Lumivale ExtendedVersionId"
DOC_SUMMARY = "\x05DocumentSummaryInformation"
SUMMARY = "\x05SummaryInformation"
FMTID_DOC_SUMMARY = uuid.UUID("D5CDD502-2E9C-101B-9397-08002B2CF9AE").bytes_le
FMTID_USER = uuid.UUID("D5CDD505-2E9C-101B-9397-08002B2CF9AE").bytes_le
FMTID_SUMMARY = uuid.UUID("F29F85E0-4FF9-1068-AB91-08002B27B3D9").bytes_le


# ---------------------------------------------------------------- property-set streams
def pad4(b):
    return b + b"\0" * (-len(b) % 4)


def vt_i2(v, vt=2):
    return struct.pack("<IH2x", vt, v)


def vt_lpstr(text):
    raw = text.encode("latin-1") + b"\0"
    return pad4(struct.pack("<II", 30, len(raw)) + raw)


def encode_name(name, cp):
    if cp == 1200:
        return name.encode("utf-16-le") + b"\0\0", len(name) + 1
    codec = {65001: "utf-8", 1252: "cp1252", 10000: "mac_roman"}[cp]
    raw = name.encode(codec) + b"\0"
    return raw, len(raw)


def dictionary(cp, entries):
    out = struct.pack("<I", len(entries))
    for pid, name in entries:
        raw, length = encode_name(name, cp)
        out += struct.pack("<II", pid, length) + raw
        if cp == 1200:
            out = pad4(out)
    return pad4(out)


def section(props):
    """props: list of (id, value bytes); values follow the pair table in order."""
    head = 8 + 8 * len(props)
    pairs, values = b"", b""
    for pid, value in props:
        pairs += struct.pack("<II", pid, head + len(values))
        values += pad4(value)
    return struct.pack("<II", head + len(values), len(props)) + pairs + values


def user_section(cp=1200, names=((2, TRACKING),), values=None, cp_value=None, skip=()):
    props = []
    if "codepage" not in skip:
        props.append((1, cp_value if cp_value is not None else vt_i2(cp)))
    if "dictionary" not in skip:
        props.append((0, dictionary(cp, list(names))))
    for pid, _ in names:
        if values is None or pid in values:
            props.append((pid, vt_lpstr("v%d" % pid)))
    return section(props)


def property_stream(sections, byte_order=0xFFFE, pad_to=None):
    head = 28 + 20 * len(sections)
    table, body = b"", b""
    for fmtid, data in sections:
        table += fmtid + struct.pack("<I", head + len(body))
        body += data
    out = struct.pack("<HHI16sI", byte_order, 0, 0x00020006, b"\0" * 16, len(sections)) + table + body
    if pad_to is not None:
        assert len(out) <= pad_to
        out += b"\0" * (pad_to - len(out))
    return out


def doc_summary(user=None, **kw):
    """The usual two-section stream: document summary, then the user-defined set."""
    sections = [(FMTID_DOC_SUMMARY, section([(1, vt_i2(1252))]))]
    if user is not None:
        sections.append((FMTID_USER, user))
    return property_stream(sections, **kw)


def summary_stream():
    return property_stream([(FMTID_SUMMARY, section([(1, vt_i2(1252)), (2, vt_lpstr("Title"))]))])


# ---------------------------------------------------------------- containers
def make_ole(path, streams):
    """streams: list of (name, bytes) in the order gsf gets them."""
    with tempfile.TemporaryDirectory() as tmp:
        files = []
        for name, data in streams:
            f = os.path.join(tmp, name)
            with open(f, "wb") as out:
                out.write(data)
            files.append(f)
        subprocess.run(["gsf", "createole", path] + files, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def standard_streams(user=None, **kw):
    return [(SUMMARY, summary_stream()), (DOC_SUMMARY, doc_summary(user, **kw)), ("WordDocument", b"W" * 600)]


class Layout:
    """Where the directory entries of a small file lie (first 109 table sectors only)."""

    def __init__(self, data):
        self.data = data
        bat_sectors = [x for x in struct.unpack_from("<109I", data, 76) if x < 0xFFFFFFFA]
        self.bat = []
        for s in bat_sectors:
            self.bat += struct.unpack_from("<128I", data, (s + 1) * 512)
        self.dir_sectors = []
        s = struct.unpack_from("<I", data, 48)[0]
        while s < 0xFFFFFFFA and len(self.dir_sectors) < 1000:
            self.dir_sectors.append(s)
            s = self.bat[s]

    def entry_offset(self, n):
        return (self.dir_sectors[n // 4] + 1) * 512 + (n % 4) * 128

    def find(self, name):
        for n in range(len(self.dir_sectors) * 4):
            off = self.entry_offset(n)
            length = struct.unpack_from("<H", self.data, off + 64)[0]
            if 2 <= length <= 64 and self.data[off:off + length - 2].decode("utf-16-le", "replace") == name:
                return off
        raise KeyError(name)


def patch(path, edits):
    """edits(bytearray, Layout) changes the file's bytes in place."""
    data = bytearray(open(path, "rb").read())
    edits(data, Layout(bytes(data)))
    open(path, "wb").write(bytes(data))


def put32(data, off, v):
    struct.pack_into("<I", data, off, v)


# ---------------------------------------------------------------- committed corpus
def corpus(outdir):
    os.makedirs(outdir, exist_ok=True)
    p = lambda name: os.path.join(outdir, name)
    two27 = ((2, "Lumivale ExtendedVersionIX"), (3, TRACKING), (4, "Other"))

    # Good files: the name in each code page; the 27-character entry before it is padded.
    for cp in (1200, 1252, 10000, 65001):
        make_ole(p("good-cp%d.doc" % cp), standard_streams(user_section(cp, two27)))
    make_ole(p("without-property.xls"), standard_streams(user_section(1200, ((2, "Other"),))))
    make_ole(p("other-case.ppt"), standard_streams(user_section(1252, ((2, TRACKING.lower()),))))
    make_ole(p("name-without-value.doc"), standard_streams(user_section(1200, two27, values={2, 4})))
    make_ole(p("no-doc-summary.doc"), [(SUMMARY, summary_stream()), ("WordDocument", b"W" * 600)])
    make_ole(p("no-user-section.doc"), standard_streams(None))
    make_ole(p("byte-order-feff.doc"), standard_streams(user_section(1200), byte_order=0xFEFF))
    make_ole(p("no-code-page.doc"), standard_streams(user_section(1200, skip=("codepage",))))
    make_ole(p("code-page-not-i2.doc"), standard_streams(user_section(1200, cp_value=vt_i2(1200, vt=3))))
    make_ole(p("no-dictionary.doc"), standard_streams(user_section(1200, skip=("dictionary",))))
    # Streams either side of the mini-stream cutoff.
    make_ole(p("stream-4095.doc"), standard_streams(user_section(1200, two27), pad_to=4095))
    make_ole(p("stream-4096.doc"), standard_streams(user_section(1200, two27), pad_to=4096))

    # Damaged files.
    def damaged(name, edits, user=None, extra=0):
        # `extra` small streams first: the directory then spans several sectors and the
        # property streams lie past the mini stream's first sector, so chain damage matters.
        streams = [("Extra%d" % i, bytes([i]) * 448) for i in range(extra)]
        make_ole(p(name), streams + standard_streams(user if user is not None else user_section(1200, two27)))
        patch(p(name), edits)

    def self_sibling(d, lay):
        # The root's child names itself on both sides: any search walks into the loop.
        root = lay.entry_offset(0)
        child = struct.unpack_from("<I", d, root + 76)[0]
        off = lay.entry_offset(child)
        put32(d, off + 68, child)
        put32(d, off + 72, child)

    damaged("sibling-loop.doc", self_sibling)

    def bat_cycle(d, lay):
        # The directory's first sector is its own successor.
        s = lay.dir_sectors[0]
        bat_sector = struct.unpack_from("<I", d, 76)[0]
        put32(d, (bat_sector + 1) * 512 + 4 * s, s)

    damaged("directory-chain-loop.doc", bat_cycle, extra=8)

    def mini_chain_cycle(d, lay):
        # The mini stream (root chain) loops back on its first sector.
        root = lay.entry_offset(0)
        first = struct.unpack_from("<I", d, root + 116)[0]
        bat_sector = struct.unpack_from("<I", d, 76)[0]
        put32(d, (bat_sector + 1) * 512 + 4 * first, first)

    damaged("mini-stream-loop.doc", mini_chain_cycle, extra=8)
    def stream_chain_loop(d, lay):
        # The 4096-byte property stream's second sector leads back to its first.
        first = struct.unpack_from("<I", d, lay.find(DOC_SUMMARY) + 116)[0]
        bat_sector = struct.unpack_from("<I", d, 76)[0]
        second = struct.unpack_from("<I", d, (bat_sector + 1) * 512 + 4 * first)[0]
        put32(d, (bat_sector + 1) * 512 + 4 * second, first)

    make_ole(p("stream-chain-loop.doc"), standard_streams(user_section(1200, two27), pad_to=8192))
    patch(p("stream-chain-loop.doc"), stream_chain_loop)
    damaged("huge-stream-size.doc", lambda d, lay: put32(d, lay.find(DOC_SUMMARY) + 120, 0xFFFFFFF0))
    damaged("huge-mini-sector.doc", lambda d, lay: put32(d, lay.find(DOC_SUMMARY) + 116, 0x7FFFFFF0))

    def name_without_nul(d, lay):
        off = lay.find(DOC_SUMMARY)
        d[off:off + 64] = ("\x05" + "D" * 31).encode("utf-16-le")
        struct.pack_into("<H", d, off + 64, 64)

    damaged("name-without-nul.doc", name_without_nul)

    def name_length_huge(d, lay):
        struct.pack_into("<H", d, lay.entry_offset(0) + 64, 0xFFFF)
        struct.pack_into("<H", d, lay.find(SUMMARY) + 64, 0xFFFF)

    damaged("name-length-huge.doc", name_length_huge)
    damaged("directory-past-end.doc", lambda d, lay: put32(d, 48, 0x00100000))
    damaged("xbat-count-huge.doc", lambda d, lay: put32(d, 72, 0xFFFFFFFF))
    damaged("sector-size-4096.doc", lambda d, lay: struct.pack_into("<H", d, 30, 12))

    def truncated(d, lay):
        del d[1536:]

    damaged("truncated.doc", truncated)

    def dictionary_count_huge(d, lay):
        data = bytes(d)
        # The dictionary's count follows property 0's offset; find it by the first entry's name.
        at = data.index("Lumivale ExtendedVersionIX".encode("utf-16-le")) - 12
        put32(d, at, 0x7FFFFFFF)

    damaged("dictionary-count-huge.doc", dictionary_count_huge,
            user=user_section(1200, ((2, "Lumivale ExtendedVersionIX"),)))

    def section_offset_huge(d, lay):
        data = bytes(d)
        at = data.index(FMTID_USER) + 16
        put32(d, at, 0xFFFFFF00)

    damaged("section-offset-huge.doc", section_offset_huge)

    with open(p("plain-text.doc"), "wb") as f:
        f.write(b"This is not a compound file, only text with a .doc name.\r\n" * 4)
    with open(p("short-signature.doc"), "wb") as f:
        f.write(bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1]))


# Damaged files, each with what is wrong with it: the reader may refuse them with a clean error and
# an oracle may fail on them. Every other file is well formed and both oracles must answer it.
DAMAGED = {
    "sibling-loop.doc": "the directory tree loops",
    "directory-chain-loop.doc": "the directory's sector chain loops",
    "mini-stream-loop.doc": "the mini stream's sector chain loops",
    "stream-chain-loop.doc": "a stream's sector chain loops",
    "huge-stream-size.doc": "a stream is larger than the file",
    "huge-mini-sector.doc": "a stream starts past the mini stream",
    "name-without-nul.doc": "a directory name has no terminating NUL",
    "name-length-huge.doc": "a directory name length is past the entry",
    "directory-past-end.doc": "the directory starts past the file",
    "xbat-count-huge.doc": "the extended table count is past the file",
    "sector-size-4096.doc": "the sector size does not match the version",
    "truncated.doc": "the file ends inside its tables",
    "dictionary-count-huge.doc": "the dictionary count is past the section",
    "section-offset-huge.doc": "a section offset is past the stream",
    "byte-order-feff.doc": "the property set's byte order mark is swapped",
    "no-code-page.doc": "the user-defined set has no code page",
    "code-page-not-i2.doc": "the code page is not a 16-bit integer",
}


# ---------------------------------------------------------------- test-time fixtures
FODF = {
    "fodt": ("application/vnd.oasis.opendocument.text",
             "<office:text>%s</office:text>", "<text:p>%s</text:p>", "doc"),
    "fods": ("application/vnd.oasis.opendocument.spreadsheet",
             "<office:spreadsheet><table:table table:name='S'>%s</table:table></office:spreadsheet>",
             "<table:table-row><table:table-cell office:value-type='string'><text:p>%s</text:p>"
             "</table:table-cell></table:table-row>", "xls"),
    "fodp": ("application/vnd.oasis.opendocument.presentation",
             "<office:presentation><draw:page draw:name='p1'><draw:frame svg:x='1cm' svg:y='1cm' svg:width='10cm'"
             " svg:height='5cm'><draw:text-box>%s</draw:text-box></draw:frame></draw:page></office:presentation>",
             "<text:p>%s</text:p>", "ppt"),
}


def flat_odf(kind, tracked, paragraphs):
    mime, body, para, _ = FODF[kind]
    meta = "<meta:user-defined meta:name='Project'>Lumen</meta:user-defined>"
    if tracked:
        meta += "<meta:user-defined meta:name='%s'>AAAAAAAAAAAAAAAAAAAAAA</meta:user-defined>" % TRACKING
    text = "".join(para % ("Paragraph %d of a document that is long enough." % i) for i in range(paragraphs))
    return ("<?xml version='1.0' encoding='UTF-8'?>\n<office:document"
            " xmlns:office='urn:oasis:names:tc:opendocument:xmlns:office:1.0'"
            " xmlns:meta='urn:oasis:names:tc:opendocument:xmlns:meta:1.0'"
            " xmlns:text='urn:oasis:names:tc:opendocument:xmlns:text:1.0'"
            " xmlns:table='urn:oasis:names:tc:opendocument:xmlns:table:1.0'"
            " xmlns:draw='urn:oasis:names:tc:opendocument:xmlns:drawing:1.0'"
            " xmlns:svg='urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0'"
            " office:version='1.2' office:mimetype='%s'><office:meta>%s</office:meta>"
            "<office:body>%s</office:body></office:document>\n" % (mime, meta, body % text)).replace("'", '"')
    # LibreOffice recognises flat ODF by a header with double quotes.


def require(outdir, names, maker):
    """Fails when a fixture a step should have made is missing or empty: a converter that says it
    succeeded must have written its file."""
    missing = [n for n in names if not os.path.isfile(os.path.join(outdir, n))
               or os.path.getsize(os.path.join(outdir, n)) == 0]
    if missing:
        sys.exit("%s wrote no %s" % (maker, ", ".join(missing)))


def libreoffice(outdir):
    with tempfile.TemporaryDirectory() as tmp:
        by_target = {}
        for kind, (_, _, _, target) in FODF.items():
            for tracked in (True, False):
                for paragraphs in ((3, 4000) if kind == "fodt" else (3,)):
                    name = "lo-%s-%s-%d.%s" % (target, "tracked" if tracked else "untracked", paragraphs, kind)
                    with open(os.path.join(tmp, name), "w") as f:
                        f.write(flat_odf(kind, tracked, paragraphs))
                    by_target.setdefault(target, []).append(os.path.join(tmp, name))
        for target, files in by_target.items():  # one soffice call per output format
            try:
                lopeer.soffice_convert(target, files, outdir)
            except RuntimeError as e:
                sys.exit("LibreOffice: %s" % e)


BIG_FILES = ("xbat-one.doc", "xbat-two.doc", "big-untracked.doc")


def big_files(outdir):
    two27 = ((2, "Lumivale ExtendedVersionIX"), (3, TRACKING))
    # 110 and more allocation-table sectors need an extended table: one sector past 7.1 MiB,
    # two past 15.4 MiB. The property stream and the directory come after the big stream, so
    # their table entries live in the extended table.
    for name, mib in (("xbat-one.doc", 8), ("xbat-two.doc", 16)):
        make_ole(os.path.join(outdir, name), [("Data", b"\xAB" * (mib << 20)),
                                              (SUMMARY, summary_stream()),
                                              (DOC_SUMMARY, doc_summary(user_section(1200, two27), pad_to=4096))])
    make_ole(os.path.join(outdir, "big-untracked.doc"),
             [("Data", b"\xCD" * (1 << 20)), (DOC_SUMMARY, doc_summary(user_section(1252, ((2, "Other"),))))])
    require(outdir, BIG_FILES, "gsf")


# What docfile_probe write-ole32 writes.
OLE32_FILES = ("ole32-1200-tracked.doc", "ole32-1200-untracked.xls", "ole32-1252-tracked.ppt",
               "ole32-1252-untracked.doc")


def generate(outdir, wine_run, probe):
    # From an empty folder: a fixture left by an earlier run cannot stand in for one not made now.
    shutil.rmtree(outdir, ignore_errors=True)
    os.makedirs(outdir)
    libreoffice(outdir)
    big_files(outdir)
    win_dir = "Z:" + os.path.abspath(outdir).replace("/", "\\")
    subprocess.run([wine_run, probe, "write-ole32", win_dir], check=True)
    require(outdir, OLE32_FILES, "Wine's ole32")


# ---------------------------------------------------------------- oracles
def parse_user_property(data, name):
    """Independent parse of a document-summary stream: 'yes', 'no' or 'error'."""
    try:
        order, fmt = struct.unpack_from("<HH", data, 0)
        if order != 0xFFFE or fmt != 0:
            return "error"
        count = struct.unpack_from("<I", data, 24)[0]
        for i in range(min(count, 1000)):
            fmtid, off = struct.unpack_from("<16sI", data, 28 + 20 * i)
            if fmtid != FMTID_USER:
                continue
            n = struct.unpack_from("<I", data, off + 4)[0]
            pairs = dict(struct.unpack_from("<II", data, off + 8 + 8 * j) for j in range(min(n, 10000)))
            if 1 not in pairs:
                return "error"
            if 0 not in pairs:
                return "no"  # no dictionary: no property has a name
            vt, cp = struct.unpack_from("<IH", data, off + pairs[1])
            if vt != 2:
                return "error"
            at = off + pairs[0]
            entries = struct.unpack_from("<I", data, at)[0]
            at += 4
            for _ in range(min(entries, 100000)):
                pid, length = struct.unpack_from("<II", data, at)
                at += 8
                size = length * 2 if cp == 1200 else length
                raw = data[at:at + size]
                if len(raw) < size:
                    return "error"
                at += size
                if cp == 1200:
                    at += -at % 4
                    text = raw.decode("utf-16-le", "replace").rstrip("\0")
                else:
                    text = raw.decode({65001: "utf-8", 10000: "mac_roman"}.get(cp, "cp1252"), "replace").rstrip("\0")
                if text == name:
                    return "yes" if pid in pairs and off + pairs[pid] <= len(data) else "no"
            return "no"
        return "no"  # no user-defined set
    except struct.error:
        return "error"


def olefile_answer(path):
    import olefile
    if not olefile.isOleFile(path):
        return "nodoc"
    try:
        ole = olefile.OleFileIO(path)
        if not ole.exists(DOC_SUMMARY):
            return "no"
        return parse_user_property(ole.openstream(DOC_SUMMARY).read(), TRACKING)
    except Exception:
        return "error"


def gsf_answer(path):
    """gsf reads the user-defined set only as the second section, where Office and LibreOffice put
    it; a stream written with the user-defined set alone (the system's property-set functions) is
    outside what it answers."""
    import olefile
    try:
        ole = olefile.OleFileIO(path)
        data = ole.openstream(DOC_SUMMARY).read() if ole.exists(DOC_SUMMARY) else b""
        if data[28:44] == FMTID_USER:
            return "n/a"
    except Exception:
        pass
    run = subprocess.run(["gsf", "listprops", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60 * TIMEOUT_FACTOR)
    if run.returncode != 0:
        return "error"
    return "yes" if TRACKING in run.stdout.decode("utf-8", "replace").splitlines() else "no"


def run_probe(wine_run, args):
    out = subprocess.run([wine_run] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600 * TIMEOUT_FACTOR)
    lines = out.stdout.decode("utf-8", "replace").splitlines()
    if out.returncode != 0:
        sys.exit("probe failed (%d):\n%s" % (out.returncode, "\n".join(lines[-20:])))
    result = {}
    for line in lines:
        parts = line.split("\t")
        if len(parts) == 2 and parts[0].startswith("Z:"):
            result[parts[0][2:].replace("\\", "/")] = parts[1]
    return result


def list_files(dirs):
    """The documents of the folders, and a list file naming them for Windows."""
    files = sorted(os.path.join(d, f) for d in dirs for f in os.listdir(d)
                   if os.path.isfile(os.path.join(d, f)) and f.rsplit(".", 1)[-1] in ("doc", "xls", "ppt"))
    listing = tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False)
    for f in files:
        listing.write("Z:" + os.path.abspath(f).replace("/", "\\") + "\n")
    listing.close()
    return files, listing


def bench(args):
    wine_run, program, ms = args[:3]
    files, listing = list_files(args[3:])
    run = subprocess.run([wine_run, program, "Z:" + listing.name.replace("/", "\\"), ms], timeout=600 * TIMEOUT_FACTOR)
    os.unlink(listing.name)
    return run.returncode


def check(args):
    wine_run = args.pop(0)
    probe = args.pop(0)
    badge = None
    if args and args[0] == "--badge":
        badge = (args[1], args[2])
        args = args[3:]
    files, listing = list_files(args)
    empty = [d for d in args if not any(f.startswith(os.path.join(d, "")) for f in files)]
    if empty:
        sys.exit("no documents in %s" % ", ".join(empty))
    win_list = "Z:" + listing.name.replace("/", "\\")
    reader = run_probe(wine_run, [probe, "probe", win_list])
    overlay = run_probe(wine_run, [badge[0], badge[1], win_list]) if badge else {}
    os.unlink(listing.name)

    failures = 0
    for f in files:
        key = os.path.abspath(f)
        ours = reader.get(key, "missing")
        ole = olefile_answer(f)
        gsf = gsf_answer(f) if ole != "nodoc" else "nodoc"
        # A file passes only on a real answer from at least one oracle. gsf declines ("n/a") a
        # stream whose only section is the user-defined set. On a well-formed file an oracle that
        # fails fails the test and the reader answers as the oracles do; its exception from the
        # property step counts as "no", as its callers read it (a file without a user-defined set
        # or without a dictionary). On a damaged file (listed with the reason) the reader may also
        # refuse it cleanly (openfail/throw).
        real = {ole, gsf} - {"error", "n/a"}
        verdict = ours.split(":")[0]
        if os.path.basename(f) in DAMAGED:
            ok = (len(real) == 1 and verdict in real) or verdict in ("openfail", "throw")
        else:
            answer = "no" if verdict == "throw" else verdict
            ok = len(real) == 1 and answer in real and "error" not in (ole, gsf)
        line = "%-28s reader=%-10s olefile=%-6s gsf=%-6s" % (os.path.basename(f), ours.split(":")[0], ole, gsf)
        if badge:
            hr = overlay.get(key, "missing")
            expected = {"yes": "S_OK", "openfail": "E_FAIL"}.get(ours.split(":")[0], "S_FALSE")
            ok = ok and hr == expected
            line += " overlay=%s" % hr
        print(("ok    " if ok else "FAIL  ") + line)
        failures += not ok
    print("%d files, %d failures" % (len(files), failures))
    return 1 if failures or not files else 0


def main():
    cmd = sys.argv[1]
    if cmd == "corpus":
        corpus(sys.argv[2])
    elif cmd == "generate":
        generate(*sys.argv[2:5])
    elif cmd == "bench":
        sys.exit(bench(sys.argv[2:]))
    elif cmd == "check":
        sys.exit(check(sys.argv[2:]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
