#!/usr/bin/env bash
# Starts the GUI without arguments on SDL's off-screen video driver with a saved window
# size below the minimum, closes it as the system would (SIGTERM becomes a close request),
# and checks that it ends with status 0 having saved the size clamped to 400 x 600.
# Usage: window_cli_test.sh TARNWELL_BINARY WORK_DIR
set -u
bin="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work/Tarnwell"
chmod 700 "$work/Tarnwell"
printf 'window = [100.0, 100.0]\n' > "$work/Tarnwell/config.toml"
chmod 600 "$work/Tarnwell/config.toml"

env -i PATH=/usr/bin:/bin HOME="$work" XDG_DATA_HOME="$work" XDG_CONFIG_HOME="$work" \
    DISPLAY=:tarnwell-test SDL_VIDEODRIVER=offscreen ASAN_OPTIONS=detect_leaks=0 TSAN_OPTIONS="${TSAN_OPTIONS:-}" \
    "$bin" > "$work/out.txt" 2> "$work/err.txt" &
pid=$!
# Long enough for the first frames under the sanitizers on a loaded machine: a close that
# comes before the window was shown saves no size.
sleep 8
if ! kill -0 $pid 2>/dev/null; then
  echo "FAIL: the window did not stay open"; cat "$work/err.txt"; exit 1
fi
kill -TERM $pid
for _ in $(seq 1 100); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
if kill -0 $pid 2>/dev/null; then
  kill -KILL $pid; echo "FAIL: still running 10 s after the close"; exit 1
fi
wait $pid
rc=$?
[ $rc -eq 0 ] || { echo "FAIL: exit $rc"; cat "$work/err.txt"; exit 1; }
size=$(tr -d ' \n' < "$work/Tarnwell/config.toml" | grep -o 'window=\[[^]]*\]')
[ "$size" = "window=[400.0,600.0,]" ] || { echo "FAIL: saved $size"; cat "$work/Tarnwell/config.toml"; exit 1; }
echo "closed with 0, saved $size"
