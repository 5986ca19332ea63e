#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A pass-through FUSE file system for tests: names that fold as a phone's
do, calls that fail on chosen files, or both at once.

    testfs.py [--fold] [--faults RULES] BACKING MOUNTPOINT

Every call goes to the same file below BACKING, except as these options say.

--fold: names are compared the way the phone's file system compares them:
two names are one when their keys are equal, the key of a name being its NFD
form, case folded (and brought back to NFD, as folding can undo a
decomposition). So "SETTINGS.TXT", "settings.txt" and a decomposed "é" all
name one file. Names are kept as they were first spelled (case-preserving): a
folder lists them so, and a lookup by another spelling finds the stored one.
A name that isn't UTF-8 can't be made or asked for here: fusepy decodes
every path as UTF-8 and answers EINVAL (printing why) where it can't.

--faults RULES: the calls that a rule of the file RULES matches fail. RULES
is read again at every call, so a test changes the faults while the file
system stays mounted. One rule a line:

    CALL SUFFIX ERRNO

CALL is open (opening a file for reading), read (reading an open file), stat
(the status of a path), list (reading a folder's entries), sync (making a
file durable) or any. SUFFIX is
matched against the end of the path below the mount point as the program
spelled it ("/State/journal.txt", "journal.txt", or "/" for every path).
ERRNO is a name such as EIO or EACCES. A rule "read SUFFIX EIO after N" lets
the first N bytes of each read through before it fails, like a disk that
breaks part way; "read SUFFIX EIO below N" fails only the reads that begin
before byte N, like a bad block at the front of a file whose end still
reads. Lines starting with "#" are ignored.

Inode numbers are the backing files' own, so two spellings of one file are
one file to stat() as well.

Needs Debian's python3-fusepy (imported as fusepy) and /dev/fuse. Runs in
the foreground until unmounted (fusermount3 -u MOUNTPOINT); it unmounts
itself when the process that started it goes away, so a test that dies
leaves no mount behind.
"""

import argparse
import errno
import os
import subprocess
import sys
import threading
import time
import unicodedata

import fusepy


def key(name):
    try:
        return unicodedata.normalize("NFD", unicodedata.normalize("NFD", name).casefold())
    except (TypeError, ValueError):
        return name


def read_rules(path):
    """The rules of the file at `path` as (call, suffix, errno, after,
    below)."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError:
        return []
    out = []
    for line in lines:
        parts = line.split()
        if not parts or parts[0].startswith("#") or len(parts) < 3:
            continue
        after = int(parts[4]) if len(parts) >= 5 and parts[3] == "after" else None
        below = int(parts[4]) if len(parts) >= 5 and parts[3] == "below" else None
        out.append((parts[0], parts[1], getattr(errno, parts[2], errno.EIO), after, below))
    return out


