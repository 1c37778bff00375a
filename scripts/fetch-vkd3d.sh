#!/bin/sh
# Fetches Debian trixie's wine source package (which bundles vkd3d-shader) and
# unpacks it once into DEST. The apt state lives under DEST's parent, so the
# machine's own sources and lists stay as they are.
#   usage: fetch-vkd3d.sh [DEST]    (default: build/third-party/wine-10)
set -e
cd "$(dirname "$0")/.."

DEST="${1:-build/third-party/wine-10}"
case "$DEST" in /*) ;; *) DEST="$(pwd)/$DEST" ;; esac

if [ -f "$DEST/libs/vkd3d/libs/vkd3d-shader/hlsl.y" ]; then
    exit 0
fi

# dpkg-source unpacks; hlslc's build needs bison and flex for the HLSL grammar
# and widl for the COM headers that Wine keeps as IDL.
./scripts/install-packages.sh dpkg-dev xz-utils bison flex mingw-w64-tools

WORK="$(dirname "$DEST")/apt-trixie-src"
mkdir -p "$WORK/sources.list.d" "$WORK/lists/partial" "$WORK/cache/archives/partial" "$WORK/download"

# Only the stanzas of the release itself (a suite without a "-updates" or
# "-security" part) become trixie's sources; the security archive's suites
# have names of their own and are not needed here.
awk '
    BEGIN { RS = ""; ORS = "\n\n" }
    {
        n = split($0, lines, "\n"); release = 0
        for (i = 1; i <= n; i++)
            if (lines[i] ~ /^Suites:/) {
                m = split(substr(lines[i], 8), suites, " ")
                for (j = 1; j <= m; j++) if (suites[j] !~ /-/) release = 1
            }
        if (!release) next
        gsub(/Types:[^\n]*/, "Types: deb-src")
        gsub(/Suites:[^\n]*/, "Suites: trixie")
        print
    }
' /etc/apt/sources.list.d/debian.sources > "$WORK/sources.list.d/trixie-src.sources"
if ! grep -q "Suites: trixie" "$WORK/sources.list.d/trixie-src.sources"; then
    echo "fetch-vkd3d: no release stanza in /etc/apt/sources.list.d/debian.sources" >&2
    exit 1
fi

set -- -o Dir::Etc::SourceList=/dev/null \
       -o Dir::Etc::SourceParts="$WORK/sources.list.d" \
       -o Dir::State::Lists="$WORK/lists" \
       -o Dir::Cache="$WORK/cache"
# As root, apt would fall back to an unsandboxed download with a warning anyway.
[ "$(id -u)" -eq 0 ] && set -- "$@" -o APT::Sandbox::User=root
apt-get "$@" update -qq
(cd "$WORK/download" && apt-get "$@" source --download-only -qq wine/trixie)

dsc="$(ls "$WORK"/download/wine_*.dsc | tail -n 1)"
rm -rf "$DEST.tmp"
dpkg-source --no-check -x "$dsc" "$DEST.tmp" >/dev/null
mv "$DEST.tmp" "$DEST"
echo "fetch-vkd3d: $(basename "$dsc") unpacked into $DEST"
