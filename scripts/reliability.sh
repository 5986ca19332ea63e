#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the reliability figures: crash points tested and passed per scenario
# and kind, faults injected, fuzzing executions and time, hostile move files.
#   scripts/reliability.sh                the CI sample of the crash harness
#   scripts/reliability.sh --full         every call number from the first one,
#                                         the loader's included (about 15 minutes)
#   scripts/reliability.sh --fuzz 60      also fuzz every target for 60 s first
#   scripts/reliability.sh --help         this text
# Without --fuzz it reports the last scripts/fuzz.sh run (build-fuzz/).
# BUILD_DIR (default build) names the build; CRASH_JOBS the parallel runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
cores=$(nproc)
jobs="${CRASH_JOBS:-$(( cores < 8 ? cores : 8 ))}"
full=""
fuzz_seconds=""
while [ $# -gt 0 ]; do
  case "$1" in
    --full) full="--full" ;;
    --fuzz) fuzz_seconds="${2:?--fuzz needs a number of seconds}"; shift ;;
    -h|--help) sed -n '3,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "usage: scripts/reliability.sh [--full] [--fuzz SECONDS] [--help]" >&2; exit 2 ;;
  esac
  shift
done

if [ ! -x "$build/bin/appdata" ] || [ ! -x "$build/bin/hostile_test" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target appdata_cli hostile_test
fi
out="$build/reliability"
mkdir -p "$out"

"$build/bin/hostile_test" --gtest_brief=1 --gtest_output="json:$out/hostile.json" >"$out/hostile.log" 2>&1 || {
  echo "the hostile move-file suite failed:"; tail -n 30 "$out/hostile.log"; }

if [ -n "$full" ]; then
  sampling=(--full --from-zero)
else
  sampling=(--sample 6 --recovery-sample 1 --recovery-states 3)
fi
ASAN_OPTIONS=detect_leaks=0 python3 tests/crash/crash_harness.py --appdata "$build/bin/appdata" \
  --jobs "$jobs" "${sampling[@]}" --stats "$out/crash.json" >"$out/crash.log" 2>&1 || {
  echo "the crash harness failed:"; grep '^FAIL' "$out/crash.log" | head -n 20; }

if [ -n "$fuzz_seconds" ]; then
  scripts/fuzz.sh "$fuzz_seconds" >"$out/fuzz.log" 2>&1 || { echo "fuzzing found a fault:"; tail -n 20 "$out/fuzz.log"; }
fi

# Where and when the figures come from, so that they can be quoted with it.
echo "Measured $(date -u +%Y-%m-%d) on commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown):" \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores," \
  "$(df -T "$out" | awk 'NR == 2 { print $2 }') ($jobs parallel runs)"
python3 - "$out/crash.json" "$out/hostile.json" "${FUZZ_BUILD_DIR:-build-fuzz}/fuzz-stats.txt" <<'PY'
import json, os, sys
crash_path, hostile_path, fuzz_path = sys.argv[1:4]
if os.path.exists(crash_path):
    c = json.load(open(crash_path))
    how = "every call number" if c["sampled"] is None else \
        "sample: %s per call kind, every fsync/rename/unlink/mkdir; recovery %s per kind in %s states" % (
            c["sampled"], c["recovery_sampled"], c["recovery_states"])
    print("Crash harness (%s), %.0f s" % (how, c["seconds"]))
    # One column per mode that any scenario ran, in the harness's order.
    labels = [("kill", "kill"), ("recovery", "recovery kill"), ("power", "power cut"), ("fault", "ENOSPC/EIO"),
              ("read", "EIO/EACCES read"), ("change", "file changed"), ("interrupt", "SIGINT/TERM/HUP"),
              ("race", "race"), ("moved", "folder moved")]
    modes = [(k, t) for k, t in labels if any(s.get(k) and s[k]["tested"] for s in c["scenarios"].values())]
    print("  %-24s " % "scenario" + "".join("%-17s " % t for _, t in modes) + "calls counted")
    cell = lambda m: "-" if not m or not m["tested"] else "%d/%d%s" % (
        m["passed"], m["tested"], " (%d known)" % m["known_fault"] if m["known_fault"] else "")
    for name, s in c["scenarios"].items():
        print("  %-24s " % name + "".join("%-17s " % cell(s.get(k)) for k, _ in modes) + "%d" % s["calls"]["counted"])
    print("  total: %d points, %d passed, %d known faults (reported, listed in tests/crash/known_faults.txt)" %
          (c["tested"], c["passed"], c["known_fault"]))
    for note, n in sorted(c.get("known_faults", {}).items()):
        print("    %d: %s" % (n, note))
else:
    print("Crash harness: no figures")
if os.path.exists(hostile_path):
    h = json.load(open(hostile_path))
    tests = [t for s in h["testsuites"] for t in s["testsuite"]]
    passed = [t for t in tests if not t.get("failures")]
    refusals = sum(int(t.get("refusals_checked", 0)) for t in passed)
    print("Hostile move files: %d of %d tests passed, %d refused files checked" % (len(passed), len(tests), refusals))
if os.path.exists(fuzz_path) and os.path.getsize(fuzz_path) > 0:
    print("Fuzzing (libFuzzer, ASan + UBSan):")
    total_runs = total_s = faults = 0
    for line in open(fuzz_path):
        parts = line.split()
        f = dict(p.split("=") for p in parts[1:])
        total_runs += int(f["runs"]); total_s += int(f["seconds"])
        print("  %-14s %10s executions in %4s s, corpus %s" % (parts[0], f["runs"], f["seconds"], f["corpus"]))
        faults += int(f.get("faults", "0"))
    print("  total: %d executions in %d s, %s" % (total_runs, total_s,
          "no crash, leak or undefined behaviour" if faults == 0 else "%d targets FOUND A FAULT" % faults))
else:
    print("Fuzzing: not run yet (scripts/fuzz.sh)")
PY