class TestFS(fusepy.Operations):
    def __init__(self, backing, fold=False, rules=None):
        self.backing = os.path.realpath(backing)
        self.fold = fold
        self.rules_file = rules

    # ---- names -------------------------------------------------------------

    def real(self, path):
        """The backing path of `path`. Folding, each component is spelled as
        stored; a component that isn't there yet keeps the spelling asked for."""
        if not self.fold:
            return self.backing + path
        at = self.backing
        for part in path.split("/"):
            if not part:
                continue
            here = os.path.join(at, part)
            if not os.path.lexists(here):
                wanted = key(part)
                try:
                    for stored in os.listdir(at):
                        if key(stored) == wanted:
                            here = os.path.join(at, stored)
                            break
                except OSError:
                    pass  # not a folder, or gone: the call itself says so
            at = here
        return at

    # ---- the faults ----------------------------------------------------------

    def fault(self, call, path, offset=None):
        """Raises the error of the first rule that matches; for a read that
        breaks part way, gives the offset up to which it still reads."""
        if self.rules_file is None:
            return None
        for kind, suffix, code, after, below in read_rules(self.rules_file):
            if kind not in (call, "any"):
                continue
            if not (path.endswith(suffix) or suffix == "/"):
                continue
            if below is not None and (offset is None or offset >= below):
                continue
            if after is not None and offset is not None and offset < after:
                return after  # the bytes before the break still read
            raise fusepy.FuseOSError(code)
        return None

    # ---- the calls -----------------------------------------------------------

    def getattr(self, path, fh=None):
        self.fault("stat", path)
        st = os.lstat(self.real(path))
        out = {k: getattr(st, k) for k in ("st_mode", "st_nlink", "st_size", "st_uid", "st_gid",
                                           "st_atime", "st_mtime", "st_ctime")}
        out["st_ino"] = st.st_ino
        return out

    def readdir(self, path, fh):
        self.fault("list", path)
        return [".", ".."] + os.listdir(self.real(path))

    def readlink(self, path):
        return os.readlink(self.real(path))

    def access(self, path, mode):
        self.fault("stat", path)
        if not os.access(self.real(path), mode):
            raise fusepy.FuseOSError(errno.EACCES)

    def open(self, path, flags):
        if not flags & (os.O_WRONLY | os.O_RDWR):
            self.fault("open", path)
        return os.open(self.real(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self.real(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, size, offset, fh):
        limit = self.fault("read", path, offset)
        if limit is not None:
            size = min(size, limit - offset)
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            os.ftruncate(fh, length)
        else:
            os.truncate(self.real(path), length)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        os.close(fh)
        return 0

    def fsync(self, path, datasync, fh):
        self.fault("sync", path)
        os.fsync(fh)
        return 0

    def fsyncdir(self, path, datasync, fh):
        return 0

    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)

    def rmdir(self, path):
        os.rmdir(self.real(path))

    def unlink(self, path):
        os.unlink(self.real(path))

    def rename(self, old, new):
        source, dest = self.real(old), self.real(new)
        wanted = os.path.join(os.path.dirname(dest), new.rsplit("/", 1)[-1])
        if source == dest and wanted != dest:
            # Another spelling of the same name: the file takes the new one.
            os.rename(source, wanted)
        else:
            os.rename(source, dest)

    def symlink(self, target, source):
        os.symlink(source, self.real(target))

    def link(self, target, source):
        os.link(self.real(source), self.real(target))

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self.real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self.real(path), times, follow_symlinks=False)

    def statfs(self, path):
        st = os.statvfs(self.real(path))
        return {k: getattr(st, k) for k in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
                                            "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}


def unmount_when_orphaned(mount, parent):
    """Unmounts once the process that started this one is gone."""
    while os.getppid() == parent:
        time.sleep(0.2)
    for tool in (["fusermount3", "-u", "-z", mount], ["fusermount", "-u", "-z", mount], ["umount", "-l", mount]):
        try:
            if subprocess.run(tool, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                break
        except OSError:
            continue
    os._exit(0)


def main():
    ap = argparse.ArgumentParser(usage=__doc__.strip().splitlines()[3].strip())
    ap.add_argument("--fold", action="store_true", help="names compare as on the phone")
    ap.add_argument("--faults", metavar="RULES", help="fail the calls the rules of this file match")
    ap.add_argument("backing")
    ap.add_argument("mount")
    args = ap.parse_args()
    threading.Thread(target=unmount_when_orphaned, args=(os.path.realpath(args.mount), os.getppid()),
                     daemon=True).start()
    # Nothing cached in the kernel: every lookup of every spelling reaches the
    # folding, and every call the rules. With faults, every read of the
    # program is one read here, so a read can fail part way.
    fusepy.FUSE(TestFS(args.backing, args.fold, args.faults), args.mount, foreground=True, nothreads=True,
                allow_other=True, default_permissions=True, use_ino=True, direct_io=args.faults is not None,
                attr_timeout=0, entry_timeout=0, negative_timeout=0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
