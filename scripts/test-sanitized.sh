#!/bin/sh
# Builds with sanitizers and runs the tests there (arguments go to ctest).
#   ./scripts/test-sanitized.sh          address and undefined behaviour, in ./build-asan
#   ./scripts/test-sanitized.sh thread   threads, in ./build-tsan
# Without ctest arguments every test runs but the kit's two long vectors and
# the engine-process residue test, which take hours at the sanitizers' speed;
# the thread run also leaves out the memory stress run on every processor,
# whose 4 GiB the thread sanitizer's shadow makes more than the machine has.
# Allocations too large to be served return null, as they do unsanitized: the
# engines handle that. JOBS (default: every processor) bounds the build and ctest.
set -e
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
export JOBS
./scripts/setup.sh >/dev/null
skip='gwcore_slow_|CpuResidueProcess'
if [ "$1" = thread ]; then
    shift
    tree=build-tsan
    sanitize=thread
    skip="$skip|StressRun.OnEveryProcessor"
else
    tree=build-asan
    sanitize=address,undefined
fi
cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVRAX_SANITIZE="$sanitize" >/dev/null
cmake --build "$tree" -j"$JOBS"
cd "$tree"
if [ $# -eq 0 ]; then
    set -- -E "$skip"
fi
run=
if [ "$sanitize" = thread ]; then
    # A report in an engine that ends through its own exit path would not
    # change its exit code: stop at the first report, so the test fails.
    TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1:suppressions=$PWD/../scripts/tsan-suppressions.txt}"
    export TSAN_OPTIONS
    # Some kernels place mappings where this sanitizer cannot shadow them;
    # without address randomisation it runs there too.
    if ./tests/cpuscore/cpuscore_tests --gtest_list_tests 2>&1 | grep -q "unexpected memory mapping"; then
        run="setarch $(uname -m) -R"
    fi
fi
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0:allocator_may_return_null=1}" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
$run ctest --output-on-failure -j"$JOBS" "$@"
