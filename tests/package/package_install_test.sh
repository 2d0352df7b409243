#!/usr/bin/env bash
# Installs and purges the package that package_test.sh built (the checks are
# install_purge.sh's) in a throwaway root: this system seen through an overlay
# whose changes go to a tmpfs, in a mount namespace of its own, so the real
# system is left untouched. Where no such root can be made, a root user on a
# disposable machine (CI=true or VDC_DISPOSABLE_MACHINE=1) installs on the
# system itself. Exits 77 (skipped), saying why, when neither is possible.
#   package_install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD_DIR=$1
SOURCE_DIR=$2
PKG=vesk-directory-connector
DEB=$BUILD_DIR/package-test/packages/${PKG}_$(dpkg-parsechangelog -l "$SOURCE_DIR/debian/changelog" -S Version)_$(dpkg --print-architecture).deb
CHECK=$SOURCE_DIR/tests/package/install_purge.sh
skip() { echo "SKIP: $*; the package was not installed and purged" >&2; exit 77; }

[ -f "$DEB" ] || { echo "FAIL: no $DEB (package_test builds it)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "installing needs root"
if dpkg-query -W -f='${db:Status-Abbrev}' "$PKG" 2>/dev/null | grep -qv '^un'; then
  skip "$PKG is installed on this system"
fi

LAYER=$(mktemp -d "${TMPDIR:-/tmp}/vdc-install-XXXXXX")
trap 'rmdir "$LAYER"' EXIT

# The throwaway root, and in it the installation and purge. Afterwards the
# layer of changes must hold nothing that names the package (files deleted
# from the lower layer show there as character devices).
container() {
  unshare --mount --propagation private -- bash -euc '
    layer=$1; deb=$2; check=$3; probe=$4
    mount -t tmpfs -o mode=0755 vdc-layer "$layer"
    mkdir "$layer/upper" "$layer/work" "$layer/root"
    mount -t overlay vdc-root -o "lowerdir=/,upperdir=$layer/upper,workdir=$layer/work" "$layer/root"
    if [ "$probe" = probe ]; then exit 0; fi
    mount --rbind /dev "$layer/root/dev"
    mount -t proc proc "$layer/root/proc"
    mkdir "$layer/root/tmp/vdc-install"
    cp "$deb" "$check" "$layer/root/tmp/vdc-install/"
    # The manual page index is rebuilt on every installation and removal
    # otherwise; it changes nothing that is checked here.
    rm -f "$layer/root/var/lib/man-db/auto-update"
    chroot "$layer/root" bash /tmp/vdc-install/install_purge.sh "/tmp/vdc-install/$(basename "$deb")"
    rm -r "$layer/root/tmp/vdc-install"
    left=$(find "$layer/upper" ! -type c \( -iname "*vesk*" -o -iname "*directory-connector*" \))
    if [ -n "$left" ]; then echo "FAIL: left after the purge: ${left//$layer\/upper/}" >&2; exit 1; fi
  ' container "$LAYER" "$DEB" "$CHECK" "$1"
}

if probe=$(container probe 2>&1); then
  container run
elif [ "${CI:-}" = true ] || [ "${VDC_DISPOSABLE_MACHINE:-}" = 1 ]; then
  echo "No throwaway root here (${probe:0:200}); installing on this disposable machine."
  bash "$CHECK" "$DEB"
else
  skip "no throwaway root can be made here (${probe:0:200}) and the machine is not marked disposable (VDC_DISPOSABLE_MACHINE=1)"
fi
