#!/bin/sh
# A build on a machine without the optional parts' packages: its configure names each missing
# part's packages in one line and leaves the part out, and the program it builds says, for
# each option that needs a missing part, which packages that is, exiting 2. The packages are
# hidden rather than removed: pkg-config sees only libpng, and the cross tools' paths name
# nothing.
# usage: test_parts.sh SOURCE_DIR WORK_DIR
set -u
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work/pkgconfig"
for module in libpng libpng16 zlib; do
    pc=$(pkg-config --variable=pcfiledir $module 2>/dev/null)/$module.pc
    [ -f "$pc" ] && ln -s "$pc" "$work/pkgconfig/"
done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

PKG_CONFIG_LIBDIR=$work/pkgconfig PKG_CONFIG_PATH= cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DQM_TESTS=OFF -DQM_MIPS_CXX=/nonexistent/g++ \
    -DQM_QEMU_MIPSEL=/nonexistent/qemu-mipsel -DQM_ZIP=/nonexistent/zip -DQM_CHROMIUM=/nonexistent/chromium \
    -DQM_7Z=/nonexistent/7z -DQM_NODE=/nonexistent/node > "$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; echo "FAIL: configure"; exit 1; }
for line in \
    "the module image tools (qm-prx, prx-info): left out, it needs the Debian packages libelf-dev" \
    "the emulated CPU that runs the module image (--prx): left out, it needs the Debian packages libunicorn-dev libelf-dev" \
    "the window of 'quillomaret-sim play': left out, it needs the Debian packages libsdl2-dev" \
    "the handheld build (the module for the handheld's CPU, its image and tests): left out, it needs the Debian packages g++-mipsel-linux-gnu qemu-user zip libelf-dev"; do
    grep -qxF -- "-- $line" "$work/configure.log" || fail "configure did not say: $line"
done
# (Whether the harness's npm packages are there depends on the tree: only the Debian packages
# are held to a whole line.)
line="the module image on PPSSPP (quillomaret-sim ppsspp): left out, it needs the Debian packages chromium p7zip-full nodejs g++-mipsel-linux-gnu qemu-user zip libelf-dev"
grep -qF -- "-- $line" "$work/configure.log" || fail "configure did not say: $line"

# The same part switched on: the configure fails, naming the packages.
PKG_CONFIG_LIBDIR=$work/pkgconfig PKG_CONFIG_PATH= cmake -S "$src" -B "$work/on" -G Ninja \
    -DQM_TESTS=OFF -DQM_WINDOW=ON > "$work/on.log" 2>&1 && fail "QM_WINDOW=ON without SDL2 configured"
# (CMake folds an error's lines.)
tr -s ' \n' '  ' < "$work/on.log" |
    grep -q "QM_WINDOW=ON: the window of 'quillomaret-sim play' needs the Debian packages libsdl2-dev" ||
    fail "QM_WINDOW=ON without SDL2: $(cat "$work/on.log")"

cmake --build "$work/build" --target quillomaret-sim quillomaret > "$work/build.log" 2>&1 ||
    { tail -30 "$work/build.log"; echo "FAIL: build"; exit 1; }
sim=$work/build/tools/quillomaret-sim
check() { # EXPECTED-MESSAGE ARGS...
    message=$1
    shift
    "$sim" "$@" > "$work/out" 2> "$work/err"
    status=$?
    [ $status -eq 2 ] || fail "quillomaret-sim $*: exit $status, not 2"
    grep -qF -- "$message" "$work/err" || fail "quillomaret-sim $*: said $(cat "$work/err")"
}
check "quillomaret-sim play: this build has no window: it needs the Debian packages libsdl2-dev" play
check "quillomaret-sim ppsspp: this build has no PPSSPP harness: it needs the Debian packages chromium p7zip-full nodejs" \
    ppsspp "$src/demo/demo.scn"
check "quillomaret-sim prx-info: this build has no module image reader: it needs the Debian packages libelf-dev" prx-info some.prx
check "quillomaret-sim demo: this build has no emulated CPU for --prx: it needs the Debian packages libunicorn-dev libelf-dev" \
    demo --prx some.prx --out "$work/demo"
check "quillomaret-sim run: this build has no emulated CPU for --prx: it needs the Debian packages libunicorn-dev libelf-dev" \
    run "$src/demo/demo.scn" --prx some.prx
# Help is printed all the same, with play's key table, and a usage error told as usage.
"$sim" play --help > "$work/out" 2> "$work/err" || fail "quillomaret-sim play --help: exit $?: $(cat "$work/err")"
grep -q '^  Tab  *fast-forward while held' "$work/out" || fail "quillomaret-sim play --help: said $(cat "$work/out")"
check "try 'quillomaret-sim play --help'" play --scale 0
# What needs none of them still works.
"$sim" demo --out "$work/demo" > "$work/out" 2>&1 || fail "the demo without the optional parts: $(cat "$work/out")"

[ $failures -eq 0 ] && rm -rf "$work" && echo "all cases passed"
exit $((failures != 0))
