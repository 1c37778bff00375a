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

# Debian's wine64 has no preloader: the loader is linked at 0x7d000000 and
# the kernel starts its heap anywhere in the gigabyte above it, so about one
# Wine process in a few thousand finds its heap on the shared user data page
# (0x7ffe0000) and ends at once with code 1, silent under WINEDEBUG=-all
# ("failed to map the shared user data"). Without address-space
# randomisation the heap starts right after the loader, every time; the
# setting is inherited by every process below, Windows children included.
if [ $((0x$(cat /proc/self/personality) & 0x0040000)) -eq 0 ]; then
    exec setarch "$(uname -m)" --addr-no-randomize /bin/sh "$0" "$@"
fi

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
    # Written once it accepts clients, which a loaded machine may delay.
    waited=0
    until grep -q '^[0-9]' "$numfile"; do
        if ! kill -0 "$XVFB_PID" 2>/dev/null || [ "$waited" -ge 600 ]; then
            echo "wine-env.sh: Xvfb gave no display number" >&2
            rm -f "$numfile"
            exit 1
        fi
        sleep 0.1
        waited=$((waited + 1))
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
# them to close): what it reports goes to wineserver.log in the build tree.
# One left over from an interrupted run is used as it is (and ended below):
# one wine-env.sh at a time per build tree.
"$WINESERVER" -p </dev/null >/dev/null 2>>"$BUILD/wineserver.log" || true
"$WINE" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true

status=0
"$@" || status=$?
"$WINESERVER" -k 2>/dev/null || true
exit $status
