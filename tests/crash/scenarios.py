# SPDX-License-Identifier: MIT
"""The operations the crash harness breaks, each with its starting folders.

A scenario builds a template run folder once:

    <run>/root/   Saves, Backups, State, Staging, release.txt (--root)
    <run>/old/    the old app's user folder (a move file's source)
    <run>/in/     a picked move file
    <run>/out/    where an export writes

and names the command that is broken (`op`) and the clean command sequences
whose results are acceptable outcomes after a crash and the next start.
Every run works on a fresh copy of the template; `relocate` rewrites the
absolute paths that state files (the journal) hold.
"""

import json
import os
import shutil
import subprocess

SETTINGS_OLD = b"# moved along\nvolume=7\nlanguage=jp\n"
SETTINGS_MINE = b"volume=3\n"
SAME = b"identical on both sides\n"
CHANGED_SINCE = b"changed after the staging\n"


def gci(fill):
    return b"Q7VE" + bytes([fill]) * (60 + 8192)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def old_app(folder):
    """The old app's saves: a conflict in settings and a card, an identical
    file, new files in a sub-folder and a library list that must be filtered."""
    write(folder + "/settings.txt", SETTINGS_OLD)
    write(folder + "/cards/slot a.gci", gci(1))
    write(folder + "/cards/slot b.gci", gci(2))
    write(folder + "/same.txt", SAME)
    write(folder + "/notes/new one.txt", b"only in the old app\n")
    write(folder + "/library.txt",
          b"~/Documents/discs/old.iso\n"
          b"/private/var/mobile/Containers/Data/Application/ABC/Documents/b.iso\n"
          b"/discs/shared.iso\n")


def this_app(folder):
    write(folder + "/settings.txt", SETTINGS_MINE)
    write(folder + "/cards/slot a.gci", gci(9))
    write(folder + "/same.txt", SAME)
    write(folder + "/own.txt", b"this app only\n")
    write(folder + "/library.txt", b"/discs/mine.iso\n/discs/shared.iso\n")


def marker(root, text=b"quillory-backup-20260101-000000-before-0.7.0.zip"):
    write(root + "/State/backup-before-0.7.0.txt", text)



def reasons_given(stdout):
    """The reasons of the outcomes a command run with --json gave."""
    found = []
    for line in stdout.splitlines():
        if line.startswith("{"):
            try:
                found.append(json.loads(line).get("reason"))
            except ValueError:
                pass
    return found

class Scenario:
    name = ""
    description = ""
    user = "root/Saves"          # the folder whose content must be all-or-nothing
    op = []                      # arguments after the program; {run} is the run folder
    # Clean command lists whose end states are acceptable. "before" (no
    # command) is acceptable unless a committed journal was found.
    outcomes = {"after": [["@op"], ["--root", "{run}/root", "start"]]}
    # Folders (below the run) where the command removes its own ".part" files
    # when SIGINT, SIGTERM or SIGHUP ends it; empty: not interrupted.
    scratch_removed_on_interrupt = []
    modes = None                 # the harness modes that apply; None: every one
    # A folder (below the run) whose files the operation only reads: the
    # "change" mode alters each of them while it is being read, and the
    # operation must fail naming it.
    changes_while_read = ""

    def build(self, run, tool):
        raise NotImplementedError


def tool_run(tool, args, cwd=None):
    r = subprocess.run([tool] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL, timeout=120)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def must(tool, args, cwd=None):
    rc, out, err = tool_run(tool, args, cwd)
    if rc != 0:
        raise RuntimeError("setting up: appdata %s failed (%d): %s %s" % (" ".join(args), rc, out, err))
    return out


def start_args():
    return ["--root", "{run}/root", "start"]


class Export(Scenario):
    name = "export"
    description = "export of a move file"
    user = "old"
    op = ["export", "{run}/old", "jp", "{run}/out/move.zip"]
    outcomes = {"after": [["@op"], start_args()]}
    scratch_removed_on_interrupt = ["out"]
    changes_while_read = "old"

    def build(self, run, tool):
        old_app(run + "/old")
        os.makedirs(run + "/out")
        this_app(run + "/root/Saves")
        marker(run + "/root")


