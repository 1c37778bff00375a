#!/bin/sh
# Cross-builds the libraries the Windows programs link (OpenSSL's libcrypto
# and hwloc, both static) from Debian's own source packages. Debian ships no
# mingw builds of them. Sources are fetched through a private deb-src list,
# so the machine's apt state is left as it is. Everything stays under
# $1 (src/, prefix/, apt/); a library already in prefix/ is not built again.
set -e
ROOT="$(cd "$1" 2>/dev/null || { mkdir -p "$1" && cd "$1"; } && pwd)"
SRC="$ROOT/src"
PREFIX="$ROOT/prefix"
APT="$ROOT/apt"
HOST=x86_64-w64-mingw32
JOBS="${JOBS:-8}"
mkdir -p "$SRC" "$PREFIX" "$APT/lists/partial" "$APT/cache/archives/partial" "$APT/sources"

export CC="$HOST-gcc-posix" CXX="$HOST-g++-posix" AR="$HOST-ar" RANLIB="$HOST-ranlib" \
       RC="$HOST-windres" WINDRES="$HOST-windres"

APT_OPTS="-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=$APT/sources \
-o Dir::State::Lists=$APT/lists -o Dir::Cache=$APT/cache -o Debug::NoLocking=1"

fetch() {  # package: unpacks the source package once, prints its directory
    dir=$(find "$SRC" -maxdepth 1 -type d -name "$1-[0-9]*" | head -n 1)
    if [ -z "$dir" ]; then
        if [ ! -f "$APT/sources/debian.sources" ]; then
            sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$APT/sources/debian.sources"
            apt-get $APT_OPTS update -qq >/dev/null
        fi
        # Newest first; a mirror may lack one suite's files (the security
        # pool answers 404 here), so each listed version is tried in turn.
        for v in $(apt-cache $APT_OPTS showsrc "$1" | sed -n 's/^Version: //p' | sort -rV); do
            (cd "$SRC" && apt-get $APT_OPTS source -qq "$1=$v" >/dev/null 2>&1) && break
            rm -rf "$SRC/$1"-[0-9]* "$SRC/$1"_*
        done
        dir=$(find "$SRC" -maxdepth 1 -type d -name "$1-[0-9]*" | head -n 1)
    fi
    [ -n "$dir" ] || { echo "could not fetch the source of $1" >&2; exit 1; }
    echo "$dir"
}

build_openssl() {  # source directory
    rm -rf "$ROOT/build-openssl" && mkdir -p "$ROOT/build-openssl" && cd "$ROOT/build-openssl" &&
    # libcrypto only: no shared library, tests, engines or modules to load.
    # Installed by hand: OpenSSL's install targets build libssl as well.
    "$1/Configure" mingw64 no-shared no-tests no-engine no-module no-dso \
        --prefix="$PREFIX" --libdir=lib >/dev/null &&
    make -s -j"$JOBS" build_generated >/dev/null 2>&1 &&
    make -s -j"$JOBS" libcrypto.a libcrypto.pc >/dev/null 2>&1 &&
    mkdir -p "$PREFIX/include/openssl" "$PREFIX/lib/pkgconfig" &&
    cp "$1"/include/openssl/*.h include/openssl/*.h "$PREFIX/include/openssl/" &&
    cp libcrypto.pc "$PREFIX/lib/pkgconfig/" &&
    cp libcrypto.a "$PREFIX/lib/"
}

build_hwloc() {  # source directory
    rm -rf "$ROOT/build-hwloc" && mkdir -p "$ROOT/build-hwloc" && cd "$ROOT/build-hwloc" &&
    "$1/configure" --host=$HOST --prefix="$PREFIX" --enable-static --disable-shared \
        --disable-plugins --disable-libxml2 --disable-cairo --disable-pci --disable-opencl \
        --disable-cuda --disable-nvml --disable-rsmi --disable-levelzero --disable-gl \
        --disable-libudev --disable-doxygen --disable-readme >/dev/null &&
    make -s -j"$JOBS" -C hwloc >/dev/null 2>&1 &&
    make -s -C hwloc install >/dev/null 2>&1 &&
    make -s -C include install >/dev/null 2>&1 &&
    mkdir -p "$PREFIX/lib/pkgconfig" && install -m 644 hwloc.pc "$PREFIX/lib/pkgconfig/"
}

# The two builds are independent and mostly serial steps: run them side by side.
start=$(date +%s)
pids=""
if [ ! -f "$PREFIX/lib/libcrypto.a" ]; then
    dir=$(fetch openssl)
    ( build_openssl "$dir" || { echo "OpenSSL build failed (see $ROOT/build-openssl)" >&2; exit 1; }
      echo "OpenSSL (libcrypto) built in $(( $(date +%s) - start )) s" ) &
    pids="$pids $!"
fi
if [ ! -f "$PREFIX/lib/libhwloc.a" ]; then
    dir=$(fetch hwloc)
    ( build_hwloc "$dir" || { echo "hwloc build failed (see $ROOT/build-hwloc)" >&2; exit 1; }
      echo "hwloc built in $(( $(date +%s) - start )) s" ) &
    pids="$pids $!"
fi
failed=0
for p in $pids; do wait "$p" || failed=1; done
exit $failed
