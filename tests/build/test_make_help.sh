#!/bin/sh
# make help lists every target of the Makefile but `all` and every setting it takes from the
# command line, and nothing that is not one, so that the list and the Makefile never drift.
# usage: test_make_help.sh SOURCE_DIR
src=$1
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
failures=0
help=$(make -s -C "$src" help) || { echo "FAIL: make help exits $?"; exit 1; }

# The .PHONY targets, however many lines and continuations name them.
phony=$(sed -e ':a' -e '/\\$/{N;s/\\\n//;ba' -e '}' "$src/Makefile" |
        sed -n 's/^\.PHONY: *//p' | tr -s ' \t' '\n\n' | grep -vx 'all' | sort -u)
listed=$(echo "$help" | awk '/^targets:/ { t = 1; next } /^[a-z]/ { t = 0 } t { print $1 }' | sort)
settings=$(echo "$help" | awk '/^settings:/ { s = 1; next } /^[A-Za-z]/ { s = 0 } s')

[ -n "$phony" ] || fail "no .PHONY targets found in the Makefile"
for t in $phony; do
    echo "$listed" | grep -qx -- "$t" || fail "make help does not list the target $t"
done
for t in $listed; do
    echo "$phony" | grep -qx -- "$t" || fail "make help lists $t, which is no .PHONY target"
    grep -q "^$t:" "$src/Makefile" || fail "make help lists $t, which has no rule"
done
# The settings: every variable the Makefile lets the command line set (NAME ?= ...).
for v in $(sed -n 's/^\([A-Z_][A-Z0-9_]*\) *?=.*/\1/p' "$src/Makefile"); do
    echo "$settings" | grep -Eq "(^|[ ,])$v([ ,=]|$)" || fail "make help does not name the setting $v"
done
[ $failures -eq 0 ] && echo "make help lists every target and setting"