class Extract(Scenario):
    name = "extract"
    description = "unpacking one entry into folders it makes"
    user = "out"
    op = ["extract", "{run}/in/move.zip", "Saves/cards/slot a.gci", "{run}/out/new/deeper/slot a.gci"]
    outcomes = {"after": [["@op"]]}
    scratch_removed_on_interrupt = ["out"]
    # A kill can't take the scratch file and the folders away: failures and
    # interruptions it reports or catches must.
    modes = ["fault", "read", "interrupt"]

    def build(self, run, tool):
        old_app(run + "/old")
        os.makedirs(run + "/in")
        must(tool, ["export", run + "/old", "jp", run + "/in/move.zip"])
        os.makedirs(run + "/out")


class FirstBackup(Scenario):
    name = "first-backup"
    description = "the first-start backup"
    op = start_args()
    outcomes = {"after": [["@op"], start_args()]}

    def build(self, run, tool):
        this_app(run + "/root/Saves")


class StageRequest(Scenario):
    name = "stage-request"
    description = "staging a move file and recording its import"
    op = ["--root", "{run}/root", "import", "{run}/in/move.zip", "--use", "mine"]

    def build(self, run, tool):
        old_app(run + "/old")
        os.makedirs(run + "/in")
        must(tool, ["export", run + "/old", "jp", run + "/in/move.zip"])
        this_app(run + "/root/Saves")
        marker(run + "/root")


class ImportAtStart(Scenario):
    op = start_args()
    # The request waits until it is carried out: after a kill, "before" means
    # the import was dropped without a word.
    dropped = ["before"]

    def __init__(self, use):
        self.use = use
        self.name = "import-" + use
        self.description = 'an import carried out at start ("%s")' % use

    def build(self, run, tool):
        StageRequest().build(run, tool)
        must(tool, ["--root", run + "/root", "import", run + "/in/move.zip", "--use", self.use])


class ImportMineChangedSince(Scenario):
    """"Use mine" with this app's files changed after staging (as a restore in
    between changes them), and disc lists written with a byte-order mark and
    CRLF line ends on both sides."""
    name = "import-mine-changed"
    description = 'an import ("mine") after this app\'s files changed since staging'
    op = start_args()
    dropped = ["before"]

    def build(self, run, tool):
        old_app(run + "/old")
        write(run + "/old/library.txt",
              b"\xef\xbb\xbf~/Documents/discs/old.iso\r\n"
              b"/private/var/mobile/Containers/Data/Application/ABC/Documents/b.iso\r\n"
              b"/discs/shared.iso\r\n")
        os.makedirs(run + "/in")
        must(tool, ["export", run + "/old", "jp", run + "/in/move.zip"])
        this_app(run + "/root/Saves")
        marker(run + "/root")
        must(tool, ["--root", run + "/root", "import", run + "/in/move.zip", "--use", "mine"])
        # Identical at staging, this app's own by the start.
        write(run + "/root/Saves/same.txt", CHANGED_SINCE)
        write(run + "/root/Saves/library.txt", b"\xef\xbb\xbf/discs/mine.iso\r\n/discs/shared.iso\r\n")

    def holds(self, run):
        problems = []
        user = run + "/root/Saves"
        with open(user + "/same.txt", "rb") as f:
            if f.read() != CHANGED_SINCE:
                problems.append("\"use mine\" replaced a file of this app's that differed at the import")
        with open(user + "/library.txt", "rb") as f:
            entries = f.read().decode("utf-8", "replace").lstrip("\ufeff").replace("\r", "").split("\n")
        entries = [e for e in entries if e]
        if any(e.startswith("~/") or "/Containers/Data/Application/" in e for e in entries):
            problems.append("the disc list holds the old app's entries: %r" % entries)
        if sorted(entries) != sorted(set(entries)) or set(entries) != {"/discs/mine.iso", "/discs/shared.iso"}:
            problems.append("the disc list isn't this app's entries merged with the move's once: %r" % entries)
        return problems


