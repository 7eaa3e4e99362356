#!/bin/sh
# The .deb holds a working sfxpack with its Linux and Windows stubs and Debian's metadata:
# made by cpack from the build folder given, unpacked with dpkg-deb -x into a scratch
# root, and used from there to pack a folder into a self-extractor that is then run, and
# into one for Windows that sfxpack then lists.
set -eu
build=$1
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
deb=$(echo "$work"/package/*.deb)
dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr
for f in bin/sfxpack share/man/man1/sfxpack.1.gz lib/cryptsfx/linux/zipsfx \
         lib/cryptsfx/linux/zipsfx-crypt lib/cryptsfx/linux/cabsfx-crypt \
         lib/cryptsfx/windows/zipsfx.exe lib/cryptsfx/windows/zipsfx-crypt.exe \
         lib/cryptsfx/windows/cabsfx-crypt.exe; do
    [ -f "$usr/$f" ] || { echo "the package lacks $f"; exit 1; }
done
gzip -t "$usr/share/man/man1/sfxpack.1.gz" || { echo "the man page is not gzip"; exit 1; }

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
echo "the unpacked package made and ran a self-extractor"
