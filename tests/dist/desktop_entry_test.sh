#!/usr/bin/env bash
# The desktop entry is one that desktop-file-validate passes without an error or a warning: menus
# and "Open with" lists leave out an entry it rejects, and `desktop-file-install` refuses it. Its
# hints (suggestions, not faults) are shown but pass.
# Usage: desktop_entry_test.sh <desktop entry>
set -euo pipefail
entry=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v desktop-file-validate > /dev/null ||
  fail "desktop-file-validate is missing: scripts/setup.sh installs it (desktop-file-utils)"
[ -f "$entry" ] || fail "$entry is not there"

status=0
report=$(desktop-file-validate "$entry" 2>&1) || status=$?
[ -z "$report" ] || printf '%s\n' "$report"
# A warning leaves the exit status 0: only the report tells it.
[ "$status" -eq 0 ] || fail "desktop-file-validate rejects $entry (exit status $status)"
if grep -Eq ': (error|warning): ' <<< "$report"; then
  fail "desktop-file-validate finds faults in $entry"
fi
echo "$entry passes desktop-file-validate"
