#!/bin/sh
# Starts many short Windows processes in parallel under scripts/wine-env.sh
# (the test suite's own Wine set-up) and checks that none is lost: each must
# print what it should and end with its own exit code.
#   ./scripts/wine-stress.sh [count] [jobs]      (default 3000 and 15)
# Three kinds take turns: Wine's cmd echoing a number and ending with a code
# of its own, a test of our own, and a test of our own that starts six
# children with CreateProcessW. STRESS_SECONDS bounds the whole run (default
# 1200; starts not made in time are counted as skipped), STRESS_WINEDEBUG
# replaces WINEDEBUG=-all for every process (e.g. err+all), and a failed
# process's output is kept in build-win/wine-stress/.
# Its exit status: 0 when every process started was right, 1 otherwise.
set -e
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${VRAX_WIN_BUILD:-$ROOT/build-win}"
WINE=/usr/lib/wine/wine64
TESTS="$BUILD/tests/platform/platform_tests.exe"
OUT="$BUILD/wine-stress"

if [ "${1:-}" = "--one" ]; then
    i="$2"
    if [ "$(date +%s)" -ge "$STRESS_DEADLINE" ]; then
        echo "$i skipped" >>"$OUT/results"
        exit 0
    fi
    [ -n "${STRESS_WINEDEBUG:-}" ] && export WINEDEBUG="$STRESS_WINEDEBUG"
    code=$((i % 250 + 1))
    case $((i % 3)) in
        0) kind=cmd; want="stress $i"
           set -- cmd /c "echo stress $i& exit $code" ;;
        1) kind=test; want="[  PASSED  ] 1 test."; code=0
           set -- "$TESTS" --gtest_filter=Clock.FileTimeAndCounterConversions ;;
        2) kind=children; want="[  PASSED  ] 1 test."; code=0
           set -- "$TESTS" --gtest_filter=ProcessExit.ParentSeesTheWhole32BitCodeAndNoStaticDestructorRuns ;;
    esac
    log="$OUT/$i.log"
    start=$(date +%s%N)
    rc=0
    timeout 120 "$WINE" "$@" </dev/null >"$log" 2>&1 || rc=$?
    ms=$((($(date +%s%N) - start) / 1000000))
    if [ "$rc" -eq "$code" ] && tr -d '\r' <"$log" | grep -qxF "$want"; then
        echo "$i $kind ok $rc $ms" >>"$OUT/results"
        rm -f "$log"
    else
        echo "$i $kind LOST $rc $ms" >>"$OUT/results"
    fi
    exit 0
fi

if [ "${VRAX_WINE_ENV:-}" != "$(cd "$BUILD" && pwd)/wine-prefix" ]; then
    exec "$ROOT/scripts/wine-env.sh" "$0" "$@"
fi
COUNT="${1:-3000}"
JOBS="${2:-15}"
[ -f "$TESTS" ] || { echo "no $TESTS: build the Windows tree first (scripts/setup-win.sh)" >&2; exit 2; }
rm -rf "$OUT"
mkdir -p "$OUT"
: >"$OUT/results"
export STRESS_DEADLINE=$(($(date +%s) + ${STRESS_SECONDS:-1200}))
echo "starting $COUNT Windows processes (and their children), $JOBS at a time; load: $(cut -d' ' -f1-3 /proc/loadavg)"
begin=$(date +%s)
seq 0 $((COUNT - 1)) | xargs -P "$JOBS" -n 1 "$0" --one
end=$(date +%s)

grep -v skipped "$OUT/results" | sort -k5,5n >"$OUT/sorted" || true
awk -v secs=$((end - begin)) -v load="$(cut -d' ' -f1-3 /proc/loadavg)" -v skipped="$(grep -c skipped "$OUT/results")" '
    { n++; kind[$2]++; ms[n] = $5 }
    $3 == "LOST" { lost++; print "lost: process " $1 " (" $2 "), exit code " $4 ", " $5 " ms" }
    END {
        printf "%d started (cmd %d, test %d, with children %d), %d lost, %d skipped, %d s, load at the end %s\n",
            n, kind["cmd"], kind["test"], kind["children"], lost, skipped, secs, load
        p99 = int(n * 0.99); if (p99 < 1) p99 = 1
        if (n) printf "time per process: shortest %d ms, median %d ms, 99th percentile %d ms, longest %d ms\n",
            ms[1], ms[int((n + 1) / 2)], ms[p99], ms[n]
        exit lost > 0
    }' "$OUT/sorted"
