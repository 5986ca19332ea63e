#!/usr/bin/env bash
# Cross-builds the SHA-256 code for arm64 (with and without the SHA-2
# instructions) and checks it under qemu's user-mode emulator. On x86-64 it
# also runs a native build on an emulated processor without the SHA
# extensions, so the run-time fallback is exercised too.
# Usage: run.sh SOURCE_ROOT WORK_DIR MODE    (MODE: arm64 or x86-without-sha)
# Exits 77 (skipped) when the cross compiler or the emulator is missing.
set -euo pipefail
root="$1"
work="$2"
mode="$3"
mkdir -p "$work"
sources=("$root/appdata/src/foundations.cc" "$root/appdata/src/sha256_accel.cc" "$root/tests/arm64/check_sha256.cc")
flags=(-std=c++17 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
       -I"$root/appdata/include" -I"$root/appdata/src")

need() {
  if ! command -v "$1" >/dev/null 2>&1; then
    echo "skipped: $1 is not installed (Debian: $2)"
    exit 77
  fi
}

case "$mode" in
  arm64)
    need aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
    need qemu-aarch64 qemu-user
    aarch64-linux-gnu-g++ "${flags[@]}" -static -march=armv8-a+crypto "${sources[@]}" -o "$work/check-armv8-crypto"
    aarch64-linux-gnu-g++ "${flags[@]}" -static -march=armv8-a "${sources[@]}" -o "$work/check-armv8-plain"
    qemu-aarch64 -cpu max "$work/check-armv8-crypto" armv8
    qemu-aarch64 -cpu max "$work/check-armv8-plain" portable
    ;;
  x86-without-sha)
    if [ "$(uname -m)" != x86_64 ]; then
      echo "skipped: not an x86-64 machine"
      exit 77
    fi
    need qemu-x86_64 qemu-user
    c++ "${flags[@]}" "${sources[@]}" -o "$work/check-x86"
    # Nehalem has SSE4.1 and SSSE3 but no SHA extensions.
    qemu-x86_64 -cpu Nehalem "$work/check-x86" portable
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
