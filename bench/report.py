#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Prints the benchmark table from one run of scripts/bench.sh.

Usage: report.py RESULTS_DIR
  RESULTS_DIR/inprocess.json   Google Benchmark output (aggregates)
  RESULTS_DIR/cmd-NAME.json    one hyperfine result per command
  RESULTS_DIR/memory.txt       "name kilobytes" lines (max RSS)
  RESULTS_DIR/sizes.txt        "name bytes" lines (data sizes)
Speed ratios are peer time / our time: above 1 means ours is faster.
"""
import json
import os
import sys

results = sys.argv[1]


def load_inprocess():
    path = os.path.join(results, "inprocess.json")
    medians = {}
    if not os.path.exists(path):
        return medians
    with open(path) as f:
        data = json.load(f)
    singles = {}
    for b in data["benchmarks"]:
        name = "/".join(part for part in b["run_name"].split("/")
                        if ":" not in part and part not in ("process_time", "real_time"))
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        seconds = b["real_time"] * unit
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = seconds
        else:
            singles.setdefault(name, []).append(seconds)
    for name, times in singles.items():
        if name not in medians:
            times.sort()
            medians[name] = times[len(times) // 2]
    return medians


def load_commands():
    medians = {}
    for entry in os.listdir(results):
        if entry.startswith("cmd-") and entry.endswith(".json"):
            with open(os.path.join(results, entry)) as f:
                data = json.load(f)
            medians[entry[4:-5]] = data["results"][0]["median"]
    return medians


def load_pairs(name):
    values = {}
    path = os.path.join(results, name)
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                key, value = line.split()
                values[key] = int(value)
    return values


ours = load_inprocess()
cmds = load_commands()
memory = load_pairs("memory.txt")
sizes = load_pairs("sizes.txt")


def fmt_time(seconds):
    if seconds is None:
        return "–"
    if seconds >= 1:
        return "%.2f s" % seconds
    if seconds >= 1e-3:
        return "%.1f ms" % (seconds * 1e3)
    return "%.1f µs" % (seconds * 1e6)


def fmt_rate(seconds, size):
    if seconds is None or not size:
        return ""
    return " (%.0f MB/s)" % (size / seconds / 1e6)


def row(work, our_key, our_cmd, peer_label, peer_cmd, size_key, target=""):
    mine = ours.get(our_key)
    whole = cmds.get(our_cmd) if our_cmd else None
    peer = cmds.get(peer_cmd)
    size = sizes.get(size_key)
    ratio = "%.2f×" % (peer / mine) if mine and peer else "–"
    ratio_whole = "%.2f×" % (peer / whole) if whole and peer else "–"
    print("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
        work, fmt_time(mine) + fmt_rate(mine, size), fmt_time(whole) if whole else "–",
        peer_label, fmt_time(peer) + fmt_rate(peer, size), ratio, ratio_whole, target))


print("| Work | Ours in-process (median) | Ours, `appdata` command | Peer | Peer (median) | "
      "Speed ours/peer | Command ours/peer | Target |")
print("|---|---|---|---|---|---|---|---|")
big_bytes = sizes.get("big", 0)
big_label = "%g GiB" % (big_bytes / (1 << 30)) if big_bytes >= (1 << 30) else "%.0f MiB" % (big_bytes / (1 << 20))
largest = max([int(k.split("/")[1]) for k in ours if k.startswith("listUserFiles/")] or [0])
row("SHA-256 of %s (SHA-NI)" % big_label, "sha256File/best", "appdata-digest", "`sha256sum`", "sha256sum", "big", "")
row("SHA-256 of %s (SHA-NI)" % big_label, "sha256File/best", "appdata-digest", "`openssl dgst -sha256`", "openssl", "big",
    "≥ 1× openssl")
row("SHA-256 of %s (portable)" % big_label, "sha256File/portable", None, "`sha256sum`", "sha256sum", "big",
    "≥ 1.3× sha256sum")
row("writeZip, mixed set", "writeZip/mixed", "appdata-backup", "`zip -0 -r -q`", "zip", "mixed",
    "≥ 1× zip -0 -r")
row("writeZip, mixed set", "writeZip/mixed", "appdata-backup", "Python zipfile, stored", "pyzip", "mixed", "")
row("checkZip, mixed set", "checkZip/mixed", "appdata-check", "`unzip -tq`", "unzip-t", "mixed", "≥ 5× unzip -tq")
row("checkZip, mixed set", "checkZip/mixed", "appdata-check", "`7z t`", "7z-t", "mixed", "≥ 1× 7z t")
row("extract every entry, mixed set", "extractAll/mixed", None, "`unzip -qo`", "unzip-x", "mixed", "")
row("writeMoveArchive, mixed set", "writeMoveArchive/mixed", "appdata-export",
    "`sha256sum` + `zip -0` + `unzip -tq`", "by-hand", "mixed", "≥ 4× by hand")
row("listUserFiles, {:,} files".format(largest), "listUserFiles/%d" % largest, "appdata-files", "`find -type f`", "find", "", "")

floor = ours.get("diskFloor/mixed")
move = ours.get("writeMoveArchive/mixed")
if floor and move:
    print()
    print("Disk-bound floor (the same bytes copied into one file, then fsync): %s%s; "
          "writeMoveArchive takes %.2f× the floor (target ≤ 2×)."
          % (fmt_time(floor), fmt_rate(floor, sizes.get("mixed")), move / floor))
crc = ours.get("crc32/memory")
if crc:
    print("zlib crc32 in memory: %.0f MB/s." % ((1 << 20) / crc / 1e6))

print()
print("Growth with the number of files (time per file; a flat row is linear):")
print()
counts = sorted({int(k.split("/")[1]) for k in ours if k.split("/")[0] in
                 ("listUserFiles", "stageImport", "importAtStart")})
print("| Operation | " + " | ".join("%d files" % n for n in counts) + " | last/first per file |")
print("|---|" + "---|" * (len(counts) + 1))
for op in ("listUserFiles", "stageImport", "importAtStart"):
    cells = []
    per_file = []
    for n in counts:
        t = ours.get("%s/%d" % (op, n))
        if t is None:
            cells.append("–")
        else:
            cells.append("%s (%s/file)" % (fmt_time(t), fmt_time(t / n)))
            per_file.append(t / n)
    growth = "%.2f×" % (per_file[-1] / per_file[0]) if len(per_file) > 1 else "–"
    print("| %s | %s | %s |" % (op, " | ".join(cells), growth))

if memory:
    print()
    big = memory.get("export-1GiB")
    small = memory.get("export-1MiB")
    print("Peak memory (max RSS) of one export: 1 GiB file %s KiB, 1 MiB file %s KiB, difference %s KiB "
          "(target ≤ 4096 KiB)." % (big, small, big - small if big and small else "–"))
