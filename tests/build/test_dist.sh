#!/bin/sh
# The release bundle of make dist: two runs over the same files give the same bytes however the
# files' times, modes and the machine's time zone differ; it holds exactly the four members, the
# module image byte for byte and never a game.txt; its sums and its hotkey file check; and
# unpacked onto an empty stick folder with the line of game.txt added, `run --stick` boots it
# from the list and the demo's road holds, to the demo's own pictures.
# usage: test_dist.sh SOURCE_DIR SIM MODULE.prx BUNDLE.zip
src=$1 sim=$2 prx=$3 zip=$4
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cd "$work" || exit 1

# Reproducible: a second run from a copy of the image with another time and mode, under another
# umask and time zone, at another moment, gives the very same bytes.
"$src/target/dist/make-dist.sh" "$src" "$prx" one.zip || fail "make-dist.sh exits $?"
cp "$prx" other.prx
chmod 0600 other.prx
touch -d '2001-02-03 04:05:06' other.prx
(umask 077 && TZ=Asia/Tokyo "$src/target/dist/make-dist.sh" "$src" other.prx two.zip) || fail "the second make-dist.sh exits $?"
cmp -s one.zip two.zip || fail "two runs over the same files gave two zips"
ls -A | grep -q '^\.dist-' && fail "make-dist.sh left its staging folder behind"
# A failed run keeps the zip there was.
cp one.zip kept.zip
"$src/target/dist/make-dist.sh" "$src" no-such.prx kept.zip 2> failed.err && fail "make-dist.sh made a zip without an image"
cmp -s one.zip kept.zip || fail "a failed make-dist.sh damaged the zip that was there"

# What make dist made, unpacked onto an empty stick folder by another reader than the writer.
mkdir stick
(cd stick && cmake -E tar xf "$zip") || fail "cmake -E tar cannot unpack $zip"
members=$(cd stick && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
[ "$members" = "README.txt SHA256SUMS seplugins/quillomaret.ini seplugins/quillomaret.prx " ] ||
    fail "the bundle holds: $members"
cmp -s stick/seplugins/quillomaret.prx "$prx" || fail "the bundle's module is not the bytes of make prx"
(cd stick && sha256sum -c --quiet SHA256SUMS) || fail "the bundle's SHA256SUMS do not check"
"$sim" hotkey stick/seplugins/quillomaret.ini > hotkey.out 2>&1 || fail "hotkey on the bundle's ini exits $?: $(cat hotkey.out)"
grep -q '^0x00800300 ' hotkey.out || fail "the bundle's ini is not the default hotkey: $(cat hotkey.out)"
grep -q '^ *ms0:/seplugins/quillomaret.prx 1$' stick/README.txt || fail "README.txt lacks the line of game.txt"
grep -q '`' stick/README.txt && fail "README.txt holds Markdown's code marks"
# The README and the page name the file make dist writes.
for page in README.md docs/handheld.md; do
    grep -q "build/${zip##*/}" "$src/$page" || fail "$page does not name build/${zip##*/}"
done

# The demo's discs, made by a run of their lines into a folder of their own, put on the stick;
# the list names the module; the demo's timeline, less its module line, runs on the stick as it
# is and shows the demo's pictures.
grep -E '^(dir|file) ' "$src/demo/demo.scn" > discs.scn
echo 'end 0s' >> discs.scn
"$sim" run discs.scn --stick discs > discs.out 2>&1 || fail "making the demo's discs exits $?: $(cat discs.out)"
cp -R discs/ISO stick/
printf 'ms0:/seplugins/quillomaret.prx 1\r\n' > stick/seplugins/game.txt
grep -Ev '^(dir|file|module) ' "$src/demo/demo.scn" > road.scn
cat >> road.scn <<ROAD
at 1s   expect seen load file=ms0:/seplugins/quillomaret.prx
at 1s   expect shot $src/docs/demo-1-game.png
at 2s   expect shot $src/docs/demo-2-menu.png
at 6s   expect shot $src/docs/demo-4-switched.png
expect disc ms0:/ISO/bravo.iso
ROAD
"$sim" run road.scn --stick stick > road.out 2> road.err || fail "the road on the unpacked stick exits $?: $(cat road.err)"
[ -s road.err ] && fail "the road on the unpacked stick told: $(cat road.err)"
grep -q '^  module_start returned 0$' road.out || fail "the list's module did not start: $(cat road.out)"
grep -q '^  expectations: 5, 0 failed$' road.out || fail "the road's expectations: $(cat road.out)"

[ $failures -eq 0 ] && echo "the release bundle is reproducible, whole, and boots from an unpacked stick"
[ $failures -eq 0 ]
