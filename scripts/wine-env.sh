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

# Inside another wine-env.sh: its server is already up and it ends it.
if [ "${VRAX_WINE_ENV:-}" = "$WINEPREFIX" ]; then
    exec "$@"
fi
export VRAX_WINE_ENV="$WINEPREFIX"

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
