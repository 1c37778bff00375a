#!/bin/sh
# Runs a command (e.g. ctest) in the Wine environment of the Windows build:
# a 64-bit prefix inside the build tree, created once, and one persistent
# wineserver for the whole command, so each Windows process starts in a
# fraction of a second instead of several seconds.
#   ./scripts/wine-env.sh ctest --test-dir build-win -j8
# VRAX_WIN_BUILD names the build tree (default build-win).
set -e
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "${VRAX_WIN_BUILD:-$ROOT/build-win}" && pwd)"
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

export WINEPREFIX="$BUILD/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

# Inside another wine-env.sh: its server (and display) is already up and it
# ends them.
if [ "${VRAX_WINE_ENV:-}" = "$WINEPREFIX" ]; then
    exec "$@"
fi
export VRAX_WINE_ENV="$WINEPREFIX"

# Direct3D 11 needs a display, and a wineserver keeps the desktop it was
# started with for its whole life: Xvfb comes first, before any Wine process.
# A DISPLAY given by the caller is used as it is.
XVFB_PID=""
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
    # Xvfb picks a free display number itself and writes it to fd 3.
    numfile="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 3>"$numfile" &
    XVFB_PID=$!
    for _ in $(seq 100); do
        [ -s "$numfile" ] && break
        sleep 0.1
    done
    n="$(tr -dc 0-9 <"$numfile")"
    rm -f "$numfile"
    export DISPLAY=":$n"
fi
stop_xvfb() {
    if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
}
trap stop_xvfb EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating the Wine prefix in $WINEPREFIX (once)"
    "$WINE" wineboot --init </dev/null >/dev/null 2>&1
    "$WINESERVER" -w
fi

# The server's own output must not hold the caller's pipes (ctest waits for
# them to close). One left over from an interrupted run is used as it is
# (and ended below): one wine-env.sh at a time per build tree.
"$WINESERVER" -p </dev/null >/dev/null 2>&1 || true
"$WINE" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true

status=0
"$@" || status=$?
"$WINESERVER" -k 2>/dev/null || true
exit $status
