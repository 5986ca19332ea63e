#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the benchmark rows: our command next to its peers, interleaved.

Usage: compare.py --appdata BIN --data DIR --out DIR [--runs N] [--only ROW...]
Writes DIR_OUT/results.json and prints the table (Markdown) on standard output.

Every row is a set of commands on the same data. After one warm-up run of
each, the commands take turns, run after run (ours, peer 1, peer 2, ours,
...), so that a change in the machine's load touches all of them alike. Each
run is timed from start to exit (wall time, and user and system time from
the kernel). A row gives the median and the range (min-max) of each command
and the ratio of the medians, ours / peer: below 1 we are faster.
All data is in the page cache: every command reads it once before it is timed.
"""
import argparse
import filecmp
import json
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import time


def run_once(command, prepare):
    if prepare:
        subprocess.run(["bash", "-c", prepare], check=True, stdout=subprocess.DEVNULL)
    began = time.perf_counter()
    proc = subprocess.Popen(["bash", "-c", command], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - began
    err = proc.stderr.read().decode("utf-8", "replace")
    proc.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit("failed (%d): %s\n%s" % (code, command, err))
    return wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss


def measure(commands, runs):
    """commands: list of (label, command, prepare). Returns label -> samples."""
    samples = {label: [] for label, _, _ in commands}
    for label, command, prepare in commands:
        run_once(command, prepare)  # warm-up: the page cache, the binaries
    for _ in range(runs):
        for label, command, prepare in commands:
            samples[label].append(run_once(command, prepare))
    return samples


def summary(values):
    walls = sorted(v[0] for v in values)
    return {"median": statistics.median(walls), "min": walls[0], "max": walls[-1],
            "user": statistics.median(v[1] for v in values),
            "system": statistics.median(v[2] for v in values),
            "maxrss_kib": max(v[3] for v in values), "runs": len(values)}


def fmt(seconds):
    if seconds >= 1:
        return "%.2f s" % seconds
    if seconds >= 1e-3:
        return "%.1f ms" % (seconds * 1e3)
    return "%.0f µs" % (seconds * 1e6)


def fmt_range(s):
    return "%s (%s–%s)" % (fmt(s["median"]), fmt(s["min"]), fmt(s["max"]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--appdata", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", action="append", default=[])
    args = ap.parse_args()
    A = shlex.quote(os.path.abspath(args.appdata))
    D = os.path.abspath(args.data)
    O = os.path.abspath(args.out)
    os.makedirs(O, exist_ok=True)
    q = shlex.quote
    small = lambda n: os.path.join(D, "small-%d" % n)
    zipof = lambda n: os.path.join(O, "small-%d.zip" % n)
    counts = sorted(int(e[6:]) for e in os.listdir(D) if e.startswith("small-"))
    big, mixed = os.path.join(D, "big"), os.path.join(D, "mixed")
    mixed_zip = os.path.join(O, "mixed.zip")

    # The archives the readers read, written once by our export.
    def export(src, dest):
        if not os.path.exists(dest):
            subprocess.run([args.appdata, "export", src, "jp", dest], check=True, stdout=subprocess.DEVNULL)
    export(mixed, mixed_zip)
    for n in counts:
        export(small(n), zipof(n))

    def sums_for(zip_path, dest):
        # sha256sum -c input from the move file's own list.
        text = subprocess.run([args.appdata, "extract", zip_path, "quillory-move.txt", "-"], check=True,
                              stdout=subprocess.PIPE).stdout.decode("utf-8", "surrogateescape")
        with open(dest, "w", encoding="utf-8", errors="surrogateescape") as f:
            for line in text.splitlines()[2:]:
                digest, _size, name = line.split(" ", 2)
                f.write("%s  %s\n" % (digest, name))
        return dest

    rows = []   # (key, work, data, [(label, command, prepare)], targets {peer: limit})
    stage_n = 20000 if 20000 in counts else counts[-1]
    many = max(counts)
    out_zip = q(os.path.join(O, "x.zip"))
    fresh = "rm -rf %s; mkdir -p %s" % (q(os.path.join(O, "x")), q(os.path.join(O, "x")))
    rm_out = "rm -f %s %s.part" % (out_zip, out_zip)
    # Every peer makes durable exactly what it wrote, as ours does: its
    # archive and the folder that names it (`sync FILE DIR` fsyncs each), or
    # the file system of the folder it unpacked into (`sync -f DIR`, syncfs).
    # A bare `sync` would pay for every other process's dirty pages too.
    sync_out = "sync %s %s" % (out_zip, q(O))
    bound_zip = q(os.path.join(O, "bound.zip"))

    def bound_of(src):
        """The serial bound of an export of `src`: its commands, whose medians add up."""
        files = "find %s -type f -print0 | LC_ALL=C sort -z" % q(src)
        return [
            ("bound: hash (`appdata digest`)", "%s | xargs -0 %s digest >/dev/null" % (files, A), ""),
            ("bound: read + write + fsync (`cat`)", "%s | xargs -0 cat > %s && sync %s %s" % (files, bound_zip, bound_zip, q(O)),
             "rm -f %s" % bound_zip),
            ("bound: read-back (`cat` of an archive)", "cat %s > /dev/null" % bound_zip,
             "[ -f %s ] || (%s | xargs -0 cat > %s)" % (bound_zip, files, bound_zip))]

    bigfile = q(os.path.join(big, "big.bin"))
    rows.append(("digest", "`digest` (SHA-256)", "1 GiB file", [
        ("ours", "%s digest %s" % (A, bigfile), ""),
        ("`openssl dgst -sha256`", "openssl dgst -sha256 %s" % bigfile, ""),
        ("`sha256sum`", "sha256sum %s" % bigfile, "")], {"`openssl dgst -sha256`": 1.0}))

    def export_row(key, work, data, src):
        parent, name = os.path.split(src)
        cd = "cd %s && " % q(parent)
        return (key, work, data, [
            ("ours", "%s export %s jp %s" % (A, q(src), out_zip), rm_out),
            ("`7z a -tzip -mx0` + fsync", cd + "7z a -tzip -mx0 -bd -bso0 %s %s && %s" % (out_zip, q(name), sync_out), rm_out),
            ("`bsdtar --format zip` + fsync", cd + "bsdtar --format zip -cf %s %s && %s" % (out_zip, q(name), sync_out), rm_out),
            ("`zip -0 -r` + fsync", cd + "zip -0 -r -q %s %s && %s" % (out_zip, q(name), sync_out), rm_out),
            ("by hand: `sha256sum`, `zip -0`, `unzip -tq` + fsync", cd +
             "find %s -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum > %s/manifest.txt && "
             "zip -0 -r -q %s %s && zip -q -j %s %s/manifest.txt && unzip -tq %s >/dev/null && %s"
             % (q(name), q(O), out_zip, q(name), out_zip, q(O), out_zip, sync_out), rm_out)] + bound_of(src),
            {"`7z a -tzip -mx0` + fsync": 1.0, "`bsdtar --format zip` + fsync": 1.0})
    rows.append(export_row("export-mixed", "export (digest, zip, sync, read back)", "2,000 files, 1 GiB", mixed))
    player = os.path.join(D, "player")
    if os.path.isdir(player):
        row = export_row("export-player", "export", "a player's folder (30 cards, 200 saves)", player)
        row[4].clear()
        row[4]["serial bound"] = 1.2
        rows.append(row)
    rows.append(("export-big", "export", "1 GiB, one file", [
        ("ours", "%s export %s jp %s" % (A, q(big), out_zip), rm_out),
        ("disk floor: `dd bs=1M conv=fsync`", "dd if=%s of=%s bs=1M conv=fsync status=none && sync %s" % (bigfile, out_zip, q(O)), rm_out),
        ("`7z a -tzip -mx0` + fsync", "cd %s && 7z a -tzip -mx0 -bd -bso0 %s big && %s" % (q(D), out_zip, sync_out), rm_out)],
        {"disk floor: `dd bs=1M conv=fsync`": 1.5, "`7z a -tzip -mx0` + fsync": 1.0}))

    sums = sums_for(zipof(stage_n), os.path.join(O, "sums-%d.txt" % stage_n))
    root = os.path.join(O, "x")
    stage = "%s --root %s stage %s" % (A, q(root), q(zipof(stage_n)))
    unzip_check = "unzip -q -o %s -d %s && cd %s/Saves && sha256sum -c --quiet %s" % (
        q(zipof(stage_n)), q(root), q(root), q(sums))
    rows.append(("stage", "stage", "%s small files" % format(stage_n, ","), [
        ("ours", stage, fresh + "; mkdir -p %s/Saves" % q(root)),
        ("`unzip` + `sha256sum -c` + `syncfs`", unzip_check + " && sync -f %s" % q(root), fresh),
        ("`unzip` + `sha256sum -c`", unzip_check, fresh)],
        {"`unzip` + `sha256sum -c` + `syncfs`": 1.0, "`unzip` + `sha256sum -c`": 1.5}))
    if os.path.isdir(player):
        player_zip = os.path.join(O, "player.zip")
        export(player, player_zip)
        player_sums = sums_for(player_zip, os.path.join(O, "sums-player.txt"))
        copy = q(os.path.join(O, "copy"))
        rows.append(("stage-player", "stage", "a player's folder (30 cards, 200 saves)", [
            ("ours", "%s --root %s stage %s" % (A, q(root), q(player_zip)), fresh + "; mkdir -p %s/Saves" % q(root)),
            ("`unzip` + `sha256sum -c` + `syncfs`",
             "unzip -q -o %s -d %s && cd %s/Saves && sha256sum -c --quiet %s && sync -f %s"
             % (q(player_zip), q(root), q(root), q(player_sums), q(root)), fresh),
            ("bound: hash (`appdata digest`)",
             "find %s -type f -print0 | xargs -0 %s digest >/dev/null" % (q(player), A), ""),
            ("bound: read + write + syncfs (`cp -r`)", "cp -r %s %s && sync -f %s" % (q(player), copy, copy),
             "rm -rf %s" % copy)],
            {"serial bound": 1.5, "`unzip` + `sha256sum -c` + `syncfs`": 1.0}))
        # The start-up work, each run from the same state: a request waiting.
        places = lambda r: "--root %s" % q(r)
        proot = os.path.join(O, "p")
        snapshot = os.path.join(O, "snapshot")
        seed = ("rm -rf %s %s; mkdir -p %s/Saves && cp -r %s/. %s/Saves/ && %s %s start >/dev/null"
                % (q(proot), q(snapshot), q(proot), q(player), q(proot), A, places(proot)))
        backup_name = "$(ls %s/Backups | head -n 1)" % q(proot)
        restore_prep = (seed + " && %s %s backup bench >/dev/null && cp -r %s/Saves %s"
                        " && find %s/Saves/saves -name 'save0[0-4]*' -exec sh -c 'echo changed >> \"$1\"' _ {} \\;"
                        " && %s %s restore %s >/dev/null"
                        % (A, places(proot), q(proot), q(snapshot), q(proot), A, places(proot), backup_name))
        rows.append(("restore-start", "restore at start", "a player's folder, 50 saves changed", [
            ("ours", "%s %s start" % (A, places(proot)), restore_prep),
            ("`rsync -a --delete` of a snapshot + `syncfs`",
             "rsync -a --delete %s/ %s/Saves/ && sync -f %s/Saves" % (q(snapshot), q(proot), q(proot)),
             restore_prep)], {}))
        import_prep = (seed + " && %s %s import %s --use moved >/dev/null" % (A, places(proot), q(player_zip)))
        rows.append(("import-start", "import at start", "a player's folder into an empty one", [
            ("ours", "%s %s start" % (A, places(proot)), import_prep.replace("cp -r %s/. %s/Saves/ && " % (q(player), q(proot)), "")),
            ("`cp -r` of the unpacked files + `syncfs`",
             "cp -r %s/. %s/Saves/ && sync -f %s/Saves" % (q(player), q(proot), q(proot)),
             "rm -rf %s; mkdir -p %s/Saves" % (q(proot), q(proot)))], {}))

    entry = "Saves/d%04d/f%05d.sav" % (many // 2 // 100, many // 2)
    rows.append(("extract", "extract one entry", "archive of %s entries" % format(many, ","), [
        ("ours", "%s extract %s %s %s" % (A, q(zipof(many)), entry, q(os.path.join(root, "one.sav"))), fresh),
        ("`unzip`", "unzip -q -o %s %s -d %s" % (q(zipof(many)), entry, q(root)), fresh)],
        {"`unzip`": 1.0}))
    rows.append(("extract-stdout", "extract one entry to standard output", "archive of %s entries" % format(many, ","), [
        ("ours", "%s extract %s %s -" % (A, q(zipof(many)), entry), ""),
        ("`unzip -p`", "unzip -p %s %s" % (q(zipof(many)), entry), "")],
        {"`unzip -p`": 1.0}))

    for label, path, data in (("check-2000", mixed_zip, "2,000 files (1 GiB)"),
                              ("check-%d" % stage_n, zipof(stage_n), "%s files" % format(stage_n, ","))):
        rows.append((label, "check", data, [
            ("ours", "%s check %s" % (A, q(path)), ""),
            ("`unzip -tq`", "unzip -tq %s" % q(path), ""),
            ("`7z t`", "7z t -bd -bso0 %s" % q(path), "")], {"`unzip -tq`": 1.0, "`7z t`": 1.0}))
    for n in sorted({stage_n, many}):
        rows.append(("ls-%d" % n, "ls", "%s entries" % format(n, ","), [
            ("ours", "%s ls %s" % (A, q(zipof(n))), ""),
            ("`unzip -l`", "unzip -l %s" % q(zipof(n)), ""),
            ("`7z l`", "7z l -bd %s" % q(zipof(n)), "")], {"`unzip -l`": 1.0, "`7z l`": 1.0}))

    if args.only:
        rows = [r for r in rows if r[0] in args.only]
    results = {"rows": [], "growth": {}, "memory": {}, "io": []}
    for key, work, data, commands, targets in rows:
        print("measuring %s, %s ..." % (work, data), file=sys.stderr, flush=True)
        samples = measure(commands, args.runs)
        stats = {label: summary(values) for label, values in samples.items()}
        results["rows"].append({"key": key, "work": work, "data": data, "stats": stats, "targets": targets,
                                "order": [c[0] for c in commands]})

    if os.path.isdir(player) and (not args.only or "io" in args.only):
        # What the work reads, writes and syncs, from strace: one run each.
        print("tracing the syscalls ...", file=sys.stderr, flush=True)
        backup_zip = lambda: os.path.join(proot, "Backups", sorted(os.listdir(os.path.join(proot, "Backups")))[0])
        files_below = lambda top: {os.path.relpath(os.path.join(d, n), top): os.path.join(d, n)
                                   for d, _, ns in os.walk(top) for n in ns}
        def restore_place(path):
            """The place of the restore's run that `path` is."""
            top = os.path.realpath(proot)
            inside = lambda folder: path.startswith(os.path.join(top, folder) + "/")
            if path == os.path.realpath(restored_backup[0]):
                return "the backup"
            if inside("Backups") and "before-restore" in os.path.basename(path):
                return "the safety backup"
            if inside("Saves"):
                return "the user files"
            if inside(os.path.join("Staging", ".quillory-restore")):
                return "the unpacked files that differ"
            if path.startswith(top + "/"):
                return "the state files"
            if path.startswith("/dev/") or path.startswith("pipe:") or path.startswith("socket:"):
                return "the program's output"
            return "the program's own files"
        restored_backup = [""]
        for label, command, prepare in [
                ("export", "%s export %s jp %s" % (A, q(player), out_zip), rm_out),
                ("backup", "%s %s backup bench" % (A, places(proot)), seed),
                ("stage", "%s --root %s stage %s" % (A, q(root), q(player_zip)), fresh + "; mkdir -p %s/Saves" % q(root)),
                ("import at start", "%s %s start" % (A, places(proot)),
                 import_prep.replace("cp -r %s/. %s/Saves/ && " % (q(player), q(proot)), "")),
                ("restore at start", "%s %s start" % (A, places(proot)), restore_prep)]:
            subprocess.run(["bash", "-c", prepare], check=True, stdout=subprocess.DEVNULL)
            if label == "restore at start":
                # What the restore may read and write: the user files as they
                # are before it, and the backup's own bytes of every file
                # that differs (or isn't there), the one kind it writes.
                user_files = files_below(os.path.join(proot, "Saves"))
                backup_files = files_below(snapshot)
                user = sum(os.path.getsize(path) for path in user_files.values())
                same = {rel for rel, path in backup_files.items()
                        if rel in user_files and filecmp.cmp(path, user_files[rel], shallow=False)}
                differing = sum(os.path.getsize(path) for rel, path in backup_files.items() if rel not in same)
                # The user files that already hold the backup's bytes: the
                # ones the comparison reads.
                holding = sum(os.path.getsize(user_files[rel]) for rel in same)
                backup_size = os.path.getsize(backup_zip())
                restored_backup[0] = backup_zip()
            trace = os.path.join(O, "trace.txt")
            # -y: each descriptor with the path it is open on, so that every
            # byte is told by the place it was read from or written to.
            subprocess.run(["bash", "-c", "strace -f -qq -y -o %s -e trace=read,pread64,readv,preadv,preadv2,write,"
                            "pwrite64,writev,pwritev,pwritev2,copy_file_range,sendfile,fsync,fdatasync,syncfs,sync"
                            " %s >/dev/null" % (q(trace), command)], check=True)
            tally = {"read": 0, "written": 0, "fsync": 0, "fdatasync": 0, "syncfs": 0, "sync": 0}
            by_place = {}

            def count(path, key, n):
                tally[key] += n
                if label == "restore at start":
                    place = by_place.setdefault(restore_place(path), {"read": 0, "written": 0, "files": set()})
                    place[key] += n
                    place["files"].add(path)
            with open(trace, errors="replace") as f:
                for line in f:
                    call = line.split(None, 1)[-1]
                    name = call.split("(", 1)[0]
                    result = call.rsplit("= ", 1)[-1].split()[0] if "= " in call else ""
                    opened = FIRST_FD.match(call)
                    first = opened.group(1) if opened else ""
                    paths = FD_PATH.findall(call) if name in ("copy_file_range", "sendfile") else []
                    if name in ("read", "pread64", "readv", "preadv", "preadv2") and result.isdigit():
                        count(first, "read", int(result))
                    elif name in ("write", "pwrite64", "writev", "pwritev", "pwritev2") and result.isdigit():
                        count(first, "written", int(result))
                    elif name in ("copy_file_range", "sendfile") and result.isdigit():
                        # The kernel reads and writes for it: copy_file_range(in, .., out),
                        # sendfile(out, in, ..).
                        source, dest = (paths + ["", ""])[:2]
                        if name == "sendfile":
                            source, dest = dest, source
                        count(source, "read", int(result))
                        count(dest, "written", int(result))
                    elif name in tally:
                        tally[name] += 1
            if label == "restore at start":
                # Each place may take what its part of the work needs, and
                # the row's limit is theirs added up (see README.md, the
                # traced table): the backup twice (its check; its unpacking
                # or the comparison) and its end record sought once in the
                # bytes before its end; the user files once (the safety
                # backup) and those that hold the backup's bytes once more
                # (the comparison); the safety backup written once and
                # read once (its read-back), its end record sought once; the
                # files that differ written once and read once (their check
                # before the journal names them); the state files (the
                # request, the journal, the staging marker) and the
                # program's own files (its libraries) and output, as they
                # are, by name.
                safety = max((n for n in os.listdir(os.path.join(proot, "Backups")) if "before-restore" in n),
                             key=lambda n: os.path.getmtime(os.path.join(proot, "Backups", n)))
                safety_size = os.path.getsize(os.path.join(proot, "Backups", safety))
                limits = {"the backup": (2 * backup_size + end_search(backup_size), 0),
                          "the user files": (user + holding, 0),
                          "the safety backup": (safety_size + end_search(safety_size), safety_size),
                          "the unpacked files that differ": (differing, differing)}
                places_out = []
                for place in RESTORE_PLACES:
                    got = by_place.get(place, {"read": 0, "written": 0, "files": set()})
                    read_limit, write_limit = limits.get(place, (got["read"], got["written"]))
                    places_out.append({"place": place, "read": got["read"], "written": got["written"],
                                       "read limit": read_limit, "write limit": write_limit,
                                       "as measured": place not in limits,
                                       "files": sorted(os.path.basename(f.rstrip("/")) or f for f in got["files"]
                                                       if place not in limits)[:12]})
                tally["places"] = places_out
                tally["read limit"] = sum(p["read limit"] for p in places_out)
                tally["write limit"] = sum(p["write limit"] for p in places_out)
            results["io"].append({"work": label, **tally})

    if not args.only:
        # Growth: time per file from the smallest set to the largest.
        print("measuring growth ...", file=sys.stderr, flush=True)
        for n in counts:
            if n < 1000:
                continue
            cmds = [("export", "%s export %s jp %s" % (A, q(small(n)), out_zip), rm_out),
                    ("stage", "%s --root %s stage %s" % (A, q(root), q(zipof(n))), fresh + "; mkdir -p %s/Saves" % q(root)),
                    ("check", "%s check %s" % (A, q(zipof(n))), "")]
            samples = measure(cmds, max(3, args.runs // 2))
            results["growth"][str(n)] = {label: summary(v)["median"] for label, v in samples.items()}
        # Peak memory (maximum resident set), one run each.
        print("measuring peak memory ...", file=sys.stderr, flush=True)
        one_mib = os.path.join(D, "one-mib")
        # Staging at every count: what it needs by the file, not by the byte.
        stagings = [("stage %d files" % n, "%s --root %s stage %s" % (A, q(root), q(zipof(n))),
                     fresh + "; mkdir -p %s/Saves" % q(root)) for n in counts]
        # Export and backup at the largest set: what they hold by the file.
        broot = os.path.join(O, "b")
        backup_in = lambda src: ("%s --user %s --backups %s/Backups --state %s/State --staging %s/Staging "
                                 "--release %s/release.txt backup bench" % (A, q(src), q(broot), q(broot), q(broot), q(broot)))
        fresh_b = "rm -rf %s; mkdir -p %s" % (q(broot), q(broot))
        for label, command, prepare in [
                ("export 1 MiB", "%s export %s jp %s" % (A, q(one_mib), out_zip), rm_out),
                ("export 1 GiB", "%s export %s jp %s" % (A, q(big), out_zip), rm_out),
                ("export %d files" % many, "%s export %s jp %s" % (A, q(small(many)), out_zip), rm_out),
                ("backup 1 MiB", backup_in(one_mib), fresh_b),
                ("backup %d files" % many, backup_in(small(many)), fresh_b)] + stagings:
            # GNU time reports the command's own peak, not the shell's that started it.
            report = os.path.join(O, "maxrss.txt")
            run_once("/usr/bin/time -f %%M -o %s %s" % (q(report), command), prepare)
            with open(report) as f:
                results["memory"][label] = int(f.read().split()[-1])
    subprocess.run(["bash", "-c", rm_out + "; " + fresh])

    with open(os.path.join(O, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    print(table(results))


# A descriptor as `strace -y` shows it: "3</path/to/file>".
FD_PATH = re.compile(r"\b\d+<([^>]*)>")
FIRST_FD = re.compile(r"\w+\(\d+<([^>]*)>")
# The places of a restore's run, in the order its traced table gives them.
RESTORE_PLACES = ["the backup", "the user files", "the safety backup", "the unpacked files that differ",
                  "the state files", "the program's own files", "the program's output"]


def end_search(size):
    """What a reader of a whole zip of `size` bytes reads to find its end
    record: it lies in the last 65,557 bytes (22, and a comment of up to
    65,535), and the 20 before those hold a ZIP64 locator if there is one."""
    return min(size, 22 + 65535 + 20)


def table(results):
    lines = ["| work | data | ours: median (min–max) | peer | peer: median (min–max) | ours / peer | target |",
             "|---|---|---|---|---|---|---|"]
    for row in results["rows"]:
        stats = row["stats"]
        ours = stats["ours"]
        bounds = [label for label in row["order"] if label.startswith("bound: ")]
        for peer in row["order"][1:]:
            theirs = stats[peer]
            ratio = ours["median"] / theirs["median"]
            limit = row["targets"].get(peer)
            target = "" if limit is None else ("≤ %.2g×: %s" % (limit, "met" if ratio <= limit else "**missed**"))
            lines.append("| %s | %s | %s | %s | %s | %.2f× | %s |" % (
                row["work"], row["data"], fmt_range(ours), peer, fmt_range(theirs), ratio, target))
        if bounds:
            # The serial bound: the medians of its parts, one after another.
            bound = sum(stats[label]["median"] for label in bounds)
            ratio = ours["median"] / bound
            limit = row["targets"].get("serial bound")
            target = "" if limit is None else ("≤ %.2g×: %s" % (limit, "met" if ratio <= limit else "**missed**"))
            lines.append("| %s | %s | %s | serial bound (the bound rows added) | %s | %.2f× | %s |" % (
                row["work"], row["data"], fmt_range(ours), fmt(bound), ratio, target))
    if results.get("io"):
        mib = lambda n: "%.0f MiB" % (n / (1 << 20))

        def against(n, limit):
            # Close to the limit a MiB hides which side it is on.
            over = n - limit
            side = "%s KiB under: met" % format(-over // 1024, ",") if over <= 0 else \
                "%s KiB over: **missed**" % format((over + 1023) // 1024, ",")
            return "%.1f MiB (limit %.1f MiB, %s)" % (n / (1 << 20), limit / (1 << 20), side)
        lines += ["", "| a player's folder, traced | read | written | fsync | fdatasync | syncfs | sync |",
                  "|---|---|---|---|---|---|---|"]
        for io in results["io"]:
            read, written = mib(io["read"]), mib(io["written"])
            if "read limit" in io:
                read = against(io["read"], io["read limit"])
                written = against(io["written"], io["write limit"])
            lines.append("| %s | %s | %s | %d | %d | %d | %d |" % (
                io["work"], read, written, io["fsync"], io["fdatasync"], io["syncfs"], io["sync"]))
        for io in results["io"]:
            if not io.get("places"):
                continue
            by_bytes = lambda n: format(n, ",")

            def side(n, limit, measured):
                if measured:
                    return "%s (as it is)" % by_bytes(n)
                verdict = "met" if n <= limit else "**missed**"
                return "%s (limit %s: %s)" % (by_bytes(n), by_bytes(limit), verdict)
            lines += ["", "| %s, by place (bytes) | read | written | files |" % io["work"], "|---|---|---|---|"]
            for place in io["places"]:
                lines.append("| %s | %s | %s | %s |" % (
                    place["place"], side(place["read"], place["read limit"], place["as measured"]),
                    side(place["written"], place["write limit"], place["as measured"]),
                    ", ".join(place["files"])))
    if results.get("growth"):
        counts = sorted(results["growth"], key=int)
        lines += ["", "| cost per file | " + " | ".join("%s files" % format(int(n), ",") for n in counts) +
                  " | largest / smallest |", "|---|" + "---|" * (len(counts) + 1)]
        for op in ("export", "stage", "check"):
            per = [results["growth"][n][op] / int(n) for n in counts]
            lines.append("| %s | %s | %.2f× |" % (op, " | ".join(fmt(p) for p in per), per[-1] / per[0]))
    if results.get("memory"):
        m = results["memory"]
        lines += ["", "| peak memory (max RSS) | KiB |", "|---|---|"]
        lines += ["| %s | %d |" % (k, v) for k, v in m.items()]
        for op in ("export", "backup"):
            base, most = m.get("%s 1 MiB" % op), [(int(k.split()[1]), v) for k, v in m.items()
                                                  if k.startswith(op + " ") and k.endswith(" files")]
            if base and most:
                n, high = most[0]
                lines.append("| %s: bytes more a file than for one file, at %s files (a figure in bytes; target ≤ 200) | %.0f |"
                             % (op, format(n, ","), (high - base) * 1024 / n))
        staged = sorted((int(k.split()[1]), v) for k, v in m.items() if k.startswith("stage "))
        if len(staged) > 1 and staged[-1][0] > staged[0][0]:
            (fewest, low), (most, high) = staged[0], staged[-1]
            # Staging holds fixed records and one string of names: the figure
            # export and backup are held to, so it is held to it too.
            per_file = (high - low) * 1024 / (most - fewest)
            lines.append("| staging: bytes more a file, %s to %s files (a figure in bytes; target ≤ 200: %s) | %.0f |" % (
                format(fewest, ","), format(most, ","), "met" if per_file <= 200 else "**missed**", per_file))
    return "\n".join(lines)


if __name__ == "__main__":
    main()
