#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the app's Objective-C++ (bridge/app/*.mm) compiles under ARC, as
# Xcode builds it, so that code which only compiles under manual reference
# counting (an explicit release, a missing bridge cast) is caught here too.
# clang's ARC needs a non-fragile runtime, while GNUstep on Debian is built for
# gcc's: so this is a syntax check (-fsyntax-only) against the UIKit stand-in,
# with the gnustep-1.9 runtime and a copy of gcc's objc/runtime.h whose one
# field access through `id` is written as ARC allows.
# Usage: arc_check.sh CLANGXX GCC GNUSTEP_CONFIG SOURCE_ROOT WORK_DIR
set -euo pipefail
case "${1:-}" in
  -h|--help) sed -n '3,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
[ $# -eq 5 ] || { echo "usage: arc_check.sh CLANGXX GCC GNUSTEP_CONFIG SOURCE_ROOT WORK_DIR (--help for more)" >&2; exit 2; }
clangxx="$1" gcc="$2" gnustep_config="$3" root="$4" work="$5"
gcc_include="$("$gcc" -print-file-name=include)"
shim="$work/include"
mkdir -p "$shim/objc"
sed -e 's|#include "objc.h"|#include <objc/objc.h>|' \
    -e 's|#include "objc-decls.h"|#include <objc/objc-decls.h>|' \
    -e 's|return object->class_pointer;|return ((__bridge struct objc_object *)object)->class_pointer;|' \
    "$gcc_include/objc/runtime.h" >"$shim/objc/runtime.h"
grep -q '__bridge struct objc_object' "$shim/objc/runtime.h" ||
  { echo "arc_check: gcc's objc/runtime.h has changed; the copy isn't made as ARC allows" >&2; exit 1; }
read -r -a objc_flags <<<"$("$gnustep_config" --objc-flags)"
flags=()
for flag in "${objc_flags[@]}"; do
  case "$flag" in -MMD|-MP|-I.) ;; *) flags+=("$flag") ;; esac
done
status=0
for source in "$root"/bridge/app/*.mm; do
  if "$clangxx" -std=c++17 -x objective-c++ -fsyntax-only -fobjc-arc -fobjc-runtime=gnustep-1.9 -fblocks \
      "${flags[@]}" -isystem "$shim" -idirafter "$gcc_include" -I"$root/bridge/uikit-linux/include" \
      -I"$root/bridge/app" -I"$root/bridge" -I"$root/appdata/include" -Wno-unused-parameter "$source"; then
    echo "ok under ARC: ${source#"$root"/}"
  else
    echo "FAILED under ARC: ${source#"$root"/}"
    status=1
  fi
done
exit $status
