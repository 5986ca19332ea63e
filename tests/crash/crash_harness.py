#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Crash, power-loss and fault harness for the appdata command.

For every scenario (scenarios.py) it records a clean run of the operation
under strace, then breaks the operation at every file-system call:

  kill      SIGKILL on entry to call number N of each counted call
            (strace -e inject=CALL:signal=SIGKILL:when=N), then the next
            start, then the invariants;
  recovery  a kill that left work behind, then the recovering start itself
            killed at each of its calls, then one more start;
  power     the durable state a power cut would leave between any two calls
            (power_model.py), then the next start; with --drive-cache also
            with a drive's cache that wrote only its newer part out;
  fault     ENOSPC and EIO at each write, fsync, rename, mkdir and creating
            open; the sentence must tell the truth, nothing ".part" stays,
            and the next clean start recovers;
  change    for operations that only read a folder (an export, and the
            backup a restore brings back): each file there before the run is
            stopped at each of its reads (SIGSTOP injected), cut shorter,
            grown or written over in place, then let go; the operation must
            fail naming that file and leave no archive and no ".part" (a
            scenario may judge the run itself: changed_while_read);
  moved     for the start-up work: a kill at each rename, then the whole run
            folder moved elsewhere (an app's container path changes across
            updates), then the next start there; a journal left behind
            must finish where the folders are now, or stay with a true
            sentence;
  read      EIO and EACCES at openat for reading, read, getdents64 and
            newfstatat/statx on the run's files and folders (a sample of
            each kind, always every read of a state file or disc list; when
            sampled, the two errors take turns); the same checks as a fault,
            and what couldn't be read is said with the error injected, in
            the system's words;
  race      the operation and a start launched together on the same
            folders, the second at a spread of delays within the first's
            run, many rounds; then a start, then the invariants. One of
            the two may be turned away ("another ... is working on these
            folders", exit status 1); a change is reported once, and an
            import the command says it recorded is carried out;
  staged-changed
            for an import waiting at the start: each staged file removed,
            rewritten, cut shorter or made a link to a copy outside every
            place before the start; the user folder must stay as it was, the
            sentence must say no success and that the move file is to be
            picked again, and the request and the staging folder go;
  interrupt SIGINT, SIGTERM or SIGHUP on entry to call number N, for the
            operations whose scratch files the command itself removes when
            it is interrupted (an export's ".part"): the command must die of
            that signal and leave no ".part" where it was writing, and the
            next start must hold the invariants.

Invariants after each broken run and the start that follows (check()):
  - no sentence says a change was made while a file it replaced or removed
    is held, as it was, by no backup;
  - the user folder, by content digest, is an acceptable outcome (before the
    change, or after it), never a mix; after a committed journal only
    "after" is acceptable; after a kill or power cut a request that was
    waiting is carried out, never dropped (only a reported failure drops it);
  - where it changed, a backup holds the state before, byte-exact, and
    passes `appdata check` (where a scenario's start keeps what it replaces
    file by file, each file that was there and isn't as it was is held, as
    it was, by some backup);
  - every ".zip" in the backup folder passes `appdata check`, and no ".part"
    is left there;
  - one more start changes nothing (no request is carried out twice), and
    no request file remains unless a restore left an import waiting;
  - the staging folder is gone unless an import waits;
  - the import marker and the release file name the release whose saves
    are in the folder: they are as the clean run that gives the same user
    folder left them (both absent, or as before, when nothing came in);
  - a move file at its final path stages cleanly;
  - where a scenario says what the user does next (`afterwards`: stage
    again, restore), that works on a copy of the state;
  - after the first-start backup scenario, the marker names a sound backup
    that holds the user folder;
  - wedge: on a copy of that state, with the fault gone, at most three more
    starts bring the folders to a state where an import and a restore both
    work (the scenarios whose places the host set wrong excepted); and, where
    the operation broken is a start (fault and read modes; with --full also
    the kill mode and the recovering start in the recovery mode), with the
    fault kept for every start after it, no start after the third returns
    the refusal of the one before it (the same outcomes, by kind and
    reason), having done none of its work, while a journal or more than one
    piece of work waits (refusals that stop a start before it touches
    anything, such as the lock's, excepted: they clear when the fault goes).
    A fault that lasts is what the fault and read modes model (a full disk,
    a file that can't be read); a kill at the same call at every start is
    what the bounded starts' tests do with a real SIGKILL loop.

Sampling: `--sample N` tests at most about N call numbers per call kind and
scenario, always including every fsync/fdatasync, rename*, unlink*, mkdir*,
rmdir and ftruncate number and the first and last of each kind, the rest at
a fixed stride. `--full` tests every number. Calls that precede the
operation's first call naming the run folder (the dynamic loader's opens and
reads, locale files) are skipped unless --from-zero: a kill there cannot
change anything on disk.

Ends with "N passed, N failed" and writes the figures as JSON (--stats).
"""

import argparse
import concurrent.futures
import hashlib
import itertools
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import power_model  # noqa: E402
import scenarios  # noqa: E402
import strace_log  # noqa: E402

COUNTED = ["openat", "open", "read", "write", "fsync", "fdatasync", "syncfs", "close", "rename", "renameat",
           "renameat2", "unlink", "unlinkat", "mkdir", "mkdirat", "rmdir", "ftruncate"]
ALWAYS_ALL = {"fsync", "fdatasync", "syncfs", "rename", "renameat", "renameat2", "unlink", "unlinkat", "mkdir",
              "mkdirat", "rmdir", "ftruncate"}
MODELLED = COUNTED + ["creat", "pwrite64", "writev", "pwritev", "pwritev2", "lseek", "dup", "dup2", "dup3",
                      "sendfile", "copy_file_range", "fallocate", "link", "linkat", "symlink", "symlinkat",
                      "truncate", "sync", "syncfs"]
FAULT_KINDS = {"write": ["write"], "fsync": ["fsync", "fdatasync", "syncfs"], "rename": ["rename", "renameat", "renameat2"],
               "mkdir": ["mkdir", "mkdirat"], "create": ["openat", "open"]}
# Read faults: a file or folder that is there but can't be opened, read,
# listed or looked at. Only calls naming the run's folders are broken.
READ_KINDS = {"open": ["openat", "open"], "read": ["read"], "list": ["getdents64"],
              "stat": ["newfstatat", "statx"]}
READ_ERRNOS = ("EIO", "EACCES")
# Every way of breaking an operation, in the order they run: each is a plan
# (plan_MODE: the points to try) and a point function, tallied by sweep().
MODES = ["kill", "recovery", "power", "fault", "change", "moved", "read", "interrupt", "race",
         "staged-changed"]
TIMEOUT = 120
# The scenarios whose operation is raced by a start: two starts, or a
# staging (the command's import) and a start.
RACED = {"stage-request", "import-moved", "import-mine", "restore", "restore-import-waiting"}
STAMP = re.compile(rb"\d{8}-\d{6}")


# ---- small helpers ----------------------------------------------------------

def run(cmd, cwd=None, timeout=TIMEOUT):
    try:
        r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           stdin=subprocess.DEVNULL, timeout=timeout)
        return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return None, "", "timed out after %ds" % timeout


def children_of(pid):
    found = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return found


class Said(str):
    """What the command said to the person, with the outcomes it gave (--json):
    one dict each, {"kind", "changed", "reason", "parameters", "sentence"}."""
    outcomes = ()


def sentence(output):
    """What the command said: its output without the log lines, each outcome by its sentence."""
    texts, found = [], []
    for line in output.splitlines():
        if line.startswith("[appdata] "):
            continue
        if line.startswith("{"):
            try:
                outcome = json.loads(line)
                found.append(outcome)
                texts.append(outcome.get("sentence", ""))
                continue
            except ValueError:
                pass
        texts.append(line)
    said = Said("\n".join(texts).strip())
    said.outcomes = tuple(found)
    return said


# Outcomes that tell of a change carried out to the user folder.
CARRIED_OUT = ("importDone", "restoreDone")
# Outcomes kept for a later start that promise no change of the user folder:
# the first start's backup, and a journal kept as it is.
KEPT_WITHOUT_PROMISE = ("startFirstBackupUnreadable", "startFirstBackupFailed",
                        "startJournalElsewhere", "startJournalNewer")
# Outcomes of an operation turned away by another that holds the places.
TURNED_AWAY = ("lockBusy", "startBusy")


def claims(said):
    """The outcomes of a change carried out, whole or in part."""
    return [o for o in getattr(said, "outcomes", ())
            if o.get("kind") in ("changed", "changedInPart") and o.get("reason") in CARRIED_OUT]


def kept_for_later(said):
    """The outcomes that promise the next start finishes or tries the change again."""
    return [o for o in getattr(said, "outcomes", ())
            if o.get("kind") == "keptForLater" and o.get("reason") not in KEPT_WITHOUT_PROMISE]


def changed_nothing(said):
    """Whether the outcomes, when there are any, all say nothing was changed."""
    outcomes = getattr(said, "outcomes", ())
    return bool(outcomes) and all(o.get("changed") == "nothing" for o in outcomes)


def turned_away(said):
    return any(o.get("reason") in TURNED_AWAY for o in getattr(said, "outcomes", ()))


HOLE_ONLY = 1 << 20  # from this size, a file without data blocks is all zeros
_zero_digests = {}


def all_hole(st):
    """A large file that has no data on disk: it reads as zeros."""
    return st.st_size >= HOLE_ONLY and st.st_blocks == 0


def zeros_digest(size):
    if size not in _zero_digests:
        h, block, left = hashlib.sha256(), bytes(1 << 20), size
        while left:
            step = min(left, len(block))
            h.update(block[:step])
            left -= step
        _zero_digests[size] = h.hexdigest()
    return _zero_digests[size]


def file_digest(path):
    st = os.stat(path)
    if all_hole(st):
        return zeros_digest(st.st_size)
    h = hashlib.sha256()
    with open(path, "rb") as fh:
        for chunk in iter(lambda: fh.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def readable(name):
    """A name as the library shows it: control bytes spelled out."""
    escapes = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}
    return "".join(c if ord(c) >= 0x20 else escapes.get(c, "\\x%02x" % ord(c)) for c in name)


def digests(folder):
    out = {}
    if not os.path.isdir(folder):
        return out
    for base, dirs, files in os.walk(folder):
        for f in files:
            p = os.path.join(base, f)
            if os.path.islink(p) or not os.path.isfile(p):
                out[os.path.relpath(p, folder)] = "<not a file>"
                continue
            out[os.path.relpath(p, folder)] = file_digest(p)
    return out


def fingerprint(folder):
    """A stamp-free picture of a whole run folder, to tell crash states apart."""
    h = hashlib.sha256()
    own = os.fsencode(folder)
    for base, dirs, files in sorted(os.walk(folder)):
        dirs.sort()
        rel = os.path.relpath(base, folder)
        h.update(b"D" + STAMP.sub(b"S", os.fsencode(rel)) + b"\0")
        for f in sorted(files):
            p = os.path.join(base, f)
            h.update(b"F" + STAMP.sub(b"S", os.fsencode(f)) + b"\0")
            if f.startswith("imported-"):
                continue  # holds the time of the import
            if os.path.islink(p):
                h.update(b"L" + os.fsencode(os.readlink(p)) + b"\0")
                continue
            if os.path.isfile(p) and all_hole(os.stat(p)):
                h.update(file_digest(p).encode())
                continue
            with open(p, "rb") as fh:
                h.update(hashlib.sha256(STAMP.sub(b"S", fh.read().replace(own, b"RUN"))).digest())
    return h.hexdigest()


def fill(args, run_dir):
    return [a.replace("{run}", run_dir) for a in args]


def signal_at(call, n, sig="SIGKILL"):
    """strace options that send `sig` on entry to call number `n` of `call`."""
    return ["-e", "trace=" + call, "-e", "inject=%s:signal=%s:when=%d" % (call, sig, n)]


def located(where, problems):
    """The problems of one point, each saying where it broke."""
    return [p if p.startswith(where) else where + ": " + p for p in problems]


def finished(run_dir, problems):
    """A point's problems. The run folder of a point that passed is removed;
    one that failed is kept to look at."""
    if not problems:
        shutil.rmtree(run_dir, ignore_errors=True)
    return problems


def parts_left(run_dir, folder, skip=None):
    """A problem for every ".part" file below `folder` (but not in folders
    whose path holds `skip`)."""
    return ["left behind: " + os.path.relpath(os.path.join(base, f), run_dir)
            for base, dirs, files in os.walk(folder) if skip is None or skip not in base
            for f in files if f.endswith(".part")]


def copy_keeping_holes(src, dst, **kwargs):
    """copy2, except that a large file without data stays one without data."""
    st = os.lstat(src)
    if not os.path.islink(src) and os.path.isfile(src) and all_hole(st):
        with open(dst, "wb") as f:
            f.truncate(st.st_size)
        shutil.copystat(src, dst)
        return dst
    return shutil.copy2(src, dst, **kwargs)


def copy_template(template, dest):
    shutil.copytree(template, dest, symlinks=True, copy_function=copy_keeping_holes)
    scenarios.relocate(dest, template, dest)


def failing_sync_called_full_disk(call, errno, said):
    """A sync that fails with an input/output error is no full disk: the
    sentence must keep the system's error, not say the disk is full."""
    if errno != "EIO" or call not in FAULT_KINDS["fsync"]:
        return []
    if re.search(r"the disk is full(?! or)", said):
        return ["a failing sync was called a full disk: " + said]
    return []


# Reasons that name what couldn't be read without the system's reason: a
# read fault is said with its error ("couldn't read the whole folder saves
# (input/output error)").
READ_WITHOUT_REASON = ("folderCantBeRead", "folderNotWhole", "fileCantBeRead", "contentSettingsUnreadable")
ERRNO_NUMBERS = {"EIO": 5, "EACCES": 13}
# Reasons that say a file is damaged, cut short or changed: a read that
# failed shows none of these, and a file called damaged is given up on.
READ_AS_DAMAGE = ("zipNotWhole", "zipDamaged", "zipCutShort", "zipDamagedAt", "entryCutShort",
                  "entryDamaged", "entryCrcDiffers", "writeChanged", "checkedFileChanged",
                  "moveListDamaged", "contentNotWholeCard", "stageNotWhole", "restoreDamaged")


def reasons_within(outcome):
    """An outcome's reason and every reason nested in its parameters, as the
    JSON gives them: dicts with "reason", "parameters" and "systemError"."""
    found, todo = [], [outcome]
    while todo:
        r = todo.pop()
        if not isinstance(r, dict):
            continue
        if "reason" in r:
            found.append(r)
        for value in (r.get("parameters") or {}).values():
            todo += value if isinstance(value, list) else [value]
    return found


def read_fault_without_its_reason(call, errno, said):
    """A fault said without the system's reason, or with another error than
    the one injected; and a read fault whose remedy is to free some space."""
    problems = []
    # Only a read fault for sure: an EIO at an open may be one that creates.
    reading = errno == "EACCES" or call in ("read", "getdents64", "newfstatat", "statx")
    for outcome in getattr(said, "outcomes", ()):
        for r in reasons_within(outcome):
            if reading and r.get("reason") == "adviceFreeSpace":
                problems.append("a read fault's remedy is to free some space: %s" % outcome.get("sentence"))
            if reading and r.get("reason") in READ_AS_DAMAGE:
                problems.append("a read fault is said as damage or a change (%s): %s" %
                                (r["reason"], outcome.get("sentence")))
            if r.get("reason") in READ_WITHOUT_REASON:
                problems.append("a read fault is said without the system's reason (%s): %s" %
                                (r["reason"], outcome.get("sentence")))
            given = r.get("systemError")
            if errno in ERRNO_NUMBERS and given in ERRNO_NUMBERS.values() and given != ERRNO_NUMBERS[errno]:
                problems.append("%s was injected but the sentence gives error %s: %s" %
                                (errno, given, outcome.get("sentence")))
    return problems[:1]


class Harness:
    def __init__(self, tool, work, jobs, sample, from_zero, verbose):
        self.tool = os.path.abspath(tool)
        # Every run is judged by the kinds of its outcomes, which --json gives.
        self.cmd = [self.tool, "--json"]
        self.work = work
        self.jobs = jobs
        self.sample = sample
        self.from_zero = from_zero
        self.verbose = verbose
        self.counter = itertools.count(1)
        self.stats = {}
        self.failures = []
        self.known = []
        self.known_hits = {}
        self.recovery_sample = None
        self.recovery_states = None
        self.read_sample = 3
        self.drive_cache = False
        self.wedge_lock = threading.Lock()
        self.wedge_move_file = None
        self.wedge_seen = set()
        # The wedge with the fault kept: what it cost.
        self.kept_counts = {"points": 0, "starts": 0, "ended at a fixed state": 0}

    # ---- running -------------------------------------------------------------

    def fresh(self, scn, label):
        dest = os.path.join(self.work, scn.name, "%s-%06d" % (label, next(self.counter)))
        copy_template(scn.template, dest)
        return dest

    def appdata(self, args, run_dir, strace=None):
        cmd = self.cmd + fill(args, run_dir)
        if strace:
            cmd = ["strace", "-f", "-qq", "-o", "/dev/null"] + strace + ["--"] + cmd
        return run(cmd, cwd=run_dir)

    def start(self, run_dir, strace=None):
        return self.appdata(scenarios.start_args(), run_dir, strace)

    def sequence(self, scn, commands, run_dir):
        """Runs the commands; returns what the operation said and the user folder right after it."""
        said, after_op = "", None
        for c in commands:
            if c == ["@op"]:
                rc, out, err = self.appdata(scn.op, run_dir)
                said, after_op = sentence(out + err), digests(os.path.join(run_dir, scn.user))
            elif c[0] == "@rm":
                try:
                    os.remove(fill(c[1:], run_dir)[0])
                except FileNotFoundError:
                    pass
            else:
                self.appdata(c, run_dir)
        return said, after_op

    # ---- preparing a scenario ------------------------------------------------

    def prepare(self, scn):
        base = os.path.join(self.work, scn.name)
        os.makedirs(base, exist_ok=True)
        scn.template = os.path.join(base, "template")
        os.makedirs(scn.template)
        scn.build(scn.template, self.tool)
        scn.before = digests(os.path.join(scn.template, scn.user))
        scn.backups_before = set(os.listdir(os.path.join(scn.template, "root", "Backups"))) \
            if os.path.isdir(os.path.join(scn.template, "root", "Backups")) else set()
        scn.states = {"before": scn.before}
        scn.parts_given = parts_left(scn.template, scn.template, skip="/Staging")
        scn.releases = {"before": self.release_picture(scn.template)}
        for name, commands in scn.outcomes.items():
            d = self.fresh(scn, "outcome")
            said, after_op = self.sequence(scn, commands, d)
            scn.states[name] = digests(os.path.join(d, scn.user))
            scn.releases[name] = self.release_picture(d)
            # The outcomes that drop a request stand for reported failures.
            problems = self.check(scn, d, committed=False, where="clean run", mode="clean")
            if after_op is not None:
                problems += self.unbacked_claim(scn, d, said, scn.before, after_op)
            if problems:
                raise RuntimeError("%s: the clean run itself breaks an invariant: %s" % (scn.name, problems))
        if scn.states.get("after") == scn.before and scn.name not in ("export", "first-backup") \
                and not getattr(scn, "changes_nothing", False):
            raise RuntimeError("%s: the clean run changes nothing; the scenario tests nothing" % scn.name)
        # The recorded run: counts per call, open flags, first touch, and the
        # data the power model replays.
        d = self.fresh(scn, "trace")
        log = os.path.join(d, "..", "trace-%s.log" % scn.name)
        cmd = ["strace", "-f", "-qq", "-y", "-xx", "-s", "16777216", "-o", log,
               "-e", "trace=" + ",".join(MODELLED), "--"] + self.cmd + fill(scn.op, d)
        rc, out, err = run(cmd, cwd=d)
        scn.trace = strace_log.main_thread(strace_log.parse(log))
        scn.trace_root = d
        os.remove(log)
        self.count(scn)
        self.count_reads(scn)

    def count_reads(self, scn):
        """The read-side calls of a clean run that name the run's folders,
        per kind, as (call, number) for strace's when=."""
        d = self.fresh(scn, "readcount")
        log = d + ".reads.log"
        run(["strace", "-f", "-qq", "-y", "-xx", "-s", "64", "-o", log,
             "-e", "trace=" + ",".join(c for calls in READ_KINDS.values() for c in calls),
             "--"] + self.cmd + fill(scn.op, d), cwd=d)
        calls = strace_log.main_thread(strace_log.parse(log))
        os.remove(log)
        root_b = os.fsencode(d)
        kind_of = {c: k for k, calls in READ_KINDS.items() for c in calls}
        seen = {}
        scn.read_points = {k: [] for k in READ_KINDS}
        scn.state_reads = []  # opens and reads of the small state files and disc lists
        for c in calls:
            seen[c.name] = seen.get(c.name, 0) + 1
            named = [p for p in c.paths() if p.startswith(root_b)]
            if not named:
                continue
            if c.name in ("openat", "open"):
                flags = c.args[2].text if c.name == "openat" else c.args[1].text
                if any(f in flags for f in ("O_WRONLY", "O_RDWR", "O_CREAT")):
                    continue
            point = (c.name, seen[c.name])
            scn.read_points[kind_of[c.name]].append(point)
            if c.name in ("openat", "open", "read") and any(
                    b"/State/" in p or p.endswith(b"/library.txt") for p in named):
                scn.state_reads.append(point)
        shutil.rmtree(d, ignore_errors=True)

    def count(self, scn):
        """Per counted call: how many, which numbers come after the first call
        naming the run folder, and which opens create a file."""
        root_b = os.fsencode(scn.trace_root)
        first_touch = None
        seen = {}
        scn.numbers = {}
        scn.creating_opens = []
        scn.file_writes = []
        for c in scn.trace:
            if c.name not in COUNTED:
                continue
            seen[c.name] = seen.get(c.name, 0) + 1
            n = seen[c.name]
            if first_touch is None and any(p.startswith(root_b) for p in c.paths()):
                first_touch = c.index
            if self.from_zero or first_touch is not None:
                scn.numbers.setdefault(c.name, []).append(n)
            if c.name in ("openat", "open"):
                flags = c.args[2].text if c.name == "openat" else c.args[1].text
                if "O_CREAT" in flags:
                    scn.creating_opens.append((c.name, n))
            if c.name == "write" and c.args[0].path is not None and c.args[0].path.startswith(root_b):
                scn.file_writes.append(n)
        scn.counts = seen
        scn.skipped_before_touch = sum(seen.values()) - sum(len(v) for v in scn.numbers.values())

    def pick(self, name, numbers, sample=-1, every_sync=True):
        sample = self.sample if sample == -1 else sample
        if sample is None or (every_sync and name in ALWAYS_ALL) or len(numbers) <= sample:
            return list(numbers)
        stride = max(1, len(numbers) // max(1, sample))
        # A fixed offset per call kind, so repeated runs test the same numbers.
        offset = sum(map(ord, name)) % stride
        chosen = set(numbers[offset::stride])
        chosen.add(numbers[0])
        chosen.add(numbers[-1])
        return sorted(chosen)

    # ---- the invariants ------------------------------------------------------

    def check_zip(self, path):
        rc, out, err = run([self.tool, "check", path])
        return None if rc == 0 else (out + err).strip() or "exit status %s" % rc

    def backup_holds(self, path, expected):
        """Whether the backup holds exactly `expected`, apart from the files its
        readme names as left out for their size, or for a name no backup can
        carry (shown with its control bytes spelled out)."""
        large = "not in this backup (very large): "
        named = "not in this backup (its name holds a line feed or a tab): "
        try:
            with zipfile.ZipFile(path) as z:
                got = {}
                left_out = set()
                for info in z.infolist():
                    if info.filename.startswith("Saves/"):
                        got[info.filename[6:]] = hashlib.sha256(z.read(info)).hexdigest()
                    elif info.filename == "quillory-backup.txt":
                        # Lines end at line feeds only: a name may hold a carriage return.
                        text = z.read(info).decode("utf-8", "surrogateescape")
                        for line in text.split("\n"):
                            if line.startswith(large):
                                left_out.add(line[len(large):])
                            elif line.startswith(named):
                                left_out.add(line[len(named):])
            return got == {n: d for n, d in expected.items()
                           if n not in left_out and readable(n) not in left_out}
        except (zipfile.BadZipFile, OSError, KeyError):
            return False

    def uncarried_kept(self, scn, user):
        """A file whose name no backup can carry (a line feed or a tab in it)
        is never replaced or removed by a change: no backup could give it back."""
        if scn.user != "root/Saves":
            return []
        return ["%s, which no backup can hold, was replaced or removed" % readable(n)
                for n, d in sorted(scn.before.items())
                if scenarios.uncarried(n) and user.get(n) != d]

    def release_picture(self, run_dir):
        """The import markers (name and file count, without the time) and the
        release file's content: what the state says the saves came from."""
        state = os.path.join(run_dir, "root", "State")
        marks = []
        if os.path.isdir(state):
            for n in sorted(os.listdir(state)):
                if n.startswith("imported-") and n.endswith(".txt"):
                    with open(os.path.join(state, n), "rb") as f:
                        words = f.read().split(b" ")
                    ok = len(words) == 2 and words[0].isdigit() and words[1].isdigit()
                    marks.append((n, words[1].decode("latin-1") if ok else "<not a marker>"))
        release = os.path.join(run_dir, "root", "release.txt")
        try:
            with open(release, "rb") as f:
                named = f.read().decode("latin-1")
        except OSError:
            named = None
        return marks, named

    def check(self, scn, run_dir, committed, where, mode="kill"):
        problems = []
        root = os.path.join(run_dir, "root")
        if getattr(scn, "waits", None) and os.path.exists(os.path.join(root, "State", scn.waits)):
            # A restore ran and left the import for the next start: take it.
            rc, out, err = self.start(run_dir)
            if rc is None:
                problems.append("the start that takes the waiting import hung")
        user = digests(os.path.join(run_dir, scn.user))
        problems += self.uncarried_kept(scn, user)
        matches = [n for n, s in scn.states.items() if s == user]
        if committed or getattr(scn, "committed", False):
            # A committed change is finished, never lost.
            matches = [m for m in matches if m not in getattr(scn, "committed_excludes", ["before"])]
        dropped = getattr(scn, "dropped", [])
        if mode not in ("fault", "clean") and any(m in dropped for m in matches):
            # A kill or power cut reports nothing: a request it dropped would
            # be lost without a word. Requests stay until carried out.
            kept = [m for m in matches if m not in dropped]
            if not kept:
                problems.append("a request was dropped without a word: the user folder is '%s'" %
                                [m for m in matches if m in dropped][0])
                matches = ["(reported)"]
        if not matches:
            diff = sorted(set(user.items()) ^ set(scn.states["after"].items()))
            problems.append("the user folder is %s (differs from 'after' in %s)" %
                            ("neither before nor after" if not committed else "not 'after' although "
                             "the change was committed", sorted({d[0] for d in diff})[:6]))
        backups = os.path.join(root, "Backups")
        names = sorted(os.listdir(backups)) if os.path.isdir(backups) else []
        for n in names:
            if n.endswith(".part"):
                problems.append("left in the backup folder: " + n)
        new_zips = [n for n in names if n.endswith(".zip") and n not in scn.backups_before]
        for n in new_zips:
            reason = self.check_zip(os.path.join(backups, n))
            if reason:
                problems.append("backup %s fails check: %s" % (n, reason))
        if user != scn.before and scn.user == "root/Saves" and getattr(scn, "kept_by_file", False):
            # Each file that was there before and is no longer as it was is
            # held, as it was, by some backup.
            held = scenarios.held_in_backups(run_dir)
            lost = sorted(n for n, d in scn.before.items()
                          if user.get(n) != d and d != "<not a file>" and (n, d) not in held)
            if lost:
                problems.append("files that were there before are in no backup: %s" % lost[:4])
        elif user != scn.before and scn.user == "root/Saves":
            if not any(self.backup_holds(os.path.join(backups, n), scn.before) for n in names
                       if n.endswith(".zip")):
                problems.append("the user folder changed but no backup holds what was there before")
        real = [m for m in matches if m in scn.releases]
        picture = self.release_picture(run_dir)
        if real and not any(scn.releases[m] == picture for m in real):
            problems.append("the import marker and release file (%s, release %s) don't name the release "
                            "whose saves are in the folder ('%s': %s)" %
                            (picture[0], picture[1], real[0], scn.releases[real[0]]))
        state = os.path.join(root, "State")
        for req in ("restore.txt", "import.txt", "journal.txt"):
            if os.path.exists(os.path.join(state, req)) and req not in getattr(scn, "stays", ()):
                problems.append("%s still waits after the start" % req)
        if os.path.exists(os.path.join(root, "Staging")) and not os.path.exists(os.path.join(state, "import.txt")):
            problems.append("the staging folder stayed")
        move = os.path.join(run_dir, "out", "move.zip")
        if os.path.exists(move):
            scratch = tempfile.mkdtemp(prefix="stage-", dir=run_dir)
            rc, out, err = run([self.tool, "--root", scratch, "stage", move])
            if rc != 0:
                problems.append("the move file at its final path doesn't stage: " + sentence(out + err))
            shutil.rmtree(scratch, ignore_errors=True)
        if ("after" in matches or getattr(scn, "changes_nothing", False)) and getattr(scn, "holds", None):
            problems += scn.holds(run_dir)
        if scn.name == "first-backup":
            mark = os.path.join(state, "backup-before-0.7.0.txt")
            if not os.path.isfile(mark):
                problems.append("no first-start marker after the start")
            else:
                with open(mark, "rb") as f:
                    named = f.read().decode("utf-8", "replace")
                path = os.path.join(backups, named)
                if not os.path.isfile(path) or self.check_zip(path) or not self.backup_holds(path, scn.before):
                    problems.append("the first-start marker names no sound backup of the saves: " + named)
        if hasattr(scn, "afterwards"):
            # What the user does next must work, tried on a copy of this state.
            scratch = tempfile.mkdtemp(prefix="next-", dir=os.path.dirname(run_dir))
            copy = os.path.join(scratch, "run")
            copy_template(run_dir, copy)
            problems += scn.afterwards(self.tool, copy)
            shutil.rmtree(scratch, ignore_errors=True)
        if getattr(scn, "wedge", True) and os.path.isdir(os.path.join(root, "Saves")):
            problems += self.wedge(run_dir)
        # One more start must change nothing: nothing is carried out twice.
        snapshot = (digests(os.path.join(run_dir, scn.user)), sorted(os.listdir(backups)) if os.path.isdir(backups) else [])
        rc, out, err = self.start(run_dir)
        if rc is None:
            problems.append("one more start hung")
        again = (digests(os.path.join(run_dir, scn.user)), sorted(os.listdir(backups)) if os.path.isdir(backups) else [])
        if again != snapshot:
            problems.append("one more start changed something again: " + sentence(out))
        return ["%s: %s" % (where, p) for p in problems]

    def wedge_move(self):
        """A small move file of its own, made once, for the wedge check's import."""
        with self.wedge_lock:
            if self.wedge_move_file is None:
                folder = os.path.join(self.work, "wedge")
                scenarios.write(folder + "/old/notes/wedge.txt", b"brought in by the wedge check\n")
                move = folder + "/wedge.zip"
                scenarios.must(self.tool, ["export", folder + "/old", "eu", move])
                self.wedge_move_file = move
            return self.wedge_move_file

    def wedge(self, run_dir):
        """The wedge invariant, on a copy of the state a broken run and its
        start left: with the fault gone, at most three more starts bring the
        folders to a state where an import and a restore both work."""
        # Many points leave the same state: each is tried once per scenario.
        seen = (os.path.basename(os.path.dirname(run_dir)), fingerprint(os.path.join(run_dir, "root")))
        with self.wedge_lock:
            if seen in self.wedge_seen:
                return []
            self.wedge_seen.add(seen)
        move = self.wedge_move()
        scratch = tempfile.mkdtemp(prefix="wedge-", dir=os.path.dirname(run_dir))
        copy = os.path.join(scratch, "run")
        copy_template(run_dir, copy)
        root = os.path.join(copy, "root")
        state = os.path.join(root, "State")
        problems = []
        try:
            said = ""
            for _ in range(3):
                if not any(os.path.lexists(os.path.join(state, n))
                           for n in ("journal.txt", "import.txt", "restore.txt")):
                    break
                rc, out, err = run(self.cmd + ["--root", root, "start"])
                said = sentence(out)
            rc, out, err = run([self.tool, "--root", root, "import", move, "--use", "moved"])
            if rc != 0:
                problems.append("wedge: after three starts an import can't be recorded (%s): %s" %
                                (said, sentence(out + err)))
            else:
                rc, out, err = run(self.cmd + ["--root", root, "start"])
                if not claims(sentence(out)):
                    problems.append("wedge: after three starts an import isn't carried out: " +
                                    sentence(out + err))
            rc, out, err = run([self.tool, "--root", root, "backup", "wedge"])
            made = [n for n in os.listdir(os.path.join(root, "Backups")) if n.endswith("-wedge.zip")] \
                if os.path.isdir(os.path.join(root, "Backups")) else []
            if rc != 0 or len(made) != 1:
                problems.append("wedge: after three starts no backup can be made: " + sentence(out + err))
            else:
                rc, out, err = run([self.tool, "--root", root, "restore", made[0]])
                rc2, out2, err2 = run(self.cmd + ["--root", root, "start"])
                if rc != 0 or not claims(sentence(out2)):
                    problems.append("wedge: after three starts a restore doesn't work: " +
                                    sentence(out + err + out2 + err2))
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        return problems

    # Refusals that stop a start before it touches anything, while a fault
    # lasts, because nothing can be done safely then: the lock, a state folder
    # that can't be read, places that overlap, and the command's own: a place
    # whose folder can't be looked at. They clear when the fault goes.
    WHOLE_STOPS = ("startBusy", "startLockRefused", "startLockRefusedUntil", "startStateUnreadable",
                   "startStateUnreadableAfterChange", "startPlacesOverlap", "folderUnreadable")

    def work_left(self, root):
        """What a start still has to do: the journal, the requests, the
        first-start backup of a user folder that holds files."""
        state = os.path.join(root, "State")
        left = [n for n in ("journal.txt", "restore.txt", "import.txt") if os.path.lexists(os.path.join(state, n))]
        if not os.path.lexists(os.path.join(state, "backup-before-0.7.0.txt")) and \
                digests(os.path.join(root, "Saves")):
            left.append("first-start backup")
        return left

    def progress_picture(self, root):
        """What a start's work changes, without the counts of attempts, the
        lock and new backups: a start that only makes another backup and
        refuses again has done none of its work."""
        state = os.path.join(root, "State")
        names = sorted(n for n in os.listdir(state) if n not in ("attempts.txt", "lock")) \
            if os.path.isdir(state) else []
        return digests(os.path.join(root, "Saves")), names, os.path.lexists(os.path.join(root, "Staging"))

    def kept_start(self, run_dir, fault):
        """One start with the fault kept: its exit status, what it said (its
        outcomes by kind and reason), the progress picture and the work left
        after it, and whether the whole run folder is as it was before it."""
        before = fingerprint(run_dir)
        rc, out, err = self.start(run_dir, fault)
        said = sentence(out)
        outcomes = tuple((o.get("kind"), o.get("reason")) for o in said.outcomes)
        root = os.path.join(run_dir, "root")
        shown = "; ".join(o.get("sentence", "") for o in said.outcomes) or str(said)
        return {"rc": rc, "said": outcomes or STAMP.sub(b"S", said.encode()).decode(), "shown": shown,
                "picture": self.progress_picture(root), "left": self.work_left(root),
                "unchanged": fingerprint(run_dir) == before}

    def wedge_kept(self, scn, broken_dir, fault, where, start_broken=False):
        """The wedge invariant's other half, with the fault kept: every start
        after the broken run meets the same fault (`fault`, the strace options
        that broke it). No start after the third may return the refusal of
        the start before it (the same outcomes, by kind and reason) having
        done none of its work while a journal, or more than one piece of
        work, still waits behind it. Only where the operation broken is a
        start (or `start_broken`: the recovering start was), so that the same
        fault means the same thing to the starts after it.

        The starts are the same program on the same folders with the same
        fault, so a start that leaves the whole run folder as it found it
        (stamps aside) is what every later start would be: the run stops
        there."""
        if not (start_broken or scn.op == scenarios.start_args()) or not getattr(scn, "wedge", True):
            return []
        if not self.work_left(os.path.join(broken_dir, "root")):
            return []
        with self.wedge_lock:
            self.kept_counts["points"] += 1
        return ["%s: %s" % (where, p) for p in self.follow_kept(broken_dir, fault)]

    def follow_kept(self, broken_dir, fault):
        """Up to four starts from the broken state with the fault kept; the
        problems they show."""
        scratch = tempfile.mkdtemp(prefix="kept-", dir=os.path.dirname(broken_dir))
        copy = os.path.join(scratch, "run")
        copy_template(broken_dir, copy)
        root = os.path.join(copy, "root")
        starts = []
        try:
            while len(starts) < 4:  # the fourth is the first after the third
                if not self.work_left(root):
                    break
                starts.append(self.kept_start(copy, fault))
                with self.wedge_lock:
                    self.kept_counts["starts"] += 1
                if starts[-1]["unchanged"]:
                    # Every later start would be this one again.
                    starts += [starts[-1]] * (4 - len(starts))
                    with self.wedge_lock:
                        self.kept_counts["ended at a fixed state"] += 1
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        problems = []
        for k in range(3, len(starts)):
            now, before = starts[k], starts[k - 1]
            rc = now["rc"]
            if rc is None or rc < 0 or not now["said"] or now["said"] != before["said"] or \
                    now["picture"] != before["picture"]:
                continue
            if isinstance(now["said"], tuple) and any(r in self.WHOLE_STOPS for _, r in now["said"]):
                continue
            left = now["left"]
            if "journal.txt" in left or len(left) > 1:
                problems.append("wedge: with the fault kept, start %d said again, having done nothing of "
                                "what waits (%s): %s" % (k + 1, ", ".join(left), now["shown"]))
                break
        return problems

    def unbacked_claim(self, scn, run_dir, said, pre, post):
        """A sentence of success while a file the change replaced or removed is,
        as it was, in no backup."""
        claimed = claims(said)
        if not claimed or scn.user != "root/Saves":
            return []
        changed = sorted(n for n, d in pre.items() if post.get(n) != d and d != "<not a file>")
        if not changed:
            return []
        held = set()
        backups = os.path.join(run_dir, "root", "Backups")
        for n in sorted(os.listdir(backups)) if os.path.isdir(backups) else []:
            if not n.endswith(".zip"):
                continue
            try:
                with zipfile.ZipFile(os.path.join(backups, n)) as z:
                    for info in z.infolist():
                        if info.filename.startswith("Saves/"):
                            held.add((info.filename[6:], hashlib.sha256(z.read(info)).hexdigest()))
            except (zipfile.BadZipFile, OSError, KeyError):
                continue
        missing = [n for n in changed if (n, pre[n]) not in held]
        if not missing:
            return []
        return ["said the change was made while no backup holds what was replaced (%s): %s" %
                (", ".join(missing[:4]), claimed[0].get("sentence"))]

    def truthful(self, scn, said, pre, post, after_next):
        """Whether a sentence tells what happened to the user folder."""
        problems = []
        if not said:
            return problems
        if changed_nothing(said) and post != pre:
            problems.append("says nothing was changed but the user folder changed: " + said)
        if claims(said) and post == pre:
            problems.append("claims a change the user folder doesn't show: " + said)
        if kept_for_later(said) \
                and after_next not in [s for n, s in scn.states.items() if n != "before"]:
            problems.append("promised the next start finishes it, but it didn't: " + said)
        return problems

    # ---- the sweeps ----------------------------------------------------------

    def committed_journal(self, run_dir):
        p = os.path.join(run_dir, "root", "State", "journal.txt")
        try:
            with open(p, "rb") as f:
                return f.read().endswith(b"commit\n")
        except OSError:
            return False

    def kill_point(self, scn, call, n):
        d = self.fresh(scn, "kill")
        rc, out, err = self.appdata(scn.op, d, signal_at(call, n))
        problems = []
        if rc is None:
            problems.append("the killed run hung")
        elif rc != -signal.SIGKILL:
            problems.append("the run wasn't killed at that call (exit status %s)" % rc)
        committed = self.committed_journal(d)
        crashed = fingerprint(d)
        if self.sample is None:  # sampled, it is kept to the fault and read modes
            problems += self.wedge_kept(scn, d, signal_at(call, n), "kill at %s #%d" % (call, n))
        rc, out, err = self.start(d)
        if rc is None:
            problems.append("the recovery start hung")
        elif rc < 0:
            problems.append("the recovery start died: signal %d" % -rc)
        problems += self.check(scn, d, committed, "kill at %s #%d" % (call, n))
        scn.crashed[(call, n)] = crashed
        return finished(d, problems)

    def plan_kill(self, scn):
        scn.kill_points = [(call, n) for call, numbers in sorted(scn.numbers.items())
                           for n in self.pick(call, numbers)]
        scn.crashed = {}  # point -> fingerprint of what the kill left
        return self.kill_point, scn.kill_points, {}

    def recovery_point(self, scn, call, n, rcall, rn):
        d = self.fresh(scn, "recovery")
        self.appdata(scn.op, d, signal_at(call, n))
        committed = self.committed_journal(d)
        rc, out, err = self.start(d, signal_at(rcall, rn))
        committed = committed or self.committed_journal(d)
        problems = []
        where = "kill at %s #%d, recovery killed at %s #%d" % (call, n, rcall, rn)
        if self.sample is None:  # sampled, it is kept to the fault and read modes
            problems += self.wedge_kept(scn, d, signal_at(rcall, rn), where, start_broken=True)
        if rc is None:
            problems.append("the killed recovery start hung")
        elif rc != -signal.SIGKILL:
            problems.append("the recovery start wasn't killed at that call (exit status %s)" % rc)
        rc, out, err = self.start(d)
        if rc is None:
            problems.append("the second recovery start hung")
        problems += self.check(scn, d, committed, "kill at %s #%d, recovery killed at %s #%d" % (call, n, rcall, rn))
        return finished(d, problems)

    def recovery_numbers(self, scn, call, n):
        """Counts of the recovering start's calls after a kill at (call, n)."""
        d = self.fresh(scn, "recount")
        self.appdata(scn.op, d, signal_at(call, n))
        log = d + ".log"
        run(["strace", "-f", "-qq", "-y", "-xx", "-s", "0", "-o", log, "-e", "trace=" + ",".join(COUNTED),
             "--"] + self.cmd + fill(scenarios.start_args(), d), cwd=d)
        calls = strace_log.main_thread(strace_log.parse(log))
        os.remove(log)
        shutil.rmtree(d, ignore_errors=True)
        seen, numbers, touched = {}, {}, self.from_zero
        root_b = os.fsencode(d)
        for c in calls:
            seen[c.name] = seen.get(c.name, 0) + 1
            if not touched and any(p.startswith(root_b) for p in c.paths()):
                touched = True
            if touched:
                numbers.setdefault(c.name, []).append(seen[c.name])
        return numbers

    def plan_recovery(self, scn):
        """Kills the recovering start at each of its calls, for each distinct
        state a kill of the operation left behind that still has work."""
        crash_states = {}
        for point in scn.kill_points:
            crash_states.setdefault(scn.crashed[point], point)
        jobs = []
        states = sorted(crash_states.values())
        if self.recovery_states is not None and len(states) > self.recovery_states:
            # Evenly spread over the operation, first and last included.
            k = self.recovery_states
            states = [states[round(i * (len(states) - 1) / max(1, k - 1))] for i in range(k)]
            states = sorted(set(states))
        for call, n in states:
            numbers = self.recovery_numbers(scn, call, n)
            for rcall, rnumbers in sorted(numbers.items()):
                for rn in self.pick(rcall, rnumbers, self.recovery_sample, self.recovery_sample is None):
                    jobs.append((call, n, rcall, rn))
        return self.recovery_point, jobs, {"states": len(states)}

    def fault_point(self, scn, calls, n, errno):
        d = self.fresh(scn, "fault")
        pre = digests(os.path.join(d, scn.user))
        log = d + ".strace"
        cmd = ["strace", "-f", "-qq", "-o", log, "-e", "trace=" + calls[0],
               "-e", "inject=%s:error=%s:when=%d" % (calls[0], errno, n), "--"] + self.cmd + fill(scn.op, d)
        rc, out, err = run(cmd, cwd=d)
        out += err  # a command that fails says why on standard error
        where = "%s at %s #%d" % (errno, calls[0], n)
        problems = [] if strace_log.injected(log) else ["the fault was never injected"]
        os.remove(log)
        problems += self.wedge_kept(scn, d, ["-e", "trace=" + calls[0], "-e",
                                             "inject=%s:error=%s:when=%d" % (calls[0], errno, n)], where)
        if rc is None:
            problems.append("the run hung")
        elif rc < 0:
            problems.append("the run died: signal %d" % -rc)
        said = sentence(out)
        post = digests(os.path.join(d, scn.user))
        # A ".part" the scenario starts with (one a killed command left) is
        # the start's to remove; a fault may keep it there for the next one.
        given = getattr(scn, "parts_given", [])
        problems += [p for p in parts_left(d, d, skip="/Staging") if p not in given]
        move = os.path.join(d, "out", "move.zip")
        if scn.name == "export" and rc == 0 and not os.path.exists(move):
            problems.append("said the export was made but there is no move file: " + said)
        if scn.name == "export" and rc != 0 and os.path.exists(move):
            problems.append("said the export failed but a move file stands: " + said)
        if scn.name == "extract":
            problems += self.extract_outcome(scn, d, rc, post, said)
        if scn.name == "stage-request":
            waiting = os.path.exists(os.path.join(d, "root", "State", "import.txt"))
            if rc == 0 and not waiting:
                problems.append("said the import is recorded but no request waits: " + said)
            if rc != 0 and waiting:
                problems.append("said the import wasn't recorded but a request waits: " + said)
        committed = self.committed_journal(d)
        problems += self.unbacked_claim(scn, d, said, pre, post)
        problems += failing_sync_called_full_disk(calls[0], errno, said)
        problems += read_fault_without_its_reason(calls[0], errno, said)
        rc2, out2, err2 = self.start(d)
        after_next = digests(os.path.join(d, scn.user))
        problems += self.truthful(scn, said, pre, post, after_next)
        problems += self.check(scn, d, committed, where, "fault")
        return finished(d, located(where, problems))

    def plan_fault(self, scn):
        jobs = []
        for kind, calls in FAULT_KINDS.items():
            if kind == "create":
                picked = list(scn.creating_opens)  # few: every one
            elif kind == "write":
                picked = [("write", n) for n in self.pick("write", scn.file_writes)]
            else:
                picked = [(c, n) for c in calls for n in scn.numbers.get(c, [])]
            for call, n in picked:
                for errno in ("ENOSPC", "EIO"):
                    jobs.append(([call], n, errno))
        return self.fault_point, jobs, {}

    def change_reads(self, scn):
        """Each file of the folder that changes, as it is before the run: how
        many reads of it a clean run makes. (What the run makes there itself,
        a backup named by the time, is another file in every run.)"""
        d = self.fresh(scn, "change-count")
        folder = os.path.join(d, scn.changes_while_read)
        there = [os.path.join(base, name) for base, dirs, files in os.walk(folder) for name in files]
        log = d + ".strace"
        run(["strace", "-f", "-qq", "-y", "-xx", "-o", log, "-e", "trace=read", "--"] + self.cmd + fill(scn.op, d),
            cwd=d)
        reads = {}
        for c in strace_log.parse(log):
            if c.name == "read" and c.args[0].path is not None:
                reads[c.args[0].path] = reads.get(c.args[0].path, 0) + 1
        os.remove(log)
        counts = {os.path.relpath(path, folder): reads.get(os.fsencode(path), 0) for path in there}
        shutil.rmtree(d, ignore_errors=True)
        return counts

    def change_point(self, scn, rel, n, how):
        d = self.fresh(scn, "change")
        path = os.path.join(d, scn.changes_while_read, rel)
        where = "%s at read #%d of %s" % (how, n, rel)
        log = d + ".strace"
        cmd = ["strace", "-f", "-qq", "-o", log, "-P", path, "-e", "trace=read",
               "-e", "inject=read:signal=SIGSTOP:when=%d" % n, "--"] + self.cmd + fill(scn.op, d)
        proc = subprocess.Popen(cmd, cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL)
        problems = []
        stopped = None
        deadline = time.time() + TIMEOUT
        while stopped is None and proc.poll() is None and time.time() < deadline:
            stopped = strace_log.stopped(log)
            if stopped is None:
                time.sleep(0.005)
        if stopped is None:
            tail = ""
            if os.path.exists(log):
                with open(log, encoding="latin-1") as f:
                    tail = f.read()[-300:]
            problems.append("the run never stopped at that read (trace: %r)" % tail)
            for pid in children_of(proc.pid):
                os.kill(pid, signal.SIGKILL)  # a stopped tracee would outlive strace
        else:
            size = os.path.getsize(path)
            if how == "cut shorter":
                os.truncate(path, size // 2)
            elif how == "grown":
                with open(path, "ab") as f:
                    f.write(b"written while it was read\n")
            else:
                with open(path, "r+b") as f:
                    f.write(b"X")
            os.kill(stopped, signal.SIGCONT)
        try:
            out, err = proc.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            problems.append("the run hung")
        rc = proc.returncode
        said = sentence((out + err).decode("utf-8", "replace"))
        if rc is not None and rc < 0:
            problems.append("the run died: signal %d" % -rc)
        elif getattr(scn, "changed_while_read", None):
            problems += scn.changed_while_read(d, rc, said, digests(os.path.join(d, scn.user)))
        elif rc == 0:
            problems.append("said it worked: " + said)
        elif rel not in said:
            problems.append("the sentence doesn't name %s: %s" % (rel, said))
        if os.path.exists(os.path.join(d, "out", "move.zip")):
            problems.append("a move file stands at its final path")
        problems += parts_left(d, d)
        if os.path.exists(log):
            os.remove(log)
        return finished(d, located(where, problems))

    def plan_change(self, scn):
        if not scn.changes_while_read:
            return None
        jobs = [(rel, n, how) for rel, reads in sorted(self.change_reads(scn).items())
                for n in range(1, reads + 1) for how in ("cut shorter", "grown", "written over")]
        return self.change_point, jobs, {}

    def moved_point(self, scn, call, n):
        d = self.fresh(scn, "moved")
        rc, out, err = self.appdata(scn.op, d, signal_at(call, n))
        problems = []
        if rc != -signal.SIGKILL:
            problems.append("the run wasn't killed at that call (exit status %s)" % rc)
        committed = self.committed_journal(d)
        moved = d + "-moved"
        os.rename(d, moved)
        rc, out, err = self.start(moved)
        if rc is None:
            problems.append("the start after the move hung")
        elif rc < 0:
            problems.append("the start after the move died: signal %d" % -rc)
        problems += self.check(scn, moved, committed, "kill at %s #%d, then the folders moved" % (call, n))
        return finished(moved, problems)

    def plan_moved(self, scn):
        """Kills at every rename of the start-up work, then the run folder
        moves before the next start."""
        if scn.op != scenarios.start_args():
            return None
        jobs = [(call, n) for call in ("rename", "renameat", "renameat2") for n in scn.numbers.get(call, [])]
        return self.moved_point, jobs, {}

    def plan_read(self, scn):
        """Read faults: every open and read of a state file or disc list, and
        a sample of each read-side kind over the rest of the run."""
        jobs = []
        for kind, points in sorted(scn.read_points.items()):
            if self.sample is None or len(points) <= self.read_sample:
                picked = list(points)
            else:
                k = max(1, self.read_sample)
                picked = sorted({points[round(i * (len(points) - 1) / max(1, k - 1))] for i in range(k)})
            if kind in ("open", "read"):
                picked = sorted(set(picked) | {p for p in scn.state_reads if p[0] in READ_KINDS[kind]})
            for i, (call, n) in enumerate(picked):
                # Sampled, the two errors take turns along each kind's calls.
                errnos = READ_ERRNOS if self.sample is None else [READ_ERRNOS[i % len(READ_ERRNOS)]]
                for errno in errnos:
                    jobs.append(([call], n, errno))
        return self.fault_point, jobs, {}

    def extract_outcome(self, scn, d, rc, post, said):
        """A failed or interrupted extract leaves nothing in the destination's
        folder, not even the folders it made; a successful one the whole entry."""
        out = os.path.join(d, "out")
        left = sorted(os.path.relpath(os.path.join(b, x), out) for b, ds, fs in os.walk(out) for x in ds + fs)
        if rc != 0 and left:
            return ["the extract failed (%s) but left %s" % (said or rc, left[:4])]
        if rc == 0 and post != scn.states["after"]:
            return ["said the entry was unpacked but it isn't there whole"]
        return []

    def interrupt_point(self, scn, call, n, sig):
        d = self.fresh(scn, "interrupt")
        name = signal.Signals(sig).name
        rc, out, err = self.appdata(scn.op, d, signal_at(call, n, name))
        where = "%s at %s #%d" % (name, call, n)
        problems = []
        if rc is None:
            problems.append("the interrupted run hung")
        elif rc != -sig:
            problems.append("the run didn't end by the signal (exit status %s)" % rc)
        for folder in scn.scratch_removed_on_interrupt:
            problems += parts_left(d, os.path.join(d, folder))
        if scn.name == "extract":
            post = digests(os.path.join(d, scn.user))
            whole = post == scn.states["after"]
            problems += self.extract_outcome(scn, d, 0 if whole else 1, post, "interrupted")
        committed = self.committed_journal(d)
        rc, out, err = self.start(d)
        if rc is None:
            problems.append("the start after the interruption hung")
        problems += self.check(scn, d, committed, where)
        return finished(d, located(where, problems))

    def plan_interrupt(self, scn):
        if not scn.scratch_removed_on_interrupt:
            return None
        signals = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
        jobs = []
        for call, numbers in sorted(scn.numbers.items()):
            for i, n in enumerate(self.pick(call, numbers)):
                jobs.append((call, n, signals[i % len(signals)]))
        return self.interrupt_point, jobs, {}

    # ---- two processes at once ---------------------------------------------------

    def race_point(self, scn, round_no, delay):
        """The scenario's operation and a start launched `delay` seconds apart
        on the same folders; then a start to settle, then the invariants."""
        d = self.fresh(scn, "race")
        pre = digests(os.path.join(d, scn.user))
        first, second = fill(self.cmd + scn.op, d), fill(self.cmd + scenarios.start_args(), d)
        procs = []
        try:
            procs.append(subprocess.Popen(first, cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          stdin=subprocess.DEVNULL))
            time.sleep(delay)
            procs.append(subprocess.Popen(second, cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          stdin=subprocess.DEVNULL))
            results = []
            for p in procs:
                out, err = p.communicate(timeout=TIMEOUT)
                results.append((p.returncode, out.decode("utf-8", "replace")))
        except subprocess.TimeoutExpired:
            for p in procs:
                p.kill()
            return ["race round %d: a process hung" % round_no]
        where = "race round %d (%.3f s apart)" % (round_no, delay)
        problems = []
        said = []
        for (rc, out), who in zip(results, ("the operation", "the racing start")):
            s = sentence(out)
            said.append(s)
            if rc is None or rc < 0:
                problems.append("%s died: %s" % (who, rc))
            if turned_away(s) and rc != 1:
                problems.append("%s was turned away but its exit status is %s: %s" % (who, rc, s))
        rc, out, err = self.start(d)  # what waits is carried out now
        settled = sentence(out)
        post = digests(os.path.join(d, scn.user))
        carried = [s for s in said + [settled] if claims(s)]
        if scn.name in ("import-moved", "import-mine", "restore") and len(carried) != 1:
            problems.append("the change was reported %d times: %s" % (len(carried), said + [settled]))
        if scn.name == "stage-request":
            recorded = results[0][0] == 0
            after = post == scn.states["after"]
            if recorded and not after:
                problems.append("the import was recorded but never carried out: %s / %s" % (said, settled))
            if not recorded and post != pre:
                problems.append("the import wasn't recorded yet the user folder changed: %s" % said)
        problems += self.check(scn, d, False, where, "race")
        return finished(d, located(where, problems))

    def plan_race(self, scn):
        if scn.name not in RACED:
            return None
        rng = random.Random(scn.name)
        # The second process starts anywhere within the first one's run.
        d = self.fresh(scn, "race-timing")
        began = time.time()
        self.appdata(scn.op, d)
        span = max(0.02, time.time() - began)
        shutil.rmtree(d, ignore_errors=True)
        jobs = [(i, round(rng.uniform(0, span), 4)) for i in range(self.race_rounds)]
        return self.race_point, jobs, {}

    # ---- staged-changed ----------------------------------------------------

    STAGED_CHANGES = ("removed", "rewritten", "cut shorter", "made a link")

    def staged_changed_point(self, scn, rel, how):
        """One staged file is changed between the import request and the
        start: the start moves nothing in, says so and what to do, and drops
        the request with the staging folder."""
        d = self.fresh(scn, "staged-changed")
        staged = os.path.join(d, "root", "Staging", rel)
        if how == "removed":
            os.remove(staged)
        elif how == "rewritten":
            with open(staged, "r+b") as f:
                first = f.read(1)
                f.seek(0)
                f.write(bytes([first[0] ^ 0x55]) if first else b"x")
        elif how == "cut shorter":
            os.truncate(staged, os.path.getsize(staged) // 2)
        else:  # a link to a copy of the same bytes, outside every place
            outside = os.path.join(d, "outside", os.path.basename(rel))
            os.makedirs(os.path.dirname(outside), exist_ok=True)
            shutil.copy2(staged, outside)
            os.remove(staged)
            os.symlink(outside, staged)
        rc, out, err = self.start(d)
        said = sentence(out)
        where = "%s %s before the start" % (rel, how)
        problems = []
        user = os.path.join(d, scn.user)
        if digests(user) != scn.before:
            problems.append("%s: the user folder changed" % where)
        if claims(said) or rc == 0:
            problems.append("%s: the start said it succeeded: %s" % (where, said))
        if "Pick the move file again" not in said:
            problems.append("%s: the sentence doesn't say what to do: %s" % (where, said))
        if os.path.exists(os.path.join(d, "root", "State", "import.txt")):
            problems.append("%s: the request stayed" % where)
        if os.path.lexists(os.path.join(d, "root", "Staging")):
            problems.append("%s: the staging folder stayed" % where)
        self.start(d)
        if digests(user) != scn.before:
            problems.append("%s: the next start changed the user folder" % where)
        return finished(d, problems)

    def plan_staged_changed(self, scn):
        """Each staged file of an import waiting at the start, changed in
        each way."""
        if scn.op != scenarios.start_args() or not getattr(scn, "dropped", None):
            return None
        staging = os.path.join(scn.template, "root", "Staging")
        state = os.path.join(scn.template, "root", "State")
        # The import must be what this start carries out (a restore goes first).
        if not os.path.isfile(os.path.join(state, "import.txt")) or \
                os.path.exists(os.path.join(state, "restore.txt")):
            return None
        files = sorted(os.path.relpath(os.path.join(base, f), staging)
                       for base, dirs, names in os.walk(staging) for f in names)
        files = [f for f in files if not f.startswith(".quillory-")]
        jobs = [(rel, how) for rel in files for how in self.STAGED_CHANGES
                if not (how == "cut shorter" and os.path.getsize(os.path.join(staging, rel)) == 0)]
        return self.staged_changed_point, jobs, {}

    def power_point(self, scn, tree, label):
        d = os.path.join(self.work, scn.name, "power-%s" % label)
        power_model.materialize(tree, d)
        scenarios.relocate(d, scn.trace_root, d)
        scenarios.relocate(d, scn.template, d)
        committed = self.committed_journal(d)
        rc, out, err = self.start(d)
        problems = []
        if rc is None:
            problems.append("the start after the power cut hung")
        problems += self.check(scn, d, committed, "power cut %s" % label)
        return finished(d, problems)

    def plan_power(self, scn):
        # Replay the recorded run onto a model of the template's folders.
        model = power_model.Model(scn.template, drive_cache=self.drive_cache)
        template_b = os.fsencode(scn.template)
        root_b = os.fsencode(scn.trace_root)
        points, distinct = 0, {}
        for i in range(len(scn.trace) + 1):
            if i > 0:
                c = scn.trace[i - 1]
                # The run happened in a copy: read its paths as the template's.
                for a in c.args:
                    if a.path is not None and a.path.startswith(root_b):
                        a.path = template_b + a.path[len(root_b):]
                    if a.data is not None and a.data.startswith(root_b):
                        a.data = template_b + a.data[len(root_b):]
                if c.ret_path is not None and c.ret_path.startswith(root_b):
                    c.ret_path = template_b + c.ret_path[len(root_b):]
                model.apply(c)
            points += 1
            pictures = [("synced", {}), ("names", {"names_kept": True})]
            if i == 0 or scn.trace[i - 1].name in ("fsync", "fdatasync", "sync", "syncfs"):
                # What the drive holds changes only with a sync: the older of
                # it lost, the newer written out.
                pictures += [("drive-kept-from-%d" % j, {"kept_from": j}) for j in range(len(model.in_drive))]
            for label, how in pictures:
                tree = model.durable_tree(**how)
                key = hashlib.sha256(repr(sorted(tree.items())).encode()).hexdigest()
                distinct.setdefault(key, ("%s-after-call-%d" % (label, i), tree))
        jobs = [(tree, label) for label, tree in distinct.values()]
        return self.power_point, jobs, {"points": points}

    # ---- bookkeeping ---------------------------------------------------------

    def sweep(self, scn, pool, mode):
        """Breaks the scenario's operation in one way (`mode`) at each point its
        plan names, on the pool, and tallies the points: passed, a known fault,
        or failed."""
        plan = getattr(self, "plan_" + mode.replace("-", "_"))(scn)
        if plan is None:
            return  # the mode doesn't apply to this scenario
        point, jobs, extra = plan
        passed = known = 0
        for problems in pool.map(lambda j: point(scn, *j), jobs):
            if not problems:
                passed += 1
            elif self.is_known(scn, mode, problems):
                known += 1
            else:
                self.fail(scn, mode, problems)
        self.record(scn, mode, len(jobs), passed, known, **extra)

    def record(self, scn, mode, tested, passed, known, **extra):
        entry = {"tested": tested, "passed": passed, "known_fault": known}
        entry.update(extra)
        self.stats.setdefault(scn.name, {})[mode] = entry
        more = "".join(", %s %s" % (k, v) for k, v in sorted(extra.items()))
        if known:
            more += ", %d known fault" % known
        print("%-24s %-9s %5d tested, %5d passed%s" % (scn.name, mode, tested, passed, more), flush=True)

    def is_known(self, scn, mode, problems):
        """A failure that matches an entry of known_faults.txt in every problem."""
        for entry in self.known:
            if entry["mode"] == mode and re.fullmatch(entry["scenario"], scn.name) and \
                    all(re.search(entry["pattern"], p) for p in problems):
                self.known_hits[entry["note"]] = self.known_hits.get(entry["note"], 0) + 1
                return True
        return False

    def fail(self, scn, mode, problems):
        self.failures.append((scn.name, mode, problems))
        if len(self.failures) <= 40 or self.verbose:
            for p in problems[:4]:
                print("FAIL %s %s: %s" % (scn.name, mode, p), flush=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--appdata", default=os.environ.get("APPDATA_TOOL", os.path.join(here, "../../build/bin/appdata")))
    ap.add_argument("--scenario", action="append", default=[], help="a scenario name (repeatable); default all")
    ap.add_argument("--mode", action="append", default=[],
                    choices=MODES,
                    help="what to break (repeatable); default all")
    ap.add_argument("--sample", type=int, default=None,
                    help="at most about N numbers per call kind (fsync, rename, unlink, mkdir: all)")
    ap.add_argument("--recovery-sample", type=int, default=None,
                    help="at most about N numbers per call kind of each recovering start (none forced)")
    ap.add_argument("--recovery-states", type=int, default=None,
                    help="kill the recovery of at most N of the distinct states the kills left")
    ap.add_argument("--read-sample", type=int, default=3,
                    help="read faults: at most about N numbers per kind besides the state-file reads")
    ap.add_argument("--race-rounds", type=int, default=40,
                    help="race: rounds per raced scenario")
    ap.add_argument("--known", default=os.path.join(here, "known_faults.txt"),
                    help="faults already reported: matching failures count as skipped")
    ap.add_argument("--full", action="store_true", help="every call number (the default without --sample)")
    ap.add_argument("--from-zero", action="store_true", help="also the calls before the first one naming the run")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--work", default=None, help="folder for the runs (default: a temporary one, removed)")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    ap.add_argument("--stats", default=None, help="write the figures as JSON here")
    ap.add_argument("--drive-cache", action="store_true",
                    help="power cuts: keep a drive's cache as Apple's drives do (fsync hands data to the "
                         "drive, fdatasync is the full flush); for a build with the F_FULLFSYNC stand-in")
    ap.add_argument("--list", action="store_true", help="list the scenarios and stop")
    ap.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args()
    if args.list:
        for s in scenarios.ALL:
            print("%-24s %s" % (s.name, s.description))
        return 0
    if shutil.which("strace") is None:
        print("the crash harness needs strace")
        return 1
    if not os.path.isfile(args.appdata):
        print("no appdata command at %s (build it, or pass --appdata)" % args.appdata)
        return 1
    modes = args.mode or MODES
    work = args.work or tempfile.mkdtemp(prefix="appdata-crash-")
    work = os.path.abspath(work)
    os.makedirs(work, exist_ok=True)
    sample = None if args.full else args.sample
    h = Harness(args.appdata, work, args.jobs, sample, args.from_zero, args.verbose)
    if not args.full:
        h.recovery_sample = args.recovery_sample if args.recovery_sample is not None else sample
        h.recovery_states = args.recovery_states
    h.read_sample = args.read_sample
    h.drive_cache = args.drive_cache
    h.race_rounds = args.race_rounds
    if args.known and os.path.isfile(args.known):
        h.known = load_known(args.known)
    began = time.time()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for scn in scenarios.by_name(args.scenario):
            h.prepare(scn)
            h.stats.setdefault(scn.name, {})["calls"] = {
                "counted": sum(scn.counts.values()), "skipped_before_first_touch": scn.skipped_before_touch,
                "per_call": scn.counts}
            applies = [m for m in modes if scn.modes is None or m in scn.modes]
            for mode in MODES:
                # The recovery sweep starts from the states the kills left.
                if mode in applies or (mode == "kill" and "recovery" in applies):
                    h.sweep(scn, pool, mode)
    elapsed = time.time() - began
    tested, passed, known = (sum(m[figure] for s in h.stats.values() for k, m in s.items() if k != "calls")
                             for figure in ("tested", "passed", "known_fault"))
    if args.stats:
        with open(args.stats, "w") as f:
            json.dump({"scenarios": h.stats, "seconds": round(elapsed, 1), "sampled": sample,
                       "recovery_sampled": h.recovery_sample, "recovery_states": h.recovery_states,
                       "tested": tested, "passed": passed, "known_fault": known,
                       "known_faults": h.known_hits, "wedge_kept": h.kept_counts}, f, indent=1,
                      sort_keys=True)
    if not args.work and not args.keep and not h.failures:
        shutil.rmtree(work, ignore_errors=True)
    elif h.failures:
        print("failed runs are kept in %s" % work)
    for note, count in sorted(h.known_hits.items()):
        print("known fault, %d points skipped: %s" % (count, note))
    print("wedge with the fault kept: %(points)d points, %(starts)d starts, %(ended at a fixed state)d ended at "
          "a fixed state" % h.kept_counts)
    print("crash harness: %d points in %.0f s" % (tested, elapsed))
    print("%d passed, %d failed, %d skipped" % (passed, tested - passed - known, known))
    return 0 if passed + known == tested else 1


def load_known(path):
    """known_faults.txt: blocks of "mode:", "scenario:" (a regex), "pattern:"
    (a regex every problem of a failed point must match) and "note:"."""
    entries, entry = [], {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                if entry:
                    entries.append(entry)
                    entry = {}
                continue
            key, _, value = line.partition(":")
            entry[key.strip()] = value.strip()
    if entry:
        entries.append(entry)
    for e in entries:
        if not {"mode", "scenario", "pattern", "note"} <= set(e):
            raise SystemExit("%s: an entry needs mode, scenario, pattern and note: %r" % (path, e))
    return entries


if __name__ == "__main__":
    sys.exit(main())
