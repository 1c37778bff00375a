#!/bin/sh
# Installs what the build and the tests need (quiet when everything is there),
# then configures and builds into ./build.
set -e
cd "$(dirname "$0")/.."

PACKAGES="build-essential cmake pkg-config openssl libssl-dev libhwloc-dev hwloc \
libgmp-dev libfftw3-dev libgtest-dev libgmock-dev googletest libbenchmark-dev"
# GPU memory engine: the OpenCL loader, headers and a processor implementation.
PACKAGES="$PACKAGES ocl-icd-libopencl1 ocl-icd-opencl-dev opencl-headers pocl-opencl-icd"
# Memory engine: a reference for the bandwidth figures.
PACKAGES="$PACKAGES stressapptest mbw"
# GPU 3D engine: EGL and OpenGL 4.5, with Mesa's llvmpipe as the renderer in CI.
PACKAGES="$PACKAGES libegl-dev libopengl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri"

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

BUILD_TYPE="${BUILD_TYPE:-Release}"
cmake -S . -B build -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
cmake --build build -j"$(nproc)"