def restore_setup(run, tool):
    """A backup of this app's saves, then changes, then its restore asked for."""
    this_app(run + "/root/Saves")
    marker(run + "/root")
    out = must(tool, ["--root", run + "/root", "backup", "manual"])
    name = [n for n in os.listdir(run + "/root/Backups") if n.endswith(".zip")][0]
    write(run + "/root/Saves/settings.txt", b"volume=11\n")
    write(run + "/root/Saves/cards/slot a.gci", gci(5))
    write(run + "/root/Saves/later.txt", b"made after the backup\n")
    os.remove(run + "/root/Saves/same.txt")
    return name, out


class RestoreAtStart(Scenario):
    name = "restore"
    description = "a restore carried out at start"
    op = start_args()
    dropped = ["before"]

    def build(self, run, tool):
        name, _ = restore_setup(run, tool)
        must(tool, ["--root", run + "/root", "restore", name])


class RestoreBackupChanged(Scenario):
    """The backup a restore brings back changes while the restore reads it
    (its check, then the comparison and unpacking): whatever the change and
    whenever it comes, nothing is restored, the sentence says so, and what
    was unpacked goes."""
    name = "restore-backup-changed"
    description = "a restore whose backup changes while it is read"
    op = start_args()
    dropped = ["before"]
    modes = ["change"]
    changes_while_read = "root/Backups"

    def build(self, run, tool):
        name, _ = restore_setup(run, tool)
        must(tool, ["--root", run + "/root", "restore", name])

    def changed_while_read(self, run, rc, said, user_now):
        """Problems with a run whose backup changed as it was read; `said`
        carries its outcomes, `user_now` the user folder's digests after it."""
        problems = []
        outcomes = getattr(said, "outcomes", ())
        if rc == 0 or not outcomes or any(o.get("changed") != "nothing" for o in outcomes):
            problems.append("a restore from a backup that changed as it was read didn't say "
                            "nothing was restored: " + said)
        if user_now != self.before:
            problems.append("the user folder changed although the backup changed as it was read")
        for left in ("root/Staging", "root/State/journal.txt"):
            if os.path.exists(os.path.join(run, left)):
                problems.append("left behind: " + left)
        return problems


class RestoreWithImport(Scenario):
    name = "restore-import-waiting"
    description = "a restore with an import waiting"
    op = start_args()
    # The op restores; the next start brings the waiting import in. Only a
    # reported failure (a fault) may lose a request, leaving the other to happen.
    dropped = ["before", "restore lost", "import lost"]
    outcomes = {
        "after": [["@op"], start_args(), start_args()],
        "restore lost": [["@rm", "{run}/root/State/restore.txt"], start_args()],
        "import lost": [["@op"], ["@rm", "{run}/root/State/import.txt"], start_args()],
    }
    # A committed journal here is the restore's: the import may still be lost.
    committed_excludes = ["before", "restore lost"]
    waits = "import.txt"  # after the restore, the import may wait for one more start

    def build(self, run, tool):
        name, _ = restore_setup(run, tool)
        old_app(run + "/old")
        os.makedirs(run + "/in")
        must(tool, ["export", run + "/old", "jp", run + "/in/move.zip"])
        must(tool, ["--root", run + "/root", "import", run + "/in/move.zip", "--use", "moved"])
        must(tool, ["--root", run + "/root", "restore", name])


class JournalToFinish(Scenario):
    name = "journal"
    description = "a start that finds a journal to finish"
    op = start_args()
    outcomes = {"after": [["@op"], start_args()]}
    committed = True  # "before" is never acceptable: the change was committed

    def build(self, run, tool):
        root = run + "/root"
        this_app(root + "/Saves")
        marker(root)
        must(tool, ["--root", root, "backup", "before-move-from-eu"])
        write(root + "/Staging/.quillory-staging", b"")  # marked, as staging marks it
        write(root + "/Staging/settings.txt", SETTINGS_OLD)
        write(root + "/Staging/cards/slot b.gci", gci(2))
        write(root + "/Staging/deep/er/new.txt", b"a new folder too\n")
        journal = (b"quillory-journal 1\n"
                   b"M %(r)s/Staging/settings.txt\t%(r)s/Saves/settings.txt\n"
                   b"M %(r)s/Staging/cards/slot b.gci\t%(r)s/Saves/cards/slot b.gci\n"
                   b"M %(r)s/Staging/deep/er/new.txt\t%(r)s/Saves/deep/er/new.txt\n"
                   b"K %(r)s/State/imported-eu.txt\t1766200000 3\n"
                   b"K %(r)s/release.txt\teu\n"
                   b"commit\n") % {b"r": os.fsencode(root)}
        write(root + "/State/journal.txt", journal)


