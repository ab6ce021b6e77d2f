"""watcher.py from a row: started before the run, on the CPU the updater is pinned to, it
acts on the updater at one file event of the game folder (see watcher.py)."""

import os
import select
import subprocess
import sys
from pathlib import Path

from wineharness import HarnessError, wine_processes

WATCHER = Path(__file__).resolve().parent / "watcher.py"


def pin(pid, cpu):
    """Pins every thread of process `pid` to `cpu`."""
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            os.sched_setaffinity(int(task), {cpu})
    except OSError:
        pass


class Watcher:
    """One watcher.py on `root` (the game folder) for the updater `exe_name` of `prefix`.
    `realtime` tells whether it got real-time priority (root): without it, its signal may
    land a moment after the event."""

    def __init__(self, root, prefix, exe_name, cpu, log_path, action, names=(), events="modify",
                 armed_by_stdin=False, filler=None):
        command = [sys.executable, str(WATCHER), "--root", str(root), "--prefix", str(prefix),
                   "--exe", exe_name, "--cpu", str(cpu), "--action", action, "--events", events,
                   "--names", ",".join(names)]
        if filler is not None:
            command += ["--filler", str(filler)]
        if armed_by_stdin:
            command.append("--armed-by-stdin")
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.log, text=True)
        ready = self.line(15)
        if not ready or not ready.startswith("ready"):
            raise HarnessError("the watcher did not start: %r" % ready)
        self.realtime = ready.endswith("rt 1")
        self.seen = None   # its "fired ..." line, once read
        # The updater starts pinned to the same CPU; its wineserver goes there too.
        for pid in wine_processes(prefix, "wineserver"):
            pin(pid, cpu)

    def line(self, seconds):
        ready, _, _ = select.select([self.process.stdout], [], [], seconds)
        return self.process.stdout.readline().strip() if ready else None

    def tell(self, process):
        """The updater's process, as soon as it has started."""
        self.process.stdin.write("pid %d\n" % process.pid)
        self.process.stdin.flush()

    def arm(self):
        self.process.stdin.write("arm\n")
        self.process.stdin.flush()
        answer = self.line(10)
        if answer != "armed":
            raise HarnessError("the watcher did not arm: %r" % answer)

    def fired(self, seconds):
        """Its "fired ..." line once it came, waiting up to `seconds`; None before."""
        line = self.seen or self.line(seconds)
        while line is not None and not line.startswith("fired"):
            line = self.line(seconds)
        self.seen = line
        return line

    def finish(self):
        """What the watcher did: its "fired ..." line, or None when the event never came."""
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
            except OSError:
                pass
        out = self.process.stdout.read() if self.process.stdout else ""
        self.process.wait(10)
        self.log.close()
        fired = [line for line in out.splitlines() if line.startswith("fired")]
        if self.seen is None and fired:
            self.seen = fired[0]
        return self.seen
