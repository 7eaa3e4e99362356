#!/bin/sh
# The .deb holds a working sfxpack with its stubs: made by cpack from the build folder
# given, unpacked with dpkg-deb -x into a scratch root, and used from there to pack a
# folder into a self-extractor that is then run.
set -eu
build=$1
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
dpkg-deb -x "$work"/package/*.deb "$work/root"
usr=$work/root/usr
for f in bin/sfxpack share/man/man1/sfxpack.1 lib/cryptsfx/linux/zipsfx \
         lib/cryptsfx/linux/zipsfx-crypt lib/cryptsfx/linux/cabsfx-crypt; do
    [ -f "$usr/$f" ] || { echo "the package lacks $f"; exit 1; }
done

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
echo "the unpacked package made and ran a self-extractor"
