#!/usr/bin/env bash
# No test seam reaches the product: the symbols of the executable and of the static
# libraries it links name no fake (a Fake type, a make_fake_ function) and no `for_tests`
# function. Lower-case "fake" alone is left alone: the static C runtime and OpenSSL use it.
# Each hit is printed with the file (and archive member) that holds it.
# usage: check_symbols.sh NM FILE...
set -uo pipefail
nm=$1
shift
(($# > 0)) || { echo "no files to check"; exit 2; }
seams='Fake|make_fake_|for_tests'
status=0
for file in "$@"; do
  if ! symbols=$("$nm" -C -A "$file" 2>&1); then
    printf '%s cannot read %s:\n%s\n' "$nm" "$file" "$symbols"
    status=1
    continue
  fi
  # A stripped or empty file would pass without having been looked at.
  if ! grep -Eq ' [TtDdBbRr] ' <<<"$symbols"; then
    printf '%s defines no symbols that %s can see\n' "$file" "$nm"
    status=1
    continue
  fi
  # "file:member.o:address T name" (the member only for archives) to "member.o: T name".
  hits=$(grep -E "$seams" <<<"$symbols" | while IFS= read -r line; do printf '%s\n' "${line#"$file:"}"; done |
    sed -E 's/^([^:]*:)?[[:xdigit:] ]+ ([[:alpha:]]) /\1 \2 /' | sort -u)
  if [[ -n $hits ]]; then
    printf 'test seams in %s:\n%s\n' "$file" "$hits"
    status=1
  fi
done
((status == 0)) && printf 'no symbol matches %s in %d files\n' "$seams" $#
exit $status
