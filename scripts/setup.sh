#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run the demo.
# Safe to run again: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake pkg-config
  libyaml-dev libldap-dev libgnutls28-dev libcurl4-openssl-dev nlohmann-json3-dev libfmt-dev
  libcpp-httplib-dev libssl-dev
  libgtest-dev libbenchmark-dev
  slapd ldap-utils openssl curl
  # The Active Directory tests: a throwaway Samba domain controller.
  samba samba-ad-dc samba-ad-provision samba-dsdb-modules samba-vfs-modules
  python3-samba winbind ldb-tools
  dpkg-dev file groff-base man-db
  # The Debian package: built with debhelper, checked with lintian.
  debhelper lintian
  # Repeated builds (and other clones of the checkout) reuse unchanged objects.
  ccache
  # The second build of the tests: clang with the sanitizer and libFuzzer
  # runtimes, and the symbolizer that puts source lines into their reports.
  clang-16 libclang-rt-16-dev llvm-16
  # The run report tests parse the metrics file with a real Prometheus parser.
  python3 python3-prometheus-client
  # The plan file tests validate every plan against its JSON Schema.
  python3-jsonschema
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# slapd's maintainer scripts would start a system instance; the tests never use it.
echo "slapd slapd/no_configuration boolean true" | $SUDO debconf-set-selections
# Samba's packages would start smbd, nmbd and the domain controller service;
# the tests run a domain controller of their own on ports 389/636. Where no
# policy forbids starting services yet, one does so for the install.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  # Removed however the install ends, so that later installs start services again.
  trap '$SUDO rm -f "$policy"' EXIT
fi
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
