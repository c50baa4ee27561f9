#!/bin/sh
# CMakePresets.json holds the builds the Makefile makes: each configure preset sets exactly the
# cache settings of its Makefile target's configure, as CMake itself resolves the preset
# (inherited settings included), so that `cmake --preset NAME` and `make` build the same.
# usage: test_presets.sh SOURCE_DIR
cd "$1" || exit 1
src=$(pwd -P)
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --list-presets=all > "$work/list" 2>&1 || { cat "$work/list"; echo "FAIL: cmake --list-presets"; exit 1; }
# preset TARGET PRESET: the -D settings of the Makefile's configure of TARGET, in a build
# folder of the test's own (a dry run: nothing is configured), against the preset's.
preset() {
    make -n -C "$src" "$1" BUILD_SAN="$work/sanitize" BUILD_FUZZ="$work/fuzz" CMAKE_FLAGS= QM_INSTALL=no \
        $([ "$1" = build ] && echo BUILD="$work/default") |
        sed -e ':a' -e '/\\$/{N;s/\\\n//;ba' -e '}' | grep -- "-B $work/$2 " | tr -s ' \t' '\n\n' |
        sed -n 's/^-D//p' | sort > "$work/make.$2"
    [ -s "$work/make.$2" ] || { fail "make -n $1 configures nothing"; return; }
    cmake --preset "$2" -N > "$work/preset.$2" 2>&1 || { fail "cmake --preset $2: $(cat "$work/preset.$2")"; return; }
    sed -n 's/^  \([A-Za-z_0-9]*\)="\(.*\)"$/\1=\2/p' "$work/preset.$2" | sort > "$work/cmake.$2"
    diff "$work/make.$2" "$work/cmake.$2" > "$work/diff.$2" ||
        fail "preset $2 differs from make $1 (< make, > preset): $(cat "$work/diff.$2")"
    grep -q "^  \"$2\" " "$work/list" || fail "cmake --list-presets has no preset $2"
}
preset build default
preset build-sanitize sanitize
preset build-fuzz fuzz

# The handheld build preset makes the targets that make target, target-test and prx build.
make -n -C "$src" target target-test prx BUILD="$work/default" CMAKE_FLAGS= QM_INSTALL=no |
    sed -n 's/.*--target \([^;&|]*\).*/\1/p' | tr -s ' ' '\n' | grep -v '^$' |
    grep -vx quillomaret-sim | sort -u > "$work/make.handheld"
[ -s "$work/make.handheld" ] || fail "make -n target target-test prx builds no target"
python3 - "$src/CMakePresets.json" > "$work/preset.handheld" <<'PY' ||
import json, sys
presets = {p["name"]: p for p in json.load(open(sys.argv[1]))["buildPresets"]}
print("\n".join(sorted(presets["handheld"]["targets"])))
PY
    fail "CMakePresets.json has no build preset handheld"
diff "$work/make.handheld" "$work/preset.handheld" > "$work/diff.handheld" ||
    fail "build preset handheld differs from make target target-test prx (< make, > preset): $(cat "$work/diff.handheld")"
cmake --list-presets=build 2>&1 | grep -q '^  "handheld" ' || fail "cmake --list-presets=build has no preset handheld"
[ $failures -eq 0 ] && echo "the presets configure as the Makefile does"
