# Sourced: the Wine prefix of a build folder, one persistent wineserver and the X server of its
# session.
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
# Wine's desktop process serves the windows of every process of a wineserver and keeps the X
# display of the process that started it; started by a test without a display, it leaves every
# window of a later test without one for as long as any process still uses the desktop. So the
# session has an X server of its own, and a program that holds the desktop on it (Wine's
# notepad) is the session's first process; tests that need a display use that server
# (LUMIVALE_DISPLAY, see wine-run.sh), the others run without one.
wine_session=$WINEPREFIX.session
wine_start() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$LUMIVALE_WINE" wineboot -i >"$WINEPREFIX.boot.log" 2>&1 </dev/null
  fi
  local xpid display keeper p
  if [ -f "$wine_session" ]; then
    read -r xpid display keeper <"$wine_session"
    if kill -0 "$xpid" "$keeper" 2>/dev/null; then
      export LUMIVALE_DISPLAY=$display
      return 0
    fi
  fi
  # A server of an earlier session without its X server is ended, with what runs in it.
  wine_stop
  wineserver -p 2>/dev/null || true
  rm -f "$wine_session.fd"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$wine_session.fd" >/dev/null 2>&1 </dev/null &
  xpid=$!
  for _ in $(seq 1 100); do
    display=$(head -n 1 "$wine_session.fd" 2>/dev/null || true)
    [ -n "$display" ] && break
    sleep 0.1
  done
  [ -n "$display" ] || { kill "$xpid" 2>/dev/null; echo "wine_start: Xvfb did not start" >&2; return 1; }
  export LUMIVALE_DISPLAY=:$display
  DISPLAY=$LUMIVALE_DISPLAY "$LUMIVALE_WINE" notepad.exe >/dev/null 2>&1 </dev/null &
  keeper=$!
  echo "$xpid $LUMIVALE_DISPLAY $keeper" >"$wine_session"
  # Ready once the desktop process runs on this display and the keeper's window is shown: that
  # window takes the foreground when it appears, which would pull it away from a test started
  # just before.
  local desktop=0
  for _ in $(seq 1 300); do
    for p in $(grep -l 'explorer.exe' /proc/[0-9]*/cmdline 2>/dev/null); do
      p=${p%/cmdline}
      if grep -qzxF "WINEPREFIX=$WINEPREFIX" "$p/environ" 2>/dev/null &&
         grep -qzxF "DISPLAY=$LUMIVALE_DISPLAY" "$p/environ" 2>/dev/null; then
        desktop=1
      fi
    done
    [ $desktop = 1 ] && break
    sleep 0.1
  done
  [ $desktop = 1 ] || { echo "wine_start: Wine's desktop did not start on $LUMIVALE_DISPLAY" >&2; return 1; }
  for _ in $(seq 1 300); do
    if xwininfo -display "$LUMIVALE_DISPLAY" -name "Untitled - Notepad" 2>/dev/null | grep -q IsViewable; then
      sleep 0.5
      return 0
    fi
    sleep 0.1
  done
  echo "wine_start: the desktop's keeper window did not appear on $LUMIVALE_DISPLAY" >&2
  return 1
}
wine_stop() {
  wineserver -k 2>/dev/null || true
  if [ -f "$wine_session" ]; then
    local xpid rest
    read -r xpid rest <"$wine_session"
    kill "$xpid" 2>/dev/null || true
    rm -f "$wine_session" "$wine_session.fd"
  fi
  unset LUMIVALE_DISPLAY
}