class DestinationBecameFolder(Scenario):
    """A file of the staged move has a folder at its place by the next start:
    the start refuses before anything changes, and nothing is stuck: the
    move stages again once the way is clear, and a restore still works."""
    name = "destination-folder"
    description = "an import whose destination became a folder after staging"
    op = start_args()
    outcomes = {"after": [["@op"], start_args()]}
    changes_nothing = True
    blocked = "cards/slot b.gci"

    def build(self, run, tool):
        StageRequest().build(run, tool)
        must(tool, ["--root", run + "/root", "backup", "manual"])
        must(tool, ["--root", run + "/root", "import", run + "/in/move.zip", "--use", "moved"])
        write(run + "/root/Saves/" + self.blocked + "/kept.txt", b"a folder the user made since\n")

    def afterwards(self, tool, run):
        """Problems with what the user can do next, tried on a copy of `run`."""
        problems = []
        root = run + "/root"
        rc, out, err = tool_run(tool, ["--root", root, "import", run + "/in/move.zip", "--use", "moved"])
        if rc == 0 or (self.blocked + " can't go into the user folder") not in err:
            problems.append("staging again doesn't name the folder in the way: " + (out + err).strip())
        shutil.rmtree(root + "/Saves/" + self.blocked)
        rc, out, err = tool_run(tool, ["--root", root, "import", run + "/in/move.zip", "--use", "moved"])
        if rc != 0:
            problems.append("the move doesn't stage once the way is clear: " + (out + err).strip())
        rc, out, err = tool_run(tool, ["--json", "--root", root, "start"])
        if "importDone" not in reasons_given(out):
            problems.append("the import doesn't come in once the way is clear: " + (out + err).strip())
        manual = [n for n in os.listdir(root + "/Backups") if n.endswith("-manual.zip")]
        if len(manual) != 1:
            return problems + ["the manual backup is gone: %s" % manual]
        rc, out, err = tool_run(tool, ["--root", root, "restore", manual[0]])
        rc, out, err = tool_run(tool, ["--json", "--root", root, "start"])
        if "restoreDone" not in reasons_given(out):
            problems.append("a restore doesn't work afterwards: " + (out + err).strip())
        return problems


class DottedNames(Scenario):
    """Names that merely hold two dots are ordinary names, carried both ways."""
    name = "import-dotted-names"
    description = "an import of files whose names hold two dots"
    op = start_args()

    def build(self, run, tool):
        old_app(run + "/old")
        write(run + "/old/save..bak", b"two dots in a name\n")
        write(run + "/old/saves/Save 1..2.dat", b"and in another\n")
        write(run + "/old/.../x", b"three dots make a folder name\n")
        os.makedirs(run + "/in")
        must(tool, ["export", run + "/old", "jp", run + "/in/move.zip"])
        this_app(run + "/root/Saves")
        marker(run + "/root")
        must(tool, ["--root", run + "/root", "import", run + "/in/move.zip", "--use", "moved"])


class ExportLinks(Scenario):
    name = "export-links"
    description = "export of a folder holding links: to a file outside, to a folder, to nothing"
    user = "old"
    op = ["export", "{run}/old", "jp", "{run}/out/move.zip"]
    outcomes = {"after": [["@op"], start_args()]}
    changes_nothing = True  # an export only reads
    # The power model holds no links.
    modes = ["kill", "recovery", "fault", "read", "interrupt"]

    def build(self, run, tool):
        old_app(run + "/old")
        write(run + "/elsewhere/o.txt", b"kept outside the folder\n")
        # Relative, so that every copy of the run links into its own copy.
        os.symlink("../../elsewhere/o.txt", run + "/old/notes/o.txt")
        os.symlink("../elsewhere", run + "/old/card")
        os.symlink("nowhere", run + "/old/dangling")
        os.makedirs(run + "/out")
        this_app(run + "/root/Saves")
        marker(run + "/root")


