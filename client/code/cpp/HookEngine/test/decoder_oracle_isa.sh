#!/usr/bin/env bash
# The decoder oracle labels and decodes the probe's dump as the code it is: a probe of the i686
# build (here a stand-in, fake_decoder_probe.py) dumps x86 code, which must be decoded and reported
# as x86, never as x86-64.
#   decoder_oracle_isa.sh <i386 dll folder>
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
export FAKE_PROBE_I386=$1
/usr/bin/python3 "$here/decoder_oracle.py" "$here/fake_decoder_probe.py" DecoderProbe.exe "$work" "$1" >"$work/out" 2>&1
rc=$?
cat "$work/out"
[ $rc -eq 0 ] || { echo "the oracle failed on a 32-bit probe's dump"; exit 1; }
grep -q '^x86 (as loaded): ' "$work/out" || { echo "the dump as loaded is not reported as x86"; exit 1; }
if grep -q '^x64' "$work/out"; then echo "x86 code reported as x64"; exit 1; fi
echo "the 32-bit probe's dump was decoded and reported as x86"
