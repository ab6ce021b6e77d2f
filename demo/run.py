#!/usr/bin/env python3
"""The demo update, end to end: the demo game 1.09a installed into a fresh Wine prefix,
the real tarsenia-update.exe run on it, and what the update left behind.

    run.py [--auto] --exe EXE --probe WINPROBE --demo build/win32/demo --out build/demo-run

With a usable $DISPLAY (and without --auto) the updater opens real windows there and the
person at the screen answers it. Otherwise it runs on a private Xvfb and winprobe gives
the answers: Yes, then, at the finish, Notepad is read and closed and OK pressed.
Screenshots go to OUT/screenshots; the prefix and the logs to OUT/run.
Exit code 0 when the game ends up exactly as version 1.10, else 1.
"""

import argparse
import os
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing of the run is written beside the sources
# The Wine harness of the end-to-end tests: the demo runs the updater the same way.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from wineharness import (  # noqa: E402
    HarnessError, Person, Session, drive, hold_update, install_tree, read_tree)

GAME_DIR = r"Games\Tarsenia"
EXE = "tarsenia.exe"
BACKUP = "OldVersion/" + EXE


def display_usable(env):
    if not env.get("DISPLAY"):
        return False
    return subprocess.run(["xdotool", "getdisplaygeometry"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


class AutomaticPerson(Person):
    """Answers Yes, watches the update, reads the readme in Notepad, closes it, presses OK,
    and photographs each stage."""

    def __init__(self, shots):
        self.shots = shots
        self.taken = []

    def shoot(self, session, name):
        path = self.shots / name
        session.screenshot(path)
        self.taken.append(path)

    def on_confirmation(self, session, run, box):
        self.shoot(session, "1-confirmation.png")
        super().on_confirmation(session, run, box)
        # Hold the worker for a moment, for a picture of the dialog at work; it goes on
        # afterwards as if nothing had happened.
        hold_update(session)
        try:
            self.shoot(session, "2-running.png")
        finally:
            session.probe.thaw()

    def on_finished(self, session, run, dialog):
        notepad = run.notepad
        deadline = time.monotonic() + 10
        while notepad is None and time.monotonic() < deadline:
            notepad = next((w for w in session.probe.snap() if w.kind == "notepad" and w.visible),
                           None)
            time.sleep(0.1)
        run.notepad = notepad
        if notepad is not None:
            time.sleep(0.5)
            self.shoot(session, "3-readme.png")
            session.probe.close_window(notepad)
            time.sleep(0.8)
        self.shoot(session, "4-finished.png")
        super().on_finished(session, run, dialog)


class WatchingPerson(Person):
    """The person at the screen answers; this only photographs the updater's windows."""

    def __init__(self, shots):
        self.shots = shots
        self.taken = []
        self.done = set()

    def shoot_window(self, session, caption, name):
        if name in self.done:
            return
        self.done.add(name)
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % caption],
                               env=session.env, capture_output=True, text=True).stdout.split()
        if found:
            path = self.shots / name
            subprocess.run(["import", "-window", found[-1], str(path)], env=session.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if path.exists():
                self.taken.append(path)

    def on_confirmation(self, session, run, box):
        self.shoot_window(session, box.caption, "1-confirmation.png")

    def on_box(self, session, run, box):
        self.shoot_window(session, box.caption, "box-%d.png" % len(run.boxes))

    def on_dialog(self, session, run, dialog):
        self.shoot_window(session, dialog.caption, "2-running.png")

    def on_finished(self, session, run, dialog):
        # Notepad opens over the dialog; the picture waits until the dialog is in front.
        if dialog.foreground:
            self.shoot_window(session, dialog.caption, "4-finished.png")


def game_report(session, exe_windows_path):
    """What the game itself says about its version (tarsenia.exe --version)."""
    result = subprocess.run(["wine", exe_windows_path, "--version"], env=session.env,
                            cwd=session.launch_dir, capture_output=True, timeout=60)
    text = result.stdout.decode("utf-8", "replace").strip()
    return text or "(no answer; exit code %d)" % result.returncode


def describe_changes(before, after):
    """One line per directory or file that is new, replaced or gone."""
    absent = object()
    lines = []
    for path in sorted(set(before) | set(after)):
        old, new = before.get(path, absent), after.get(path, absent)
        if old == new:
            continue
        if new is absent:
            lines.append("  removed   %s" % path)
        elif new is None:
            lines.append("  new       %s/" % path)
        elif old is absent:
            lines.append("  new       %s (%d bytes)" % (path, len(new)))
        else:
            lines.append("  replaced  %s (%d -> %d bytes)" % (path, len(old or b""), len(new)))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--auto", action="store_true",
                        help="answer automatically on a private Xvfb even if a display is there")
    parser.add_argument("--exe", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--demo", required=True, help="the demo trees 1.09a/ and 1.10/ (build/win32/demo)")
    parser.add_argument("--out", required=True, help="where the run and the screenshots go")
    arguments = parser.parse_args()

    demo = Path(arguments.demo)
    old_tree, new_tree = read_tree(demo / "1.09a"), read_tree(demo / "1.10")
    out = Path(arguments.out).resolve()
    shots = out / "screenshots"
    shots.mkdir(parents=True, exist_ok=True)
    for stale in shots.glob("*.png"):
        stale.unlink()
    interactive = not arguments.auto and display_usable(os.environ)

    print("== demo update: Тарсения 1.09a -> 1.10 under Wine (%s)"
          % ("your display %s: answer the updater yourself" % os.environ["DISPLAY"]
             if interactive else "a private Xvfb, answered automatically"))
    with Session(out / "run", None, arguments.probe,
                 display=os.environ["DISPLAY"] if interactive else None,
                 desktop=not interactive) as session:
        game = session.drive_c(GAME_DIR)
        install_tree(demo / "1.09a", game)
        session.set_game_path("C:\\" + GAME_DIR)
        print("installed the demo game 1.09a into C:\\%s (%s)" % (GAME_DIR, game))
        print("registry: HKLM\\SOFTWARE\\Zorvane\\Tarsenia  ProgramPath = C:\\%s" % GAME_DIR)
        print("game reports: %s" % game_report(session, "C:\\%s\\%s" % (GAME_DIR, EXE)))

        person = WatchingPerson(shots) if interactive else AutomaticPerson(shots)
        run = drive(session, arguments.exe, person, timeout=3600 if interactive else 120)

        print("\n== what the updater showed")
        for box in run.boxes:
            print("  box %r: %r" % (box.caption, box.text))
        for status in run.statuses:
            print("  status line: %s" % status)
        if run.finished is not None:
            low, high, position = run.finished.progress
            print("  finish: progress %d of %d..%d, OK enabled" % (position, low, high))
        if run.notepad is not None:
            print("  Notepad: %r" % run.notepad.caption)
        print("  exit code %s, %.1f s" % (run.exit_code, run.seconds))

        after = read_tree(game)
        print("\n== files changed in C:\\%s (compared with 1.09a)" % GAME_DIR)
        print("\n".join(describe_changes(old_tree, after)) or "  none")
        print("\n== the backup")
        backup = after.get(BACKUP)
        if backup is None:
            print("  no %s" % BACKUP)
        else:
            same = "the same bytes as" if backup == old_tree[EXE] else "NOT the same as"
            print("  %s: %d bytes, %s the installed 1.09a executable" % (BACKUP, len(backup), same))
            print("  the backup reports: %s" % game_report(session, "C:\\%s\\OldVersion\\%s" % (GAME_DIR, EXE)))
        print("\n== the updated game")
        print("  tarsenia.exe --version: %s" % game_report(session, "C:\\%s\\%s" % (GAME_DIR, EXE)))
        updated = after == new_tree
        print("  the game directory %s the demo's 1.10 tree" % ("equals" if updated else "differs from"))
        taken = sorted(shots.glob("*.png"))
        print("\n== screenshots")
        print("\n".join("  %s" % p for p in taken) or "  none")
    return 0 if updated else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except HarnessError as error:
        print("demo: %s" % error, file=sys.stderr)
        sys.exit(1)
