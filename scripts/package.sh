#!/usr/bin/env bash
# Builds the Debian package vesk-directory-connector_<version>_<arch>.deb with
# debhelper into build/packages (or $BUILD_DIR/packages), installing what it
# needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
mkdir -p "$BUILD_DIR/packages"
OUT=$(cd "$BUILD_DIR/packages" && pwd)

# dpkg-buildpackage writes the package next to the source tree, so it builds
# a copy of what the package is made of, in a scratch folder.
STAGE=$(mktemp -d "$(cd "$BUILD_DIR" && pwd)/debian-build-XXXXXX")
trap 'rm -rf "$STAGE"' EXIT
TREE=$STAGE/vesk-directory-connector
mkdir "$TREE"
cp -a CMakeLists.txt cmake src man examples schemas debian "$TREE/"

if command -v ccache >/dev/null 2>&1; then
  # The copy's paths are rewritten relative to it, so every build of the same
  # sources reuses the objects of an earlier one. debhelper gives the build a
  # HOME of its own, so the cache is named.
  export VDC_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$TREE CCACHE_NOHASHDIR=1
  CCACHE_DIR=$(ccache -k cache_dir)
  export CCACHE_DIR
fi
(cd "$TREE" && DEB_BUILD_OPTIONS="parallel=$(nproc) noautodbgsym ${DEB_BUILD_OPTIONS:-}" \
   dpkg-buildpackage -b -us -uc) >"$STAGE/build.log" 2>&1 ||
  { tail -n 60 "$STAGE/build.log" >&2; echo "dpkg-buildpackage failed (the log's end above)" >&2; exit 1; }
rm -f "$OUT"/vesk-directory-connector_*.deb
mv "$STAGE"/vesk-directory-connector_*.deb "$OUT/"
ls "$OUT"/vesk-directory-connector_*.deb
