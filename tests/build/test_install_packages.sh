#!/bin/sh
# tools/install-packages over stand-ins for dpkg-query, apt-get, id and sudo on PATH: what it
# asks apt-get for, as root and not, and what it does where there is no apt-get at all.
# usage: test_install_packages.sh SOURCE_DIR
set -u
src=$1
# The caller's own setting (make ... QM_INSTALL=no) must not decide what the cases see.
unset QM_INSTALL
tool=$src/tools/install-packages
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A bin folder with the few commands the tool runs, and stand-ins for the rest.
mkdir "$work/bin"
for c in sh grep sed awk tr cat echo dirname pwd mkdir; do
    ln -s "$(command -v $c)" "$work/bin/$c"
done
stand_in() { # NAME BODY
    printf '#!/bin/sh\n%s\n' "$2" > "$work/bin/$1"
    chmod +x "$work/bin/$1"
}
# Installed: every package but libunicorn-dev and qemu-user.
stand_in dpkg-query 'shift 2; for p in "$@"; do case $p in libunicorn-dev|qemu-user) ;; *) echo "$p installed" ;; esac; done'
stand_in apt-get "echo \"apt-get \$*\" >> $work/apt.log"
run() { PATH=$work/bin "$@" > "$work/out" 2> "$work/err"; echo $? > "$work/status"; }
status() { cat "$work/status"; }

# As root: one update, then one install of exactly the two missing packages.
stand_in id 'echo 0'
run "$tool" demo test cross
[ "$(status)" = 0 ] || fail "as root: exit $(status), $(cat "$work/err")"
expected="apt-get update -q
apt-get install -y -q --no-install-recommends libunicorn-dev qemu-user"
[ "$(cat "$work/apt.log")" = "$expected" ] || fail "as root, apt-get was asked: $(cat "$work/apt.log")"

# Nothing missing: not even an update.
rm -f "$work/apt.log"
run "$tool" demo fuzz
[ "$(status)" = 0 ] && [ ! -e "$work/apt.log" ] || fail "nothing missing, yet: $(cat "$work/apt.log" 2>/dev/null)"

# Not root, sudo without a password: the same through sudo -n.
stand_in id 'echo 1000'
stand_in sudo "[ \"\$1\" = -n ] || exit 1; shift; [ \"\$1\" = true ] && exit 0; echo \"sudo \$*\" >> $work/apt.log"
run "$tool" test
grep -q "^sudo apt-get install -y -q --no-install-recommends libunicorn-dev$" "$work/apt.log" ||
    fail "through sudo: $(cat "$work/apt.log" 2>/dev/null)"

# Not root and no sudo: exit 1, naming what is missing.
rm -f "$work/bin/sudo" "$work/apt.log"
run "$tool" cross
[ "$(status)" = 1 ] || fail "no way to root: exit $(status)"
grep -q "missing Debian packages: qemu-user" "$work/err" || fail "no way to root: $(cat "$work/err")"

# Installing turned off: nothing asked.
QM_INSTALL=no run "$tool" test
[ "$(status)" = 0 ] && [ ! -e "$work/apt.log" ] || fail "QM_INSTALL=no still installed"

# No apt-get: nothing installed, a line that says so, exit 0.
rm -f "$work/bin/apt-get" "$work/bin/dpkg-query"
run "$tool" test
[ "$(status)" = 0 ] && grep -q "no apt-get or dpkg here" "$work/err" || fail "without apt-get: exit $(status), $(cat "$work/err")"

# The group ppsspp: `npm ci` in a copy of the tree's harness folder while its node_modules is
# missing or older than the lock file, nothing once it is newer; no npm at all fails, naming
# the lock file.
tree=$work/tree
mkdir -p "$tree/tools/ppsspp"
cp "$tool" "$tree/tools/"
cp "$src/debian-packages.txt" "$tree/"
cp "$src/tools/ppsspp/package.json" "$src/tools/ppsspp/package-lock.json" "$tree/tools/ppsspp/"
stand_in npm "echo \"npm \$* in \$(pwd)\" >> $work/npm.log; mkdir -p node_modules && : > node_modules/.package-lock.json"
run "$tree/tools/install-packages" ppsspp
[ "$(status)" = 0 ] && [ "$(cat "$work/npm.log")" = "npm ci --no-audit --no-fund in $tree/tools/ppsspp" ] ||
    fail "ppsspp, no node_modules: exit $(status), npm asked: $(cat "$work/npm.log" 2>/dev/null)"
rm -f "$work/npm.log"
run "$tree/tools/install-packages" ppsspp
[ "$(status)" = 0 ] && [ ! -e "$work/npm.log" ] || fail "ppsspp, node_modules up to date: npm still asked"
touch -d '1 hour ago' "$tree/tools/ppsspp/node_modules/.package-lock.json"
run "$tree/tools/install-packages" demo ppsspp
[ -e "$work/npm.log" ] || fail "ppsspp, node_modules older than the lock file: npm not asked"
rm -f "$work/bin/npm" "$work/npm.log" "$tree/tools/ppsspp/node_modules/.package-lock.json"
run "$tree/tools/install-packages" ppsspp
[ "$(status)" = 1 ] && grep -q "no npm here: .*package-lock.json" "$work/err" || fail "ppsspp without npm: exit $(status)"

# Usage.
run "$tool"
[ "$(status)" = 2 ] && grep -q "no GROUP given" "$work/err" || fail "no group: exit $(status)"
run "$tool" demo nosuchgroup
[ "$(status)" = 2 ] && grep -q "no group 'nosuchgroup'" "$work/err" || fail "unknown group: exit $(status)"
run "$tool" --bogus
[ "$(status)" = 2 ] || fail "unknown option: exit $(status)"
run "$tool" --help
[ "$(status)" = 0 ] && grep -q "^usage: tools/install-packages" "$work/out" || fail "--help: exit $(status)"
run "$tool" --list demo
[ "$(status)" = 0 ] && [ "$(cat "$work/out")" = "$(sed -n 's/^demo: *//p' "$src/debian-packages.txt")" ] ||
    fail "--list demo: $(cat "$work/out")"

[ $failures -eq 0 ] && echo "all cases passed"
exit $((failures != 0))
