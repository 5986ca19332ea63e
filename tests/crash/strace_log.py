# SPDX-License-Identifier: MIT
"""Reads the logs of strace: one record per finished system call of
`strace -f -y -xx`, whether a fault was injected, which process was stopped.

With -xx every string and every descriptor path is printed as \\xNN escapes,
so no comma, parenthesis or blank inside an argument can confuse the split.
"""

import re

_HEX = re.compile(r"\\x([0-9a-fA-F]{2})")
_STOPPED = re.compile(r"^(\d+) +--- stopped by SIGSTOP", re.M)
_LINE = re.compile(r"^(?P<pid>\d+)\s+(?P<name>\w+)\((?P<args>.*)$")
_RET = re.compile(r"^\s*=\s+(?P<ret>-?\d+|\?)(?:<(?P<path>[^>]*)>)?(?:\s+(?P<errno>E[A-Z0-9]+))?")


def unhex(text):
    """Bytes of a \\xNN-escaped strace string (other characters as they are)."""
    out = bytearray()
    i = 0
    while i < len(text):
        m = _HEX.match(text, i)
        if m:
            out.append(int(m.group(1), 16))
            i = m.end()
        else:
            out.extend(text[i].encode("latin-1", "replace"))
            i += 1
    return bytes(out)


class Arg:
    """One argument: `text` as printed, `data` for a string, `fd` and `path`
    for a descriptor annotated by -y (AT_FDCWD counts, with fd None)."""

    __slots__ = ("text", "data", "fd", "path", "cut")

    def __init__(self, text):
        self.text = text
        self.data = None
        self.fd = None
        self.path = None
        self.cut = False
        if text.startswith('"'):
            body = text[1:]
            if body.endswith('"...'):
                self.cut = True  # strace's -s was smaller than the string
                body = body[:-3]
            self.data = unhex(body[:-1] if body.endswith('"') else body)
            return
        lt = text.find("<")
        if lt > 0 and text.endswith(">"):
            head = text[:lt]
            self.path = unhex(text[lt + 1:-1])
            if head.isdigit():
                self.fd = int(head)


class Call:
    __slots__ = ("index", "pid", "name", "args", "ret", "ret_path", "errno")

    def __init__(self, index, pid, name, args, ret, ret_path, errno):
        self.index = index
        self.pid = pid
        self.name = name
        self.args = args
        self.ret = ret
        self.ret_path = ret_path
        self.errno = errno

    def paths(self):
        """Every path the call names: string arguments, descriptor paths and
        the path of a descriptor it returns. The working folder that -y shows
        beside AT_FDCWD is not named by the call, so it doesn't count."""
        out = []
        for a in self.args:
            if a.path is not None:
                if a.fd is not None:
                    out.append(a.path)
            elif a.data is not None and a.data.startswith(b"/"):
                out.append(a.data)
        if self.ret_path is not None:
            out.append(self.ret_path)
        return out

    def __repr__(self):
        return "%s(%s) = %s" % (self.name, ", ".join(a.text[:60] for a in self.args), self.ret)


def split_args(text):
    # Arguments never hold ", " of their own under -xx, except inside braces
    # or brackets, which the calls we trace don't print.
    depth = 0
    parts, start = [], 0
    i = 0
    while i < len(text):
        c = text[i]
        if c in "{[":
            depth += 1
        elif c in "}]":
            depth -= 1
        elif c == "," and depth == 0 and text.startswith(", ", i):
            parts.append(text[start:i])
            start = i + 2
            i += 1
        i += 1
    if text[start:]:
        parts.append(text[start:])
    return parts


def parse(path):
    """The finished calls of the log at `path`, in order."""
    calls = []
    with open(path, "r", encoding="latin-1") as f:
        for line in f:
            line = line.rstrip("\n")
            m = _LINE.match(line)
            if not m:
                continue  # signals, exits, "+++ killed by SIGKILL +++"
            rest = m.group("args")
            if "<unfinished ...>" in rest or "resumed>" in line:
                raise ValueError("interleaved calls are not handled: %r" % line)
            cut = rest.rfind(") = ")
            if cut < 0:
                # A call that never returned (the process died in it).
                continue
            r = _RET.match(rest[cut + 1:])
            if not r:
                continue
            ret = r.group("ret")
            calls.append(Call(len(calls), int(m.group("pid")), m.group("name"),
                              [Arg(t) for t in split_args(rest[:cut])],
                              None if ret == "?" else int(ret),
                              unhex(r.group("path")) if r.group("path") is not None else None,
                              r.group("errno")))
    return calls


def main_thread(calls):
    """The calls of the traced program's first thread. strace counts a when=
    number per thread, so the numbers a point is picked by come from that
    thread alone; another thread's calls (a sanitizer's, a signal thread's)
    would shift them."""
    return [c for c in calls if c.pid == calls[0].pid] if calls else calls

def _text(path):
    try:
        with open(path, encoding="latin-1") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def injected(path):
    """Whether the log at `path` shows a call that -e inject= broke."""
    return "(INJECTED)" in _text(path)


def stopped(path):
    """The process that -e inject=CALL:signal=SIGSTOP stopped, as far as the
    log at `path` (still being written, perhaps not there yet) shows; or None."""
    found = _STOPPED.search(_text(path))
    return int(found.group(1)) if found else None
