#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up a fresh Debian machine, builds everything and runs the whole suite.
#
#   scripts/test.sh             release build, all tests
#   scripts/test.sh sanitize    the same under AddressSanitizer and UBSan
#   scripts/test.sh libcxx      the same built with clang and libc++, warnings as errors
#   scripts/test.sh apple-paths the same on the paths an iPhone takes: every
#                               platform call with a fallback forced off, and
#                               syncing as with F_FULLFSYNC
#   scripts/test.sh --help      this text
#
# JOBS=N sets the parallel build and test jobs (default: the number of cores).
# The tests on the public zip corpora run when APPDATA_CORPORA names the
# folder that holds them (zip/ inside; a relative name is taken from the
# repository), or else when ../shared/corpora beside the repository holds
# them; without them they are skipped with a note.
set -euo pipefail
case "${1:-}" in
  -h|--help) sed -n '3,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  ""|default|sanitize|libcxx|apple-paths) ;;
  *) echo "test.sh: unknown preset '$1' (default, sanitize, libcxx or apple-paths)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
if [ -z "${APPDATA_CORPORA:-}" ] && [ -d ../shared/corpora/zip ]; then
  APPDATA_CORPORA="$(cd ../shared/corpora && pwd)"
  export APPDATA_CORPORA
fi
preset="${1:-default}"
jobs="${JOBS:-$(nproc)}"
scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
corpora="${APPDATA_CORPORA:-}"
case "$corpora" in ""|/*) ;; *) corpora="$PWD/$corpora" ;; esac
if [ -z "$corpora" ] || [ ! -d "$corpora/zip" ]; then
  echo "test.sh: the tests on the public zip corpora were skipped; set APPDATA_CORPORA=DIR (DIR holds zip/) to run them"
fi
