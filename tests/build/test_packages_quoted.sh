#!/bin/sh
# The README quotes debian-packages.txt: the indented block after the line that names the file
# is the file itself, line for line, so that the two never drift apart.
# usage: test_packages_quoted.sh SOURCE_DIR
src=$1
quote=$(awk 'found && /^    / { sub(/^    /, ""); print; started = 1; next }
             found && started { exit }
             /The packages, as `debian-packages.txt` lists them:$/ { found = 1 }' "$src/README.md")
if [ -z "$quote" ]; then
    echo "README.md has no quote of debian-packages.txt"
    exit 1
fi
if [ "$quote" != "$(cat "$src/debian-packages.txt")" ]; then
    echo "README.md's quote of debian-packages.txt differs from the file:"
    echo "$quote" | diff - "$src/debian-packages.txt"
    exit 1
fi
echo "README.md quotes debian-packages.txt as it is"
