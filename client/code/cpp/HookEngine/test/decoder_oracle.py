#!/usr/bin/python3
"""The instruction-length decoder against Capstone on real code: the first instructions of every
export of Wine's kernel32, kernelbase, ole32, user32 and ntdll.

  decoder_oracle.py <wine-run.sh> <DecoderProbe.exe> <work folder> <i386 dll folder>

The bytes as loaded are dumped at test time by DecoderProbe from the DLLs in its own process (what
GetProcAddress returns): x86-64 in the x86_64 build, x86 in the i686 one, as the dump's first line
says; the x86 bytes are also read from Wine's i386 PE files (where no 32-bit code runs, the only
x86 code there is). DecoderProbe decodes each as its own instruction set; every length it reports
must be Capstone's, a refusal is allowed, but
the starts the save detection hooks (the seven functions, and kernelbase's where kernel32 only
forwards to it) must decode to at least the five bytes a patch covers, and so must a floor share
of all exports: a decoder that refuses everything fails.
Prints a summary per instruction set and the exports whose first instruction was refused.
"""
import os
import struct
import subprocess
import sys

import capstone

# Time limits of the helper programs, stretched where everything runs slower (an emulated machine).
TIMEOUT_FACTOR = float(os.environ.get("LUMIVALE_TIMEOUT_FACTOR", "1"))

DLLS = ["kernel32.dll", "kernelbase.dll", "ole32.dll", "user32.dll", "ntdll.dll"]
DUMP_BYTES = 32
PATCH_BYTES = 5
HOOKED = [("ole32.dll", "StgOpenStorage"), ("ole32.dll", "StgCreateStorageEx"), ("ole32.dll", "StgCreateDocfile"),
          ("kernel32.dll", "ReplaceFileW"), ("kernel32.dll", "MoveFileExW"), ("kernel32.dll", "MoveFileW"),
          ("kernel32.dll", "WriteFile"), ("kernelbase.dll", "ReplaceFileW"), ("kernelbase.dll", "MoveFileExW"),
          ("kernelbase.dll", "WriteFile")]