class OverlappingStaging(Scenario):
    wedge = False  # the host set its places wrong: nothing works until it mends them
    name = "overlapping-staging"
    description = "a start whose staging folder is the user folder"
    op = ["--root", "{run}/root", "--staging", "{run}/root/Saves", "start"]
    outcomes = {"after": [["@op"], start_args()]}
    changes_nothing = True  # refused: the folder must stay as it is

    def build(self, run, tool):
        this_app(run + "/root/Saves")
        marker(run + "/root")


BIG = 256 * 1024 * 1024 + 1  # one byte over what a backup holds


class ImportOverLargeFile(Scenario):
    name = "import-large"
    description = 'an import ("moved") of a file that stands here too large for a backup'
    op = start_args()
    # The power model keeps every file's bytes in memory: not this one.
    modes = ["kill", "recovery", "fault", "read", "interrupt"]

    def build(self, run, tool):
        old_app(run + "/old")
        write(run + "/old/video/clip.bin", b"the moved version\n")
        os.makedirs(run + "/in")
        must(tool, ["export", run + "/old", "jp", run + "/in/move.zip"])
        this_app(run + "/root/Saves")
        os.makedirs(run + "/root/Saves/video")
        with open(run + "/root/Saves/video/clip.bin", "wb") as f:
            f.truncate(BIG)  # no data on disk: every copy of the run stays small
        marker(run + "/root")
        must(tool, ["--root", run + "/root", "import", run + "/in/move.zip", "--use", "moved"])


class ClashingNames(Scenario):
    """A move file naming x and x/y: staging refuses it whole, naming both,
    and leaves nothing staged."""
    name = "stage-clashing-names"
    description = "staging a move file whose names need a file and a folder of one name"
    op = ["--root", "{run}/root", "import", "{run}/in/move.zip", "--use", "moved"]
    outcomes = {"after": [["@op"], start_args()]}
    changes_nothing = True

    def build(self, run, tool):
        import hashlib
        import zipfile
        this_app(run + "/root/Saves")
        marker(run + "/root")
        os.makedirs(run + "/in")
        files = {"x": b"a file\n", "x/y": b"inside it\n", "z.txt": b"fine\n"}
        manifest = "quillory-move 1\nfrom jp\n" + "".join(
            "%s %d %s\n" % (hashlib.sha256(data).hexdigest(), len(data), n) for n, data in sorted(files.items()))
        with zipfile.ZipFile(run + "/in/move.zip", "w") as z:
            z.writestr("quillory-move.txt", manifest)
            for n, data in sorted(files.items()):
                z.writestr("Saves/" + n, data)


class LongList(Scenario):
    """A move file whose list takes several reads (lines cross the reads'
    ends) and whose names, in byte order, put a folder's files between those
    of its sub-folders and of folders named like it ("d/a.txt", "d/a/1",
    "d-e/...", "d0/..."): staging reads the list a piece at a time and makes
    each folder once."""
    name = "stage-long-list"
    description = "staging and importing a move file whose list spans several reads"
    op = ["--root", "{run}/root", "import", "{run}/in/move.zip", "--use", "moved"]

    # Few files with long names make the long list. The power and fault
    # sweeps, a run per call of every file, are the other staging scenarios'.
    modes = ["kill", "recovery", "read"]

    def build(self, run, tool):
        old_app(run + "/old")
        long = "x" * 230
        for i in range(132):
            folder = ("d", "d/a", "d/a/b", "d-e", "d0", "d/a b")[i % 6] + "/" + long[: 220]
            write("%s/old/%s/f%03d-%s.sav" % (run, folder, i, long[: 200 + i % 50]), b"save %d\n" % i)
        write(run + "/old/d/a.txt", b"beside the folder d/a\n")
        os.makedirs(run + "/in")
        must(tool, ["export", run + "/old", "jp", run + "/in/move.zip"])
        rc, listed, err = tool_run(tool, ["extract", run + "/in/move.zip", "quillory-move.txt", "-"])
        if rc != 0 or len(listed) <= 65536:
            raise RuntimeError("setting up: the list is %d bytes, not longer than one read" % len(listed))
        this_app(run + "/root/Saves")
        marker(run + "/root")


