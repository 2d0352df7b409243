#!/usr/bin/env bash
# Installs the package on the system it runs on, checks what the installation
# put in place, enables the timer by hand as an operator would, purges the
# package and checks that nothing of it is left. Run as root, on a throwaway
# root (package_test.sh makes one) or a disposable machine.
#   install_purge.sh DEB
set -euo pipefail
DEB=$1
PKG=vesk-directory-connector
UNIT_DIR=/lib/systemd/system
TIMER_LINK=/etc/systemd/system/timers.target.wants/$PKG.timer
CONF=/etc/vesk/directory-connector.yaml
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Runs a command with its output kept back unless it fails.
quietly() { "$@" >"$LOG" 2>&1 || { cat "$LOG" >&2; return 1; }; }
# "mode owner:group" of a path, e.g. "750 root:root".
modeOf() { stat -c '%a %U:%G' "$1"; }

# The timer's state as deb-systemd-helper keeps it, and the link it would make.
leftovers() {
  local path
  for path in /usr/bin/run-vesk-directory-connector "$UNIT_DIR/$PKG.service" "$UNIT_DIR/$PKG.timer" \
              "$CONF" /etc/vesk /var/log/vesk /var/log/private/vesk "$TIMER_LINK" \
              /var/lib/$PKG /var/lib/private/$PKG \
              /var/lib/systemd/deb-systemd-helper-enabled/$PKG.timer.dsh-also \
              /var/lib/systemd/deb-systemd-helper-enabled/timers.target.wants/$PKG.timer \
              /var/lib/systemd/deb-systemd-helper-masked/$PKG.timer; do
    if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
  done
  dpkg-query -W -f='${db:Status-Abbrev}' "$PKG" 2>/dev/null | grep -v '^un' || true
}

# One installation and purge. `layout` is "plain", or "dynamic-user": the log
# and state folders moved below /var/log/private and /var/lib/private with a
# link in their place, as systemd does on the service's first start under its
# dynamic user.
round() {
  local layout=$1
  quietly dpkg -i "$DEB" || fail "the installation failed ($layout)"
  [ "$(modeOf "$CONF")" = "640 root:root" ] || fail "$CONF is $(modeOf "$CONF"), not 640 root:root"
  [ "$(modeOf /var/log/vesk)" = "750 root:root" ] || fail "/var/log/vesk is $(modeOf /var/log/vesk), not 750 root:root"
  [ "$(dpkg-query -W -f='${Conffiles}' "$PKG" | awk 'NF {print $1}')" = "$CONF" ] ||
    fail "the conffiles are: $(dpkg-query -W -f='${Conffiles}' "$PKG")"
  grep -q '^  write_changes_to_vesk: false$' "$CONF" || fail "$CONF does not switch writing off"
  [ ! -e "$TIMER_LINK" ] || fail "the installation enabled the timer"
  if systemctl --root=/ --quiet is-enabled "$PKG.timer" 2>/dev/null; then fail "the installation enabled the timer"; fi
  [ "$(run-vesk-directory-connector --version)" = "$(dpkg-deb -f "$DEB" Version)" ] || fail "the installed program does not run"

  # What an operator and the scheduled runs leave behind.
  mkdir -p "$(dirname "$TIMER_LINK")"
  ln -s "$UNIT_DIR/$PKG.timer" "$TIMER_LINK"
  echo "[5] a line of the log" >/var/log/vesk/directory-connector.log
  echo "[5] an older line" >/var/log/vesk/directory-connector.log.1
  # A folder of a matching name, someone's own: the purge leaves it.
  mkdir /var/log/vesk/directory-connector.log.9
  echo kept >/var/log/vesk/directory-connector.log.9/notes
  mkdir -p /var/lib/$PKG
  echo '{"outcome": "finished"}' >/var/lib/$PKG/report.json
  echo 'vdc_run_status 0' >/var/lib/$PKG/$PKG.prom
  if [ "$layout" = dynamic-user ]; then
    mkdir -p -m 0700 /var/log/private /var/lib/private
    mv /var/log/vesk /var/log/private/vesk
    ln -s private/vesk /var/log/vesk
    mv /var/lib/$PKG /var/lib/private/$PKG
    ln -s private/$PKG /var/lib/$PKG
  fi
  # An edited configuration stays as the operator left it over an upgrade
  # (here: the same package once more); a purge removes it all the same.
  echo "# edited" >>"$CONF"
  chmod 0600 "$CONF"
  quietly dpkg -i "$DEB" || fail "the upgrade failed ($layout)"
  [ "$(tail -n 1 "$CONF")" = "# edited" ] || fail "the upgrade replaced the edited $CONF"
  [ "$(modeOf "$CONF")" = "600 root:root" ] || fail "the upgrade changed the mode of $CONF to $(modeOf "$CONF")"

  quietly dpkg --purge "$PKG" || fail "the purge failed ($layout)"
  local logs=/var/log/vesk
  [ "$layout" = plain ] || logs=/var/log/private/vesk
  [ "$(cat $logs/directory-connector.log.9/notes 2>/dev/null)" = kept ] ||
    fail "the purge removed a folder that matches the rotated logs ($layout)"
  [ ! -e $logs/directory-connector.log ] && [ ! -e $logs/directory-connector.log.1 ] ||
    fail "the purge left the log files ($layout)"
  rm -r $logs/directory-connector.log.9
  rmdir $logs
  if [ -L /var/log/vesk ]; then rm /var/log/vesk; fi
  local left
  left=$(leftovers)
  [ -z "$left" ] || fail "left after the purge ($layout): $left"
}

if dpkg-query -W -f='${db:Status-Abbrev}' "$PKG" 2>/dev/null | grep -qv '^un'; then
  fail "$PKG is installed already"
fi
round plain
round dynamic-user
echo "installed, enabled by hand and purged twice: nothing left"
