#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The command's --json output on the demonstration's sample folders: every
line that isn't a diagnostic is one JSON object, and the export, stage,
import, start and restore each give the kind, what changed, the reason and
its parameters as the library has them.

    json_output_test.py PROGRAM
"""
import json
import os
import subprocess
import sys
import tempfile

PROGRAM = os.path.abspath(sys.argv[1])
failures = []


def check(what, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (what, got, want))


def run(*args, cwd):
    r = subprocess.run([PROGRAM, "--json"] + list(args), cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    outcomes = []
    for line in r.stdout.decode("utf-8").splitlines():
        if line.startswith("[appdata] "):
            continue
        try:
            outcome = json.loads(line)
        except ValueError:
            failures.append("%s: a line that isn't JSON: %r" % (" ".join(args), line))
            continue
        for member in ("kind", "changed", "reason", "parameters", "sentence"):
            if member not in outcome:
                failures.append("%s: no %s in %s" % (" ".join(args), member, line))
        outcomes.append(outcome)
    return r.returncode, outcomes


def only(what, outcomes):
    if len(outcomes) != 1:
        failures.append("%s: %d outcomes, not one: %r" % (what, len(outcomes), outcomes))
        return {"kind": None, "changed": None, "reason": None, "parameters": {}, "sentence": None,
            "data": {}}
    return outcomes[0]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


with tempfile.TemporaryDirectory() as d:
    # The demonstration's sample folders.
    write(d + "/old/Saves/saves/slot1.dat", b"Vantrel, slot 1: chapter 7, 31 hours (from the JP edition)\n")
    write(d + "/old/Saves/saves/slot2.dat", b"Vantrel, slot 2: chapter 3, 9 hours (from the JP edition)\n")
    write(d + "/old/Saves/card/vantrel-a.gci", b"Q7VJ" + bytes(64 + 2 * 8192 - 4))
    write(d + "/old/Saves/settings.txt", b"# Quillory settings\nlanguage=ja\nvolume=80\n")
    write(d + "/old/Saves/library.txt",
          b"~/Documents/vantrel.iso\n/private/var/mobile/Media/Discs/vantrel-bonus.rvz\n")
    write(d + "/unified/Saves/saves/slot1.dat", b"Vantrel, slot 1: chapter 2, 4 hours (played in the unified app)\n")

    rc, said = run("--root", "unified", "start", cwd=d)
    check("first start: status", rc, 0)
    check("first start: its backup says nothing", said, [])

    rc, said = run("export", "old/Saves", "jp", "move.zip", cwd=d)
    exported = only("export", said)
    check("export: status", rc, 0)
    check("export: kind", exported["kind"], "changed")
    check("export: files", exported.get("data", {}).get("files"), 5)

    rc, said = run("--root", "unified", "stage", "move.zip", cwd=d)
    staged = only("stage", said)
    check("stage: status", rc, 0)
    check("stage: kind", (staged["kind"], staged["changed"]), ("changed", "all"))
    check("stage: data", staged.get("data"),
          {"code": "jp", "files": 5, "conflicts": ["saves/slot1.dat"]})
    check("stage: sentence", staged.get("sentence"),
          "Staged the move from Quillory (JP): 5 files, each checked. Nothing in the user folder "
          "was changed.\n1 of them differs from this app's own:\n  saves/slot1.dat")

    # What the move file doesn't allow is refused, naming the zip reader's reason inside.
    write(d + "/damaged.zip", b"PK\x03\x04 and nothing else")
    rc, said = run("--root", "unified", "stage", "damaged.zip", cwd=d)
    refused = only("stage of a damaged file", said)
    check("damaged: status", rc, 1)
    check("damaged: kind", (refused["kind"], refused["changed"]), ("refused", "nothing"))
    check("damaged: reason", refused["reason"], "moveNotAMoveFile")
    cause = refused["parameters"].get("cause") or {}
    check("damaged: the cause is a reason", isinstance(cause.get("reason"), str), True)

    rc, said = run("--root", "unified", "import", "move.zip", "--use", "moved", cwd=d)
    check("import: status", rc, 0)
    check("import: staged, then recorded", [(o["kind"], o["reason"]) for o in said],
          [("changed", None), ("changed", None)])

    rc, said = run("--root", "unified", "needs-work", cwd=d)
    check("needs-work", only("needs-work", said).get("data"), True)

    rc, said = run("--root", "unified", "start", cwd=d)
    # The import's outcome, then the command's own about the disc left behind.
    check("start: two outcomes", len(said), 2)
    moved = only("start with the import", [o for o in said if o["reason"] == "importDone"])
    discs = only("start: the disc left behind", [o for o in said if o["reason"] is None])
    check("start: disc", (discs["kind"], discs.get("data")), ("nothingToDo", {"discsLeftBehind": 1}))
    check("start: status", rc, 0)
    check("start: kind", (moved["kind"], moved["changed"]), ("changed", "all"))
    check("start: reason", moved["reason"], "importDone")
    parameters = moved["parameters"]
    check("start: release", parameters.get("code"), "jp")
    check("start: count", parameters.get("count"), 5)
    backup = parameters.get("backup", "")
    check("start: its backup is there", os.path.isfile(os.path.join(d, "unified/Backups", backup)), True)
    check("start: nothing kept", parameters.get("kept"), None)
    check("start: the sentence", moved["sentence"],
          "Moved your Quillory (JP) saves and settings here (5 files, each checked). What was "
          "here before is in the backup %s." % backup)

    rc, said = run("--root", "unified", "restore", backup, cwd=d)
    check("restore: recorded", (rc, only("restore", said)["kind"]), (0, "changed"))
    rc, said = run("--root", "unified", "start", cwd=d)
    restored = only("start with the restore", said)
    check("restore start: kind", (rc, restored["kind"], restored["reason"]), (0, "changed", "restoreDone"))
    label = restored["parameters"].get("label") or {}
    check("restore start: the label is a reason", label.get("reason"), "backupLabelled")
    check("restore start: the kind of backup",
          (label.get("parameters", {}).get("kind") or {}).get("reason"), "backupKindBeforeMove")

    rc, said = run("--root", "unified", "start", cwd=d)
    check("a start with nothing to do", (rc, said), (0, []))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
