#!/bin/sh
# The examples of the README and of docs/ run as they stand from the top of a built tree.
#
# Every indented or fenced block of each page is read. In a block of commands, a line whose
# first word (after any NAME=VALUE) is a program of the tree (build/..., bench/..., fuzz/...,
# tools/..., demo/...), of an install prefix (~/...) or one of the few the examples call is a
# command; a block whose first line starts with "$ " holds commands after "$ " and, below each,
# what it prints, which must be what it prints (standard output and error together). A command
# exits 0, or the N of a trailing "# exit status N". A block after a line that ends in
# "`PATH`:" quotes the file PATH of the tree, line for line.
#
# Each page runs in a top of a tree of its own (the sources' entries, and build/ the build's),
# with HOME there too, so that what the examples write stays in it. Not run, each said why:
# usage lines ([OPTION], FILE: a synopsis, not a command); make (a dry run, make -n: its
# targets build the tree or run this very suite, and CI makes them all); configuring or
# building the tree and ctest (the build and the suite this test is part of); a command that
# needs an X display; and, in a build without them, a command that needs the handheld build,
# the emulated CPU, the module image tools or valgrind.
#
# Every path and line of game.txt the pages for the handheld name is booted on a stick laid
# out as they say (check_stick_layout, below).
#
# usage: test_docs.sh SOURCE_DIR BUILD_DIR HANDHELD_DIR CROSS EMULATED_CPU MODULE_IMAGE
#        (HANDHELD_DIR: the build's handheld/ folder; the parts 1 when the build has them)
src=$1 build=$2 handheld=$3 cross=$4 emu=$5 image=$6
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }
tab=$(printf '\t')

