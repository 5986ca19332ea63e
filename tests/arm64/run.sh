#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the SHA-256 and CRC-32 code for arm64 (with and without the
# SHA-2 and CRC32 instructions) and checks it under qemu's user-mode emulator.
# On x86-64 it also runs a native build on an emulated processor without the
# SHA extensions or carry-less multiplication, so the run-time fallbacks are
# exercised too.
# Usage: run.sh SOURCE_ROOT WORK_DIR MODE CONFIG_DIR
#   MODE: arm64 or x86-without-sha; CONFIG_DIR: the build's folder that holds
#   platform_features.h (BUILD/appdata/generated)
# Exits 77 (skipped) when the cross compiler or the emulator is missing.
set -euo pipefail
case "${1:-}" in
  -h|--help) sed -n '3,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
[ $# -eq 4 ] || { echo "usage: run.sh SOURCE_ROOT WORK_DIR MODE CONFIG_DIR   (--help for more)" >&2; exit 2; }
root="$1"
work="$2"
mode="$3"
config="$4"
mkdir -p "$work"
sources=("$root/appdata/src/foundations/sha256.cc" "$root/appdata/src/foundations/sha256_accel.cc"
         "$root/appdata/src/foundations/read_buffer.cc" "$root/appdata/src/foundations/files.cc"
         "$root/appdata/src/foundations/sync.cc" "$root/appdata/src/foundations/platform.cc"
         "$root/tests/arm64/check_sha256.cc")
flags=(-std=c++17 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
       -I"$root/appdata/include" -I"$root/appdata/src" -I"$config")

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
    # The CRC-32: on the CRC32 instructions, and on the fallback without them.
    # There is no arm64 zlib to link, so a bitwise stand-in provides its crc32.
    crc_sources=("$root/appdata/src/foundations/crc32_accel.cc" "$root/tests/arm64/check_crc32.cc")
    crc_flags=("${flags[@]}" -I"$root/tests/arm64/zlib-stand-in")
    aarch64-linux-gnu-g++ "${crc_flags[@]}" -static -march=armv8-a+crc "${crc_sources[@]}" -o "$work/crc-armv8-crc"
    aarch64-linux-gnu-g++ "${crc_flags[@]}" -static -march=armv8-a "${crc_sources[@]}" -o "$work/crc-armv8-plain"
    qemu-aarch64 -cpu max "$work/crc-armv8-crc" armv8
    qemu-aarch64 -cpu max "$work/crc-armv8-plain" zlib
    ;;
  x86-without-sha)
    if [ "$(uname -m)" != x86_64 ]; then
      echo "skipped: not an x86-64 machine"
      exit 77
    fi
    need qemu-x86_64 qemu-user
    c++ "${flags[@]}" "${sources[@]}" -o "$work/check-x86"
    # Nehalem has SSE4.1 and SSSE3 but no SHA extensions, nor carry-less
    # multiplication: the CRC-32 falls back on zlib there.
    qemu-x86_64 -cpu Nehalem "$work/check-x86" portable
    c++ "${flags[@]}" -I"$root/tests/arm64/zlib-stand-in" "$root/appdata/src/foundations/crc32_accel.cc" \
      "$root/tests/arm64/check_crc32.cc" -o "$work/crc-x86"
    qemu-x86_64 -cpu Nehalem "$work/crc-x86" zlib
    # Haswell has carry-less multiplication but no AVX-512: the 128-bit folding.
    qemu-x86_64 -cpu Haswell "$work/crc-x86" pclmul128
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
