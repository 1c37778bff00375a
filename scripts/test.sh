#!/bin/sh
# Sets up, builds and runs every test: the Linux build's, then the Windows
# build's under Wine (which loads the Linux build's OpenCL test layer).
# Arguments go to the Linux ctest.
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh
(cd build && ctest --output-on-failure -j"$(nproc)" "$@")
./scripts/test-win.sh
