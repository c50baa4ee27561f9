#!/bin/sh
# The rooms of the house call only the rooms below them, as the CMakeLists.txt of each house
# draws the arrows: the plug-in's folders (CMakeLists.txt), the simulator's rooms
# (sim/CMakeLists.txt) and the tools' rooms (tools/CMakeLists.txt). Every quoted #include that
# names a folder names its own room or one it may call, and every source of sim/ and tools/
# lies in a room.
# usage: test_rooms.sh SOURCE_DIR
src=$1
failures=0
fail() {
    echo "$1"
    failures=$((failures + 1))
}

# What a room may include: the plug-in's folders by name, the rooms of sim/, tools/ and target/
# as HOUSE/ROOM; a pattern may end in '*'.
plugin_may_call() {
    case $1 in
    module) echo "module menu swap text shared platform" ;;
    menu) echo "menu swap text shared platform" ;;
    swap) echo "swap shared platform" ;;
    text) echo "text platform" ;;
    shared) echo "shared platform" ;;
    platform) echo "platform" ;;
    esac
}
sim_may_call() {
    case $1 in
    files) echo "sim/files" ;;
    words) echo "sim/words" ;;
    trace) echo "sim/trace sim/files sim/words" ;;
    scenario) echo "sim/scenario sim/files sim/words platform" ;;
    kernel) echo "sim/kernel sim/trace sim/files sim/words platform" ;;
    devices) echo "sim/devices sim/kernel sim/scenario sim/trace sim/files sim/words platform" ;;
    emulated) echo "sim/emulated sim/devices sim/kernel sim/trace sim/files sim/words platform target/prx" ;;
    esac
}
tools_may_call() {
    case $1 in
    cli) echo "tools/cli sim/words" ;;
    runs) echo "tools/runs tools/cli sim/* platform" ;;
    faults) echo "tools/faults sim/* platform" ;;
    stick) echo "tools/stick sim/* platform module menu shared target/prx" ;;
    timeline) echo "tools/timeline tools/runs tools/cli sim/* platform" ;;
    play) echo "tools/play sim/* platform" ;;
    ppsspp) echo "tools/ppsspp sim/* platform" ;;
    commands) echo "tools/* sim/* platform module text target/prx" ;;
    esac
}

# The room each quoted #include of a file names: HOUSE/ROOM for sim/, tools/ and target/, the
# folder for the rest.
included_rooms() {
    sed -n 's|^#include "\(sim/[a-z_]*\)/.*|\1|p; t
            s|^#include "\(tools/[a-z_]*\)/.*|\1|p; t
            s|^#include "\(target/[a-z_]*\)/.*|\1|p; t
            s|^#include "\([a-z_]*\)/.*|\1|p' "$1"
}

# check_room FOLDER NAME ALLOWED...: every include of the folder's sources is allowed.
check_room() {
    folder=$1 name=$2
    shift 2
    for f in "$src/$folder"/*.h "$src/$folder"/*.cpp "$src/$folder"/*.in; do
        [ -e "$f" ] || continue
        for included in $(included_rooms "$f"); do
            ok=no
            for a in "$@"; do
                case $included in $a) ok=yes ;; esac
            done
            [ $ok = yes ] ||
                fail "$folder/$(basename "$f") includes $included/, which the $name room may not call"
        done
    done
}

# The plug-in: every folder of the build whose CMakeLists.txt makes a plug-in library, and
# platform/.
for room in $(sed -n 's/^add_subdirectory(\([a-z_]*\))$/\1/p' "$src/CMakeLists.txt"); do
    grep -qs '^qm_plugin_library' "$src/$room/CMakeLists.txt" || [ "$room" = platform ] || continue
    allowed=$(plugin_may_call "$room")
    [ -n "$allowed" ] || { fail "$room/ is a plug-in folder that CMakeLists.txt gives no place"; continue; }
    # shellcheck disable=SC2086
    check_room "$room" "$room" $allowed
done

# The simulator and the tools: each subfolder a room, no source outside one.
for house in sim tools; do
    for dir in "$src/$house"/*/; do
        room=$(basename "$dir")
        allowed=$("${house}_may_call" "$room")
        [ -n "$allowed" ] || { fail "$house/$room/ is no room of $house/CMakeLists.txt's"; continue; }
        # shellcheck disable=SC2086
        check_room "$house/$room" "$room" $allowed
    done
    for f in "$src/$house"/*.h "$src/$house"/*.cpp "$src/$house"/*.in; do
        [ -e "$f" ] && fail "$house/$(basename "$f") lies in no room"
    done
done

[ $failures -eq 0 ] && echo "every room calls only the rooms below it"
exit $((failures != 0))
