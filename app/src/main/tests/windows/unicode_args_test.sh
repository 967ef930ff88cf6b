#!/bin/bash
# tarnwell.exe under Wine with arguments outside the ANSI code page: a screenshot written
# into a folder named in Cyrillic, and the helper reading its token file from such a folder
# and greeting its GUI (a loopback listener here) with that token.
# Usage: unicode_args_test.sh RUNNER... TARNWELL_EXE
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/tw-unicode-args.XXXXXX")
trap 'rm -rf "$dir"' EXIT
win() { printf 'Z:%s' "${1//\//\\}"; }
failed=0
fail() { echo "FAIL: $*"; failed=1; }
folder="$dir/Иван Петров"
mkdir -p "$folder"

shot="$folder/снимок.png"
timeout 120 "$@" --screenshot "$(win "$shot")" --screen home >"$dir/out" 2>"$dir/err"
rc=$?
[ $rc -eq 0 ] || fail "screenshot: exit status $rc: $(head -c 400 "$dir/err")"
[ "$(head -c 4 "$shot" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e47 ] || fail "no PNG at $shot"

# The helper's GUI: a loopback listener that takes one line and closes.
token="токен-$$"
printf '%s\n' "$token" >"$folder/token"
python3 - "$dir/port" "$dir/hello" <<'PY' &
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
s.settimeout(100)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
try:
    c, _ = s.accept()
    c.settimeout(60)
    data = b""
    while b"\n" not in data:
        chunk = c.recv(4096)
        if not chunk:
            break
        data += chunk
    open(sys.argv[2], "wb").write(data.split(b"\n")[0])
    c.close()
except OSError:
    pass
PY
listener=$!
for _ in $(seq 1 50); do [ -s "$dir/port" ] && break; sleep 0.1; done
timeout 120 "$@" --helper --ipc "tcp:127.0.0.1:$(cat "$dir/port")" --token-file "$(win "$folder/token")" \
  >"$dir/helper.out" 2>"$dir/helper.err"
wait "$listener"
grep -q "\"token\":\"$token\"" "$dir/hello" 2>/dev/null ||
  fail "the helper did not greet with the token: $(head -c 400 "$dir/helper.err")"

[ $failed -eq 0 ] && echo "screenshot and helper token read from $folder"
exit $failed
