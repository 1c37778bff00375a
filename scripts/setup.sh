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

./scripts/install-packages.sh $PACKAGES

BUILD_TYPE="${BUILD_TYPE:-Release}"
cmake -S . -B build -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
cmake --build build -j"${JOBS:-$(nproc)}"
