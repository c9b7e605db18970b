#!/usr/bin/env bash
# The demonstration run by the main command: the stand-in Java application starts, LinkRelay.exe
# is run with a hyperlink (and once without, which asks for the dashboard), and what the stand-in
# received is printed. Then the fake Word loads TextPlug.dll against the same stand-in, a tracked
# document is opened, saved twice and closed; what the stand-in received and the document's version
# properties before and after (read with olefile) are printed.
#   demo.sh [build folder]
# Where this machine runs no 32-bit code, the same sources built for 64-bit Windows are run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build}
arch=$(bash tools/test-arch.sh)
demo=$build/demo-$arch
mkdir -p "$demo"

echo
echo "Demonstration: the hyperlink relay ($arch build) hands hyperlinks to the Java application"
if [ "$arch" = x86_64 ]; then
  programs=$demo
  LUMIVALE_ONLY="testkits/googletest;client/code/cpp/Common;client/code/cpp/PropertySetCodec;client/code/cpp/VantorAIConnector;testkits/ais-standin;linkrelay;client/code/cpp/ComServerKit;client/code/cpp/OfficeDispatch;client/code/cpp/OfficeCommon;client/code/cpp/HookEngine;client/code/cpp/textplug;client/code/cpp/sheetplug;client/code/cpp/slideplug;testkits/recording-connector;testkits/fake-office" \
    bash tools/configure.sh "$programs" x86_64
else
  programs=$build/i686
fi
cmake --build "$programs" --target LinkRelay ais_standin TextPlug fake_office_host -j"$(nproc)" >"$demo/build.log" 2>&1 \
  || { tail -n 40 "$demo/build.log"; exit 1; }
relay=$programs/linkrelay/LinkRelay.exe
standin=$programs/testkits/ais-standin/AisStandIn.exe
textplug=$programs/client/code/cpp/textplug/TextPlug.dll
fakehost=$programs/testkits/fake-office/FakeOfficeHost.exe

source tools/wine-env.sh "$demo" "$arch"
# Wine reads command-line arguments in the Unix locale's encoding: UTF-8, as this script is.
export LC_ALL=C.UTF-8
wine_start
wine=$LUMIVALE_WINE
# A Unix path as Wine's drive Z: shows it.
winepath_w() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }

# The data folder of the prefix's user: a user id, and the relay's log.
"$wine" cmd /c echo %USERPROFILE% >"$demo/profile.txt" 2>/dev/null </dev/null
profile=$(tr -d '\r' <"$demo/profile.txt" | tail -n 1)
"$wine" winepath -u "$profile" >"$demo/profile-unix.txt" 2>/dev/null </dev/null
data="$(tail -n 1 "$demo/profile-unix.txt")/Application Data/Lumivale/data"
mkdir -p "$data"
printf 'user.id=demo\r\nlogger.file=relay.log\r\nlogger.level=WARN\r\n' >"$data/ai.config"
rm -f "$data/relay.log"
# This user's installation record: without it the relay refuses to act for another user.
"$wine" reg add 'HKCU\Software\Vantor Zel' /v ParallelInstall /t REG_SZ /d 'C:\Program Files\Lumivale' /f \
  >"$demo/reg.log" 2>&1 </dev/null

# The stand-in, scripted through a FIFO; its reports go to a file.
fifo=$demo/standin.in
out=$demo/standin.out
rm -f "$fifo" "$out"
mkfifo "$fifo"
"$wine" "$standin" <"$fifo" >"$out" 2>&1 &
standin_pid=$!
exec 3>"$fifo"
finish() {
  exec 3>&- 2>/dev/null || true
  wait "$standin_pid" 2>/dev/null || true
  wine_stop
}
trap finish EXIT
waitfor() {
  for _ in $(seq 1 100); do
    grep -q "$1" "$out" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "demo: the stand-in did not report '$1'" >&2
  cat "$out" >&2
  return 1
}
echo 'on * 0 RPY [$N]\r\nEND\r\n' >&3
echo start >&3
waitfor '^OK start'
echo "  stand-in Java application listening on 127.0.0.1:$(grep -o 'port=[0-9]*' "$out" | head -n 1 | cut -d= -f2)"

