#!/bin/sh
# Windows build (cross-built with mingw-w64, run under Wine): installs the
# packages (quiet when everything is there), cross-builds OpenSSL's libcrypto
# and hwloc once into build-win/third-party, then configures and builds into
# ./build-win. Tests: ./scripts/wine-env.sh ctest --test-dir build-win -j8
set -e
cd "$(dirname "$0")/.."

PACKAGES="cmake make dpkg-dev g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev mingw-w64-tools googletest opencl-headers"
# Wine; libgnutls30 and the GL libraries are only recommended by libwine.
PACKAGES="$PACKAGES wine wine64 libwine libgnutls30 xvfb xauth libgl1 libgl1-mesa-dri libglx-mesa0"

./scripts/install-packages.sh $PACKAGES

./scripts/win-third-party.sh build-win/third-party

BUILD_TYPE="${BUILD_TYPE:-Release}"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
cmake --build build-win -j"${JOBS:-8}"
