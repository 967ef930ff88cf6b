#!/bin/bash
# The installed service under Wine's service manager serves the GUI: tarnwell.exe --service
# is registered and started with sc.exe (the wintun stand-in beside it), then the GUI's own
# link code reaches it over the service's named pipe (tw-service-probe: Wine gives the pipe
# the user as its owner, where Windows gives LocalSystem, and the probe reports the latter):
# the hello is admitted, a ping is answered, and a start runs until the first step Wine
# cannot take and fails with that step's error, never "not-owner". Then --selftest-connect,
# with its start parameters in a folder named in Cyrillic, prepares its link (under Wine
# through the helper, since it rightly refuses a pipe the user owns) and fails at a step of
# the start, never at reading its file.
# Usage: service_wine_test.sh RUNNER... TARNWELL_EXE PROBE_EXE WINTUN_STANDIN_DLL
set -u
args=("$@")
n=${#args[@]}
standin=${args[n-1]}
probe=${args[n-2]}
tarnwell=${args[n-3]}
runner=("${args[@]:0:n-3}")
dir=$(mktemp -d "${TMPDIR:-/tmp}/tw-service-wine.XXXXXX")
win() { printf 'Z:%s' "${1//\//\\}"; }
cleanup() {
  timeout 60 "${runner[@]}" sc.exe stop Tarnwell >/dev/null 2>&1
  sleep 2
  timeout 60 "${runner[@]}" sc.exe delete Tarnwell >/dev/null 2>&1
  rm -rf "$dir"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

mkdir -p "$dir/service" "$dir/Иван Петров"
cp "$tarnwell" "$dir/service/tarnwell.exe"
cp "$standin" "$dir/service/wintun.dll"
params="$dir/Иван Петров/параметры.json"
printf '%s' '{"server":"127.0.0.1","port":9,"uuid":"0f8e4b8c-6a44-4e5a-9d1f-2b3c4d5e6f70","sni":"www.example.com","public_key":"SK4h8YG2Q5ctvn1OQrqSx1Ou5PrwW_pZo7yz9aIlqgc","short_id":"6b1d"}' >"$params"
cp "$params" "$dir/params.json"  # for the probe, which reads its arguments in the ANSI code page

timeout 60 "${runner[@]}" sc.exe delete Tarnwell >/dev/null 2>&1  # left by an earlier run
timeout 60 "${runner[@]}" sc.exe create Tarnwell binPath= "$(win "$dir/service/tarnwell.exe") --service" >"$dir/sc" 2>&1 ||
  fail "sc create: $(cat "$dir/sc")"
timeout 60 "${runner[@]}" sc.exe start Tarnwell >"$dir/sc" 2>&1 || fail "sc start: $(cat "$dir/sc")"

# The service listens once its journal is replayed: the probe is retried for a while.
for _ in $(seq 1 30); do
  # Its console output ends lines in CR LF.
  timeout 120 "${runner[@]}" "$probe" "$(win "$dir/params.json")" 127.0.0.1 2>"$dir/probe.err" | tr -d '\r' >"$dir/probe"
  grep -q '^HANDSHAKE unavailable' "$dir/probe" || break
  sleep 1
done
grep -q '^HANDSHAKE ready$' "$dir/probe" || fail "handshake: $(head -c 400 "$dir/probe")"
grep -q '^LINE {"evt":"ping_result","results":\[{"host":"127.0.0.1",' "$dir/probe" || fail "no ping answer: $(head -c 800 "$dir/probe")"
grep -q '^LINE .*"state":"failed","detail":"' "$dir/probe" || fail "the start did not fail with a detail: $(head -c 800 "$dir/probe")"
grep -q 'not-owner' "$dir/probe" && fail "refused as not-owner: $(head -c 800 "$dir/probe")"
grep -q '^DONE$' "$dir/probe" || fail "the probe did not finish: $(head -c 800 "$dir/probe")"

# The self-test's start fails at a step of its own, so the run ends with status 1 after
# PREPARED.
timeout 120 "${runner[@]}" "$dir/service/tarnwell.exe" --selftest-connect "$(win "$params")" </dev/null \
  >"$dir/selftest" 2>"$dir/selftest.err"
grep -q '^PREPARED$' "$dir/selftest" || fail "self-test not prepared: $(head -c 400 "$dir/selftest.err")"
grep -q 'FAILED Some(' "$dir/selftest.err" || fail "self-test did not fail at a step of the start: $(head -c 400 "$dir/selftest.err")"
grep -q 'not-owner\|not found\|cannot find' "$dir/selftest.err" && fail "self-test: $(head -c 400 "$dir/selftest.err")"

if [ $failed -ne 0 ]; then
  # The service's own log, from the Wine prefix the runner names.
  for ((i = 0; i + 1 < ${#runner[@]}; ++i)); do
    if [ "${runner[i]}" = --prefix ]; then
      echo "--- service.log:"
      tail -n 30 "${runner[i+1]}/drive_c/ProgramData/Tarnwell/service.log" 2>/dev/null
    fi
  done
fi
[ $failed -eq 0 ] && echo "service served: $(grep -c '^LINE' "$dir/probe") lines; $(grep '"state":"failed"' "$dir/probe" | head -1)"
exit $failed
