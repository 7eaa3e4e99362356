#!/bin/sh
# Installs the Debian packages the build, tests and benchmarks need. Safe to run again.
set -eu

packages="cmake g++ lld make pkg-config python3 time libgtest-dev
  libmspack-dev zlib1g-dev libdeflate-dev libgcab-dev nettle-dev libargon2-dev libsodium-dev dpkg-dev lintian
  p7zip-full libarchive-tools gcab cabextract openssl osslsigncode python3-pefile
  clang libclang-rt-14-dev
  g++-mingw-w64-i686 wine wine32
  g++-mingw-w64-x86-64 wine64
  g++-aarch64-linux-gnu libmspack-dev:arm64 qemu-user"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done

if [ -n "$missing" ]; then
    echo "installing:$missing"
    if [ "$(id -u)" -ne 0 ]; then
        echo "error: run as root (apt-get needs it) or install:$missing" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    # wine32 (Wine for 32-bit Windows programs) is an i386 package. wine64 and the 64-bit
    # mingw-w64 are for the stand-in pass where the kernel cannot run 32-bit programs.
    # libmspack-dev:arm64 (for the aarch64 cabinet stub) comes through multiarch too;
    # qemu-user runs the aarch64 stubs in the tests (scripts/test-aarch64.sh).
    for arch in i386 arm64; do
        if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
            dpkg --add-architecture "$arch"
        fi
    done
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing
fi
