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

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    echo "installing:$missing"
    $SUDO apt-get update -qq >/dev/null
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

./scripts/win-third-party.sh build-win/third-party

BUILD_TYPE="${BUILD_TYPE:-Release}"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
cmake --build build-win -j"${JOBS:-8}"
