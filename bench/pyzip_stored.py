#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The peer writer: Python's zipfile with stored entries. Usage: pyzip_stored.py DIR OUT.zip"""
import os
import sys
import zipfile

root, target = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(target, "w", zipfile.ZIP_STORED) as archive:
    for folder, subfolders, names in os.walk(root):
        subfolders.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            archive.write(path, "Saves/" + os.path.relpath(path, root))
