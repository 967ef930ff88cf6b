#!/bin/bash
# tarnwell.exe --screenshot on a desktop at 150 % under Wine: the prefix's LogPixels is 144
# (a prefix of its own, so that the other tests keep 100 %), and the checker holds the PNG
# against the sign-in page drawn off-screen at 1.5 pixels per point from the raster pack.
# Usage: density_screenshot_test.sh SCRIPTS_DIR XVFB_STATE PREFIX TARNWELL_EXE CHECK_EXE
set -u
scripts=$1 state=$2 prefix=$3 exe=$4 check=$5
run=("$scripts/with-xvfb" --state "$state" "$scripts/wine-run" --prefix "$prefix")
dir=$(mktemp -d "${TMPDIR:-/tmp}/tw-density.XXXXXX")
trap 'rm -rf "$dir"' EXIT
if ! timeout 300 "${run[@]}" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >"$dir/reg.out" 2>&1; then
  echo "FAIL: cannot set the prefix's density:"; cat "$dir/reg.out"; exit 1
fi
# Wine reads the density from the registry when a process starts.
timeout 120 "${run[@]}" "$check" --park-pointer
png="Z:$(printf '%s' "$dir/shot.png" | tr / '\\')"
timeout 180 "${run[@]}" "$exe" --screenshot "$png" --screen login --lang en --theme light --width 800 --height 600 \
  >"$dir/out" 2>"$dir/err"
rc=$?
if [ $rc -ne 0 ] || [ ! -s "$dir/shot.png" ]; then
  echo "FAIL: tarnwell.exe --screenshot exited $rc"; head -c 2000 "$dir/err"; exit 1
fi
timeout 180 "${run[@]}" "$check" "$png"
