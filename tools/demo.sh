#!/usr/bin/env bash
# The demonstration run by the main command: the stand-in Java application starts, LinkRelay.exe
# is run with a hyperlink (and once without, which asks for the dashboard), and what the stand-in
# received is printed.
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
  LUMIVALE_ONLY="testkits/googletest;client/code/cpp/Common;client/code/cpp/PropertySetCodec;client/code/cpp/VantorAIConnector;testkits/ais-standin;linkrelay" \
    bash tools/configure.sh "$programs" x86_64
else
  programs=$build/i686
fi
cmake --build "$programs" --target LinkRelay ais_standin -j"$(nproc)" >"$demo/build.log" 2>&1 \
  || { tail -n 40 "$demo/build.log"; exit 1; }
relay=$programs/linkrelay/LinkRelay.exe
standin=$programs/testkits/ais-standin/AisStandIn.exe

source tools/wine-env.sh "$demo" "$arch"
# Wine reads command-line arguments in the Unix locale's encoding: UTF-8, as this script is.
export LC_ALL=C.UTF-8
wine_start
wine=$LUMIVALE_WINE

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
grep -q '^ELEM 1 URI' "$out"
