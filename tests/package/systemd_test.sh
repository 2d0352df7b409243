#!/usr/bin/env bash
# systemd-analyze verify finds nothing to report in the service and the timer.
# Exits 77 (skipped) where systemd's tools are missing or cannot verify units.
#   systemd_test.sh SOURCE_DIR PROGRAM MAN_DIR
set -euo pipefail
SOURCE_DIR=$1
PROGRAM=$2
MAN_DIR=$3
# The run's memory holds the passwords: the service must not leave core files.
grep -qx 'LimitCORE=0' "$SOURCE_DIR/examples/systemd/vesk-directory-connector.service" ||
  { echo "the service lacks LimitCORE=0" >&2; exit 1; }
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed; the units are not verified" >&2
  exit 77
fi
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vdc-systemd-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# A unit that is certainly right tells whether verification works here at all.
printf '[Service]\nType=oneshot\nExecStart=/bin/true\n' >"$WORK/probe.service"
if ! probe=$(systemd-analyze verify --man=no "$WORK/probe.service" 2>&1) || [ -n "$probe" ]; then
  echo "SKIP: systemd-analyze cannot verify units here: $probe" >&2
  exit 77
fi

# The units name the installed program; here the built one stands in for it,
# and the manual pages that Documentation= names come from the source tree.
mkdir -p "$WORK/units" "$WORK/man/man1" "$WORK/man/man5"
sed "s|/usr/bin/run-vesk-directory-connector|$PROGRAM|" \
  "$SOURCE_DIR/examples/systemd/vesk-directory-connector.service" >"$WORK/units/vesk-directory-connector.service"
cp "$SOURCE_DIR/examples/systemd/vesk-directory-connector.timer" "$WORK/units/"
cp "$MAN_DIR/"*.1 "$WORK/man/man1/"
cp "$MAN_DIR/"*.5 "$WORK/man/man5/"
out=$(cd "$WORK/units" && MANPATH=$WORK/man systemd-analyze verify \
        vesk-directory-connector.service vesk-directory-connector.timer 2>&1) || { echo "$out" >&2; exit 1; }
if [ -n "$out" ]; then echo "$out" >&2; exit 1; fi
echo "systemd-analyze verify: nothing to report"
