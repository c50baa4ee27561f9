#!/bin/sh
# expect.sh STATUS PATTERN... -- COMMAND [ARG...]
# Runs COMMAND and passes when it exits with STATUS and each extended regular expression
# PATTERN matches a line of what it printed (standard output and error together).
set -u
if [ $# -lt 3 ]; then
    echo "usage: expect.sh STATUS PATTERN... -- COMMAND [ARG...]" >&2
    exit 2
fi
status=$1
shift
patterns_file=$(mktemp)
output=$(mktemp)
trap 'rm -f "$patterns_file" "$output"' EXIT
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    printf '%s\n' "$1" >>"$patterns_file"
    shift
done
if [ $# -lt 2 ]; then
    echo "expect.sh: no command after --" >&2
    exit 2
fi
shift
"$@" >"$output" 2>&1
got=$?
cat "$output"
failed=0
if [ "$got" -ne "$status" ]; then
    echo "expect.sh: exit status $got, expected $status" >&2
    failed=1
fi
while IFS= read -r pattern; do
    if ! grep -Eq -- "$pattern" "$output"; then
        echo "expect.sh: no line matches: $pattern" >&2
        failed=1
    fi
done <"$patterns_file"
exit $failed
