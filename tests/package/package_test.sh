#!/usr/bin/env bash
# Builds the Debian package into a scratch folder, unpacks it into a scratch
# root and runs the installed program.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD_DIR=$1
SOURCE_DIR=$2
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vdc-package-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$WORK/out" >"$WORK/cpack.log" 2>&1 ||
  { cat "$WORK/cpack.log" >&2; fail "cpack failed"; }
DEB=$WORK/out/vesk-directory-connector_50.0_$(dpkg --print-architecture).deb
[ -f "$DEB" ] || { ls "$WORK/out" >&2; fail "no $(basename "$DEB")"; }

# Dependencies come from the libraries the binary links.
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
for lib in libc6 libldap libcurl libyaml; do
  [[ $DEPENDS == *"$lib"* ]] || fail "Depends lacks $lib: $DEPENDS"
done

ROOT=$WORK/root
dpkg -x "$DEB" "$ROOT"
for file in usr/bin/run-vesk-directory-connector \
            usr/share/man/man1/run-vesk-directory-connector.1.gz \
            usr/share/man/man5/vesk-directory-connector.yaml.5.gz \
            usr/share/doc/vesk-directory-connector/copyright \
            usr/share/doc/vesk-directory-connector/changelog.Debian.gz \
            usr/share/doc/vesk-directory-connector/examples/directory-connector.yaml \
            usr/lib/systemd/system/vesk-directory-connector.service \
            usr/lib/systemd/system/vesk-directory-connector.timer; do
  [ -f "$ROOT/$file" ] || fail "the package lacks /$file"
done
UNEXPECTED=$(dpkg-deb -c "$DEB" | grep -v '/$' | grep -Ev 'run-vesk-directory-connector|vesk-directory-connector' || true)
[ -z "$UNEXPECTED" ] || fail "unexpected files in the package: $UNEXPECTED"

PROGRAM=$ROOT/usr/bin/run-vesk-directory-connector
[ "$("$PROGRAM" --version)" = "50.0" ] || fail "--version printed '$("$PROGRAM" --version)'"
HELP=$("$PROGRAM" --help)
[[ $HELP == "Usage: run-vesk-directory-connector "* ]] || fail "--help printed: $HELP"
[[ $HELP == *"--config CONFIG"* ]] || fail "--help lacks --config: $HELP"

# Nothing in the installed program tells where it was built.
if grep -q -F "$SOURCE_DIR" "$PROGRAM"; then fail "the program holds the build path $SOURCE_DIR"; fi
gzip -t "$ROOT/usr/share/doc/vesk-directory-connector/changelog.Debian.gz"
echo "package $(basename "$DEB") is fine"
