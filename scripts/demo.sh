#!/bin/sh
# Sets up, builds and runs a short CPU-engine run through the test controller:
# progress once a second, then the opened result record.
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh
exec ./build/controller/vraxctl cpu --seconds "${SECONDS_TO_RUN:-5}" "$@"
