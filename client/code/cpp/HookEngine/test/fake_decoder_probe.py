#!/usr/bin/python3
"""Stands in for wine-run.sh running DecoderProbe.exe of the i686 build, for the decoder oracle's
own test: a 32-bit probe whose loaded DLLs hold x86 code.

  fake_decoder_probe.py <probe> dump <out> <dll>...     x86 bytes of every export (Wine's i386 PE
                                                        files), after "isa x86", as the probe dumps
  fake_decoder_probe.py <probe> decode <isa> <in> <out> lengths as Capstone decodes them in <isa>;
                                                        refuses a dump of another instruction set,
                                                        as the probe does
"""
import os
import sys

import capstone

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import decoder_oracle  # noqa: E402

I386 = os.environ["FAKE_PROBE_I386"]


def unix_path(windows):
    return windows[2:].replace("\\", "/") if windows.startswith("Z:") else windows


def main():
    command = sys.argv[2]
    if command == "dump":
        with open(unix_path(sys.argv[3]), "w") as out:
            out.write("isa x86\n")
            for dll in sys.argv[4:]:
                for name, code in decoder_oracle.pe_exports(os.path.join(I386, dll)):
                    out.write("%s %s %s\n" % (dll, name, code.hex()))
        return 0
    isa, source, target = sys.argv[3], unix_path(sys.argv[4]), unix_path(sys.argv[5])
    disassembler = capstone.Cs(capstone.CS_ARCH_X86, decoder_oracle.MODES[isa])
    with open(source) as lines, open(target, "w") as out:
        for line in lines:
            fields = line.split()
            if fields[0] == "isa":
                if fields[1] != isa:
                    print("%s holds %s code, not %s" % (source, fields[1], isa))
                    return 1
                continue
            code, at, lengths, end = bytes.fromhex(fields[2]), 0, [], "limit"
            for instruction in disassembler.disasm(code, 0x10000000):
                lengths.append(str(instruction.size))
                at += instruction.size
                if instruction.mnemonic in ("ret", "jmp") or len(lengths) == 8:
                    end = "flow" if instruction.mnemonic in ("ret", "jmp") else "limit"
                    break
            out.write("%s %s %s %s\n" % (fields[0], fields[1], " ".join(lengths), end))
    return 0


if __name__ == "__main__":
    sys.exit(main())
