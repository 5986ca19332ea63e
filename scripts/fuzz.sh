#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang (AddressSanitizer + UBSan) in their
# own build folder, makes seed corpora from files the library writes, runs
# every target for a bounded time and then replays its whole corpus once.
#   scripts/fuzz.sh                 30 s per target (what CI runs)
#   scripts/fuzz.sh 3600            an hour per target
#   FUZZ_TARGETS="zip_reader" scripts/fuzz.sh 600
#   scripts/fuzz.sh --help          this text
# FUZZ_BUILD_DIR (default build-fuzz) names the build, FUZZ_BUILD_JOBS its jobs.
# Figures go to build-fuzz/fuzz-stats.txt (read by scripts/reliability.sh).
# A crash leaves its input in build-fuzz/findings/<target>/ and fails the run.
set -euo pipefail
case "${1:-}" in
  -h|--help) sed -n '3,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
if [ $# -gt 1 ] || ! [[ "${1:-30}" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS]   (seconds per target, a whole number; --help for more)" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
seconds="${1:-30}"
build="${FUZZ_BUILD_DIR:-build-fuzz}"
targets="${FUZZ_TARGETS:-zip_reader stage roll_forward check_content backup_label}"
jobs="${FUZZ_BUILD_JOBS:-$(nproc)}"

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DAPPDATA_BUILD_FUZZERS=ON -DAPPDATA_BUILD_TESTS=OFF -DAPPDATA_BUILD_TOOLS=OFF \
  -DAPPDATA_BUILD_BRIDGE=OFF -DAPPDATA_BUILD_BENCHMARKS=OFF >/dev/null
build_targets=(make_seeds)
for t in $targets; do build_targets+=("${t}_fuzz"); done
cmake --build "$build" -j "$jobs" --target "${build_targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
seeds="$build/seeds"
rm -rf "$seeds"
"$build/bin/make_seeds" "$seeds"
# A deflated archive, which the library never writes, gives the inflate path
# a start; a manifest-only move file and the regression cases come too.
python3 - "$seeds" <<'PY'
import io, os, sys, zipfile
out = sys.argv[1]
def put(target, name, data):
    os.makedirs(os.path.join(out, target), exist_ok=True)
    with open(os.path.join(out, target, name), "wb") as f:
        f.write(data)
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("quillory-move.txt", "quillory-move 1\nfrom us\n")
    z.writestr("Saves/notes.txt", "hello " * 200)
put("zip_reader", "deflated", buf.getvalue())
put("stage", "deflated", buf.getvalue())
PY
for t in $targets; do
  if [ -d "fuzz/regressions/$t" ]; then cp fuzz/regressions/"$t"/* "$seeds/$t/" 2>/dev/null || true; fi
done

stats="$build/fuzz-stats.txt"
: > "$stats"
status=0
for t in $targets; do
  corpus="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  log="$build/fuzz-$t.log"
  echo "fuzz: $t for ${seconds}s"
  start=$(date +%s)
  found=0
  if ! "$build/bin/${t}_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2560 -timeout=20 \
       -dict=fuzz/zip.dict -print_final_stats=1 -artifact_prefix="$findings/" \
       "$corpus" "$seeds/$t" >"$log" 2>&1; then
    echo "fuzz: $t FOUND A FAULT (input in $findings/; log $log)"
    tail -n 40 "$log"
    status=1
    found=1
  fi
  end=$(date +%s)
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -n 1)
  # Replay: every corpus and seed file once more, outside the fuzzing loop.
  replay_log="$build/replay-$t.log"
  if ! find "$corpus" "$seeds/$t" -type f -print0 |
       xargs -0 -r -n 500 "$build/bin/${t}_fuzz" -runs=1 >"$replay_log" 2>&1; then
    echo "fuzz: $t replay FAILED (log $replay_log)"
    tail -n 40 "$replay_log"
    status=1
    found=1
  fi
  files=$(find "$corpus" "$seeds/$t" -type f | wc -l)
  echo "$t runs=${runs:-0} seconds=$((end - start)) corpus=$files faults=$found" | tee -a "$stats"
done
failed=$(grep -c 'faults=1' "$stats" || true)
echo "fuzz: $(( $(wc -l < "$stats") - failed )) passed, $failed failed"
exit $status
