#!/usr/bin/env bash
# Installs what the project needs, builds it and runs every test. Then builds
# the tests a second time with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, with the fuzz targets as libFuzzer programs, and
# runs them again, the fuzz corpora included.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
# ccache, where installed, makes rebuilds of unchanged files instant.
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths relative to the checkout, so that another clone of the same sources hits the cache.
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" "$@")

SANITIZE_DIR=${BUILD_DIR}-sanitize
# -O1 with line tables only: quicker to build, and the reports still name
# file and line.
CC=clang-16 CXX=clang++-16 cmake -S . -B "$SANITIZE_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DVDC_SANITIZE=ON -DVDC_FUZZ=ON -DVDC_BUILD_BENCH=OFF "${LAUNCHER[@]}" >/dev/null
cmake --build "$SANITIZE_DIR" -j"$(nproc)"
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
export UBSAN_OPTIONS=print_stacktrace=1
cd "$SANITIZE_DIR"
# The package, manual page and unit file tests check the files that the first
# build installs; the sanitizers have nothing to add there.
ctest --output-on-failure -j"$(nproc)" -E '^(package|package_install|manpage|systemd)_test$' "$@"
