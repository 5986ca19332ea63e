#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run.sh MODE SOURCE_DIR BUILD_DIR WORK_DIR CXX CXXFLAGS [CC]
# Builds the small host project against the library and runs it.
set -euo pipefail
case "${1:-}" in
  -h|--help) sed -n '3,4p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
[ $# -ge 5 ] || { echo "usage: run.sh MODE SOURCE_DIR BUILD_DIR WORK_DIR CXX [CXXFLAGS [CC]]" >&2; exit 2; }
mode=$1 source=$2 build=$3 work=$4 cxx=$5 flags=${6:-} cc=${7:-}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
# The host is built with the same compilers and flags as the library
# (sanitizers, libc++ included); the in-tree library needs a C compiler too.
unset CXXFLAGS CFLAGS LDFLAGS
compilers=(-DCMAKE_CXX_COMPILER="$cxx")
[ -n "$cc" ] && compilers+=(-DCMAKE_C_COMPILER="$cc")
case "$mode" in
  install)
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    cmake -S "$here/project" -B "$work/build" "${compilers[@]}" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
      -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
    ;;
  subdirectory)
    cmake -S "$here/project" -B "$work/build" "${compilers[@]}" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
      -DAPPDATA_SOURCE_DIR="$source" >/dev/null
    ;;
esac
cmake --build "$work/build" -j 4 >/dev/null
"$work/build/host" "$work/run"
