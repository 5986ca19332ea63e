#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs the whole suite.
#   scripts/test.sh             release build, all tests
#   scripts/test.sh sanitize    the same under AddressSanitizer and UBSan
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset"
