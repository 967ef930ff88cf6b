#!/bin/bash
# The walk as a test: scripts/lab walk against the lab, then nothing of the lab is left.
#   walk_test.sh BUILD passes        every step passes and each screen's PNG is written
#   walk_test.sh BUILD stopped-node  the nodes stop after connect: the fetch fails by name,
#                                    one line for each failed attempt
set -u
build=$1
mode=$2
prefix=twlabt
root=$(cd "$(dirname "$0")/../.." && pwd)
extra=()
[ "$mode" = stopped-node ] && extra=(-- --stop-nodes-after connect)
out=$("$root/scripts/lab" walk --build "$build" --prefix "$prefix" --inject "${extra[@]}" 2>&1)
rc=$?
echo "$out"
fail() { echo "FAIL: $*"; exit 1; }

case "$mode" in
  passes)
    [ $rc = 0 ] || fail "the walk ended with $rc"
    grep -q "^walk: every step passed" <<<"$out" || fail "no pass line"
    for step in sign-in home connect fetch servers switch-country disconnect redeem devices remove-device \
      sign-in-code happ-link new-ticket ticket-reply sign-out; do
      ls "$build"/run/*-"$step".png >/dev/null 2>&1 || fail "no PNG of $step"
    done
    ;;
  stopped-node)
    [ $rc != 0 ] || fail "the walk passed with its nodes stopped"
    grep -q "^walk: step 4 fetch FAILED" <<<"$out" || fail "the fetch step is not named as the failure"
    # Each failed attempt is one line of the walk's, with curl's complaint in it; curl itself
    # writes nothing of its own.
    grep -q "^walk: step 4 attempt 1: curl http" <<<"$out" || fail "no line for the first attempt"
    attempts=$(grep -c "^walk: step 4 attempt " <<<"$out")
    [ "$attempts" -le 30 ] || fail "$attempts attempt lines in a 25 s step"
    grep -q "^curl:" <<<"$out" && fail "curl's own lines are in the output"
    ;;
  *) fail "unknown mode $mode" ;;
esac
# Nothing left: namespaces, processes in them, the state folder.
[ -z "$(ip netns list | awk '{print $1}' | grep -E "^$prefix-")" ] || fail "namespaces left: $(ip netns list)"
[ ! -e "$build/lab-state" ] || fail "the lab's state folder is left"
pgrep -f "$build/tests/lab/tarnwell-lab" >/dev/null && fail "a lab process is left"
echo "PASS"
