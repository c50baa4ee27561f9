#!/bin/sh
# cmake --install into a prefix of its own, then the installed program run from another folder
# after the whole prefix has been moved: it finds the plug-in installed with it from its own
# folder, not the build's (a damaged installed plug-in fails the demo), and with the handheld
# build the installed module image runs the demo on the emulated CPU.
# usage: test_install.sh BUILD_DIR MODULE_DIR IMAGE_DIR WITH_IMAGE(1|0) WITH_CPU(1|0)
build=$1 module_dir=$2 image_dir=$3 with_image=$4 with_cpu=$5
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" 2>&1 ||
    { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
files="bin/quillomaret-sim $module_dir/quillomaret.so"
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
