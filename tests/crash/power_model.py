# SPDX-License-Identifier: MIT
"""A model of what a power cut leaves on disk.

Replays the file-system calls of a recorded run (strace -f -y -xx) onto an
in-memory picture of the starting folders and keeps, beside what the process
saw, what stable storage holds under the harshest rules POSIX allows:

- a file's data is durable only as of the last fsync/fdatasync of that file
  (or a sync/syncfs, which makes everything durable);
- a name made, replaced or removed in a folder (create, rename, unlink, mkdir,
  rmdir) is durable only after an fsync of that folder;
- the starting folders are durable as they are.

At any point of the run, `durable_tree()` gives the files a power cut would
leave: every folder's durable names, each naming its file with that file's
durable data. Simplifications, on purpose:

- Unsynced work is dropped as a whole; a real file system may keep any
  subset of it. The kill sweep covers "everything kept", `durable_tree()`
  "nothing kept", and `durable_tree(names_kept=True)` "every name change
  kept, unsynced data lost" (a rename that outlives the write before it);
  other mixtures are not enumerated.
- Only paths below the modelled root are followed; calls elsewhere (the
  loader, /etc, /proc, pipes) are ignored.
- Data is durable or not per file, never per block: no torn writes.
- fdatasync counts as fsync (the model keeps no other metadata than names
  and sizes, which fdatasync also makes durable).
- A file's data and its name are independent: an fsync of a file does not
  make its name durable, and a synced name may point to unsynced (empty)
  data.

With `drive_cache` the model keeps a drive's cache as Apple's drives do, for
a build that syncs that way (the apple-paths preset, whose full flush is an
fsync followed by an fdatasync, standing in for F_FULLFSYNC):

- fsync hands a file's data, or a folder's names, to the drive: nothing is
  durable yet, and the drive may write what it holds in any order;
- fdatasync is the full flush: that descriptor's node is handed over too,
  and everything the drive holds becomes durable;
- `durable_tree(kept_from=J)` gives what a power cut leaves when the drive
  wrote out only what was handed to it from hand-over number J on, losing
  the older ones: the order that breaks a rule "A durable before B" when B
  was handed over after A without a full flush between them.
"""

import os

O_CREAT = "O_CREAT"
O_TRUNC = "O_TRUNC"
O_APPEND = "O_APPEND"


class Node:
    __slots__ = ("is_dir", "data", "durable_data", "names", "durable_names")

    def __init__(self, is_dir, data=b"", durable=True):
        self.is_dir = is_dir
        self.data = bytearray(data)
        self.durable_data = bytes(data) if durable else b""
        self.names = {}
        self.durable_names = {}


class Unsupported(Exception):
    """A call the model can't follow: the harness must say so, not guess."""


