#!/bin/sh
# The replay program's own paths: help on stdout with status 0, usage errors with status 2 and
# an unreadable file or one past the size of an input with status 1, each with a message on
# stderr.
replay=$1
fail() { echo "test_replay: $*" >&2; exit 1; }
out=$(mktemp -d) || exit 1
trap 'rm -rf "$out"' EXIT

"$replay" --help >"$out/stdout" 2>"$out/stderr"; status=$?
[ "$status" -eq 0 ] || fail "--help exits $status"
grep -q '^usage:' "$out/stdout" || fail "--help prints no usage on stdout"

"$replay" >"$out/stdout" 2>"$out/stderr"; status=$?
[ "$status" -eq 2 ] || fail "no file exits $status"
grep -q 'no FILE given' "$out/stderr" || fail "no file is not told on stderr"

"$replay" --bogus >"$out/stdout" 2>"$out/stderr"; status=$?
[ "$status" -eq 2 ] || fail "an unknown option exits $status"
grep -q "unknown option '--bogus'" "$out/stderr" || fail "an unknown option is not named"

"$replay" "$out/missing" >"$out/stdout" 2>"$out/stderr"; status=$?
[ "$status" -eq 1 ] || fail "a missing file exits $status"
grep -q "cannot read '$out/missing'" "$out/stderr" || fail "a missing file is not named"

"$replay" /dev/zero >"$out/stdout" 2>"$out/stderr"; status=$?
[ "$status" -eq 1 ] || fail "a file that never ends exits $status"
grep -q "'/dev/zero' holds more than 16777216 bytes" "$out/stderr" || fail "a file past the size is not told"

printf 'PSP_CTRL_START\n' >"$out/ini"
"$replay" "$out/ini" "$out/ini" >"$out/stdout" 2>"$out/stderr"; status=$?
[ "$status" -eq 0 ] || fail "two good files exit $status"
exit 0
