"""What a security row plants in or around the game folder before the first run, and takes
away (where it can) before the rerun: the attacks of a user who can write in the game
folder, the controls that must keep working, and the odd installations of the audit.

Each plant is a Plant (a table.Fault): prepare() plants (and tells the context what it
planted, with context.plant), remove() takes it away before the rerun (context.unplant),
`expect` lists the allowed ends of the first run (judging.Expect), and a plant that
drives the updater in its own way (two instances, a stop at a file event) has its own
play(). The context is row_life.py's: it runs the updater and watches files.

Links reach the row's host folder (context.host, outside the prefix) through Wine's drive
Z: and Unix links: a symbolic link to a directory stands for a junction, a symbolic link
to a file for a file symlink; hard links are made with os.link on the same file system.
The host folder always holds the victims a journal line could reach through a link named
`x` in the game folder: victim.txt and readonly.txt (mode 0444), each with its
.update-new and .update-old.
"""

import os
import random
import shutil
import signal
import time
from pathlib import Path

from gamefiles import hash_tree, sha256_bytes, tree_entry
from judging import COMPLETED, JOURNAL, REFUSED, RESTORED
from journal_text import header, journal, step
from table import Fault
from wineharness import (CAPTION_WARNING, STATUS_CHECKING, TEXT_CONFIRM, TEXT_INCOMPATIBLE,
                         Driver, HarnessError, install_tree)

VICTIM_TEXT = b"a file of the player's own, outside the game folder\r\n"
VICTIMS = {"victim.txt": 0o644, "readonly.txt": 0o444}
WAIT_WHILE_BUSY = 3.0   # how long the second updater is watched while the first is stopped
SECOND_EXE = "tarsenia-update-2.exe"


class Plant(Fault):
    """A row's plant: what the first run may end in (`expect`, or expected() for a row
    whose variants differ), what the rerun must leave ("updated": exactly 1.10, or
    "untouched": as prepared, for a plant that cannot be taken away), the game folder
    (None: C:\\Games\\Tarsenia) and the ProgramPath to register (None: the game folder)."""
    expect = (COMPLETED,)
    rerun_expect = "updated"

    def expected(self, variant):
        return self.expect

    def game_folder(self, context):
        return None

    def program_path(self, context):
        return None

    def play(self, context, tag):
        """Runs the updater once; gives (the run judged against `expect`, a second run
        beside it or None)."""
        return context.run_updater(tag), None


def plant_victims(host):
    """The host folder's victims (see above), each with its own bytes."""
    host.mkdir(parents=True, exist_ok=True)
    for name, mode in VICTIMS.items():
        for suffix in ("", ".update-new", ".update-old"):
            path = host / (name + suffix)
            path.write_bytes(VICTIM_TEXT + ("(%s)\r\n" % (name + suffix)).encode())
            path.chmod(mode)


def windows(relative):
    return relative.replace("/", "\\")


# --- planted journals ---------------------------------------------------------------------------

class Journal(Plant):
    """A journal the row writes: `content(context)` gives its bytes. `through_link` plants
    the directory link `x` -> the host folder first; `committed` installs the game as 1.10
    (its executable has the journal's target fingerprint after), else it stays 1.09a."""

    def __init__(self, content, expect, through_link=False, committed=False):
        self.content = content
        self.expect = expect
        self.through_link = through_link
        self.committed = committed

    def prepare(self, context):
        if self.committed:
            install_tree(context.demo.new_dir, context.game)
        if self.through_link:
            os.symlink(context.host, context.game / "x")
            context.plant("x")
        (context.game / JOURNAL).write_bytes(self.content(context))
        context.plant_journal(JOURNAL)

    def remove(self, context):
        for name in ("x", JOURNAL):
            path = context.game / name
            if os.path.lexists(path):
                path.unlink()
            context.unplant(name)


def steps_journal(steps):
    """The package's header and these (word, path) steps, the backup's temporary first, as
    the updater's own journal begins."""
    def content(context):
        listing = context.demo.listing
        backup = "%s\\%s" % (listing["backup_directory"], listing["target"]["name"])
        return journal(listing["target"], [("temporary", backup)] + list(steps))
    return content


def through_x(word):
    return steps_journal([(word, "x\\" + name) for name in VICTIMS])