class JournalOutsideItsPlaces(Scenario):
    """A journal written by hand whose fields lead outside their places: the
    start moves nothing from outside, writes nothing outside, and keeps the
    journal; after three starts it is set aside and the rest works."""
    name = "journal-outside"
    description = "a start that finds a journal naming files outside its places"
    op = start_args()
    outcomes = {"after": [["@op"], start_args()]}
    changes_nothing = True
    stays = ("journal.txt",)  # kept, and set aside at the third start

    def build(self, run, tool):
        root = run + "/root"
        this_app(root + "/Saves")
        marker(root)
        write(run + "/outside/secret.txt", b"not Quillory's\n")
        write(root + "/State/journal.txt",
              b"quillory-journal 2\n"
              b"M @staging/../../outside/secret.txt\t@user/got.dat\n"
              b"K @state/../../outside/written.txt\thello\n"
              b"commit\n")

    def holds(self, run):
        problems = []
        if os.path.exists(run + "/root/Saves/got.dat"):
            problems.append("a file from outside the places came into the user folder")
        if os.path.exists(run + "/outside/written.txt") or not os.path.exists(run + "/outside/secret.txt"):
            problems.append("a file outside the places was written or moved")
        return problems


class CutOffRequest(Scenario):
    """An import request cut off as it was written (its ".part" left by a
    killed command): the start removes it and says the request wasn't made."""
    name = "cut-off-request"
    description = "a start that finds an import request cut off as it was written"
    op = start_args()
    outcomes = {"after": [["@op"], start_args()]}
    changes_nothing = True

    def build(self, run, tool):
        root = run + "/root"
        this_app(root + "/Saves")
        marker(root)
        write(root + "/State/import.txt.part", b"from jp\nuse mo")


SAVED_SINCE = {"settings.txt": b"volume=5, saved after the killed start\n",
               "cards/slot b.gci": gci(7)}


def held_in_backups(run):
    """(name, SHA-256) of every file the backups of the run hold under Saves/."""
    import hashlib
    import zipfile
    held = set()
    folder = run + "/root/Backups"
    for n in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        if not n.endswith(".zip"):
            continue
        try:
            with zipfile.ZipFile(folder + "/" + n) as z:
                for info in z.infolist():
                    if info.filename.startswith("Saves/"):
                        held.add((info.filename[6:], hashlib.sha256(z.read(info)).hexdigest()))
        except (zipfile.BadZipFile, OSError, KeyError):
            continue
    return held


class SavedAfterKilledStart(Scenario):
    """A start killed as its journal's moves began; the player then saved
    over one file the journal replaces and wrote another where it puts a new
    one. The next start finishes the journal: each of those saves is in the
    user folder as the player left it or in a backup, never lost."""
    name = "journal-saved-since"
    description = "a start that finishes a journal over saves written after the killed start"
    op = start_args()
    outcomes = {"after": [["@op"], start_args()]}
    committed = True  # the journal was written down before the kill
    # What the start replaces is kept file by file (the player's saves since),
    # not as one backup of the whole folder before.
    kept_by_file = True

    def build(self, run, tool):
        StageRequest().build(run, tool)
        must(tool, ["--root", run + "/root", "import", run + "/in/move.zip", "--use", "moved"])
        first = run + "/root/Staging/cards/slot a.gci"
        subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-P", first, "-e", "trace=rename,renameat2",
                        "-e", "inject=rename,renameat2:signal=SIGKILL:when=1", "--", tool, "--root",
                        run + "/root", "start"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, timeout=120)
        with open(run + "/root/State/journal.txt", "rb") as f:
            if not f.read().endswith(b"commit\n") or not os.path.exists(first):
                raise RuntimeError("setting up: the start wasn't killed as its moves began")
        for name, data in SAVED_SINCE.items():
            write(run + "/root/Saves/" + name, data)

    def holds(self, run):
        import hashlib
        held = held_in_backups(run)
        problems = []
        for name, data in SAVED_SINCE.items():
            path = run + "/root/Saves/" + name
            here = os.path.isfile(path) and open(path, "rb").read() == data
            if not here and (name, hashlib.sha256(data).hexdigest()) not in held:
                problems.append("the save the player wrote at %s since the killed start is lost" % name)
        return problems


