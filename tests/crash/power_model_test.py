#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The power model's drive cache: a file published by a rename survives a
power cut with its data only when a full flush made that data durable before
the rename's folder was handed to the drive. Replays short recorded runs,
written as strace -f -y -xx prints them, onto a real folder."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import power_model  # noqa: E402
import strace_log  # noqa: E402


def hx(text):
    return "".join("\\x%02x" % b for b in text.encode())


class DriveCache(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.tmp.name, "root")
        os.mkdir(self.root)

    def tearDown(self):
        self.tmp.cleanup()

    def replay(self, lines, drive_cache=True):
        """The model after each call, as (call name, every picture a cut then leaves)."""
        log = os.path.join(self.tmp.name, "trace.txt")
        with open(log, "w") as f:
            f.write("\n".join(lines) + "\n")
        model = power_model.Model(self.root, drive_cache=drive_cache)
        seen = []
        for call in strace_log.parse(log):
            model.apply(call)
            pictures = [model.durable_tree(), model.durable_tree(names_kept=True)]
            pictures += [model.durable_tree(kept_from=j) for j in range(len(model.in_drive))]
            seen.append((call.name, pictures))
        return seen

    def publish(self, data_flush):
        """Writes root/save.part, syncs its data with `data_flush` (a list of
        calls on its descriptor), renames it to root/save and syncs the folder
        with a full flush (fsync, then the fdatasync that stands in for it)."""
        part, final = os.path.join(self.root, "save.part"), os.path.join(self.root, "save")
        fd = "3<%s>" % hx(part)
        lines = ['1 openat(AT_FDCWD<%s>, "%s", O_WRONLY|O_CREAT|O_TRUNC, 0644) = %s'
                 % (hx(self.root), hx(part), fd),
                 '1 write(%s, "%s", 4) = 4' % (fd, hx("data"))]
        lines += ["1 %s(%s) = 0" % (call, fd) for call in data_flush]
        lines += ["1 close(%s) = 0" % fd,
                  '1 rename("%s", "%s") = 0' % (hx(part), hx(final)),
                  '1 openat(AT_FDCWD<%s>, "%s", O_RDONLY|O_DIRECTORY) = 4<%s>'
                  % (hx(self.root), hx(self.root), hx(self.root)),
                  "1 fsync(4<%s>) = 0" % hx(self.root),
                  "1 fdatasync(4<%s>) = 0" % hx(self.root)]
        return self.replay(lines)

    def empty_saves(self, seen):
        return [name for name, pictures in seen for tree in pictures if tree.get(b"save") == b""]

    def test_a_full_flush_before_the_rename_keeps_the_data(self):
        seen = self.publish(["fsync", "fdatasync"])
        self.assertEqual(self.empty_saves(seen), [])
        self.assertEqual(seen[-1][1][0].get(b"save"), b"data")

    def test_a_sync_to_the_drive_alone_can_lose_it(self):
        # The folder's new name, handed over after the data, may reach the
        # disk first: a cut then leaves "save" empty.
        seen = self.publish(["fsync"])
        self.assertIn("fsync", self.empty_saves(seen))
        self.assertEqual(seen[-1][1][0].get(b"save"), b"data")

    def test_without_a_drive_cache_an_fsync_is_enough(self):
        part = os.path.join(self.root, "f")
        fd = "3<%s>" % hx(part)
        seen = self.replay(['1 openat(AT_FDCWD<%s>, "%s", O_WRONLY|O_CREAT, 0644) = %s'
                            % (hx(self.root), hx(part), fd),
                            '1 write(%s, "%s", 4) = 4' % (fd, hx("data")),
                            "1 fsync(%s) = 0" % fd], drive_cache=False)
        # The name was never synced, but the data is durable.
        self.assertEqual(seen[-1][1][1].get(b"f"), b"data")


if __name__ == "__main__":
    unittest.main()
