#!/bin/sh
# The simulator's rooms call only the rooms below them (sim/CMakeLists.txt draws the arrows):
# every #include of a simulator header in sim/ names its own room or one it may call, and no
# file of sim/ includes the tools.
# usage: test_sim_rooms.sh SOURCE_DIR
src=$1
failures=0
may_call() { # ROOM -> the rooms it may include, its own among them
    case $1 in
    trace) echo "trace" ;;
    scenario) echo "scenario" ;;
    kernel) echo "kernel trace" ;;
    devices) echo "devices kernel scenario trace" ;;
    emulated) echo "emulated devices kernel trace" ;;
    *) echo "" ;;
    esac
}
for dir in "$src"/sim/*/; do
    room=$(basename "$dir")
    allowed=$(may_call "$room")
    if [ -z "$allowed" ]; then
        echo "sim/$room/ is no room of sim/CMakeLists.txt's"
        failures=$((failures + 1))
        continue
    fi
    for f in "$dir"*.h "$dir"*.cpp; do
        [ -e "$f" ] || continue
        for included in $(sed -n 's|^#include "\(sim/[a-z_]*\)/.*|\1|p; s|^#include "\(tools\)/.*|\1|p' "$f"); do
            target=${included#sim/}
            ok=no
            for a in $allowed; do [ "$target" = "$a" ] && ok=yes; done
            if [ $ok = no ]; then
                echo "sim/$room/$(basename "$f") includes $included, which the $room room may not call"
                failures=$((failures + 1))
            fi
        done
    done
done
# Every source of sim/ lies in a room.
for f in "$src"/sim/*.h "$src"/sim/*.cpp; do
    [ -e "$f" ] && { echo "sim/$(basename "$f") lies in no room"; failures=$((failures + 1)); }
done
[ $failures -eq 0 ] && echo "every room calls only the rooms below it"
exit $((failures != 0))
