#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh, checks it with lintian
# and by its contents, and runs the packaged program. The package stays in
# BUILD_DIR/package-test for package_install_test.sh.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD_DIR=$1
SOURCE_DIR=$2
PKG=vesk-directory-connector
OUT=$BUILD_DIR/package-test
rm -rf "$OUT"
mkdir -p "$OUT"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vdc-package-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

BUILD_DIR=$OUT bash "$SOURCE_DIR/scripts/package.sh" >"$WORK/package.log" 2>&1 ||
  { cat "$WORK/package.log" >&2; fail "scripts/package.sh failed"; }
# The package's version, which the program must print too.
VERSION=$(dpkg-parsechangelog -l "$SOURCE_DIR/debian/changelog" -S Version)
DEB=$OUT/packages/${PKG}_${VERSION}_$(dpkg --print-architecture).deb
[ -f "$DEB" ] || { cat "$WORK/package.log" >&2; fail "no $(basename "$DEB")"; }

# lintian: neither errors nor warnings. The informational and pedantic tags
# that remain are listed, with their reasons, in the README.
lintian --fail-on error,warning --display-level '>=warning' "$DEB" >"$WORK/lintian.log" 2>&1 ||
  { cat "$WORK/lintian.log" >&2; fail "lintian reports errors or warnings"; }

# Dependencies come from the libraries the binary links.
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
for lib in libc6 libldap libcurl libyaml; do
  [[ $DEPENDS == *"$lib"* ]] || fail "Depends lacks $lib: $DEPENDS"
done

# The files, with their modes, exactly. The configuration and the log
# folder get theirs from postinst (install_purge.sh checks them).
FILES=$(dpkg-deb -c "$DEB" | awk '{ sub(/^\./, "", $6); print $1, $6 }' | sort)
EXPECTED=$(sort <<EOF
drwxr-xr-x /
drwxr-xr-x /etc/
drwxr-xr-x /etc/vesk/
drwxr-xr-x /lib/
drwxr-xr-x /lib/systemd/
drwxr-xr-x /lib/systemd/system/
drwxr-xr-x /usr/
drwxr-xr-x /usr/bin/
drwxr-xr-x /usr/share/
drwxr-xr-x /usr/share/doc/
drwxr-xr-x /usr/share/doc/$PKG/
drwxr-xr-x /usr/share/doc/$PKG/examples/
drwxr-xr-x /usr/share/man/
drwxr-xr-x /usr/share/man/man1/
drwxr-xr-x /usr/share/man/man5/
drwxr-xr-x /usr/share/$PKG/
drwxr-xr-x /var/
drwxr-xr-x /var/log/
drwxr-xr-x /var/log/vesk/
-rw-r--r-- /etc/vesk/directory-connector.yaml
-rw-r--r-- /lib/systemd/system/$PKG.service
-rw-r--r-- /lib/systemd/system/$PKG.timer
-rw-r--r-- /usr/share/doc/$PKG/changelog.gz
-rw-r--r-- /usr/share/doc/$PKG/copyright
-rw-r--r-- /usr/share/doc/$PKG/examples/directory-connector.yaml
-rw-r--r-- /usr/share/man/man1/run-vesk-directory-connector.1.gz
-rw-r--r-- /usr/share/man/man5/vesk-directory-connector.yaml.5.gz
-rw-r--r-- /usr/share/$PKG/plan.schema.json
-rwxr-xr-x /usr/bin/run-vesk-directory-connector
EOF
)
[ "$FILES" = "$EXPECTED" ] || fail "the package's files differ from the expected ones:
$(diff <(echo "$EXPECTED") <(echo "$FILES") || true)"
OWNERS=$(dpkg-deb -c "$DEB" | awk '{ print $2 }' | sort -u)
[ "$OWNERS" = "root/root" ] || fail "files not owned by root: $OWNERS"

# The conffile list and the maintainer scripts that take the units along.
dpkg-deb -e "$DEB" "$WORK/control"
[ "$(cat "$WORK/control/conffiles")" = "/etc/vesk/directory-connector.yaml" ] ||
  fail "conffiles: $(cat "$WORK/control/conffiles")"
# That the installation neither enables nor starts anything is for
# install_purge.sh to see.
grep -q "deb-systemd-helper update-state '$PKG.timer'" "$WORK/control/postinst" ||
  fail "postinst does not record the timer's links"
grep -q "deb-systemd-invoke stop '$PKG.timer'" "$WORK/control/prerm" || fail "prerm does not stop the timer"
grep -q 'deb-systemd-helper purge' "$WORK/control/postrm" || fail "postrm does not remove the timer's links"
grep -q 'directory-connector.log' "$WORK/control/postrm" || fail "postrm does not remove the log files"
grep -q 'restrict 0640 644 /etc/vesk/directory-connector.yaml' "$WORK/control/postinst" ||
  fail "postinst does not restrict the configuration's mode"

ROOT=$WORK/root
dpkg -x "$DEB" "$ROOT"
PROGRAM=$ROOT/usr/bin/run-vesk-directory-connector
[ "$("$PROGRAM" --version)" = "$VERSION" ] || fail "--version printed '$("$PROGRAM" --version)'"
HELP=$("$PROGRAM" --help)
[[ $HELP == "Usage: run-vesk-directory-connector "* ]] || fail "--help printed: $HELP"
[[ $HELP == *"--config CONFIG"* ]] || fail "--help lacks --config: $HELP"

# Hardening: relro with immediate binding, a position-independent program,
# and the fortified variants of the C library's functions.
HEADERS=$(readelf -W --dynamic --program-headers --file-header "$PROGRAM")
grep -q 'GNU_RELRO' <<<"$HEADERS" || fail "the program has no relro segment"
grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW' <<<"$HEADERS" || fail "the program does not bind immediately"
grep -Eq 'Type: +DYN' <<<"$HEADERS" && grep -q 'FLAGS_1.*PIE' <<<"$HEADERS" || fail "the program is not PIE"
SYMBOLS=$(readelf -W --dyn-syms "$PROGRAM")
grep -q '__[a-z]*_chk@' <<<"$SYMBOLS" || fail "the program uses no fortified functions"
grep -q 'write_changes_to_vesk: false' "$ROOT/etc/vesk/directory-connector.yaml" || fail "the conffile writes"

# Nothing in the installed program tells where it was built.
if grep -q -F "$SOURCE_DIR" "$PROGRAM"; then fail "the program holds the build path $SOURCE_DIR"; fi
if grep -q -F "$OUT" "$PROGRAM"; then fail "the program holds the build path $OUT"; fi
echo "package $(basename "$DEB") is fine; lintian: $(grep -c . "$WORK/lintian.log" || true) tags shown"
