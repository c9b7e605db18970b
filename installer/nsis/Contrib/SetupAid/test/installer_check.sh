#!/usr/bin/env bash
# Builds a real installer with makensis that calls every export of SetupAid.dll, and runs it
# silently under Wine.
#   installer_check.sh <SetupAid.dll (i686)> <work folder> <source folder>
# makensis makes 32-bit installers only, and an ANSI plug-in goes only into those: the test is
# registered only in the i686 build, and a machine that runs no 32-bit code fails it rather than
# pass a test that ran nothing (the exports are exercised there by setupaid_tests).
set -euo pipefail
dll=$1 work=$2 src=$3
root=$(cd "$src/../../../.." && pwd)
if [ ! -f "$dll" ]; then
  echo "no i686 SetupAid.dll at $dll: build the i686 deliverables first (tools/test.sh does)"
  exit 1
fi
rm -rf "$work"
mkdir -p "$work/plugins"
cp "$dll" "$work/plugins/SetupAid.dll"
makensis -V2 -DOUT="$work/check-installer.exe" -DPLUGIN_DIR="$work/plugins" \
  -DRESULTS='$EXEDIR\results.txt' "$src/test/InstallerCheck.nsi" >"$work/makensis.log" 2>&1 \
  || { cat "$work/makensis.log"; exit 1; }
file "$work/check-installer.exe" | grep -q 'PE32 executable' || { echo "makensis made no installer"; exit 1; }
echo "installer built: $work/check-installer.exe"

if [ "$(bash "$root/tools/test-arch.sh")" != i686 ]; then
  echo "cannot run here: this machine executes no 32-bit code, and makensis installers are 32-bit"
  exit 1
fi
"$root/tools/wine-run.sh" --display "$work/check-installer.exe" /S
tr -d '\r' <"$work/results.txt" >"$work/results.unix"
cat "$work/results.unix"
expect() { grep -qxE "$1" "$work/results.unix" || { echo "expected a line matching: $1"; exit 1; }; }
expect 'DoDialog=Error - plugin called with an incorrect number of parameters!'
expect 'ProgressDialog=-?[0-9]+'
expect "ProgressClosed=$(grep '^ProgressDialog=' "$work/results.unix" | cut -d= -f2)"
expect 'ProgressUnknown=Error - no progress dialog has that handle!'
expect 'ShutdownLumivale=unchanged'
expect 'BounceExplorer=1'
expect 'UploadLogsNoFiles=unchanged'
expect 'UploadLogsMissing=Error - missing dialog title, message text, or button labels!'
echo "every export answered as expected"
