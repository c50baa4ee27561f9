# A page of docs/ as plain text, for README.txt of the release bundle: headings underlined,
# code marks and link targets dropped, a picture named by its file, tables laid out in columns with the
# last column wrapped; everything else as the page has it.
function inline(s) {
    gsub(/`/, "", s)
    while (match(s, /\[[^]]*\]\([^)]*\)/)) {
        t = substr(s, RSTART + 1, RLENGTH)
        sub(/\]\(.*/, "", t)
        s = substr(s, 1, RSTART - 1) t substr(s, RSTART + RLENGTH)
    }
    return s
}
function underline(s, c,   u) {
    u = s
    gsub(/./, c, u)
    return s "\n" u
}
function cells(line, out,   n, i) {
    sub(/^\| */, "", line)
    sub(/ *\|$/, "", line)
    n = split(line, out, / *\| */)
    for (i = 1; i <= n; ++i) out[i] = inline(out[i])
    return n
}
# The table gathered so far, its columns as wide as their widest cell but the last, which
# wraps at the page's width under its own start.
function flush_table(   r, c, w, width, line, text, room, cut, pad) {
    if (rows == 0) return
    for (c = 1; c < ncols; ++c) {
        width[c] = 0
        for (r = 1; r <= rows; ++r) if (length(cell[r, c]) > width[c]) width[c] = length(cell[r, c])
    }
    for (r = 1; r <= rows; ++r) {
        line = "  "
        for (c = 1; c < ncols; ++c) line = line sprintf("%-" width[c] "s  ", cell[r, c])
        pad = sprintf("%" length(line) "s", "")
        text = cell[r, ncols]
        room = 96 - length(line)
        if (room < 30) room = 30
        while (length(text) > room) {
            cut = room
            while (cut > 0 && substr(text, cut + 1, 1) != " ") --cut
            if (cut == 0) break
            print line substr(text, 1, cut)
            text = substr(text, cut + 2)
            line = pad
        }
        print line text
        if (r == 1) print ""
    }
    rows = 0
}
/^\|/ {
    if ($0 ~ /^\|[-| ]*\|$/) next
    n = cells($0, row)
    ++rows
    ncols = n
    for (c = 1; c <= n; ++c) cell[rows, c] = row[c]
    next
}
{ flush_table() }
/^!\[.*\]\(.*\)$/ {
    alt = substr($0, 3)
    sub(/\]\(.*/, "", alt)
    file = $0
    sub(/.*\(/, "", file)
    sub(/\)$/, "", file)
    print "  (a picture: " alt ", docs/" file " of the project)"
    next
}
/^# / { print underline(toupper(inline(substr($0, 3))), "="); next }
/^## / { print underline(inline(substr($0, 4)), "-"); next }
{ print inline($0) }
END { flush_table() }
