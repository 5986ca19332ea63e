#!/usr/bin/env bash
# Measures the library next to the standard tools on the same generated data
# and prints one table of medians and speed ratios. Not part of the test run.
#
#   scripts/bench.sh [--dir DIR] [--runs N] [--scale S] [--max-staged N] [--keep]
#
#   --dir DIR         where the data goes (default: a new folder under /tmp);
#                     needs about 3 GiB free plus room for the archives
#   --runs N          runs per command-line timing and repetitions per
#                     in-process benchmark (default 5)
#   --scale S         shrink every size and count, e.g. 0.01 for a quick trial
#   --max-staged N    largest file count for the staging and import curves
#                     (default 30000; a move file holds at most 65,535 files)
#   --keep            leave the data and raw results behind
#
# The data: one 1 GiB file, about 1 GiB in 2,000 files of mixed sizes, and
# sets of 1,000 to 100,000 small files. All timings are taken with the data in
# the page cache (each command runs once before it is timed).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

dir=""
runs=5
scale=1
max_staged=30000
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --scale) scale="$2"; shift 2 ;;
    --max-staged) max_staged="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown option '$1' (--help lists them)" >&2; exit 2 ;;
  esac
done

for tool in cmake hyperfine sha256sum openssl zip unzip 7z python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DAPPDATA_BUILD_BENCHMARKS=ON \
  -DAPPDATA_BUILD_TESTS=OFF -DAPPDATA_BUILD_BRIDGE=OFF -DAPPDATA_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target appdata_bench appdata_export_once appdata_cli >/dev/null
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

need_kib=$(python3 -c "print(int((3 * 1024 * 1024 + 3 * 1024 * 1024) * $scale) + 200000)")
free_kib=$(df -Pk "$dir" | awk 'NR == 2 { print $4 }')
echo "free space at $dir: $((free_kib / 1024)) MiB (need about $((need_kib / 1024)) MiB)"
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "not enough free space at $dir" >&2
  exit 1
fi

data="$dir/data"
out="$dir/out"
results="$dir/results"
mkdir -p "$out" "$results"
echo "making the data in $data ..."
python3 "$root/bench/make_data.py" "$data" --scale "$scale"
small_max=$(ls -d "$data"/small-* | sed 's/.*small-//' | sort -n | tail -1)
{
  echo "big $(stat -c %s "$data/big/big.bin")"
  echo "mixed $(find "$data/mixed" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')"
} >"$results/sizes.txt"

# A move file of the mixed set, written by the library, read by every checker.
"$bin/appdata_export_once" "$data/mixed" "$out/mixed.zip" >/dev/null

# hyperfine NAME PREPARE COMMAND: the median of $runs runs after one warm-up.
timed() {
  local name="$1" prepare="$2" command="$3"
  echo "timing $name: $command"
  hyperfine --style none --warmup 1 --runs "$runs" --prepare "$prepare" \
    --export-json "$results/cmd-$name.json" "$command" >/dev/null
}
q() { printf '%q' "$1"; }

big=$(q "$data/big/big.bin")
timed sha256sum true "sha256sum $big"
timed openssl true "openssl dgst -sha256 $big"
timed appdata-digest true "$(q "$bin/appdata") digest $big"

timed zip "rm -f $(q "$out/peer.zip")" "cd $(q "$data") && zip -0 -r -q $(q "$out/peer.zip") mixed"
timed pyzip "rm -f $(q "$out/peer.zip")" "python3 $(q "$root/bench/pyzip_stored.py") $(q "$data/mixed") $(q "$out/peer.zip")"
timed appdata-backup "rm -rf $(q "$out/backups")" \
  "$(q "$bin/appdata") --user $(q "$data/mixed") --backups $(q "$out/backups") --state $(q "$out/state") --staging $(q "$out/staging") backup bench"

mixed_zip=$(q "$out/mixed.zip")
timed unzip-t true "unzip -tq $mixed_zip"
timed 7z-t true "7z t -bd -bso0 $mixed_zip"
timed appdata-check true "$(q "$bin/appdata") check $mixed_zip"
timed unzip-x "rm -rf $(q "$out/unzipped")" "unzip -qo $mixed_zip -d $(q "$out/unzipped")"

# The same guarantees as a move file, by hand: digests, a stored zip, a test.
timed by-hand "rm -f $(q "$out/hand.zip") $(q "$data/manifest.txt")" \
  "cd $(q "$data") && find mixed -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum >manifest.txt && zip -0 -r -q $(q "$out/hand.zip") manifest.txt mixed && unzip -tq $(q "$out/hand.zip") >/dev/null"
timed appdata-export "rm -f $(q "$out/export.zip")" \
  "$(q "$bin/appdata") export $(q "$data/mixed") jp $(q "$out/export.zip")"

timed find true "find $(q "$data/small-$small_max") -type f >/dev/null"
timed appdata-files true "$(q "$bin/appdata") files $(q "$data/small-$small_max") >/dev/null"

# Peak memory: an export of one 1 GiB file against one of 1 MiB.
peak() {
  /usr/bin/time -v "$bin/appdata_export_once" "$1" "$out/peak.zip" 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ { print $2 }'
  rm -f "$out/peak.zip"
}
{
  echo "export-1GiB $(peak "$data/big")"
  echo "export-1MiB $(peak "$data/one-mib")"
} >"$results/memory.txt"
rm -rf "$out/unzipped" "$out/backups" "$out/peer.zip" "$out/hand.zip" "$out/export.zip"

echo "in-process benchmarks ..."
"$bin/appdata_bench" --data="$data" --scratch="$out" --max-staged="$max_staged" \
  --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/inprocess.json" --benchmark_out_format=json >"$results/inprocess.txt"

echo
echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores;" \
  "SHA extensions: $(grep -q -w sha_ni /proc/cpuinfo && echo yes || echo no); $(df -h "$dir" | awk 'NR == 2 { print $1 }')"
echo "Data scale $scale, $runs runs; $(date -u +%Y-%m-%d)"
echo
python3 "$root/bench/report.py" "$results"