link='http://intranet/docs/Quarterly Report €.doc'
echo "  LinkRelay.exe $link"
# Separate words: Wine joins them with blanks, so the relay gets the link unquoted.
# shellcheck disable=SC2086
timeout 60 "$wine" "$relay" $link >"$demo/relay1.log" 2>&1 </dev/null
waitfor 'ENDMSG 1'
echo "  LinkRelay.exe (empty command line)"
timeout 60 "$wine" "$relay" >"$demo/relay2.log" 2>&1 </dev/null
waitfor 'ENDMSG 2'

echo "The stand-in received:"
tr -d '\r' <"$out" | while read -r kind conn rest; do
  case "$kind" in
    MSG) [[ "$rest" == *VantorAddin* ]] && show=1 || show=0
         [ $show = 1 ] && printf '  connection %s: %s [%s]\n' "$conn" "${rest%% *}" "${rest#* }" ;;
    ELEM) [ "${show:-0}" = 1 ] && printf '      %s: %b\n' "${rest%% *}" "${rest#* }" ;;
  esac
done
if grep -q ' ERROR ' "$data/relay.log" 2>/dev/null; then
  echo "The relay told the user:"
  grep ' ERROR ' "$data/relay.log" | sed 's/^.* - /  /'
  exit 1
fi
grep -q '^ELEM 1 URI' "$out" || { echo "demo: the relay's hyperlink did not arrive" >&2; exit 1; }

echo
echo "Demonstration: the Word add-in TextPlug.dll in the fake Word, against the same stand-in"
"$wine" regsvr32 /s "$(winepath_w "$textplug")" >"$demo/regsvr.log" 2>&1 </dev/null
"$wine" reg add 'HKCU\Software\Microsoft\Office\Word\Addins\TextPlug.Vantor' /v LoadBehavior /t REG_DWORD /d 3 /f \
  >>"$demo/reg.log" 2>&1 </dev/null
cp "$fakehost" "$demo/WINWORD.EXE"
doc=$demo/Report.doc
rm -f "$doc"
docw=$(winepath_w "$doc")
word() {  # word <name>: runs the fake Word with the script <name>.txt; its journal goes to <name>.log
  timeout 120 "$wine" "$(winepath_w "$demo/WINWORD.EXE")" /script "$(winepath_w "$demo/$1.txt")" >"$demo/$1.log" 2>&1 </dev/null \
    || { echo "demo: the fake Word failed ($1)" >&2; tail -n 20 "$demo/$1.log" >&2; exit 1; }
}
# First a new document saved once: its first save makes it a tracked document.
printf 'new\nedit Document1 \"First draft\"\nanswer-save-as "%s"\nsave\nwait 500\nquit\n' "$docw" >"$demo/word-create.txt"
word word-create
mark=$(wc -l <"$out")
echo "  Report.doc, tracked; its version properties:"
/usr/bin/python3 tools/docprops.py "$doc" "Lumivale VersionId"
/usr/bin/python3 tools/docprops.py "$doc" "Lumivale SequenceNumber"
printf 'open "%s"\nwait 1000\nedit Report.doc \"Second paragraph\"\nsave\nwait 500\nedit Report.doc \"Third paragraph\"\nsave\nwait 500\nclose\nwait 1500\nquit\n' \
  "$docw" >"$demo/word-edit.txt"
echo "  Word opens it, edits and saves it twice, closes it"
word word-edit
echo "The stand-in received from the Word add-in:"
tail -n +"$((mark + 1))" "$out" | tr -d '\r' | while read -r kind conn rest; do
  case "$kind" in
    MSG) printf '  connection %s: %s [%s]\n' "$conn" "${rest%% *}" "${rest#* }" ;;
    ELEM) case "${rest%% *}" in Event|EditorFor|Path|MenuId|AIP) printf '      %s: %b\n' "${rest%% *}" "${rest#* }" ;; esac ;;
  esac
done
echo "  Report.doc after the two saves:"
/usr/bin/python3 tools/docprops.py "$doc" "Lumivale VersionId"
/usr/bin/python3 tools/docprops.py "$doc" "Lumivale SequenceNumber"
grep -q 'Event FileOpened' <(tail -n +"$((mark + 1))" "$out") || { echo "demo: the Word add-in announced no document" >&2; exit 1; }
