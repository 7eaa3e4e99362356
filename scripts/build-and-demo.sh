#!/bin/sh
# Builds everything, then packs demo/sample into each kind of self-extractor with one
# sfxpack command each, lists one, and runs each in a scratch folder with the demo
# password on standard input.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh
bin=$PWD/build/release/bin
sample=$PWD/demo/sample
password=demo-password
work=$(mktemp -d)
trap 'chmod -R u+w "$work" "$sample"; rm -rf "$work"' EXIT

printf '%s\n' "$password" >"$work/password"
chmod a-w "$sample/docs/notes.txt"  # carried as read-only

run_demo() {  # kind option
    out=$work/${1#--}
    mkdir -p "$out"
    "$bin/sfxpack" -q "$1" --password-file "$work/password" -o "$out/setup.exe" "$sample/."
    echo "=== sfxpack $1 -o setup.exe demo/sample/.: $(stat -c %s "$out/setup.exe") bytes"
    status=0
    (cd "$out" && printf '%s\n' "$password" | ./setup.exe) || status=$?
    printf '\n--- exit status %s; extracted:\n' "$status"
    (cd "$out" && find . -path ./setup.exe -prune -o -type f -printf '%M %8s %TY-%Tm-%Td %TH:%TM  %p\n' | sort -k6)
    echo
}

run_demo --zip-crypt
run_demo --cab-crypt
"$bin/sfxpack" --zip -q -o "$work/plain.exe" "$sample/."
echo "=== sfxpack --list of a plain one:"
"$bin/sfxpack" --list "$work/plain.exe"
mkdir "$work/plain" && (cd "$work/plain" && ../plain.exe >/dev/null) && echo "--- ran it: exit status 0"
