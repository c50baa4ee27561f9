#!/bin/sh
# cmake --install into a prefix of its own, then the installed program run from another folder
# after the whole prefix has been moved: it finds the plug-in installed with it from its own
# folder, not the build's (a damaged installed plug-in fails the demo), its help and messages
# name the docs and the demo installed with it, and with the handheld build the installed module
# image runs the demo on the emulated CPU.
# usage: test_install.sh SOURCE_DIR BUILD_DIR MODULE_DIR IMAGE_DIR DOC_DIR DEMO_DIR WITH_IMAGE(1|0)
#        WITH_CPU(1|0)
src=$1 build=$2 module_dir=$3 image_dir=$4 doc_dir=$5 demo_dir=$6 with_image=$7 with_cpu=$8
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" 2>&1 ||
    { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
files="bin/quillomaret-sim $module_dir/quillomaret.so $doc_dir/README.md"
for f in "$src"/docs/* "$src"/demo/*; do
    case $f in */docs/*) files="$files $doc_dir/docs/${f##*/}" ;; *) files="$files $demo_dir/${f##*/}" ;; esac
done
[ "$with_image" = 1 ] && files="$files $image_dir/quillomaret.prx $image_dir/quillomaret.elf"
for f in $files; do
    [ -f "$work/prefix/$f" ] || fail "cmake --install did not put $f under the prefix"
done
[ -x "$work/prefix/bin/quillomaret-sim" ] || fail "the installed program is not executable"

mv "$work/prefix" "$work/moved"
mkdir "$work/elsewhere"
cd "$work/elsewhere" || exit 1
sim=$work/moved/bin/quillomaret-sim
"$sim" demo > out 2>&1 || fail "the installed quillomaret-sim demo exits $?: $(cat out)"
grep -q 'the game shows BRAVO' out || fail "the installed demo did not switch the disc: $(cat out)"
for f in 1-game.png 2-menu.png 3-select.png 4-switched.png 5-after.png trace.jsonl; do
    [ -s "demo-out/$f" ] || fail "the installed demo wrote no demo-out/$f in the current folder"
done
# What it sends the user to is the copy installed with it, which is there.
grep -qF "(trace.jsonl: $work/moved/$doc_dir/docs/trace.md)" out ||
    fail "the installed demo does not name its installed docs/trace.md: $(tail -1 out)"
"$sim" demo --help > help 2>&1 || fail "the installed quillomaret-sim demo --help exits $?"
grep -qF "($work/moved/$demo_dir/demo.scn)" help ||
    fail "the installed demo's help does not name its installed demo.scn: $(cat help)"
"$sim" run --help | tr -s ' \n' '  ' | grep -qF "($work/moved/$doc_dir/docs/scenario.md)" ||
    fail "the installed run's help does not name its installed docs/scenario.md"
if [ "$with_image" = 1 ] && [ "$with_cpu" = 1 ]; then
    "$sim" demo --prx "$work/moved/$image_dir/quillomaret.prx" --out prx > prx.out 2>&1 ||
        fail "the installed image's demo exits $?: $(cat prx.out)"
    cmp -s demo-out/trace.jsonl prx/trace.jsonl ||
        fail "the installed image's demo traced other calls than the installed plug-in's"
fi

# The plug-in it loaded is the installed one: damaged, the demo fails and names it.
echo "not a shared object" > "$work/moved/$module_dir/quillomaret.so"
"$sim" demo --out damaged > damaged.out 2>&1 && fail "the demo ran with a damaged installed plug-in"
grep -qF "$work/moved/$module_dir/quillomaret.so" damaged.out ||
    fail "the demo with a damaged installed plug-in did not name it: $(cat damaged.out)"
[ $failures -eq 0 ] && echo "the installed program runs from another folder with its own plug-in"
