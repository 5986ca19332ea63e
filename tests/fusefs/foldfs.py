#!/usr/bin/python3
"""A pass-through FUSE file system whose names fold as a phone's do.

    foldfs.py BACKING MOUNTPOINT

Every call goes to the same file below BACKING, but names are compared the
way the phone's file system compares them: two names are one when their keys
are equal, the key of a name being its NFD form, case folded (and brought
back to NFD, as folding can undo a decomposition). So "SETTINGS.TXT",
"settings.txt" and a decomposed "é" all name one file. Names are kept as
they were first spelled (case-preserving): a folder lists them so, and a
lookup by another spelling finds the stored one. Names that aren't UTF-8 are
compared byte for byte.

Inode numbers are the backing files' own, so two spellings of one file are
one file to stat() as well.

Needs Debian's python3-fusepy (imported as fusepy) and /dev/fuse. Runs in
the foreground until unmounted (fusermount3 -u MOUNTPOINT); it unmounts
itself when the process that started it goes away, so a test that dies
leaves no mount behind.
"""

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


class FoldFS(fusepy.Operations):
    def __init__(self, backing):
        self.backing = os.path.realpath(backing)

    # ---- names -------------------------------------------------------------

    def real(self, path):
        """The backing path of `path`, each component spelled as stored; a
        component that isn't there yet keeps the spelling asked for."""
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

    # ---- the calls -----------------------------------------------------------

    def getattr(self, path, fh=None):
        st = os.lstat(self.real(path))
        out = {k: getattr(st, k) for k in ("st_mode", "st_nlink", "st_size", "st_uid", "st_gid",
                                           "st_atime", "st_mtime", "st_ctime")}
        out["st_ino"] = st.st_ino
        return out

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def readlink(self, path):
        return os.readlink(self.real(path))

    def access(self, path, mode):
        if not os.access(self.real(path), mode):
            raise fusepy.FuseOSError(errno.EACCES)

    def open(self, path, flags):
        return os.open(self.real(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self.real(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, size, offset, fh):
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
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    backing, mount = sys.argv[1:]
    threading.Thread(target=unmount_when_orphaned, args=(os.path.realpath(mount), os.getppid()),
                     daemon=True).start()
    # Nothing cached in the kernel: every lookup of every spelling reaches
    # the folding above.
    fusepy.FUSE(FoldFS(backing), mount, foreground=True, nothreads=True, allow_other=True,
                default_permissions=True, use_ino=True, attr_timeout=0, entry_timeout=0,
                negative_timeout=0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