# Names with control bytes. A carriage return (also at a name's end) and the
# other control bytes travel like any name; a line feed or a tab, which no
# line of a manifest, readme or journal can hold, keeps its file out of every
# backup and move file, and no change may replace or remove it.
CONTROL_NAMES = ["cr\rinside.txt", "saves/ends in cr\r", "\x01first.dat"]
UNCARRIED_NAMES = ["line\nfeed.dat", "saves/tab\there.dat"]


def uncarried(name):
    return "\n" in name or "\t" in name


def control_names(folder, content):
    for name in CONTROL_NAMES:
        write(folder + "/" + name, content + b" " + os.fsencode(name))
    for name in UNCARRIED_NAMES:
        write(folder + "/" + name, b"only here: " + os.fsencode(name))


class ImportControlNames(Scenario):
    """An import ("moved") into a user folder holding names with control
    bytes: the moved versions of the carried ones come in through the
    journal, and the two no backup can carry stay as they are."""
    name = "import-control-names"
    description = 'an import ("moved") where names hold control bytes, a line feed and a tab'
    op = start_args()
    dropped = ["before"]

    def build(self, run, tool):
        old_app(run + "/old")
        control_names(run + "/old", b"moved")
        os.makedirs(run + "/in")
        must(tool, ["export", run + "/old", "jp", run + "/in/move.zip"])
        this_app(run + "/root/Saves")
        control_names(run + "/root/Saves", b"mine")
        marker(run + "/root")
        must(tool, ["--root", run + "/root", "import", run + "/in/move.zip", "--use", "moved"])


class RestoreControlNames(Scenario):
    """A restore of a backup holding names with control bytes, into a user
    folder that also holds a name with a line feed and one with a tab."""
    name = "restore-control-names"
    description = "a restore where names hold control bytes, a line feed and a tab"
    op = start_args()
    dropped = ["before"]

    def build(self, run, tool):
        saves = run + "/root/Saves"
        control_names(saves, b"backed up")
        name, _ = restore_setup(run, tool)
        for n in CONTROL_NAMES:
            write(saves + "/" + n, b"changed since the backup")
        write(saves + "/" + UNCARRIED_NAMES[0], b"changed since, and in no backup")
        must(tool, ["--root", run + "/root", "restore", name])


def fixed_backup(tool, root, stamp, label):
    """A backup of the saves under a name of a fixed time stamp, so that the
    operation broken can name it."""
    folder = root + "/Backups"
    before = set(os.listdir(folder)) if os.path.isdir(folder) else set()
    must(tool, ["--root", root, "backup", label])
    made = [n for n in os.listdir(folder) if n not in before and n.endswith(".zip")][0]
    name = "quillory-backup-%s-%s.zip" % (stamp, label)
    os.rename(folder + "/" + made, folder + "/" + name)
    return name


def backups_whole(run, kept):
    """Problems with the backup folder after a pruning: a backup the policy
    keeps that is gone, a pin whose backup is gone, a zip that isn't whole."""
    import zipfile
    folder = run + "/root/Backups"
    present = set(os.listdir(folder))
    problems = ["%s is gone, which the policy keeps" % n for n in kept if n not in present]
    for n in sorted(present):
        if n.endswith(".pinned") and n[: -len(".pinned")] not in present:
            problems.append("the pinned backup %s is gone" % n[: -len(".pinned")])
        if n.endswith(".zip"):
            try:
                with zipfile.ZipFile(folder + "/" + n) as z:
                    if z.testzip() is not None:
                        problems.append("%s isn't whole" % n)
            except zipfile.BadZipFile as e:
                problems.append("%s isn't whole: %s" % (n, e))
    return problems