# examples PAGE: the page's blocks as records of tab-separated fields, a line each:
#   C LOC COMMAND   a command of a block of commands
#   P LOC COMMAND   a command after "$ "; its output follows as
#   O LOC TEXT      a line of what it prints
#   Q LOC PATH      a block that quotes the file PATH, its lines following as
#   L LOC TEXT      a line of the quote
#   E LOC           the end of a block
examples() {
    awk -v page="$1" '
    function is_command(text,   w) {
        w = text
        while (match(w, /^[A-Z_][A-Z0-9_]*=[^ ]* +/)) w = substr(w, RLENGTH + 1)
        sub(/ .*/, "", w)
        return w ~ /^(make|cmake|ctest|valgrind|printf|sed|Xvfb|xwd|quillomaret-sim)$/ ||
               w ~ /^(build|bench|fuzz|tools|demo)\// || w ~ /^~\//
    }
    function start() {
        inblock = 1; kind = ""; cont = ""; quote = ""; blanks = 0
        if (match(before, /`[A-Za-z0-9_.-]*\/[A-Za-z0-9_.\/-]*`:$/)) {
            quote = substr(before, RSTART + 1, RLENGTH - 3)
            print "Q\t" page ":" FNR "\t" quote
        }
    }
    function finish() { if (inblock) print "E\t" page ":" FNR "\t"; inblock = 0 }
    function line(text,   n) {
        n = FNR
        for (; blanks > 0; --blanks) if (quote != "") print "L\t" page ":" n "\t"
        if (quote != "") { print "L\t" page ":" n "\t" text; return }
        if (cont != "") { text = cont text; n = contn; cont = "" }
        if (text ~ /\\$/) { cont = substr(text, 1, length(text) - 1); contn = n; return }
        if (kind == "") kind = text ~ /^\$ / ? "prompt" : "plain"
        if (kind == "prompt") {
            if (text ~ /^\$ /) print "P\t" page ":" n "\t" substr(text, 3)
            else print "O\t" page ":" n "\t" text
        } else if (is_command(text)) print "C\t" page ":" n "\t" text
    }
    /^```/ { if (fenced) { finish(); fenced = 0 } else { fenced = 1; start() }; next }
    fenced { if ($0 ~ /^[ \t]*$/) ++blanks; else line($0); next }
    /^    / && (inblock || last_blank) { if (!inblock) start(); line(substr($0, 5)); last_blank = 0; next }
    /^[ \t]*$/ { if (inblock) ++blanks; last_blank = 1; next }
    { finish(); before = $0; last_blank = 0 }
    END { finish() }
    ' "$src/$1"
}

# why_not COMMAND [prompt]: why the command is not run here, or nothing.
why_not() {
    bare=$(printf '%s\n' "$1" | sed "s/'[^']*'//g; s/\"[^\"]*\"//g; s/ #.*//")
    if [ -z "$2" ] && printf '%s\n' "$bare" | grep -Eq '\[|(^| )[A-Z][A-Z0-9_.]*( |$)'; then
        echo "a usage line, not a command"
    elif printf '%s\n' "$bare" | grep -Eq '(^| )(cmake (-S|--preset|--build)|ctest)( |$)'; then
        echo "configures, builds or tests the tree this test runs in; test_presets.sh holds the presets to the Makefile"
    elif printf '%s\n' "$bare" | grep -Eq '(^| )(DISPLAY=|Xvfb )'; then
        echo "needs an X display; tests/play runs the window under an X server of its own"
    elif printf '%s\n' "$bare" | grep -Eq 'build/handheld/|-handheld\.zip|stick/seplugins/|quillomaret-bench-mips' && [ "$cross" != 1 ]; then
        echo "this build has no handheld build"
    elif printf '%s\n' "$bare" | grep -Eq -- '--prx|--preview|--steps|quillomaret-bench-mips' && [ "$emu" != 1 ]; then
        echo "this build has no emulated CPU"
    elif printf '%s\n' "$bare" | grep -Eq 'prx-info|quillomaret-sim stick ' && [ "$image" != 1 ]; then
        echo "this build has no module image tools"
    elif printf '%s\n' "$bare" | grep -Eq '^valgrind ' && ! command -v valgrind > /dev/null; then
        echo "no valgrind on this machine"
    fi
}

# run LOC COMMAND [EXPECTED-OUTPUT]: runs the command in the page's top of the tree. A command
# after "$ " is one as it stands, never a usage line.
run() {
    why=$(why_not "$2" "${3:+prompt}")
    if [ -n "$why" ]; then
        printf 'not run  %s: %s (%s)\n' "$1" "$2" "$why"
        return
    fi
    command=$2 want=0 how="ran     "
    case $command in
    *"# exit status "*) want=${command##*# exit status } ;;
    esac
    case $command in
    make\ *) command="make -n ${command#make }" how="make -n " ;;
    esac
    (cd "$top" && HOME=$top/home QM_INSTALL=no sh -c "$command") < /dev/null > "$work/got" 2>&1
    status=$?
    printf '%s %s: %s\n' "$how" "$1" "$2"
    [ "$status" -eq "$want" ] || fail "$1: '$2' exits $status, not $want: $(tail -5 "$work/got")"
    if [ -n "${3:-}" ] && ! diff "$3" "$work/got" > "$work/diff"; then
        fail "$1: '$2' prints otherwise than the page shows (< the page, > the command): $(cat "$work/diff")"
    fi
}

for page in README.md $(cd "$src" && ls docs/*.md); do
    # The page's own top of a built tree: the sources' entries, and build/ the build's, with
    # its handheld/ folder wherever the build took it from.
    top=$work/$(echo "$page" | tr / _)
    mkdir -p "$top/home" "$top/build"
    for e in "$src"/*; do
        case ${e##*/} in build|build-*|demo-out) ;; *) ln -s "$e" "$top/" ;; esac
    done
    for e in "$build"/*; do ln -s "$e" "$top/build/"; done
    [ -n "$handheld" ] && ln -sfn "$handheld" "$top/build/handheld"

    examples "$page" > "$work/records"
    pending="" quote=""
    while IFS=$tab read -r kind loc text; do
        if [ -n "$pending" ] && [ "$kind" != O ]; then
            run "$pending_loc" "$pending" "$work/expected"
            pending=""
        fi
        case $kind in
        C) run "$loc" "$text" ;;
        P) pending=$text pending_loc=$loc; : > "$work/expected" ;;
        O) printf '%s\n' "$text" >> "$work/expected" ;;
        Q) quote=$text quote_loc=$loc; : > "$work/quote" ;;
        L) printf '%s\n' "$text" >> "$work/quote" ;;
        E)
            if [ -n "$quote" ]; then
                if [ ! -f "$src/$quote" ]; then
                    fail "$quote_loc: quotes $quote, which the tree does not hold"
                elif ! diff "$work/quote" "$src/$quote" > "$work/diff"; then
                    fail "$quote_loc: the quote of $quote differs from it (< the page, > the file): $(cat "$work/diff")"
                else
                    printf 'quotes   %s: %s\n' "$quote_loc" "$quote"
                fi
            fi
            quote="" ;;
        esac
    done < "$work/records"
done

# The pages for the person with the handheld (the README's "On the handheld" and
# docs/handheld.md) against the stick the simulator boots: every ms0:/ path they name is laid out
# on a stick folder as what its name says it is (the plug-in list game.txt, the module .prx, the
# hotkey file .ini beside it, a folder, a disc image), and each line of game.txt they show is
# booted from that list: one that ends in 1 starts the module, which finds the hotkey file where
# the pages put it (it holds START, which then opens the menu), one that ends in 0 starts nothing.
handheld_pages() {
    awk '/^## / { on = $0 == "## On the handheld" } on' "$src/README.md"
    cat "$src/docs/handheld.md"
}
check_stick_layout() {
    sim=$build/tools/quillomaret-sim prx=$handheld/quillomaret.prx
    stick=$work/layout/stick
    mkdir -p "$work/layout"
    handheld_pages | grep -o "ms0:/[^\` )\"':]*" | sed 's/[.,;:]*$//' | LC_ALL=C sort -u > "$work/layout/paths"
    handheld_pages | sed -n 's/^    *\(ms0:\/.*\)$/\1/p' | LC_ALL=C sort -u > "$work/layout/lines"
    list="" module="" ini="" disc="" made="end 0s"
    while read -r path; do
        case $path in
        */game.txt) [ -z "$list" ] || [ "$list" = "$path" ] || fail "the handheld pages name two plug-in lists, $list and $path"
                    list=$path ;;
        *.prx) [ -z "$module" ] || [ "$module" = "$path" ] || fail "the handheld pages name two modules, $module and $path"
               module=$path ;;
        *.ini) [ -z "$ini" ] || [ "$ini" = "$path" ] || fail "the handheld pages name two hotkey files, $ini and $path"
               ini=$path ;;
        ms0:/) ;;
        */) made="dir $path
$made" ;;
        *.iso | *.ISO | *.cso | *.CSO) made="file $path label DOCS
$made"; disc=${disc:-$path} ;;
        *) fail "the handheld pages name $path, which is no part of the stick the simulator boots" ;;
        esac
    done < "$work/layout/paths"
    [ -n "$list" ] && [ -n "$module" ] && [ -n "$ini" ] ||
        { fail "the handheld pages name no plug-in list, module or hotkey file: '$list' '$module' '$ini'"; return; }
    [ -s "$work/layout/lines" ] || { fail "the handheld pages show no line of game.txt"; return; }
    # The images' folder the pages name, and an image in it when they name none.
    if [ -z "$disc" ]; then
        folder=$(grep -v -e '^ms0:/seplugins/' -e '^ms0:/$' "$work/layout/paths" | grep '/$' | head -1)
        disc=${folder:-ms0:/}disc.iso
        made="file $disc label DOCS
$made"
    fi
    printf '%s\n' "$made" > "$work/layout/make.scn"
    "$sim" run "$work/layout/make.scn" --stick "$stick" > "$work/layout/make.out" 2>&1 ||
        { fail "the handheld pages' folders and images cannot be made: $(cat "$work/layout/make.out")"; return; }
    on_stick() { printf '%s/%s\n' "$stick" "${1#ms0:/}"; }
    mkdir -p "$(dirname "$(on_stick "$module")")" "$(dirname "$(on_stick "$ini")")" "$(dirname "$(on_stick "$list")")"
    cp "$prx" "$(on_stick "$module")"
    echo PSP_CTRL_START > "$(on_stick "$ini")"
    printf 'mount %s\nat 1s press START\nat 1500ms expect menu open\nend 2s\n' "$disc" > "$work/layout/open.scn"
    printf 'mount %s\nat 1s press START\nat 1500ms expect unseen extension_get_image_path\nend 2s\n' "$disc" \
        > "$work/layout/off.scn"
    while read -r line; do
        printf '%s\n' "$line" > "$(on_stick "$list")"
        case $line in
        *" 1") scenario=open.scn says="  module_start returned 0" ;;
        *" 0") scenario=off.scn says="  no module started: the stick's plug-in list starts none" ;;
        *) fail "the handheld pages show '$line' as a line of $list, which ends in neither 1 nor 0"; continue ;;
        esac
        if "$sim" run "$work/layout/$scenario" --stick "$stick" > "$work/layout/run.out" 2>&1 &&
            grep -qxF "$says" "$work/layout/run.out"; then
            printf 'boots    the handheld pages: %s in %s\n' "$line" "$list"
        else
            fail "the handheld pages' line '$line' in $list does not boot as they say: $(cat "$work/layout/run.out")"
        fi
        # The stick's check says the same of the line: it starts the plug-in, or it is turned off.
        "$sim" stick "$stick" > "$work/layout/stick.out" 2>&1
        checked=$?
        case $line in
        *" 1") [ $checked -eq 0 ] && grep -q "^ok    $list:1: starts the plug-in" "$work/layout/stick.out" ;;
        *) [ $checked -eq 1 ] && head -1 "$work/layout/stick.out" | grep -q "^stop  $list:1: .* is turned off" ;;
        esac || fail "the stick's check of the handheld pages' line '$line' exits $checked: $(cat "$work/layout/stick.out")"
    done < "$work/layout/lines"
}
if [ "$cross" = 1 ] && [ "$emu" = 1 ]; then
    check_stick_layout
else
    echo "not run  the handheld pages' stick: this build has no handheld build or no emulated CPU"
fi

# The index of docs/ names every page, and the README names the index.
for page in "$src"/docs/*.md; do
    name=${page##*/}
    [ "$name" = README.md ] && continue
    grep -q "($name)" "$src/docs/README.md" || fail "docs/README.md does not link $name"
done
grep -q "(docs/README.md)" "$src/README.md" || fail "README.md does not link docs/README.md"

[ $failures -eq 0 ] && echo "every example of the README and of docs/ runs as it stands"
