#!/bin/sh
# Builds everything, then packs demo/sample into each stub and runs each self-extractor
# in a scratch folder with the demo password on standard input.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh
bin=$PWD/build/release/bin
sample=$PWD/demo/sample
password=demo-password
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

chmod a-w "$sample/docs/notes.txt"
(cd "$sample" && python3 - "$work/sample.zip" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for folder, dirs, files in os.walk("."):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)[2:]
            info = zipfile.ZipInfo.from_file(path)
            info.compress_type = zipfile.ZIP_DEFLATED
            if not os.access(path, os.W_OK) or not (os.stat(path).st_mode & 0o222):
                info.external_attr |= 0x01  # read-only
            with open(path, "rb") as f:
                z.writestr(info, f.read())
PY
)
(cd "$sample" && gcab -c -z "$work/sample.cab" readme.txt docs/notes.txt docs/table.csv)
chmod u+w "$sample/docs/notes.txt"

run_demo() {  # stub archive
    out=$work/$1
    mkdir -p "$out"
    if [ "$1" = zipsfx ]; then
        "$bin/sfxpack" "$bin/$1" "$2" "$out/setup.exe"
        input=""
    else
        printf '%s\n' "$password" > "$work/password"
        "$bin/sfxpack" --password-file "$work/password" "$bin/$1" "$2" "$out/setup.exe"
        input="$password"
    fi
    echo "=== $1: $(stat -c %s "$bin/$1") byte stub + $(stat -c %s "$2") byte archive"
    status=0
    (cd "$out" && printf '%s\n' "$input" | ./setup.exe) || status=$?
    printf '\n--- exit status %s; extracted:\n' "$status"
    (cd "$out" && find . -path ./setup.exe -prune -o -type f -printf '%M %8s %TY-%Tm-%Td %TH:%TM  %p\n' | sort -k6)
    echo
}

run_demo zipsfx "$work/sample.zip"
run_demo zipsfx-crypt "$work/sample.zip"
run_demo cabsfx-crypt "$work/sample.cab"