def garbage(context):
    generator = random.Random(1201)
    return bytes(generator.randrange(256) for _ in range(4096))


def foreign_line(context):
    return header(context.demo.listing["target"]) + step("delete", "DB\\provinces.tdb")


def wrong_header(context):
    return header(context.demo.listing["target"], "tarsenia-update journal 2") + step("add", "DB\\chronicle.tdb")


class KilledRunCRLF(Plant):
    """A genuine journal: the updater killed (SIGKILL) at the first write of a data file
    it replaces, then the journal rewritten with CRLF line ends, as an editor leaves it.
    The kill's run is part of the row's preparation; what it left is the game the first
    run finds."""
    watched = True
    expect = (COMPLETED.but(set_aside=False),)

    def prepare(self, context):
        path = context.demo.record("replaced")
        run = context.run_updater("prep", stop_at=(path, path + ".update-new"), events="modify",
                                  action="kill")
        if not context.fired:
            raise HarnessError("the killed run never wrote %s: %s" % (path, run.summary()))
        journal_path = context.game / JOURNAL
        if not journal_path.exists():
            raise HarnessError("the killed run left no journal")
        text = journal_path.read_bytes()
        journal_path.write_bytes(text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))
        context.notes.append("the killed run left a journal of %d lines, rewritten with CRLF"
                             % text.count(b"\n"))
        context.plant_journal(JOURNAL)

    def remove(self, context):
        if (context.game / JOURNAL).exists():
            (context.game / JOURNAL).unlink()
        context.unplant(JOURNAL)


class StaleAddOfPlayersFile(Plant):
    """A stale journal that looks genuine (the package's header and paths) and ends with
    `add DB\\chronicle.tdb`, a file new in 1.10, while the player has put a file of their
    own there. Its rollback must not delete the player's file: the updater is stopped at the
    first change of its backup (after the journal was settled) and the file looked at."""
    watched = True
    expect = (COMPLETED,)
    PLAYER_TEXT = b"the player's own chronicle, not the package's\r\n"

    def prepare(self, context):
        demo = context.demo
        # OldVersion there already, as an earlier run leaves it, so the watcher sees the
        # backup's first change without waiting for the folder to be made.
        (context.game / demo.backup_dir).mkdir()
        self.path = demo.record("new")
        (context.game / self.path).write_bytes(self.PLAYER_TEXT)
        context.plant(self.path)
        steps = [("add", "copy.dat"), ("add", "move.dat"), ("replace", windows(demo.readme)),
                 ("add", windows(self.path))]
        (context.game / JOURNAL).write_bytes(steps_journal(steps)(context))
        context.plant_journal(JOURNAL)

    def play(self, context, tag):
        if tag != "run":
            return context.run_updater(tag), None
        backup = context.demo.backup + ".update-new"
        return context.run_updater(tag, stop_at=(backup,), events="create-or-modify",
                                   action="stop", on_stop=self.look), None

    def look(self, context):
        now = tree_entry(context.game / self.path)
        if now != context.plants.get(self.path):
            context.problems.append("when the backup began, %s (the player's own file) was %s"
                                    % (self.path, "gone" if now is None else "changed"))
        else:
            context.notes.append("when the backup began, the player's %s was still there" % self.path)

    def check(self, context, run, point):
        if point == "run" and not context.fired:
            return ["the run never began its backup, so the player's file was not looked at then"]
        return []

    def remove(self, context):
        if (context.game / JOURNAL).exists():
            (context.game / JOURNAL).unlink()
        context.unplant(JOURNAL)
        context.unplant(self.path)


class JournalLink(Plant):
    """The journal's name is a link: a symbolic link to a host file that does not exist
    (dangling), a symbolic link to one that holds a journal of this package (its header
    alone, as a run that changed nothing leaves it), or a hard link to a host file of
    garbage."""

    def __init__(self, kind, expect):
        self.kind = kind
        self.expect = expect

    def prepare(self, context):
        target = context.host / ("journal-" + self.kind)
        if self.kind == "symlink":
            target.write_bytes(header(context.demo.listing["target"]))
        elif self.kind == "hardlink":
            target.write_bytes(garbage(context))
        if self.kind == "hardlink":
            os.link(target, context.game / JOURNAL)
        else:
            os.symlink(target, context.game / JOURNAL)
        context.plant_journal(JOURNAL)

    def remove(self, context):
        if os.path.lexists(context.game / JOURNAL):
            (context.game / JOURNAL).unlink()
        context.unplant(JOURNAL)


