#!/bin/sh
# Builds into ./build-asan with the address and undefined-behaviour
# sanitizers and runs the tests there (arguments go to ctest; without any,
# every test but the kit's two long vectors and the engine-process residue
# test, which take hours at the sanitizers' speed). Allocations
# too large to be served return null, as they do unsanitized: the engines
# handle that.
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh >/dev/null
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVRAX_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j"$(nproc)"
cd build-asan
if [ $# -eq 0 ]; then
    set -- -LE slow -E CpuResidueProcess
fi
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0:allocator_may_return_null=1}" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
ctest --output-on-failure -j"$(nproc)" "$@"
