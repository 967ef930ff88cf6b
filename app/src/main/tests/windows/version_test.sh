#!/bin/bash
# tarnwell.exe --version under Wine: exactly "tarnwell VERSION\n" on standard output,
# nothing on standard error, exit status 0, within two minutes (a new Wine session
# included).
# Usage: version_test.sh VERSION RUNNER... TARNWELL_EXE
set -u
version=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/tw-version.XXXXXX")
trap 'rm -rf "$dir"' EXIT
timeout 120 "$@" --version >"$dir/out" 2>"$dir/err"
rc=$?
printf 'tarnwell %s\n' "$version" >"$dir/expected"
failed=0
if [ $rc -ne 0 ]; then echo "FAIL: exit status $rc"; failed=1; fi
if ! cmp -s "$dir/out" "$dir/expected"; then
  echo "FAIL: standard output differs; got:"
  od -c "$dir/out" | head -5
  failed=1
fi
if [ -s "$dir/err" ]; then echo "FAIL: standard error: $(head -c 400 "$dir/err")"; failed=1; fi
[ $failed -eq 0 ] && echo "tarnwell.exe --version: $(cat "$dir/out")"
exit $failed