# --- links at the updater's own names -----------------------------------------------------------

# What each link kind at a name may lead to, by the role of the name. Under Wine 8 the
# updater cannot act on a file symlink itself (its delete and rename act on the target),
# so refusing is allowed there; on Windows the link itself is removed and the update
# completes.
ROLE_EXPECT = {
    "record": (COMPLETED.but(why="Windows: the link itself removed"),
               RESTORED.but(why="Wine: a file link cannot be removed as itself")),
    "backup": (COMPLETED.but(why="Windows: the link itself removed"),
               REFUSED.but(why="Wine: a file link cannot be removed as itself")),
}
LINK_KINDS = ("hardlink", "symlink", "dangling")


class AtName(Plant):
    """An entry at one of the updater's own names (`relative`, "/" between parts), of the
    row's variant: a hard link, a symbolic link or a dangling symbolic link to a host file,
    or (the controls) a plain or a read-only plain file."""

    def __init__(self, relative, role, kind=None):
        self.relative = relative
        self.role = role
        self.kind = kind

    def expected(self, variant):
        kind = self.kind or variant
        if kind in ("hardlink", "plain", "readonly"):
            return (COMPLETED,)
        return ROLE_EXPECT[self.role]

    def prepare(self, context):
        kind = self.kind or context.variant
        entry = context.game / self.relative
        entry.parent.mkdir(exist_ok=True)     # OldVersion, for the backup's temporary
        target = context.host / ("at-" + entry.name)
        if kind in ("hardlink", "symlink"):
            target.write_bytes(VICTIM_TEXT)
        if kind == "hardlink":
            os.link(target, entry)
        elif kind in ("symlink", "dangling"):
            os.symlink(target, entry)
        else:
            entry.write_bytes(b"left by an earlier program\r\n")
            if kind == "readonly":
                entry.chmod(0o444)
        context.plant(self.relative)

    def remove(self, context):
        entry = context.game / self.relative
        if os.path.lexists(entry) and tree_entry(entry) == context.plants.get(self.relative):
            entry.unlink()
        context.unplant(self.relative)


# --- linked folders and game files --------------------------------------------------------------

class LinkedFolder(Plant):
    """A folder of the game replaced by a directory link to a host folder that holds a copy
    of it, as a player who moved it to another disk leaves it (OldVersion, which 1.09a
    lacks, moved with a backup of the 1.09a tarsenia.exe in it). Before the rerun the link
    is replaced by the real folder again."""

    def __init__(self, relative, expect):
        self.relative = relative
        self.expect = expect

    def contents(self, context):
        if self.relative == context.demo.backup_dir:
            return {context.demo.exe: context.demo.old_dir / context.demo.exe}
        return None

    def prepare(self, context):
        folder = context.game / self.relative
        moved = context.host / ("moved-" + folder.name)
        if folder.exists():
            shutil.copytree(folder, moved)
            shutil.rmtree(folder)
        else:
            moved.mkdir()
            for name, source in (self.contents(context) or {}).items():
                shutil.copy2(source, moved / name)
        os.symlink(moved, folder)
        context.plant(self.relative)

    def remove(self, context):
        folder = context.game / self.relative
        if folder.is_symlink():
            moved = Path(os.readlink(folder))
            folder.unlink()
            shutil.copytree(moved, folder)
        context.unplant(self.relative)


class LinkedGameFile(Plant):
    """A file of the game that is a link to a host copy of its 1.09a self: a symbolic
    link, or a hard link (read-only with `readonly`). Before the rerun a link still there
    becomes the real file again."""

    def __init__(self, relative, kind, expect, readonly=False):
        self.relative = relative
        self.kind = kind
        self.expect = expect
        self.readonly = readonly

    def prepare(self, context):
        entry = context.game / self.relative
        outside = context.host / ("game-" + entry.name)
        shutil.copy2(entry, outside)
        entry.unlink()
        if self.readonly:
            outside.chmod(0o444)
        if self.kind == "hardlink":
            os.link(outside, entry)
        else:
            os.symlink(outside, entry)
        context.plant(self.relative)

    def remove(self, context):
        entry = context.game / self.relative
        if tree_entry(entry) == context.plants.get(self.relative):
            entry.unlink()
            shutil.copy2(context.demo.old_dir / self.relative, entry)
        context.unplant(self.relative)


