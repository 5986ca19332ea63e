#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library and the appdata command for i386 (gcc -m32) and runs the
# command on files past 2 GiB: a sparse archive whose entry lies beyond
# 2 GiB is listed, checked and unpacked; a sparse file of 2 GiB and 4 KiB is
# digested and exported into a move file, which is checked and staged.
# Usage: run.sh SOURCE_ROOT WORK_DIR
# Exits 77 (skipped) when the 32-bit C++ runtime or zlib isn't installed
# (Debian: libc6-dev-i386 lib32stdc++-12-dev lib32z1-dev).
set -euo pipefail
case "${1:-}" in
  -h|--help) sed -n '3,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
[ $# -eq 2 ] || { echo "usage: run.sh SOURCE_ROOT WORK_DIR   (--help for more)" >&2; exit 2; }
root="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work/data"' EXIT

zlib32=/usr/lib32/libz.a
flags="-m32"
# Without gcc-multilib (which conflicts with the arm64 cross compiler) the
# kernel headers under asm/ are found through the biarch folder.
if [ ! -e /usr/include/asm ] && [ -d /usr/include/x86_64-linux-gnu/asm ]; then
  flags="$flags -idirafter /usr/include/x86_64-linux-gnu"
fi
printf '#include <zlib.h>\n#include <string>\nint main() { return crc32(0, 0, 0) + (int)std::string().size(); }\n' >"$work/probe.cc"
if [ ! -e "$zlib32" ] || ! c++ $flags "$work/probe.cc" "$zlib32" -o "$work/probe" 2>"$work/probe.log"; then
  echo "skipped: no 32-bit C++ runtime or zlib (Debian: libc6-dev-i386 lib32stdc++-dev lib32z1-dev)"
  head -n 5 "$work/probe.log" 2>/dev/null || true
  exit 77
fi

cmake -S "$root" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DZLIB_LIBRARY="$zlib32" -DZLIB_INCLUDE_DIR=/usr/include \
  -DAPPDATA_BUILD_TESTS=OFF -DAPPDATA_BUILD_BRIDGE=OFF -DAPPDATA_BUILD_BENCHMARKS=OFF \
  -DAPPDATA_BUILD_FUZZERS=OFF >"$work/configure.log"
cmake --build "$work/build" -j 2 --target appdata_cli >"$work/build.log"
tool="$work/build/bin/appdata"
file -b "$tool" | grep -q "32-bit" || { echo "not a 32-bit build: $(file -b "$tool")"; exit 1; }

data="$work/data"
mkdir -p "$data/Saves"
python3 - "$data" <<'PY'
import hashlib, os, struct, sys, zlib
data = sys.argv[1]
# An archive whose one listed entry starts 2.5 GiB in, past a hole.
at = 5 << 29
name, body = b"far.bin", b"beyond two gigabytes\n"
crc = zlib.crc32(body)
local = struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0x800, 0, 0, 0x21, crc, len(body), len(body),
                    len(name), 0) + name + body
central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 0x314, 20, 0x800, 0, 0, 0x21, crc, len(body),
                      len(body), len(name), 0, 0, 0, 0, 0o100644 << 16, at) + name
with open(os.path.join(data, "far.zip"), "wb") as f:
    f.seek(at)
    f.write(local)
    cd = f.tell()
    f.write(central)
    f.write(struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 1, 1, len(central), cd, 0))
# A user file just past 2 GiB, sparse, with bytes at its end.
size = (2 << 30) + 4096
tail = b"the last bytes\n"
with open(os.path.join(data, "Saves", "big.bin"), "wb") as f:
    f.truncate(size - len(tail))
    f.seek(size - len(tail))
    f.write(tail)
h = hashlib.sha256()
zeros = bytes(1 << 20)
left = size - len(tail)
while left:
    piece = min(left, len(zeros))
    h.update(zeros[:piece])
    left -= piece
h.update(tail)
with open(os.path.join(data, "big.sha256"), "w") as f:
    f.write(h.hexdigest() + "\n")
PY

fail() { echo "FAILED: $*"; exit 1; }
expect() {  # expect WHAT WANTED GOT
  [ "$2" = "$3" ] || fail "$1: wanted '$2', got '$3'"
  echo "ok: $1"
}
expect "ls of an archive whose entry lies past 2 GiB" "$(printf '21\tfar.bin')" "$("$tool" ls "$data/far.zip" 2>&1)"
expect "check of it" "ok" "$("$tool" check "$data/far.zip" 2>&1)"
"$tool" extract "$data/far.zip" far.bin "$data/far.bin" || fail "extract"
expect "extract of its entry" "beyond two gigabytes" "$(cat "$data/far.bin")"
digest="$("$tool" digest "$data/Saves/big.bin" 2>&1)"
expect "digest of a file of 2 GiB and 4 KiB" "$(cat "$data/big.sha256")  $data/Saves/big.bin" "$digest"
"$tool" export "$data/Saves" jp "$data/move.zip" >"$data/export.log" 2>&1 || fail "export: $(cat "$data/export.log")"
expect "check of the move file" "ok" "$("$tool" check "$data/move.zip" 2>&1)"
grep -qx "$(( (2 << 30) + 4096 ))	Saves/big.bin" <("$tool" ls "$data/move.zip") ||
  fail "the move file doesn't list Saves/big.bin at its size"
echo "ok: export of it"
mkdir -p "$data/unified"
"$tool" --root "$data/unified" stage "$data/move.zip" >"$data/stage.log" 2>&1 || fail "stage: $(cat "$data/stage.log")"
cmp -s "$data/unified/Staging/big.bin" "$data/Saves/big.bin" || fail "the staged file differs"
echo "ok: staging of it"
echo "all large-file checks passed on the i386 build"