class Model:
    def __init__(self, root, drive_cache=False):
        self.root_path = os.fsencode(os.path.abspath(root))
        self.root = self._scan(self.root_path)
        self.fds = {}  # (pid, fd) -> [node, offset, append]
        self.drive_cache = drive_cache
        self.in_drive = []  # (node, names or data as handed over), oldest first

    # ---- building --------------------------------------------------------

    def _scan(self, path):
        if os.path.isdir(path) and not os.path.islink(path):
            node = Node(True)
            for name in sorted(os.listdir(path)):
                child = self._scan(os.path.join(path, name))
                node.names[name] = child
            node.durable_names = dict(node.names)
            return node
        if os.path.islink(path):
            raise Unsupported("symbolic link in the modelled folders: %r" % path)
        with open(path, "rb") as f:
            return Node(False, f.read())

    # ---- paths -----------------------------------------------------------

    def _inside(self, path):
        """Components below the root, or None for a path outside it."""
        path = os.path.normpath(path)
        if path == self.root_path:
            return []
        prefix = self.root_path + b"/"
        if not path.startswith(prefix):
            return None
        return [c for c in path[len(prefix):].split(b"/") if c]

    def _absolute(self, call, dir_arg, path_arg):
        path = path_arg.data
        if path.startswith(b"/"):
            return path
        base = dir_arg.path if dir_arg is not None else None
        if base is None:
            raise Unsupported("relative path without a known folder in %r" % call)
        return base + b"/" + path

    def _lookup(self, parts):
        node = self.root
        for p in parts:
            if not node.is_dir or p not in node.names:
                return None
            node = node.names[p]
        return node

    def _parent(self, parts):
        if not parts:
            return None, None
        parent = self._lookup(parts[:-1])
        if parent is None or not parent.is_dir:
            return None, None
        return parent, parts[-1]

    # ---- replay ----------------------------------------------------------

    def apply(self, call):
        """Follows one finished call; failed calls change nothing."""
        if call.ret is None or call.ret < 0:
            return
        n, a = call.name, call.args
        if n in ("openat", "open", "creat"):
            if n == "openat":
                dir_arg, path_arg, flags = a[0], a[1], a[2].text
            elif n == "open":
                dir_arg, path_arg, flags = None, a[0], a[1].text
            else:
                dir_arg, path_arg, flags = None, a[0], "O_CREAT|O_WRONLY|O_TRUNC"
            full = call.ret_path or self._absolute(call, dir_arg, path_arg)
            parts = self._inside(full)
            if parts is None:
                return
            node = self._lookup(parts)
            if node is None:
                if O_CREAT not in flags:
                    raise Unsupported("open of a path the model doesn't know: %r" % call)
                parent, name = self._parent(parts)
                if parent is None:
                    raise Unsupported("create in a folder the model doesn't know: %r" % call)
                node = Node(False, durable=False)
                parent.names[name] = node
            if O_TRUNC in flags and not node.is_dir:
                del node.data[:]
            self.fds[(call.pid, call.ret)] = [node, 0, O_APPEND in flags]
        elif n in ("write", "pwrite64"):
            entry = self.fds.get((call.pid, a[0].fd))
            if entry is None:
                return
            node, offset, append = entry
            if a[1].cut:
                raise Unsupported("the recorded write data was cut short (strace -s)")
            data = a[1].data[:call.ret]
            if n == "pwrite64":
                offset = int(a[3].text)
            elif append:
                offset = len(node.data)
            if len(node.data) < offset:
                node.data.extend(b"\0" * (offset - len(node.data)))
            node.data[offset:offset + len(data)] = data
            if n == "write":
                entry[1] = offset + len(data)
        elif n == "fallocate" and "FALLOC_FL_KEEP_SIZE" in a[1].text and "PUNCH" not in a[1].text:
            pass  # blocks set aside past the end: neither the length nor the data changes
        elif n in ("writev", "pwritev", "pwritev2", "sendfile", "copy_file_range", "fallocate",
                   "link", "linkat", "symlink", "symlinkat", "truncate", "mmap"):
            if any(self._inside(p) is not None for p in call.paths()):
                raise Unsupported("the model doesn't follow %s: %r" % (n, call))
        elif n == "lseek":
            entry = self.fds.get((call.pid, a[0].fd))
            if entry is not None:
                entry[1] = call.ret
        elif n == "ftruncate":
            entry = self.fds.get((call.pid, a[0].fd))
            if entry is not None:
                size = int(a[1].text)
                del entry[0].data[size:]
                entry[0].data.extend(b"\0" * (size - len(entry[0].data)))
        elif n in ("fsync", "fdatasync"):
            entry = self.fds.get((call.pid, a[0].fd))
            if not self.drive_cache:
                if entry is not None:
                    node = entry[0]
                    if node.is_dir:
                        node.durable_names = dict(node.names)
                    else:
                        node.durable_data = bytes(node.data)
                return
            if entry is not None:
                node = entry[0]
                self.in_drive.append((node, dict(node.names) if node.is_dir else bytes(node.data)))
            if n == "fdatasync":
                # The full flush: the drive's whole cache reaches stable storage.
                for node, held in self.in_drive:
                    if node.is_dir:
                        node.durable_names = held
                    else:
                        node.durable_data = held
                self.in_drive = []
        elif n in ("sync", "syncfs"):
            # The run lies on one file system: everything it holds is durable.
            self._make_durable(self.root)
            self.in_drive = []
        elif n == "close":
            self.fds.pop((call.pid, a[0].fd), None)
        elif n in ("dup", "dup2", "dup3"):
            entry = self.fds.get((call.pid, a[0].fd))
            if entry is not None:
                self.fds[(call.pid, call.ret)] = entry
        elif n in ("rename", "renameat", "renameat2"):
            if n == "rename":
                src = self._absolute(call, None, a[0])
                dst = self._absolute(call, None, a[1])
            else:
                src = self._absolute(call, a[0], a[1])
                dst = self._absolute(call, a[2], a[3])
            sp, dp = self._inside(src), self._inside(dst)
            if sp is None and dp is None:
                return
            if sp is None or dp is None:
                raise Unsupported("rename across the modelled root: %r" % call)
            sparent, sname = self._parent(sp)
            dparent, dname = self._parent(dp)
            if sparent is None or dparent is None or sname not in sparent.names:
                raise Unsupported("rename the model can't place: %r" % call)
            node = sparent.names.pop(sname)
            dparent.names[dname] = node
        elif n in ("unlink", "unlinkat", "rmdir"):
            if n == "unlinkat":
                full = self._absolute(call, a[0], a[1])
            else:
                full = self._absolute(call, None, a[0])
            parts = self._inside(full)
            if parts is None:
                return
            parent, name = self._parent(parts)
            if parent is None or name not in parent.names:
                raise Unsupported("removal the model can't place: %r" % call)
            del parent.names[name]
        elif n in ("mkdir", "mkdirat"):
            full = self._absolute(call, a[0], a[1]) if n == "mkdirat" else self._absolute(call, None, a[0])
            parts = self._inside(full)
            if parts is None:
                return
            parent, name = self._parent(parts)
            if parent is None:
                raise Unsupported("mkdir in a folder the model doesn't know: %r" % call)
            node = Node(True, durable=False)
            node.durable_names = {}
            parent.names[name] = node

    # ---- what survives -----------------------------------------------------

    def _make_durable(self, node):
        pending = [node]
        seen = set()
        while pending:
            at = pending.pop()
            if id(at) in seen:
                continue
            seen.add(id(at))
            if at.is_dir:
                at.durable_names = dict(at.names)
                pending.extend(at.names.values())
            else:
                at.durable_data = bytes(at.data)

    def durable_tree(self, names_kept=False, kept_from=None):
        """{relative path (bytes): data or None for a folder} that a power cut
        now leaves below the root. With `names_kept`, every name change so far
        survives but unsynced data is still lost (a file system that journals
        names and writes data back later). With `kept_from` (a drive's cache),
        what was handed to the drive from that hand-over on survives too."""
        out = {}
        names_held, data_held = {}, {}
        for node, held in self.in_drive[kept_from:] if kept_from is not None else []:
            (names_held if node.is_dir else data_held)[id(node)] = held

        def walk(node, prefix, depth):
            if depth > 64:
                raise Unsupported("folder loop in the durable picture")
            names = node.names if names_kept else names_held.get(id(node), node.durable_names)
            for name, child in sorted(names.items()):
                rel = prefix + name
                if child.is_dir:
                    out[rel] = None
                    walk(child, rel + b"/", depth + 1)
                else:
                    out[rel] = data_held.get(id(child), child.durable_data)

        walk(self.root, b"", 0)
        return out


def materialize(tree, dest):
    """Writes a durable picture into the empty folder `dest`."""
    dest = os.fsencode(dest)
    for rel, data in sorted(tree.items()):
        path = os.path.join(dest, rel)
        if data is None:
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
