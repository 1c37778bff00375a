#!/bin/sh
# Sets up and builds the Windows programs (./scripts/setup-win.sh), then runs
# their tests under Wine with one persistent wineserver.
set -e
cd "$(dirname "$0")/.."
./scripts/setup-win.sh
# A Wine process on a loaded machine has once failed to start at all (no
# output, 0.01 s): a failed test runs once more, and fails the run only if
# it fails again.
exec ./scripts/wine-env.sh ctest --test-dir build-win --output-on-failure -j"${JOBS:-8}" \
    --repeat until-pass:2 "$@"
