#!/usr/bin/env bash
# Renders every screenshot scene in both languages, both themes, wide and compact, with no
# display, and checks that each PNG is written at the asked size; then two through the
# window runner.
# Usage: screenshot_cli_test.sh TARNWELL_BINARY OUTPUT_DIR
set -u
bin="$1"
out="$2"
mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.log
unset DISPLAY WAYLAND_DISPLAY

scenes="home servers account payment redeem devices support ticket newticket route route-all picker bypass settings login register login-code"

# Reads the width and height from a PNG's IHDR chunk.
png_size() {
  local b
  b=($(od -An -tu1 -j16 -N8 "$1"))
  [ "${#b[@]}" -eq 8 ] || return 1
  echo "$(( (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3] ))x$(( (b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7] ))"
}

one() {
  local scene="$1" lang="$2" theme="$3" w="$4" h="$5"
  local name="$scene-$lang-$theme-${w}x$h"
  local png="$out/$name.png"
  local stdout
  stdout=$("$bin" --screenshot "$png" --screen "$scene" --lang "$lang" --theme "$theme" --width "$w" --height "$h" \
           2>"$out/$name.log")
  local rc=$?
  if [ $rc -ne 0 ]; then echo "FAIL $name: exit $rc: $(cat "$out/$name.log")"; return 1; fi
  if [ "$stdout" != "saved $png" ]; then echo "FAIL $name: printed '$stdout'"; return 1; fi
  local size
  size=$(png_size "$png") || { echo "FAIL $name: no PNG"; return 1; }
  if [ "$size" != "${w}x$h" ]; then echo "FAIL $name: PNG is $size"; return 1; fi
  return 0
}

jobs_list=()
for scene in $scenes; do
  for lang in en ru; do
    for theme in light dark; do
      for size in "1120 760" "420 760"; do
        jobs_list+=("$scene $lang $theme $size")
      done
    done
  done
done

failed=0
running=0
at_once=$(nproc)
status_dir="$out/status"
mkdir -p "$status_dir"
rm -f "$status_dir"/*
i=0
for job in "${jobs_list[@]}"; do
  i=$((i + 1))
  ( one $job > "$status_dir/$i" 2>&1 || echo "$?" >> "$status_dir/$i.failed" ) &
  running=$((running + 1))
  # Each render draws on one thread (LP_NUM_THREADS in the test presets): one per core.
  if [ $running -ge "$at_once" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
for f in "$status_dir"/*; do
  case "$f" in *.failed) failed=$((failed + 1)) ;; *) [ -s "$f" ] && cat "$f" ;; esac
done
# The same through the desktop window's runner, on SDL's off-screen video driver.
for size in "1120 760" "420 760"; do
  if ! DISPLAY=:tarnwell-test SDL_VIDEODRIVER=offscreen one home en light $size; then
    echo "(through the window)"
    failed=$((failed + 1))
  fi
done
echo "${#jobs_list[@]} screenshots off-screen and 2 through the window, $failed failed"
[ $failed -eq 0 ]