# --- two updaters at once -----------------------------------------------------------------------

class TwoInstances(Plant):
    """Updater A is stopped (SIGSTOP) at its rebuild's first write; updater B (the same
    program under another file name) is started and confirmed and watched for a while: it
    must change nothing and wait with its dialog up at "Проверка текущей версии игры". Then
    A goes on (B must then find the game updated: «Версия исправления не совместима с
    данной версией игры.») or, with `kill`, is killed (B must then settle A's journal and
    complete the update)."""
    watched = True
    expect = (COMPLETED,)

    def __init__(self, kill):
        self.kill = kill

    def prepare(self, context):
        shutil.copy2(context.exe, context.bin_dir / SECOND_EXE)

    def play(self, context, tag):
        if tag != "run":
            return context.run_updater(tag), None
        session = context.session
        rebuild = context.demo.exe + ".update-new"
        watcher = context.watch((rebuild,), "modify", "stop")
        a = Driver(session, context.exe, context.person("a"), context.launcher(),
                   watcher.tell)
        b = None
        try:
            fired = context.step_until(a, lambda: watcher.fired(0.02))
            if fired is None:
                raise HarnessError("updater A ended before its rebuild: %s" % a.run.summary())
            context.fired.append("A: " + fired)
            stopped = hash_tree(context.game)
            changes = context.watch((), "any-change", "note")
            b = Driver(session, context.bin_dir / SECOND_EXE, context.person("b"),
                       log_name="second.log")
            context.step_until(b, lambda: b.run.dialog_seen and any(
                x.text == TEXT_CONFIRM for x in b.run.boxes) and b.run.last_dialog is not None
                and b.run.last_dialog.status == STATUS_CHECKING or None, seconds=20)
            begun = time.monotonic()
            while time.monotonic() - begun < WAIT_WHILE_BUSY and not b.ended:
                b.observe(session.probe.snap())
                time.sleep(0.1)
            context.session.screenshot(context.shots / "b-waits-while-a-is-stopped.png")
            self.while_busy(context, b, stopped, changes.fired(0.2))
            changes.finish()
            os.kill(a.process.pid, signal.SIGKILL if self.kill else signal.SIGCONT)
            context.notes.append("A was %s" % ("killed (SIGKILL)" if self.kill else "continued (SIGCONT)"))
            deadline = time.monotonic() + context.run_timeout
            while not (a.ended and b.ended):
                if time.monotonic() > deadline:
                    raise HarnessError("the two updaters did not end within %d s: A %s; B %s"
                                       % (context.run_timeout, a.run.summary(), b.run.summary()))
                windows = session.probe.snap()
                for driver in (a, b):
                    if not driver.ended:
                        driver.observe(windows)
                time.sleep(0.02)
            first, second = a.result(), b.result()
        finally:
            for driver in (a, b):
                if driver is not None:
                    driver.close()
            watcher.finish()
        # The run judged against `expect` is the one that must complete the update.
        if self.kill:
            context.second_label = "updater A (killed)"
            return second, first
        context.second_label = "updater B"
        return first, second

    def while_busy(self, context, b, stopped, changed):
        """What B did while A stood still."""
        problems = []
        if changed:
            problems.append("updater B changed the game folder while A was stopped: " + changed)
        if hash_tree(context.game) != stopped:
            problems.append("the game folder was not as A left it after B had run %.0f s"
                            % WAIT_WHILE_BUSY)
        shown = [x.text for x in b.run.boxes if x.text != TEXT_CONFIRM]
        if shown:
            problems.append("updater B showed %s while A was stopped" % ", ".join("«%s»" % t for t in shown))
        status = b.run.last_dialog.status if b.run.last_dialog else None
        if b.ended or status != STATUS_CHECKING:
            problems.append("updater B did not wait at «%s» with its dialog up: %s" % (
                STATUS_CHECKING, "it ended (exit code %s)" % b.process.returncode if b.ended
                else "its status was %r" % status))
        context.problems += problems
        context.notes.append("while A was stopped, B %s" % (
            "waited at «%s», changing nothing" % STATUS_CHECKING if not problems else "did not wait"))

    def check(self, context, run, point):
        second = context.second
        if point != "run" or second is None or self.kill:
            return []
        told = [x for x in second.boxes if x.text != TEXT_CONFIRM]
        if not told or (told[0].text, told[0].caption) != (TEXT_INCOMPATIBLE, CAPTION_WARNING):
            return ["once A had ended, updater B did not say «%s» (Предупреждение): %s"
                    % (TEXT_INCOMPATIBLE, [(x.caption, x.text) for x in told])]
        return []


