#!/bin/sh
# misplace_symbol.sh READELF OBJECT SYMBOL OUT
# Writes OUT, a copy of OBJECT whose symbol SYMBOL lies in section 32767, which no object of
# the fixtures has: an object damaged the way the checks must refuse rather than follow.
set -eu
readelf=$1 object=$2 symbol=$3 out=$4
symtab=$("$readelf" -SW "$object" | sed -n 's/.*\] \.symtab  *SYMTAB  *[0-9a-f]*  *\([0-9a-f]*\) .*/\1/p')
index=$("$readelf" -sW "$object" | awk -v s="$symbol" '$8 == s { sub(":", "", $1); print $1; exit }')
if [ -z "$symtab" ] || [ -z "$index" ]; then
    echo "misplace_symbol.sh: $object has no symbol table or no symbol $symbol" >&2
    exit 1
fi
cp "$object" "$out"
# st_shndx, the last two bytes of the 16-byte Elf32_Sym, little-endian.
printf '\377\177' | dd of="$out" bs=1 seek=$((0x$symtab + index * 16 + 14)) conv=notrunc 2>/dev/null
