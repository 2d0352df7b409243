#!/usr/bin/env bash
# Builds the Debian package vesk-directory-connector_50.0_<arch>.deb into
# build/packages (or $BUILD_DIR/packages), installing what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target run-vesk-directory-connector vdc_compressed_docs
OUT=$(cd "$BUILD_DIR" && pwd)/packages
cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$OUT"
rm -rf "$OUT/_CPack_Packages"
ls "$OUT"/*.deb
