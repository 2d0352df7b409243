#!/usr/bin/env bash
# Lists the connector's functions that the program never calls: a release
# build of the program with one section per function, linked with
# --gc-sections, names each section the linker throws away. Inlining is held
# back so that a function whose every call was inlined is not taken for dead;
# inline and template functions (weak symbols) and the compiler's clones are
# left out, and so are the shared libraries of src/common (the value and
# logging libraries offer more than the connector calls) unless --all is given.
# Prints "module: function" lines, nothing when there are none.
# Usage: scripts/dead-code.sh [--all] [BUILD_DIR]   (default build-dead-code)
set -euo pipefail
cd "$(dirname "$0")/.."
ALL=false
if [ "${1:-}" = --all ]; then
  ALL=true
  shift
fi
BUILD_DIR=${1:-build-dead-code}
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVDC_BUILD_BENCH=OFF "${LAUNCHER[@]}" \
  "-DCMAKE_CXX_FLAGS=-Og -ffunction-sections -fdata-sections -fno-inline -fno-inline-functions-called-once" \
  "-DCMAKE_EXE_LINKER_FLAGS=-Wl,--gc-sections -Wl,--print-gc-sections" >/dev/null
rm -f "$BUILD_DIR/run-vesk-directory-connector"
cmake --build "$BUILD_DIR" -j"$(nproc)" --target run-vesk-directory-connector >/dev/null 2>"$BUILD_DIR/gc-sections.txt" || {
  cat "$BUILD_DIR/gc-sections.txt" >&2
  exit 1
}
# "removing unused section '.text.SYMBOL' in file 'libvdc_MODULE.a(FILE.o)'"
sed -nE "s/^.*removing unused section '\.text\.([^'[]*)' in file '[^']*libvdc_([a-z]+)\.a\(.*$/\2 \1/p" \
  "$BUILD_DIR/gc-sections.txt" | grep -Ev '\.(isra|constprop|part|cold)(\.|$)' | sort -u |
  while read -r module symbol; do
    case $module in common | logging) $ALL || continue ;; esac
    # Strong definitions only: a weak one is an inline or template function.
    nm --defined-only "$BUILD_DIR/libvdc_$module.a" 2>/dev/null | grep -E "^[0-9a-f]+ [Tt] $symbol\$" >/dev/null || continue
    # The project's own functions, not the library templates instantiated for them.
    # (An instantiation shows its return type first: "vdc::X& std::get<...>(...)".)
    name=$(c++filt "$symbol")
    case $name in *"& std::"* | *"* std::"* | *"> std::"*) continue ;; esac
    case $name in vdc::*) printf '%s: %s\n' "$module" "$name" ;; esac
  done
