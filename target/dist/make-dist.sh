#!/bin/sh
# The release bundle for the handheld, quillomaret-VERSION-handheld.zip, laid out as the files
# go on the memory stick: seplugins/quillomaret.prx (the module image, byte for byte),
# seplugins/quillomaret.ini (the default hotkey written out), README.txt (docs/handheld.md as
# plain text) and SHA256SUMS. Never a seplugins/game.txt, which would overwrite the user's.
#
# Two runs over the same files give the same bytes: every member is stamped with one time
# (SOURCE_DATE_EPOCH when set, else the commit's time, else 1980-01-01, the first a zip
# holds), in UTC, mode 0644, the names in byte order, without the owner, the other times or
# any directory entry (zip -X -D). The zip is written beside its name and renamed into place
# when complete, so a failed run leaves no half zip and an existing one stays.
#
# usage: make-dist.sh SOURCE_DIR MODULE.prx OUT.zip
set -eu
[ $# -eq 3 ] || { echo "usage: make-dist.sh SOURCE_DIR MODULE.prx OUT.zip" >&2; exit 2; }
src=$1 prx=$2 out=$3

[ -f "$prx" ] || { echo "make-dist.sh: $prx: no module image (make prx makes it)" >&2; exit 1; }
command -v zip > /dev/null || { echo "make-dist.sh: no zip here (Debian's package zip)" >&2; exit 1; }

epoch=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct 2> /dev/null || true)}
first=315532800
case $epoch in
'' | *[!0-9]*) epoch=$first ;;
esac
[ "$epoch" -ge $first ] || epoch=$first

stage=$(mktemp -d "$(dirname "$out")/.dist-XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/seplugins"
cp "$prx" "$stage/seplugins/quillomaret.prx"
cp "$src/target/dist/quillomaret.ini" "$stage/seplugins/quillomaret.ini"
awk -f "$src/target/dist/plain-text.awk" "$src/docs/handheld.md" > "$stage/README.txt"
members="README.txt SHA256SUMS seplugins/quillomaret.ini seplugins/quillomaret.prx"
(cd "$stage" && sha256sum README.txt seplugins/quillomaret.ini seplugins/quillomaret.prx > SHA256SUMS)

for m in $members; do
    chmod 0644 "$stage/$m"
    TZ=UTC0 touch -d "@$epoch" "$stage/$m"
done
# zip takes options from the environment too: none of the caller's.
(cd "$stage" && unset ZIPOPT ZIP && TZ=UTC0 zip -q -X -D bundle.zip $members)
mv -f "$stage/bundle.zip" "$out"
