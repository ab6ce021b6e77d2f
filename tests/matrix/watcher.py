#!/usr/bin/env python3
"""Lands a fault on the updater at one exact file event in the game folder.

    watcher.py --root DIR --prefix WINEPREFIX --exe NAME --cpu N --action kill|fill|stop|note
               [--names REL,REL...] [--events modify|create-or-modify|any-change]
               [--filler FILE] [--armed-by-stdin]

It watches DIR and every folder below it (folders created later too) with inotify and,
at the first event that matches, acts on the updater's process (found in /proc by its
WINEPREFIX and the executable's name):

  kill   SIGKILL, so the updater never runs another instruction after the system call
         that caused the event;
  fill   SIGSTOP, then FILE grows until the file system holding it is full, then
         SIGCONT: every later write that needs a new block fails;
  stop   SIGSTOP only: the updater stands still right after the event until whoever
         started the watcher sends SIGCONT (or SIGKILL) to the process ids it printed;
  note   nothing: it only tells of the event (that anything changed at all).

To land it there, the watcher pins itself to CPU N (the updater runs pinned to the same
CPU) at real-time priority: the event wakes it, it preempts the updater at once, and the
updater cannot run again before the signal is sent. Without the right to real-time
priority it still works, but says so ("rt 0"): the signal may then come a moment late.

The updater's process id should come on stdin as "pid N" once it starts: at the event
the watcher then only sends the signal. Looking the process up in /proc at that moment
reads other processes' memory maps and may sleep, which lets the updater run on past
the event (measured: a kill three writes late); the lookup is the fallback only.

`--names` are paths relative to DIR with "/" (the event's file, not its folder); without
them every file matches. `--armed-by-stdin` ignores events until a line "arm" arrives
(answered "armed"). What it prints, one line each: "ready rt 0|1" once watching,
"fired EVENT PATH PIDS", or "gone" when stdin closes before it fired.
"""

import argparse
import ctypes
import ctypes.util
import errno
import os
import select
import signal
import struct
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "wine"))
from wineharness import wine_processes  # noqa: E402

IN_MODIFY = 0x00000002
IN_MOVED_FROM = 0x00000040
IN_MOVED_TO = 0x00000080
IN_CREATE = 0x00000100
IN_DELETE = 0x00000200
IN_ISDIR = 0x40000000
IN_Q_OVERFLOW = 0x00004000
IN_CLOEXEC = 0o2000000

EVENT_SETS = {
    "modify": IN_MODIFY,
    "create-or-modify": IN_CREATE | IN_MODIFY,
    "any-change": IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO,
}
NAMES = {IN_MODIFY: "MODIFY", IN_CREATE: "CREATE", IN_DELETE: "DELETE",
         IN_MOVED_FROM: "MOVED_FROM", IN_MOVED_TO: "MOVED_TO"}
HEADER = struct.Struct("iIII")

libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6", use_errno=True)


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def fill(path):
    """Grows `path` until its file system has no free block left."""
    with open(path, "ab") as filler:
        stats = os.statvfs(path)
        room = stats.f_bavail * stats.f_frsize
        if room > 0:
            try:
                os.posix_fallocate(filler.fileno(), os.fstat(filler.fileno()).st_size, room)
            except OSError:
                pass
        block = b"\0" * 4096
        for size in (4096, 512, 1):
            while True:
                try:
                    os.write(filler.fileno(), block[:size])
                except OSError as error:
                    if error.errno != errno.ENOSPC:
                        raise
                    break


class Watches:
    def __init__(self, root, mask):
        self.fd = libc.inotify_init1(IN_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.root = root
        self.mask = mask | IN_CREATE | IN_MOVED_TO  # new folders get their own watch
        self.folders = {}  # watch descriptor -> folder relative to root ("" for root)

    def add(self, relative):
        path = os.path.join(self.root, relative) if relative else self.root
        wd = libc.inotify_add_watch(self.fd, os.fsencode(path), self.mask)
        if wd >= 0:
            self.folders[wd] = relative
        for entry in sorted(os.scandir(path), key=lambda e: e.name) if wd >= 0 else ():
            if entry.is_dir(follow_symlinks=False):
                self.add(relative + "/" + entry.name if relative else entry.name)

    def events(self):
        data = os.read(self.fd, 65536)
        offset = 0
        while offset < len(data):
            wd, mask, _cookie, length = HEADER.unpack_from(data, offset)
            offset += HEADER.size
            name = os.fsdecode(data[offset:offset + length].rstrip(b"\0"))
            offset += length
            folder = self.folders.get(wd, "")
            relative = folder + "/" + name if folder and name else (name or folder)
            yield mask, relative


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--cpu", type=int, required=True)
    parser.add_argument("--action", choices=("kill", "fill", "stop", "note"), required=True)
    parser.add_argument("--names", default="")
    parser.add_argument("--events", choices=sorted(EVENT_SETS), default="modify")
    parser.add_argument("--filler")
    parser.add_argument("--armed-by-stdin", action="store_true")
    arguments = parser.parse_args()

    os.sched_setaffinity(0, {arguments.cpu})
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(90))
        realtime = 1
    except OSError:
        realtime = 0
    names = {n for n in arguments.names.split(",") if n}
    wanted = EVENT_SETS[arguments.events]
    watches = Watches(os.path.abspath(arguments.root), wanted)
    watches.add("")
    armed = not arguments.armed_by_stdin
    pids = []
    say("ready rt %d" % realtime)

    pending = b""  # stdin read straight from its descriptor, so no line waits in a buffer
    while True:
        readable, _, _ = select.select([watches.fd, 0], [], [])
        if 0 in readable:
            chunk = os.read(0, 4096)
            if not chunk:
                say("gone")
                return 0
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                words = line.decode().split()
                if words == ["arm"]:
                    armed = True
                    say("armed")
                elif len(words) == 2 and words[0] == "pid" and words[1].isdigit():
                    pids = [int(words[1])]
        if watches.fd not in readable:
            continue
        for mask, relative in watches.events():
            if mask & IN_Q_OVERFLOW:
                say("overflow")
                continue
            if mask & IN_ISDIR and mask & (IN_CREATE | IN_MOVED_TO):
                watches.add(relative)
            if not armed or not mask & wanted or (names and relative not in names):
                continue
            if mask & IN_ISDIR and not names:
                continue
            if not pids and arguments.action != "note":
                pids = wine_processes(arguments.prefix, arguments.exe)
            event = "|".join(n for bit, n in NAMES.items() if mask & bit)
            if arguments.action in ("kill", "stop"):
                for pid in pids:
                    os.kill(pid, signal.SIGKILL if arguments.action == "kill" else signal.SIGSTOP)
            elif arguments.action == "fill":
                for pid in pids:
                    os.kill(pid, signal.SIGSTOP)
                try:
                    fill(arguments.filler)
                finally:
                    for pid in pids:
                        os.kill(pid, signal.SIGCONT)
            say("fired %s %s %s" % (event, relative, ",".join(map(str, pids)) or "-"))
            return 0


if __name__ == "__main__":
    sys.exit(main())
