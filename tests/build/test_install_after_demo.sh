#!/bin/sh
# The README's install lines after `make demo`: a build configured as the Makefile's demo
# configures it (every optional part this machine has, the handheld build among them) in which
# only the simulator and the plug-in are built, so the module image was never made. The lines
# run as they stand, with that build as their build/ and HOME a folder of the test's: the
# install puts everything else in place and says the image is left out, and the installed
# program runs the demo. (The docs test runs the same lines after the full build.)
# usage: test_install_after_demo.sh SOURCE_DIR WORK_DIR
set -u
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work/top/home"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The demo's configure, from the Makefile itself; then what `make demo` builds. It is built as
# Debug, in three quarters of the processor time of the demo's Release: what is tested is the
# install, which is the same for any build type.
make -s -C "$src" BUILD="$work/top/build" QM_INSTALL=no CMAKE_FLAGS=-DCMAKE_BUILD_TYPE=Debug "$work/top/build/build.ninja" \
    > "$work/configure.log" 2>&1 ||
    { tail -30 "$work/configure.log"; echo "FAIL: configure"; exit 1; }
build_line=$(make -s -n -C "$src" BUILD="$work/top/build" QM_INSTALL=no JOBS=2 demo | grep '^cmake --build ')
[ -n "$build_line" ] || { echo "FAIL: make demo builds with no 'cmake --build' line"; exit 1; }
(cd "$src" && sh -c "$build_line") > "$work/build.log" 2>&1 ||
    { tail -30 "$work/build.log"; echo "FAIL: $build_line"; exit 1; }
[ -e "$work/top/build/handheld/quillomaret.prx" ] && fail "make demo's build made the module image"

# The install block of the README: the indented lines after "### Installing".
sed -n '/^### Installing$/,/^[^ ]/{/^    /s/^    //p}' "$src/README.md" > "$work/lines"
[ -s "$work/lines" ] || { echo "FAIL: README.md has no install lines"; exit 1; }
while IFS= read -r line; do
    (cd "$work/top" && HOME=$work/top/home sh -c "$line") > "$work/out" 2>&1 ||
        fail "'$line' exits $? after make demo: $(tail -5 "$work/out")"
    cat "$work/out" >> "$work/all"
done < "$work/lines"

grep -qF -- "-- Not installing the module image: $work/top/build/handheld/quillomaret.prx is not made (make prx makes it)" \
    "$work/all" || fail "the install did not say the module image is left out: $(head -5 "$work/all")"
grep -q 'the game shows BRAVO' "$work/all" || fail "the installed demo did not switch the disc: $(tail -5 "$work/all")"
for f in bin/quillomaret-sim share/doc/quillomaret/README.md share/quillomaret/demo/demo.scn; do
    [ -f "$work/top/home/.local/$f" ] || fail "the install did not put $f under the prefix"
done
[ $failures -eq 0 ] && echo "the README's install lines work after make demo"
exit $((failures != 0))