class PruneBackups(Scenario):
    """A pruning by a policy that keeps little, with a pinned backup and a
    restore waiting: whatever call is broken, the pinned backup, the one the
    restore names and the newest of each kind stay whole, and the restore
    still comes in at the next start."""
    name = "prune"
    description = "pruning the backups, with a pinned backup and a restore waiting"
    op = ["--root", "{run}/root", "prune", "--keep", "other=1", "--keep", "before-restore=0",
          "--budget", "1"]
    outcomes = {"after": [["@op"], start_args()]}
    dropped = ["before"]  # the restore waits until it is carried out
    STAMPS = [("20261201-000000", "nightly"), ("20261202-000000", "nightly"),
              ("20261203-000000", "before-restore"), ("20261204-000000", "nightly"),
              ("20261205-000000", "before-restore"), ("20261206-000000", "nightly")]
    RESTORED = "quillory-backup-20261201-000000-nightly.zip"
    PINNED = "quillory-backup-20261202-000000-nightly.zip"
    KEPT = [RESTORED, PINNED, "quillory-backup-20261205-000000-before-restore.zip",
            "quillory-backup-20261206-000000-nightly.zip"]

    def build(self, run, tool):
        root = run + "/root"
        this_app(root + "/Saves")
        marker(root)
        for stamp, label in self.STAMPS:
            fixed_backup(tool, root, stamp, label)
        must(tool, ["--root", root, "pin", self.PINNED])
        write(root + "/Saves/settings.txt", b"volume=11\n")
        write(root + "/Saves/later.txt", b"made after the backups\n")
        must(tool, ["--root", root, "restore", self.RESTORED])

    def holds(self, run):
        return backups_whole(run, self.KEPT)


class PruneAtStart(PruneBackups):
    """The same policy applied by the start that carries out the restore: the
    safety backup it makes stays with the rest the policy keeps."""
    name = "restore-prune"
    description = "a restore at start, then the backups pruned"
    op = ["--root", "{run}/root", "start", "--prune", "--keep", "other=1", "--keep",
          "before-restore=0", "--budget", "1"]
    modes = ["kill", "recovery", "power", "fault"]

    def holds(self, run):
        # Once the restore is in, nothing needs the backup it took.
        problems = backups_whole(run, [self.PINNED, "quillory-backup-20261206-000000-nightly.zip"])
        ours = ["quillory-backup-%s-%s.zip" % s for s in self.STAMPS]
        made = [n for n in os.listdir(run + "/root/Backups")
                if n.endswith("-before-restore.zip") and n not in ours]
        if not made:
            problems.append("the safety backup the restore made is gone")
        return problems


class ForgetBackup(Scenario):
    """Removing one backup for good: it is whole or gone, and every other
    stays whole."""
    name = "forget"
    description = "removing one backup"
    FORGOTTEN = "quillory-backup-20261201-000000-nightly.zip"
    KEPT = ["quillory-backup-20261202-000000-before-restore.zip"]
    op = ["--root", "{run}/root", "forget", FORGOTTEN]
    outcomes = {"after": [["@op"], start_args()]}
    changes_nothing = True  # only the backup folder changes

    def build(self, run, tool):
        root = run + "/root"
        this_app(root + "/Saves")
        marker(root)
        fixed_backup(tool, root, "20261201-000000", "nightly")
        fixed_backup(tool, root, "20261202-000000", "before-restore")

    def holds(self, run):
        return backups_whole(run, self.KEPT)


ALL = [Export(), Extract(), FirstBackup(), StageRequest(), ImportAtStart("moved"), ImportAtStart("mine"),
       ImportMineChangedSince(),
       RestoreAtStart(), RestoreBackupChanged(), RestoreWithImport(), JournalToFinish(), DestinationBecameFolder(), DottedNames(),
       ClashingNames(), ExportLinks(), OverlappingStaging(), ImportOverLargeFile(), LongList(),
       JournalOutsideItsPlaces(), CutOffRequest(), SavedAfterKilledStart(), PruneBackups(), PruneAtStart(),
       ForgetBackup(), ImportControlNames(), RestoreControlNames()]


def by_name(names):
    if not names:
        return list(ALL)
    known = {s.name: s for s in ALL}
    missing = [n for n in names if n not in known]
    if missing:
        raise SystemExit("no such scenario: %s (known: %s)" % (", ".join(missing), ", ".join(known)))
    return [known[n] for n in names]


def relocate(run, old, new):
    """Rewrites the absolute run path in the small state files that hold one."""
    old_b, new_b = os.fsencode(old), os.fsencode(new)
    state = os.path.join(run, "root", "State")
    if not os.path.isdir(state):
        return
    for name in os.listdir(state):
        path = os.path.join(state, name)
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                data = f.read()
            if old_b in data:
                with open(path, "wb") as f:
                    f.write(data.replace(old_b, new_b))