# Share of exports whose start decodes to a patch's five bytes (or to the end of a shorter
# function); measured with Wine 8: 1.000 on both (4813 x64 and 4864 x86 exports).
FLOOR = {"x64": 0.98, "x86": 0.98}
MODES = {"x64": capstone.CS_MODE_64, "x86": capstone.CS_MODE_32}


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_probe(wine_run, probe, *args):
    result = subprocess.run([wine_run, probe, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, timeout=600 * TIMEOUT_FACTOR)
    if result.returncode != 0:
        sys.exit("DecoderProbe %s failed (%d):\n%s" % (args[0], result.returncode, result.stdout))


def pe_exports(path):
    """(name, first bytes) of every export of a PE file that lies in an executable section."""
    data = open(path, "rb").read()
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("%s is not a PE file" % path)
    sections_count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    export_rva, export_size = struct.unpack_from("<II", data, directories)
    sections = []
    for i in range(sections_count):
        at = optional + optional_size + 40 * i
        vsize, va, raw_size, raw_ptr = struct.unpack_from("<IIII", data, at + 8)
        (flags,) = struct.unpack_from("<I", data, at + 36)
        sections.append((va, max(vsize, raw_size), raw_ptr, raw_size, flags))

    def locate(rva):
        for va, size, raw_ptr, raw_size, flags in sections:
            if va <= rva < va + size:
                return va, raw_ptr, raw_size, flags
        return None

    def at_rva(rva):
        va, raw_ptr, _, _ = locate(rva)
        return raw_ptr + rva - va

    base_ordinal, functions_count, names_count, functions, names, ordinals = struct.unpack_from(
        "<IIIIII", data, at_rva(export_rva) + 16)
    name_of = {}
    for i in range(names_count):
        (name_rva,) = struct.unpack_from("<I", data, at_rva(names) + 4 * i)
        (ordinal,) = struct.unpack_from("<H", data, at_rva(ordinals) + 2 * i)
        name_at = at_rva(name_rva)
        name_of[ordinal] = data[name_at:data.index(b"\0", name_at)].decode("ascii")
    for i in range(functions_count):
        (rva,) = struct.unpack_from("<I", data, at_rva(functions) + 4 * i)
        if rva == 0 or export_rva <= rva < export_rva + export_size:
            continue  # unused slot or forwarder
        section = locate(rva)
        if not section or not section[3] & 0x20000000:  # IMAGE_SCN_MEM_EXECUTE
            continue
        va, raw_ptr, raw_size, _ = section
        offset = rva - va
        if offset >= raw_size:
            continue
        start = raw_ptr + offset
        end = min(start + DUMP_BYTES, raw_ptr + raw_size)
        yield name_of.get(i, "#%d" % (base_ordinal + i)), data[start:end]


def dump_isa(path):
    """The instruction set a dump holds, from its first line "isa <x86|x64>"."""
    with open(path) as dump:
        fields = dump.readline().split()
    if len(fields) != 2 or fields[0] != "isa" or fields[1] not in MODES:
        sys.exit("%s does not begin with the instruction set of its code" % path)
    return fields[1]


def compare(dump_path, decoded_path, isa, label):
    disassembler = capstone.Cs(capstone.CS_ARCH_X86, MODES[isa])
    code_of = {}
    for line in open(dump_path):
        if line.startswith("isa "):
            continue
        dll, name, hexbytes = line.split()
        code_of[(dll, name)] = bytes.fromhex(hexbytes)
    exports = compared = refusals = covered = 0
    mismatches, refused_first, short_hooked = [], [], []
    per_dll = {}
    hooked_seen = set()
    for line in open(decoded_path):
        fields = line.split()
        dll, name, lengths, end = fields[0], fields[1], [int(x) for x in fields[2:-1]], fields[-1]
        code = code_of[(dll, name)]
        exports += 1
        per_dll[dll] = per_dll.get(dll, 0) + 1
        at = 0
        for length in lengths:
            theirs = next(disassembler.disasm(code[at:], 0x10000000 + at, 1), None)
            compared += 1
            if theirs is None or theirs.size != length:
                mismatches.append("%s!%s +%d: decoder %d, Capstone %s (%s)" % (
                    dll, name, at, length, theirs.size if theirs else "none",
                    code[at:at + 16].hex(" ")))
                break
            at += length
        if end == "refused":
            refusals += 1
            if not lengths:
                refused_first.append("%s!%s (%s)" % (dll, name, code[:12].hex(" ")))
        decoded = sum(lengths)
        if decoded >= PATCH_BYTES or end == "flow":
            covered += 1
        if (dll, name) in HOOKED:
            hooked_seen.add((dll, name))
            if decoded < PATCH_BYTES:
                short_hooked.append("%s!%s: %d bytes decoded (%s)" % (dll, name, decoded, code[:16].hex(" ")))
    share = covered / exports if exports else 0.0
    print("%s: %d exports (%s), %d instructions agree with Capstone, %d stops at a refused instruction, "
          "%d first instructions refused, %d disagreements; %.3f of the starts decode to %d bytes (floor %.2f)" % (
              label, exports, ", ".join("%s %d" % kv for kv in sorted(per_dll.items())), compared - len(mismatches),
              refusals, len(refused_first), len(mismatches), share, PATCH_BYTES, FLOOR[isa]))
    for entry in short_hooked:
        print("  HOOKED START NOT DECODED " + entry)
    for dll, name in HOOKED:
        if (dll, name) not in hooked_seen:
            print("  HOOKED START MISSING %s!%s" % (dll, name))
    if share < FLOOR[isa]:
        print("  SHARE BELOW THE FLOOR")
    for entry in refused_first[:40]:
        print("  refused first instruction: " + entry)
    for entry in mismatches:
        print("  DISAGREEMENT " + entry)
    missing = [dll for dll in DLLS if dll not in per_dll]
    if missing:
        print("  no exports read from " + ", ".join(missing))
    return (not mismatches and not missing and not short_hooked and len(hooked_seen) == len(HOOKED)
            and share >= FLOOR[isa])


def main():
    wine_run, probe, work, i386_folder = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    loaded_dump, files_dump = os.path.join(work, "loaded.txt"), os.path.join(work, "i386-files.txt")
    run_probe(wine_run, probe, "dump", windows_path(loaded_dump), *DLLS)
    loaded_isa = dump_isa(loaded_dump)
    with open(files_dump, "w") as out:
        out.write("isa x86\n")
        for dll in DLLS:
            for name, code in pe_exports(os.path.join(i386_folder, dll)):
                out.write("%s %s %s\n" % (dll, name, code.hex()))
    ok = True
    for kind, dump, isa in (("loaded", loaded_dump, loaded_isa), ("i386-files", files_dump, "x86")):
        decoded = os.path.join(work, kind + ".decoded")
        run_probe(wine_run, probe, "decode", isa, windows_path(dump), windows_path(decoded))
        label = "%s (%s)" % (isa, "as loaded" if kind == "loaded" else "Wine's i386 PE files")
        ok = compare(dump, decoded, isa, label) and ok
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
