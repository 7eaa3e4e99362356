#!/bin/sh
# The .deb holds a working sfxpack with its Linux and Windows stubs and Debian's metadata:
# made by cpack from the build folder given (then, as a ;-separated list, the aarch64
# stubs it ships, if it made any), checked by lintian, unpacked with dpkg-deb -x into a
# scratch root, and used from there to pack a folder into a self-extractor that is then
# run, and into ones for Windows and aarch64 that sfxpack then lists. Without lintian the
# rest still runs, and the test then reports itself skipped (status 77).
set -eu
build=$1
aarch64_stubs=$(printf '%s' "${2:-}" | tr ';' ' ')
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
deb=$(echo "$work"/package/*.deb)
dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr
# Each folder of stubs, with the suffix its programs take.
stub_folders="linux: windows:.exe"
[ -z "$aarch64_stubs" ] || stub_folders="$stub_folders linux-aarch64:"
# The stubs of a folder: on aarch64 those that fit there (no cabsfx-crypt).
stubs_in() {
    if [ "$1" = linux-aarch64 ]; then
        for file in $aarch64_stubs; do basename "$file"; done
    else
        echo zipsfx zipsfx-crypt cabsfx-crypt
    fi
}
files="bin/sfxpack share/man/man1/sfxpack.1.gz share/doc/cryptsfx/copyright
       share/doc/cryptsfx/changelog.gz"
for folder in $stub_folders; do
    for stub in $(stubs_in "${folder%%:*}"); do
        files="$files lib/cryptsfx/${folder%%:*}/$stub${folder#*:}"
    done
done
for f in $files; do
    [ -f "$usr/$f" ] || { echo "the package lacks $f"; exit 1; }
done
for folder in $stub_folders; do
    shipped=$(ls "$usr/lib/cryptsfx/${folder%%:*}" | sort | tr '\n' ' ')
    expected=$(for stub in $(stubs_in "${folder%%:*}"); do echo "$stub${folder#*:}"; done | sort | tr '\n' ' ')
    [ "$shipped" = "$expected" ] ||
        { echo "lib/cryptsfx/${folder%%:*} holds $shipped, not $expected"; exit 1; }
done
# Packaging strips sfxpack only: a stub is shipped as built, padded to its payload offset.
for stub in zipsfx zipsfx-crypt cabsfx-crypt; do
    cmp "$build/bin/$stub" "$usr/lib/cryptsfx/linux/$stub" ||
        { echo "the packaged $stub is not the one built"; exit 1; }
done
for file in $aarch64_stubs; do
    cmp "$file" "$usr/lib/cryptsfx/linux-aarch64/$(basename "$file")" ||
        { echo "the packaged aarch64 $(basename "$file") is not the one built"; exit 1; }
done
gzip -t "$usr/share/man/man1/sfxpack.1.gz" || { echo "the man page is not gzip"; exit 1; }

# Compressed with gzip -n: no name, no time, so the package is reproducible.
doc=$usr/share/doc/cryptsfx
for f in "$doc/changelog.gz" "$usr/share/man/man1/sfxpack.1.gz"; do
    header=$(od -A n -t x1 -N 8 "$f" | tr -d ' ')
    [ "$header" = 1f8b080000000000 ] || { echo "$f has a name or time in its gzip header"; exit 1; }
done
newest=$(gzip -dc "$doc/changelog.gz" | head -n 1)
case $newest in
"cryptsfx ($(dpkg-deb -f "$deb" Version)) "*) ;;
*) echo "the changelog's newest entry is '$newest'"; exit 1 ;;
esac
head -n 1 "$doc/copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    { echo "the copyright file is not in the machine-readable format"; exit 1; }

# Debian's own checks: any error fails; warnings, notes and overrides are shown. Judged
# from the tags shown: asked to show overrides, lintian fails on an overridden error too
# (the aarch64 stubs' binary-from-other-architecture).
lintian_missing=
if command -v lintian >/dev/null; then
    lintian --fail-on none --display-info --show-overrides --tag-display-limit 0 "$deb" \
        >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; echo "lintian could not check the package"; exit 1; }
    cat "$work/lintian.log"
    ! grep -q '^E: ' "$work/lintian.log" || { echo "lintian failed the package"; exit 1; }
else
    lintian_missing=yes
    echo "lintian is not installed (scripts/install-deps.sh installs it): its checks are skipped"
fi

# Debian's metadata: the section, and dependencies found from the binaries' own needs
# (libdeflate is linked by sfxpack alone, so it shows that dpkg-shlibdeps ran).
section=$(dpkg-deb -f "$deb" Section)
[ "$section" = utils ] || { echo "Section is '$section', not utils"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libdeflate0 libgcab-1.0-0; do
    case ", $depends" in
    *", $lib "*) ;;
    *) echo "Depends lacks $lib: $depends"; exit 1 ;;
    esac
done
version=$("$usr/bin/sfxpack" --version)
[ "$version" = "sfxpack $(dpkg-deb -f "$deb" Version)" ] ||
    { echo "sfxpack --version says '$version'"; exit 1; }

mkdir -p "$work/src/folder/empty" "$work/run"
echo "from the package" >"$work/src/folder/hello.txt"
printf 'deb-secret\n' >"$work/password"
"$usr/bin/sfxpack" -q --password-file "$work/password" -o "$work/run/setup" "$work/src/folder"
(cd "$work/run" && printf 'deb-secret\n' | ./setup >/dev/null)
cmp "$work/src/folder/hello.txt" "$work/run/folder/hello.txt"
[ -d "$work/run/folder/empty" ] || { echo "the empty folder was not made"; exit 1; }

# Typed by name through PATH, from another folder, as after installing.
mkdir -p "$work/elsewhere" "$work/run2"
(cd "$work/elsewhere" && PATH="$usr/bin:$PATH" sfxpack -q --password-file "$work/password" \
    -o "$work/run2/setup" "$work/src/folder") || { echo "sfxpack by name did not find its stubs"; exit 1; }
(cd "$work/run2" && printf 'deb-secret\n' | ./setup >/dev/null)
cmp "$work/src/folder/hello.txt" "$work/run2/folder/hello.txt"

# For Windows too, by name from another folder: the packaged .exe stubs are found.
(cd "$work/elsewhere" && PATH="$usr/bin:$PATH" sfxpack -q --windows --password-file "$work/password" \
    -o "$work/run2/setup.exe" "$work/src/folder") || { echo "sfxpack --windows did not find its stubs"; exit 1; }
listing=$(cd "$work/elsewhere" && PATH="$usr/bin:$PATH" sfxpack --list --password-file "$work/password" \
    "$work/run2/setup.exe")
case $listing in
*"zipsfx-crypt self-extractor for Windows (32-bit)"*folder/hello.txt*) ;;
*) echo "sfxpack --list of the Windows self-extractor says: $listing"; exit 1 ;;
esac
# For aarch64 too, where the package has its stubs: found by name, named by --list.
if [ -n "$aarch64_stubs" ]; then
    (cd "$work/elsewhere" && PATH="$usr/bin:$PATH" sfxpack -q --arch aarch64 --password-file "$work/password" \
        -o "$work/run2/setup-arm" "$work/src/folder") || { echo "sfxpack --arch aarch64 did not find its stubs"; exit 1; }
    listing=$(PATH="$usr/bin:$PATH" sfxpack --list --password-file "$work/password" "$work/run2/setup-arm")
    case $listing in
    *"zipsfx-crypt self-extractor for Linux aarch64"*folder/hello.txt*) ;;
    *) echo "sfxpack --list of the aarch64 self-extractor says: $listing"; exit 1 ;;
    esac
fi
echo "the unpacked package made and ran a self-extractor"
if [ -n "$lintian_missing" ]; then
    echo "skipped: lintian is not installed, so the package was not checked by it"
    exit 77
fi
