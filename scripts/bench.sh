#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures the appdata command next to the standard tools on the same
# generated data, every row in one run, and prints the table of medians,
# ranges and ratios. Not part of the test run.
#
#   scripts/bench.sh [--dir DIR] [--runs N] [--scale S] [--only ROW] [--readme] [--in-process] [--keep]
#
#   --dir DIR      where the data goes (default: a new folder under /tmp);
#                  needs about 3 GiB free plus room for the archives
#   --runs N       timed runs of every command (default 5), after one warm-up
#   --scale S      shrink every size and count, e.g. 0.01 for a quick trial
#   --only ROW     measure one row (digest, export-mixed, export-player,
#                  export-big, stage, stage-player, restore-start, import-start,
#                  io, extract, extract-stdout, check-2000, check-20000,
#                  ls-20000, ls-50000);
#                  repeatable; skips growth and memory
#   --readme       write the table into README.md (between the bench markers)
#   --in-process   also run the Google Benchmark programs (bench/)
#   --keep         leave the data and raw results behind
#
# The data: one 1 GiB file, about 1 GiB in 2,000 files of mixed sizes, a
# player's folder, and sets of 10 to 50,000 small files. Commands of a row
# take turns run after run (bench/compare.py), with the data in the page cache.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

dir=""
runs=5
scale=1
keep=0
readme=0
inprocess=0
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --scale) scale="$2"; shift 2 ;;
    --only) only+=(--only "$2"); shift 2 ;;
    --readme) readme=1; shift ;;
    --in-process) inprocess=1; shift ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '3,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown option '$1' (--help lists them)" >&2; exit 2 ;;
  esac
done

for tool in cmake sha256sum openssl zip unzip 7z bsdtar dd rsync strace python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

build="$root/build-bench"
targets=(appdata_cli)
if [ "$inprocess" = 1 ]; then targets+=(appdata_bench appdata_export_once); fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DAPPDATA_BUILD_BENCHMARKS="$([ "$inprocess" = 1 ] && echo ON || echo OFF)" \
  -DAPPDATA_BUILD_TESTS=OFF -DAPPDATA_BUILD_BRIDGE=OFF -DAPPDATA_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j 4 --target "${targets[@]}" >/dev/null
bin="$build/bin"

if [ -z "$dir" ]; then
  dir=$(mktemp -d /tmp/appdata-bench.XXXXXX)
else
  mkdir -p "$dir"
fi
cleanup() {
  if [ "$keep" = 0 ]; then rm -rf "$dir"; else echo "data and results kept in $dir"; fi
}
trap cleanup EXIT

need_kib=$(python3 -c "print(int(6 * 1024 * 1024 * $scale) + 300000)")
free_kib=$(df -Pk "$dir" | awk 'NR == 2 { print $4 }')
echo "free space at $dir: $((free_kib / 1024)) MiB (need about $((need_kib / 1024)) MiB)" >&2
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "not enough free space at $dir" >&2
  exit 1
fi

data="$dir/data"
out="$dir/out"
mkdir -p "$out"
echo "making the data in $data ..." >&2
python3 "$root/bench/make_data.py" "$data" --scale "$scale"

machine="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, SHA extensions $(grep -q -w sha_ni /proc/cpuinfo && echo yes || echo no), $(findmnt -n -o FSTYPE --target "$dir" 2>/dev/null || echo '?') on $(df -P "$dir" | awk 'NR == 2 { print $1 }')"
when="$(date -u '+%Y-%m-%d %H:%M UTC')"
commit="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
table=$(python3 "$root/bench/compare.py" --appdata "$bin/appdata" --data "$data" --out "$out" --runs "$runs" "${only[@]}")
header="Measured by \`scripts/bench.sh --runs $runs\` on $when (commit $commit): $machine; load average at the start $(cut -d' ' -f1-3 /proc/loadavg). Data scale $scale."
printf '%s\n\n%s\n' "$header" "$table"

if [ "$readme" = 1 ]; then
  python3 - "$root/README.md" "$header" "$table" <<'PY'
import sys
path, header, table = sys.argv[1:4]
text = open(path, encoding="utf-8").read()
start, end = "<!-- bench:start -->", "<!-- bench:end -->"
if start not in text or end not in text:
    sys.exit("README.md has no bench markers")
before, rest = text.split(start, 1)
_, after = rest.split(end, 1)
open(path, "w", encoding="utf-8").write(before + start + "\n" + header + "\n\n" + table + "\n" + end + after)
PY
  echo "README.md updated" >&2
fi

if [ "$inprocess" = 1 ]; then
  echo "in-process benchmarks ..." >&2
  "$bin/appdata_bench" --data="$data" --scratch="$out" --max-staged=30000 \
    --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true
fi
