#!/usr/bin/python3
"""A pass-through FUSE file system that fails chosen calls on chosen files.

    faultfs.py BACKING MOUNTPOINT RULES

Every call is passed to the same path below BACKING, except those a rule of
the file RULES matches. RULES is read again at every call, so a test changes
the faults while the file system stays mounted. One rule a line:

    CALL SUFFIX ERRNO

CALL is open (opening a file), read (reading an open file), stat (the status
of a path), list (reading a folder's entries) or any. SUFFIX is matched
against the end of the path below the mount point ("/State/journal.txt",
"journal.txt", or "/" for every path). ERRNO is a name such as EIO or EACCES.
A rule "read SUFFIX EIO after N" lets the first N bytes of each read through
before it fails, like a disk that breaks part way. Lines starting with "#"
are ignored.

Needs Debian's python3-fusepy (imported as fusepy) and /dev/fuse. Runs in
the foreground until unmounted (fusermount3 -u MOUNTPOINT).
"""

import errno
import os
import sys

import fusepy


class FaultFS(fusepy.Operations):
    def __init__(self, backing, rules):
        self.backing = os.path.realpath(backing)
        self.rules_file = rules

    # ---- the faults ------------------------------------------------------

    def rules(self):
        try:
            with open(self.rules_file, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except OSError:
            return []
        out = []
        for line in lines:
            parts = line.split()
            if not parts or parts[0].startswith("#") or len(parts) < 3:
                continue
            after = int(parts[4]) if len(parts) >= 5 and parts[3] == "after" else None
            out.append((parts[0], parts[1], getattr(errno, parts[2], errno.EIO), after))
        return out

    def fault(self, call, path, offset=None):
        for kind, suffix, code, after in self.rules():
            if kind not in (call, "any"):
                continue
            if not (path.endswith(suffix) or suffix == "/"):
                continue
            if after is not None and offset is not None and offset < after:
                return after  # the bytes before the break still read
            raise fusepy.FuseOSError(code)
        return None

    def real(self, path):
        return self.backing + path

    # ---- the calls -------------------------------------------------------

    def getattr(self, path, fh=None):
        self.fault("stat", path)
        st = os.lstat(self.real(path))
        return {k: getattr(st, k) for k in ("st_mode", "st_nlink", "st_size", "st_uid", "st_gid",
                                            "st_atime", "st_mtime", "st_ctime")}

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
        return os.open(self.real(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)

    def read(self, path, size, offset, fh):
        limit = self.fault("read", path, offset)
        if limit is not None:
            size = min(size, limit - offset)
        os.lseek(fh, offset, os.SEEK_SET)
        return os.read(fh, size)

    def write(self, path, data, offset, fh):
        os.lseek(fh, offset, os.SEEK_SET)
        return os.write(fh, data)

    def truncate(self, path, length, fh=None):
        with open(self.real(path), "r+b") as f:
            f.truncate(length)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        os.close(fh)
        return 0

    def fsync(self, path, datasync, fh):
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
        os.rename(self.real(old), self.real(new))

    def symlink(self, target, source):
        os.symlink(source, self.real(target))

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self.real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self.real(path), times)

    def statfs(self, path):
        st = os.statvfs(self.real(path))
        return {k: getattr(st, k) for k in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
                                            "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    backing, mount, rules = sys.argv[1:]
    # Nothing cached in the kernel: every call reaches the rules, and every
    # read of the program is one read here, so a read can fail part way.
    fusepy.FUSE(FaultFS(backing, rules), mount, foreground=True, nothreads=True, allow_other=True,
                default_permissions=True, direct_io=True, attr_timeout=0, entry_timeout=0,
                negative_timeout=0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
