# Sourced: the Wine prefix of a build folder and one persistent wineserver.
#   source tools/wine-env.sh <build folder> <i686|x86_64>; wine_start; ...; wine_stop
export WINEPREFIX=$(cd "$1" && pwd)/wineprefix
if [ "${2:-i686}" = x86_64 ]; then
  export WINEARCH=win64 LUMIVALE_WINE=/usr/lib/wine/wine64
else
  export WINEARCH=win32 LUMIVALE_WINE=/usr/lib/wine/wine
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine takes the ANSI code page from the Unix locale: C gives 1252, as the tests expect.
export LC_ALL=C.UTF-8
wine_start() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$LUMIVALE_WINE" wineboot -i >"$WINEPREFIX.boot.log" 2>&1 </dev/null
  fi
  # A server left running for this prefix is reused; otherwise start one that stays.
  wineserver -p 2>/dev/null || true
}
wine_stop() {
  wineserver -k 2>/dev/null || true
}
