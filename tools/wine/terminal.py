"""Progress of a long command on stderr, as a person at a terminal wants it: one line
rewritten in place on a terminal, plain lines when stderr goes to a file or a pipe.

    terminal = Terminal()
    with terminal.stage("booting a fresh Wine prefix"):
        ...                              # shown only once it has taken a second
    with terminal.stage("running the updater") as stage:
        stage.show("Модификация: video.bik", "45%")   # what the work shows as it goes

A stage says nothing while it takes under a second. After that its line shows (in place
on a terminal, ticking every second; otherwise once), with what `show` gave it; at its end
it says how long it took. On a terminal `show` rewrites the line at once; otherwise each new
text becomes a line, at most a few a second (the last one always shows).
"""

import sys
import threading
import time

SHOW_AFTER = 1.0          # seconds a stage runs before it says so
LINES_PER_SECOND = 2      # at most, of a stage's texts, when not on a terminal


class Stage:
    def __init__(self, terminal, title):
        self.terminal = terminal
        self.title = title
        self.started = time.monotonic()
        self.visible = False      # its line has been shown
        self.text = ""            # the latest text given by show()
        self.detail = ""          # beside it, rewritten freely (a percentage)
        self.printed = ""         # the text last printed as a line (no terminal)
        self.printed_at = 0.0
        self.done = threading.Event()

    def elapsed(self):
        return time.monotonic() - self.started

    def show(self, text, detail=""):
        """What the work shows now; `detail` changes without counting as a new text."""
        with self.terminal.lock:
            self.text, self.detail = text, detail
            if self.visible:
                self._draw(time.monotonic())

    def _draw(self, now):
        # Called with the terminal's lock held, once the stage is visible.
        terminal = self.terminal
        if terminal.tty:
            line = "try-update: %s, %d s" % (self.title, self.elapsed())
            if self.text:
                line += ": " + self.text + ("  " + self.detail if self.detail else "")
            terminal.rewrite(line)
        elif self.text and self.text != self.printed and now - self.printed_at >= 1 / LINES_PER_SECOND:
            terminal.write_line("  %5.1f s  %s" % (self.elapsed(), self.text))
            self.printed, self.printed_at = self.text, now

    def _tick(self):
        if self.done.wait(SHOW_AFTER):
            return
        with self.terminal.lock:
            if self.done.is_set():
                return
            self.visible = True
            if not self.terminal.tty:
                self.terminal.write_line("try-update: %s ..." % self.title)
            self._draw(time.monotonic())
        while not self.done.wait(1.0 if self.terminal.tty else 1 / LINES_PER_SECOND):
            with self.terminal.lock:
                if not self.done.is_set():
                    self._draw(time.monotonic())

    def finish(self, failed):
        self.done.set()
        with self.terminal.lock:
            if not self.visible:
                return
            if not self.terminal.tty and self.text and self.text != self.printed:
                self.terminal.write_line("  %5.1f s  %s" % (self.elapsed(), self.text))
            self.terminal.rewrite("")
            self.terminal.write_line("try-update: %s: %s after %.1f s"
                                     % (self.title, "stopped" if failed else "done", self.elapsed()))


class Terminal:
    def __init__(self, stream=None):
        self.stream = stream or sys.stderr
        self.tty = self.stream.isatty()
        self.lock = threading.RLock()
        self.in_place = 0         # characters of the line now drawn in place
        self.drawn = ""           # that line

    def rewrite(self, line):
        """Draws `line` in place of the one drawn before (a terminal only)."""
        line = line[:200]
        if line == self.drawn:
            return
        self.drawn = line
        pad = max(0, self.in_place - len(line))
        self.stream.write("\r" + line + " " * pad + ("\r" + line if pad else ""))
        self.stream.flush()
        self.in_place = len(line)

    def write_line(self, line):
        if self.in_place:
            self.stream.write("\r" + " " * self.in_place + "\r")
            self.in_place, self.drawn = 0, ""
        self.stream.write(line + "\n")
        self.stream.flush()

    def stage(self, title):
        return _StageContext(self, title)


class _StageContext:
    def __init__(self, terminal, title):
        self.stage = Stage(terminal, title)
        self.thread = threading.Thread(target=self.stage._tick, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self.stage

    def __exit__(self, kind, value, traceback):
        self.stage.finish(kind is not None)
        self.thread.join()
        return False
