#!/usr/bin/env bash
# The manual pages format without a single warning, at a terminal's width as
# well as in print, and the program's page names every option of --help.
#   manpage_test.sh MAN_DIR PROGRAM
# MAN_DIR holds the pages as the build made them, with the version filled in.
set -euo pipefail
MAN_DIR=$1
PROGRAM=$2
status=0
for page in "$MAN_DIR"/*.[0-9]; do
  for width in 80 100; do
    out=$(MANWIDTH=$width man --warnings -l "$page" 2>&1 >/dev/null)
    if [ -n "$out" ]; then echo "$(basename "$page") at $width columns: $out" >&2; status=1; fi
  done
  out=$(groff -t -man -ww -z "$page" 2>&1)
  if [ -n "$out" ]; then echo "$(basename "$page"): $out" >&2; status=1; fi
done

PAGE=$MAN_DIR/run-vesk-directory-connector.1
# The version the page names is the program's.
version=$("$PROGRAM" --version | grep -oE '[0-9]+(\.[0-9]+)+' | head -1)
grep -q -F "\"vesk-directory-connector $version\"" "$PAGE" || { echo "the manual page names another version than $version" >&2; status=1; }
for option in $("$PROGRAM" --help | grep -oE '(^|[ [])--?[a-z][a-z-]*' | tr -d ' [' | sort -u); do
  grep -q -F -- "${option//-/\\-}" "$PAGE" || { echo "the manual page lacks $option" >&2; status=1; }
done
exit $status
