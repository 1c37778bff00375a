#!/bin/sh
# Sets up and builds the Windows programs (./scripts/setup-win.sh), then runs
# their tests under Wine with one persistent wineserver.
set -e
cd "$(dirname "$0")/.."
./scripts/setup-win.sh
exec ./scripts/wine-env.sh ctest --test-dir build-win --output-on-failure -j"${JOBS:-8}" "$@"