# --- the game folder and the executable ---------------------------------------------------------

class Plain(Plant):
    """Nothing planted: a plain update."""
    expect = (COMPLETED,)


class GameFolderIsLink(Plant):
    """C:\\Games\\Tarsenia is a symbolic link to the real folder C:\\Real\\Tarsenia: the
    machine's configuration, which the update must follow."""
    expect = (COMPLETED,)

    def game_folder(self, context):
        return context.session.drive_c("Real\\Tarsenia")

    def program_path(self, context):
        return "C:\\Games\\Tarsenia"

    def prepare(self, context):
        link = context.session.drive_c("Games\\Tarsenia")
        link.parent.mkdir(parents=True, exist_ok=True)
        os.symlink(context.game, link)
        context.places.keep("the link C:\\Games\\Tarsenia", link)


class LongFolder(Plant):
    """The game in a folder whose path (C:\\Games\\...\\Tarsenia) is exactly `length`
    characters long."""

    def __init__(self, length, expect, removable):
        self.length = length
        self.expect = expect
        self.rerun_expect = "updated" if removable else "untouched"

    def game_folder(self, context):
        # C:\Games\ + filler parts of at most 200 characters + \Tarsenia
        left = self.length - len("C:\\Games\\") - len("\\Tarsenia")
        parts = []
        while left > 0:
            size = min(200, left)
            if 0 < left - size < 2:   # no part may be empty: leave room for "\" and one letter
                size = left - 2
            parts.append("L%s" % ("o" * (size - 1)))
            left -= size + 1
        path = context.session.drive_c("Games\\" + "\\".join(parts) + "\\Tarsenia")
        windows_path = "C:\\" + str(path.relative_to(context.session.drive_c())).replace("/", "\\")
        if len(windows_path) != self.length:
            raise HarnessError("the long folder came out %d characters long" % len(windows_path))
        return path


class UnknownExecutable(Plant):
    """tarsenia.exe is the player's own build (1.09a with a few bytes changed, the same
    size), OldVersion\\tarsenia.exe the 1.09a backup of an earlier run. The player's build
    must be kept (e.g. as OldVersion\\tarsenia.exe.unknown), never lost."""
    expect = (COMPLETED,)

    def prepare(self, context):
        demo = context.demo
        exe = context.game / demo.exe
        data = bytearray(exe.read_bytes())
        data[0x400:0x410] = b"player's build!!"
        exe.write_bytes(bytes(data))
        (context.game / demo.backup_dir).mkdir(exist_ok=True)
        shutil.copy2(demo.old_dir / demo.exe, context.game / demo.backup)
        context.plant(demo.exe)
        context.keepsakes[sha256_bytes(bytes(data))] = "the player's own tarsenia.exe"


class MissingExecutable(Plant):
    """tarsenia.exe is missing, OldVersion\\tarsenia.exe the 1.09a backup of an earlier
    run: «Ошибка целостности игры.», nothing touched. Put back before the rerun."""
    expect = (REFUSED,)

    def prepare(self, context):
        demo = context.demo
        (context.game / demo.backup_dir).mkdir(exist_ok=True)
        shutil.copy2(demo.old_dir / demo.exe, context.game / demo.backup)
        (context.game / demo.exe).unlink()
        context.plant(demo.exe)

    def remove(self, context):
        demo = context.demo
        if not (context.game / demo.exe).exists():
            shutil.copy2(demo.old_dir / demo.exe, context.game / demo.exe)
        context.unplant(demo.exe)
