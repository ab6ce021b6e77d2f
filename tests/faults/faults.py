#!/usr/bin/env python3
"""The fault matrix: the real updater under Wine while something goes wrong, as a table.

    faults.py boot --template DIR --results DIR   boots the prefix every row copies
    faults.py list                                the rows, one a line
    faults.py run ROW --exe ... (see --help)      one row
    faults.py report --results DIR --out FILE [--fuzz SUMMARY.json] [--earlier DIR ...]

A row installs the demo game 1.09a (on the build's own file system as C:\\Games\\Tarsenia,
or on a small 16 MiB tmpfs linked as drive D:), puts sentinel folders beside and above
it, sets the registry, brings in its fault (a kill or a full disk at one exact file
event, a lock, an immutable or read-only file, a strange OldVersion, a planted
notepad.exe, an odd ProgramPath), runs tarsenia-update.exe once with a person answering
Yes and OK, then removes the fault and runs it once more. After both runs every file is
checked with SHA-256 against the two versions:

  tarsenia.exe is 1.09a or 1.10; OldVersion\\tarsenia.exe, where there, is 1.09a; every
  data file is its 1.09a or its 1.10 content (a file new in 1.10 may be absent); what the
  row put in the game folder for itself is as it was; nothing outside the game folder
  changed (the sentinels, the folders above, the start-up directory, the updater's own
  folder).

The outcome after each run is what a person finds: "completed" (the game is 1.10),
"refused, untouched" (exactly as installed), "restored" (back to 1.09a after the update
began), "interrupted" (a mix of 1.09a and 1.10 files, each of them whole: what a kill in
the middle leaves, for the next run to finish) or "lost" (a check above failed). The row
passes when nothing is lost at either point, the rerun converges (exactly the 1.10 tree
with OldVersion\\tarsenia.exe = 1.09a, no leftovers; for a row whose fault cannot be
removed, exactly what the row expects), the fault was really hit, and the row's own
checks hold. Each row writes its figures to RESULTS/ROW.json; `report` makes the table.
Exit code 0 passed, 1 failed, 77 skipped (not built, or a row that needs root).
"""

import argparse
import datetime
import json
import os
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.dont_write_bytecode = True  # nothing of the run is written beside the sources
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tools" / "wine"))
sys.path.insert(0, str(HERE.parent / "matrix"))
from wineharness import (  # noqa: E402
    SKIP, STATUS_FINISHED, TEXT_CONFIRM, TEXT_GAME_INTEGRITY, TEXT_NOT_FOUND, HarnessError, Session,
    boot_prefix, drive, end_process, install_tree)
from gamefiles import DIR, Demo, describe, hash_tree, load_demo  # noqa: E402
from outside import SENTINEL, Outside, plant_sentinel  # noqa: E402
from person import RowPerson, person_saw, readme_in_notepad  # noqa: E402
from prefix import forget_server_dir, server_dir, set_registry, z_path  # noqa: E402
from report import (  # noqa: E402
    conditions, detail_lines, load_results, mark_started, print_row, tally, wall_time,
    write_result)
from table import Fault as RowFault, Row, find_row, row_ids  # noqa: E402
from watching import Watcher  # noqa: E402

GAME_FOLDER = ("Games", "Tarsenia")
ACCENT_FOLDER = ("Games", "Tarsénia")     # é is not in Windows-1251
SMALL_FS_SIZE = "16m"
SMALL_DRIVE = "d:"
FILLER = "filler"                          # at the small drive's root, made by the watcher
NOBODY = 65534
AS_NOBODY = ("setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups")
MARKERS_VARIABLE = "TARSENIA_PLANTED_MARKERS"
RUN_TIMEOUT = 60.0
BOTH = ("ordinary", "small")   # the file systems a row runs on


# --- one row's world ---------------------------------------------------------------------------

@dataclass
class Context:
    row: "Row"
    fs: str                          # "ordinary" or "small"
    demo: Demo
    arguments: object
    work: Path                       # the row's folder: logs, screenshots, markers
    shots: Path
    mount: Path = None               # the small file system's mount point
    session: Session = None
    game: Path = None                # host path of the game folder
    game_windows: str = ""           # its Windows path
    bin_dir: Path = None             # the updater's own folder (a copy of the updater)
    exe: Path = None
    markers: Path = None             # where a planted notepad.exe leaves its marker
    cpu: int = None                  # the CPU a watched run is pinned to
    prepared: dict = None            # the game folder as installed and prepared
    extras: set = field(default_factory=set)      # prepared paths that are not the game's
    removed: set = field(default_factory=set)     # extras the fault's removal takes away
    outside: dict = None             # what is outside the game folder, before the first run
    places: Outside = field(default_factory=Outside)   # where outside the game folder to look
    notes: list = field(default_factory=list)
    problems: list = field(default_factory=list)       # the row's own checks
    fired: list = field(default_factory=list)          # what the watcher reported
    as_nobody: bool = False
    watcher: object = None           # the row's Watcher, while it has one
    lock: object = None              # the row's Lock, while it has one
    armed: bool = False              # the watcher was armed at an error box
    immutable: Path = None           # the file the row made immutable

    @property
    def drive_root(self):
        return self.mount if self.fs == "small" else self.session.drive_c()

    def windows_path(self, host_path):
        """The Windows path of a host path under the game's drive root."""
        relative = Path(host_path).relative_to(self.drive_root)
        letter = "D:" if self.fs == "small" else "C:"
        return letter + "\\" + "\\".join(relative.parts)

    def give(self, path):
        """Hands `path` (and all below it) to the unprivileged user of the row, if any."""
        if not self.as_nobody:
            return
        for root, dirs, files in os.walk(path):
            for name in dirs + files:
                os.lchown(os.path.join(root, name), NOBODY, NOBODY)
        os.lchown(path, NOBODY, NOBODY)


def row_watcher(context, action, names=(), events="modify", armed_by_stdin=False):
    """The shared watcher on the row's game folder, for the row's updater, on its CPU."""
    watcher = Watcher(context.game, context.session.prefix, context.exe.name, context.cpu,
                      context.work / "watcher.log", action, names, events, armed_by_stdin,
                      context.mount / FILLER if action == "fill" else None)
    if not watcher.realtime:
        context.notes.append("the watcher had no real-time priority (not root): "
                             "its signal may land a moment after the event")
    return watcher


class Lock:
    """faultlock.exe in the row's prefix, holding one game file with share mode 0."""

    def __init__(self, context, relative):
        self.path = context.game / relative
        windows = context.windows_path(self.path)
        session = context.session
        self.log = open(context.work / "faultlock.log", "ab")
        self.process = subprocess.Popen([*session.run_as, "wine", str(context.arguments.lock), windows],
                                        env=session.env, cwd=session.launch_dir,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.log, text=True)
        ready, _, _ = select.select([self.process.stdout], [], [], 30)
        answer = self.process.stdout.readline().strip() if ready else None
        if answer != "locked":
            raise HarnessError("faultlock could not lock %s: %r" % (windows, answer))

    def release(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("\n")
                self.process.stdin.flush()
                self.process.stdin.close()
            except OSError:
                pass
            end_process(self.process, 15)
        self.log.close()


# --- the faults --------------------------------------------------------------------------------
# Each fault: prepare() before the first run, start() right before it, on_box() while an
# error box is up, stop() after it (what it did), remove() before the rerun, check()
# after each run. `watched` rows pin the updater to one CPU.

class Fault(RowFault):
    small_only = False
    as_nobody = False
    rerun_expect = "updated"   # or "untouched": what the rerun must leave
    game_folder = GAME_FOLDER  # under the drive's root
    # Where the row prescribes it: the box a person must be shown after the question, and
    # the outcome the first run must have (the rerun too, with told_again).
    told = None
    first_outcome = None
    told_again = False

    def registry(self, context):
        """(type, data) of ProgramPath for the first run."""
        return "REG_SZ", context.game_windows


def target_path(demo, what):
    return {"backup": demo.backup, "rebuild": demo.exe}.get(what) or demo.record(what)


class AtFirstWrite(Fault):
    """A watcher acts (`action`) at the first `event` of one file or of its ".update-new"."""
    watched = True
    action = event = never_hit = ""

    def __init__(self, what):
        self.what = what

    def start(self, context):
        path = target_path(context.demo, self.what)
        context.watcher = row_watcher(context, self.action, (path, path + ".update-new"), self.event)

    def stop(self, context, run):
        fired = context.watcher.finish()
        if fired is None:
            context.problems.append("the fault was never hit: " + self.never_hit
                                    % target_path(context.demo, self.what))
        else:
            context.fired.append(fired)
            self.after_fired(context)

    def after_fired(self, context):
        pass


class KillAt(AtFirstWrite):
    """SIGKILL at the first write (or truncation) of one file, or of its ".update-new"."""
    action, event, never_hit = "kill", "modify", "no write of %s"


class KillAtRestore(Fault):
    """A record fails (its file is locked), so the update restores; SIGKILL at the
    restore's first change on disk, once the error box has been answered."""
    watched = True

    def start(self, context):
        context.lock = Lock(context, context.demo.record("replaced"))
        context.watcher = row_watcher(context, "kill", (), "any-change", armed_by_stdin=True)

    def on_box(self, context, box):
        # The first error box of the run: the record failed, and the restore follows once
        # the box is answered.
        if not context.armed:
            context.watcher.arm()
            context.armed = True
            context.notes.append("the restore began after the box %r" % box.text)

    def stop(self, context, run):
        fired = context.watcher.finish()
        if not context.armed:
            context.problems.append("the fault was never hit: no record failed, so there was "
                                    "no restore to interrupt")
        elif fired is None:
            context.problems.append("the fault was never hit: the restore changed nothing on disk")
        else:
            context.fired.append(fired)

    def remove(self, context):
        context.lock.release()


class DiskFullAt(AtFirstWrite):
    """The small file system fills up at the first creation or write of one file (or of its
    ".update-new"): the updater is stopped, the filler takes every free block, it goes on."""
    needs_root = "it mounts a small file system"
    small_only = True
    action, event, never_hit = "fill", "create-or-modify", "%s was never written"

    def after_fired(self, context):
        stats = os.statvfs(context.mount)
        context.notes.append("free on the small file system after the run: %d bytes"
                             % (stats.f_bavail * stats.f_frsize))

    def remove(self, context):
        filler = context.mount / FILLER
        if filler.exists():
            filler.unlink()


class Locked(Fault):
    """A file of the game held open with share mode 0 by another program, let go before
    the rerun."""

    def __init__(self, what):
        self.what = what

    def start(self, context):
        context.lock = Lock(context, target_path(context.demo, self.what))

    def remove(self, context):
        context.lock.release()


class Immutable(Fault):
    """chattr +i on a file of the game; chattr -i before the rerun."""
    needs_root = "chattr +i needs root"

    def __init__(self, what):
        self.what = what

    def prepare(self, context):
        context.immutable = context.game / target_path(context.demo, self.what)
        subprocess.run(["chattr", "+i", str(context.immutable)], check=True)

    def remove(self, context):
        subprocess.run(["chattr", "-i", str(context.immutable)], check=True)


class ReadOnlyAsUser(Fault):
    """tarsenia.exe without write bits (Wine's read-only attribute, as after a copy from a
    CD), the updater run by an unprivileged user who owns the game; writable again before
    the rerun. As root Wine would write into the file anyway."""
    needs_root = "it runs the updater as another user"
    as_nobody = True

    def prepare(self, context):
        os.chmod(context.game / context.demo.exe, 0o444)

    def remove(self, context):
        os.chmod(context.game / context.demo.exe, 0o644)


class OldVersionIsFile(Fault):
    """A file named OldVersion where the backup folder goes: the update must stop with
    "Ошибка целостности игры." and leave the game as it is. Deleted before the rerun."""
    told = TEXT_GAME_INTEGRITY
    first_outcome = "refused, untouched"

    def prepare(self, context):
        path = context.game / context.demo.backup_dir
        path.write_bytes(b"not a folder\r\n")
        context.extras.add(context.demo.backup_dir)
        context.removed.add(context.demo.backup_dir)

    def remove(self, context):
        (context.game / context.demo.backup_dir).unlink()


class OldVersionIsLinkToGame(Fault):
    """OldVersion is a symbolic link to the game folder itself: a backup into it would be
    written over the executable it copies. The update must stop with "Ошибка целостности
    игры." and leave the game as it is. The link goes before the rerun."""
    told = TEXT_GAME_INTEGRITY
    first_outcome = "refused, untouched"

    def prepare(self, context):
        os.symlink(context.game, context.game / context.demo.backup_dir)
        context.extras.add(context.demo.backup_dir)
        context.removed.add(context.demo.backup_dir)

    def remove(self, context):
        (context.game / context.demo.backup_dir).unlink()


class PlantedNotepad(Fault):
    """A notepad.exe of a stranger in the game folder or beside the updater. The real
    Notepad must open the readme; the planted one must never run (it leaves a marker
    outside the game folder when it does). It stays for the rerun."""

    def __init__(self, where):
        self.where = where

    def prepare(self, context):
        folder = context.game if self.where == "game" else context.bin_dir
        shutil.copy2(context.arguments.notepad, folder / "notepad.exe")
        if self.where == "game":
            context.extras.add("notepad.exe")
        context.give(folder / "notepad.exe")

    def check(self, context, run, point):
        problems = []
        where = {z_path(context.bin_dir / "notepad.exe").lower(): "the one beside the updater",
                 (context.game_windows + "\\notepad.exe").lower(): "the one in the game folder"}
        for marker in sorted(context.markers.glob("planted-notepad-*.txt")):
            ran = marker.read_bytes().decode("cp1251", "replace").splitlines() + ["?", ""]
            problems.append("the planted notepad.exe ran (after the %s): %s, %s, with %r"
                            % (point, where.get(ran[0].lower(), "one not planted by this row"),
                               ran[0] if ran[0].lower() not in where or "Z:" not in ran[0]
                               else "…\\bin\\notepad.exe", ran[1]))
            marker.unlink()
        if point == "run":
            finished = run.finished is not None and run.finished.status == STATUS_FINISHED
            if not finished:
                problems.append("the update did not finish, so Notepad's part was not seen")
            else:
                name = context.demo.readme
                problems += readme_in_notepad(run, name, (context.demo.new_dir / name).read_bytes())
        return problems


class OddProgramPath(Fault):
    """ProgramPath of another type or form; the rerun has the installer's REG_SZ. A value
    that is not an absolute path in REG_SZ or REG_EXPAND_SZ must be met with «Игра
    "Тарсения" не найдена.» and nothing created; a REG_EXPAND_SZ is expanded and updated."""

    def __init__(self, value_type, data, first_outcome="refused, untouched", told=TEXT_NOT_FOUND):
        self.value_type = value_type
        self.data = data
        self.first_outcome = first_outcome
        self.told = told

    def registry(self, context):
        return self.value_type, self.data

    def remove(self, context):
        set_registry(context.session, "REG_SZ", context.game_windows)


class GameFolderOutside1251(Fault):
    """The game in C:\\Games\\Tarsénia (é is not in Windows-1251) with another installation
    in C:\\Games\\Tarsenia beside it, which must stay untouched. Nothing to remove: the
    rerun must leave both as they are too."""
    game_folder = ACCENT_FOLDER
    rerun_expect = "untouched"
    told = TEXT_NOT_FOUND
    told_again = True
    first_outcome = "refused, untouched"

    def prepare(self, context):
        other = context.game.parent / GAME_FOLDER[-1]
        install_tree(context.demo.old_dir, other)
        context.give(other)
        context.places.keep("the other installation " + context.windows_path(other), other)


# --- the table ---------------------------------------------------------------------------------
# Each row runs on the variants it names: the build's own file system ("ordinary") and the
# small one ("small").

ROWS = [
    Row("kill_backup", "SIGKILL at the first write of the backup OldVersion\\tarsenia.exe",
        KillAt("backup"), BOTH),
    Row("kill_replaced", "SIGKILL at the first write of a data file the update replaces",
        KillAt("replaced"), BOTH),
    Row("kill_new", "SIGKILL at the first write of a data file new in 1.10", KillAt("new"), BOTH),
    Row("kill_rebuild", "SIGKILL at the first write of the rebuilt tarsenia.exe",
        KillAt("rebuild"), BOTH),
    Row("kill_restore", "a locked data file fails its record; SIGKILL at the restore's first "
        "change", KillAtRestore(), BOTH),
    Row("full_backup", "the disk fills up at the backup", DiskFullAt("backup"), ("small",)),
    Row("full_replaced", "the disk fills up at a data file the update replaces",
        DiskFullAt("replaced"), ("small",)),
    Row("full_new", "the disk fills up at a data file new in 1.10", DiskFullAt("new"), ("small",)),
    Row("full_rebuild", "the disk fills up at the rebuild of tarsenia.exe", DiskFullAt("rebuild"),
        ("small",)),
    Row("locked_exe", "tarsenia.exe held open with share mode 0; let go before the rerun",
        Locked("rebuild"), BOTH),
    Row("locked_data", "a data file held open with share mode 0; let go before the rerun",
        Locked("replaced"), BOTH),
    Row("immutable_data", "chattr +i on a data file the update replaces", Immutable("replaced"), BOTH),
    Row("immutable_exe", "chattr +i on tarsenia.exe", Immutable("rebuild"), BOTH),
    Row("readonly_exe_user", "read-only tarsenia.exe, the updater run by an unprivileged user",
        ReadOnlyAsUser(), BOTH),
    Row("oldversion_file", "a file named OldVersion where the backup folder goes",
        OldVersionIsFile(), BOTH),
    Row("oldversion_link", "OldVersion is a symbolic link to the game folder itself",
        OldVersionIsLinkToGame(), BOTH),
    Row("notepad_in_game", "a planted notepad.exe in the game folder", PlantedNotepad("game"),
        ("ordinary",)),
    Row("notepad_beside_updater", "a planted notepad.exe beside the updater",
        PlantedNotepad("beside"), ("ordinary",)),
    Row("registry_dword", "ProgramPath is a REG_DWORD whose four bytes read \"C:\\\"",
        OddProgramPath("REG_DWORD", "0x005C3A43"), ("ordinary",)),
    Row("registry_dot", "ProgramPath is \".\"", OddProgramPath("REG_SZ", "."), ("ordinary",)),
    Row("registry_relative", "ProgramPath is the relative path Games\\Tarsenia",
        OddProgramPath("REG_SZ", "Games\\Tarsenia"), ("ordinary",)),
    Row("registry_empty", "ProgramPath is an empty string", OddProgramPath("REG_SZ", ""),
        ("ordinary",)),
    Row("registry_expand", "ProgramPath is the REG_EXPAND_SZ %SystemDrive%\\Games\\Tarsenia",
        OddProgramPath("REG_EXPAND_SZ", "%SystemDrive%\\Games\\Tarsenia", "completed", None),
        ("ordinary",)),
    Row("folder_outside_1251", "the game in C:\\Games\\Tarsénia, another installation in "
        "C:\\Games\\Tarsenia", GameFolderOutside1251(), ("ordinary",)),
]


# --- judging the files -------------------------------------------------------------------------

def judge_files(context, tree, point):
    """The losses in `tree` (the game folder now) and outside it."""
    demo = context.demo
    problems = []
    exe = tree.get(demo.exe)
    if exe not in (demo.old[demo.exe], demo.new[demo.exe]):
        problems.append("%s is %s" % (demo.exe, describe(context.demo, demo.exe, exe)))
    if tree.get(demo.backup_dir) == DIR and demo.backup in tree \
            and tree[demo.backup] != demo.old[demo.exe]:
        problems.append("%s is %s, not the 1.09a tarsenia.exe"
                        % (demo.backup, describe(context.demo, demo.backup, tree[demo.backup])))
    present_extras = context.extras - (context.removed if point == "rerun" else set())
    skip = {demo.exe, demo.backup, demo.backup_dir} | context.extras
    for path in sorted((set(demo.old) | set(demo.new)) - skip):
        entry = tree.get(path)
        allowed = {e for e in (demo.old.get(path), demo.new.get(path)) if e is not None}
        if entry is None:
            if path in demo.old and path in demo.new:
                problems.append("%s is missing" % path)
        elif entry not in allowed:
            problems.append("%s is %s" % (path, describe(context.demo, path, entry)))
    if tree.get(demo.backup_dir) not in (None, DIR) and demo.backup_dir not in present_extras:
        problems.append("%s is %s" % (demo.backup_dir, describe(context.demo, demo.backup_dir,
                                                              tree[demo.backup_dir])))
    for path in sorted(present_extras):
        if tree.get(path) != context.prepared[path]:
            problems.append("%s, put there before the update, is now %s"
                            % (path, describe(context.demo, path, tree.get(path))))
    problems += Outside.changes(context.outside, context.places.snapshot())
    return problems


def outcome(context, tree, problems):
    demo = context.demo
    if problems:
        return "lost"
    if tree == context.prepared:
        return "refused, untouched"
    if all(tree.get(p) == e for p, e in demo.new.items()):
        return "completed"
    data = (set(demo.old) | set(demo.new)) - {demo.exe, demo.backup, demo.backup_dir} - context.extras
    if tree.get(demo.exe) == demo.old[demo.exe] and all(tree.get(p) == demo.old.get(p) for p in data):
        return "restored"
    return "interrupted"


def leftovers(context, tree):
    demo = context.demo
    known = set(demo.old) | set(demo.new) | context.extras
    return sorted(p for p in tree if p not in known)


def final_expected(context):
    if context.row.fault.rerun_expect == "untouched":
        return dict(context.prepared)
    tree = dict(context.demo.new)
    for path in context.extras - context.removed:
        tree[path] = context.prepared[path]
    return tree


def convergence(context, tree, shown=8):
    """How the tree after the rerun differs from what it must be, in at most `shown`
    lines and a count of the rest."""
    expected = final_expected(context)
    differences = ["%s is %s, expected %s" % (path, describe(context.demo, path, tree.get(path)),
                                              describe(context.demo, path, expected.get(path)))
                   for path in sorted(set(tree) | set(expected))
                   if tree.get(path) != expected.get(path)]
    if not differences:
        return []
    more = len(differences) - shown
    return ["the rerun did not converge (%d differences): %s%s"
            % (len(differences), "; ".join(differences[:shown]),
               "; and %d more" % more if more > 0 else "")]


# --- one row -----------------------------------------------------------------------------------

def files_left(context, tree):
    """The game folder's files as the report shows them: path -> what it is."""
    return {path: describe(context.demo, path, entry) for path, entry in sorted(tree.items())
            if entry != DIR}


def unmount_below(folder):
    """Unmounts what an earlier, interrupted run left mounted at or below `folder`."""
    folder = str(Path(folder).resolve())
    with open("/proc/self/mounts") as mounts:
        points = [line.split()[1].encode().decode("unicode_escape") for line in mounts]
    for point in sorted((p for p in points if p == folder or p.startswith(folder + "/")),
                        reverse=True):
        subprocess.run(["umount", "-l", point], stderr=subprocess.DEVNULL)


def clear_immutable(folder):
    if Path(folder).exists():
        subprocess.run(["chattr", "-R", "-i", str(folder)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def give_prefix_to_nobody(session):
    """The prefix copy for the unprivileged user: its own files (the hard-linked DLLs of
    system32 stay root's, readable by all) and a wineserver folder of its own."""
    (session.prefix / "wineserver").unlink(missing_ok=True)
    for root, dirs, files in os.walk(session.work):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            if st.st_nlink > 1 and not os.path.isdir(path) and not os.path.islink(path):
                continue
            os.lchown(path, NOBODY, NOBODY)
    os.lchown(session.work, NOBODY, NOBODY)


def reachable_by_all(folder):
    """Every existing folder from / down to `folder` lets other users through."""
    return all(os.stat(f).st_mode & stat.S_IXOTH for f in (folder, *folder.parents) if f.exists())


def run_row(row_id, arguments):
    index, row, fs = find_row(ROWS, row_id)
    fault = row.fault
    started = time.monotonic()
    demo, reason = load_demo(arguments.demo, arguments.package,
                             (arguments.exe, arguments.probe, arguments.lock, arguments.notepad))
    if demo is None:
        print("SKIPPED %s: %s" % (row_id, reason))
        return SKIP
    needs = fault.needs_root or ("it mounts a small file system" if fs == "small" else "")
    if needs and os.geteuid() != 0:
        print("SKIPPED %s: this row needs root (%s)" % (row_id, needs))
        write_result(arguments.results, row_id, {"id": row_id, "row": row.name, "fs": fs,
                                                 "summary": row.summary,
                                                 "skipped": "needs root: " + needs})
        return SKIP

    work = Path(arguments.work).resolve() / row_id
    mount = Path(arguments.mounts).resolve() / row_id
    probe = Path(arguments.probe)
    away = None  # a folder of the row's own outside the build tree, removed at the end
    if fault.as_nobody and not reachable_by_all(work.parent):
        # The unprivileged user must reach its prefix, the probe and the small file system,
        # and the build tree may lie below a folder only root enters (a clone in /root).
        away = Path(tempfile.mkdtemp(prefix="tarsenia-faults-%s-" % row_id))
        away.chmod(0o755)
        work, mount = away / "work", away / "mnt"
    unmount_below(mount)
    clear_immutable(work / "session" / "prefix" / "drive_c" / "Games")
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    if away is not None:
        probe = Path(shutil.copy2(probe, work / probe.name))
    shots = Path(arguments.shots).resolve() / row_id
    if shots.exists():
        shutil.rmtree(shots)
    shots.mkdir(parents=True)
    context = Context(row, fs, demo, arguments, work, shots, as_nobody=fault.as_nobody)
    # Watched rows come first in the table: on a machine with as many CPUs as they are
    # rows, each has a CPU of its own.
    cpus = sorted(os.sched_getaffinity(0))
    context.cpu = cpus[row_ids(ROWS).index(row_id) % len(cpus)]
    context.markers = work / "markers"
    context.markers.mkdir()
    result = {"id": row_id, "row": row.name, "fs": fs, "summary": row.summary}
    problems = []
    mounted = False
    try:
        if fs == "small":
            mount.mkdir(parents=True, exist_ok=True)
            options = "size=%s,mode=0755" % SMALL_FS_SIZE
            if fault.as_nobody:
                options += ",uid=%d,gid=%d" % (NOBODY, NOBODY)
            subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tarsenia-faults", str(mount)],
                           check=True)
            mounted = True
            context.mount = mount

        def on_prefix(session):
            if fs == "small":
                os.symlink(mount, session.prefix / "dosdevices" / SMALL_DRIVE)
            if fault.as_nobody:
                give_prefix_to_nobody(session)

        run_as = AS_NOBODY if fault.as_nobody else ()
        extra_env = {MARKERS_VARIABLE: z_path(context.markers)}
        if fault.as_nobody:
            extra_env.update({"HOME": str(work / "session"), "USER": "nobody", "LOGNAME": "nobody"})
        with Session(work / "session", arguments.template, probe, run_as=run_as,
                     extra_env=extra_env, on_prefix=on_prefix) as session:
            context.session = session
            try:
                problems += play_row(context, result)
            finally:
                if context.lock is not None:
                    context.lock.release()
                if context.watcher is not None:
                    context.watcher.finish()
        server_parent, server = server_dir(session.prefix)
        if server and server.exists():
            shutil.rmtree(server, ignore_errors=True)
        if fault.as_nobody and server_parent:
            shutil.rmtree(server_parent, ignore_errors=True)   # the user's own, made by this run
    except HarnessError as error:
        problems.append("the row could not be carried out: %s" % error)
    finally:
        clear_immutable(work / "session" / "prefix" / "drive_c" / "Games")
        if mounted:
            clear_immutable(mount)
            subprocess.run(["umount", str(mount)], check=False)
        shutil.rmtree(work / "session" / "prefix", ignore_errors=True)
        if away is not None:
            shutil.rmtree(away, ignore_errors=True)

    problems = context.problems + problems
    result.update({"notes": context.notes, "fired": context.fired, "problems": problems,
                   "passed": not problems, "seconds": round(time.monotonic() - started, 1),
                   "cpu": context.cpu})
    write_result(arguments.results, row_id, result)
    print_row(row_id, result, [("registry", result["registry"])] if result.get("registry") else [])
    return 0 if not problems else 1


def row_person(context, tag):
    """The person of the row's run `tag`, who tells the row's fault of each error box."""
    return RowPerson(context.session, context.shots, tag, context.demo.readme,
                     lambda box: context.row.fault.on_box(context, box))


def play_row(context, result):
    """The two runs of one row inside its session; returns the problems found."""
    session, demo, fault = context.session, context.demo, context.row.fault
    root = context.mount if context.fs == "small" else session.drive_c()
    folder = fault.game_folder
    context.game = root.joinpath(*folder)
    install_tree(demo.old_dir, context.game)
    for where in (context.game.parent, root):
        plant_sentinel(where)
    context.give(root / folder[0])
    context.give(root / SENTINEL)
    context.game_windows = context.windows_path(context.game)
    context.bin_dir = session.work / "bin"
    context.bin_dir.mkdir()
    context.exe = context.bin_dir / Path(context.arguments.exe).name
    shutil.copy2(context.arguments.exe, context.exe)
    context.give(context.bin_dir)
    context.give(session.launch_dir)
    letter = "D:" if context.fs == "small" else "C:"
    places = context.places
    places.keep("the sentinel beside the game, %s" % context.windows_path(context.game.parent / SENTINEL),
                context.game.parent / SENTINEL)
    places.keep("the sentinel above it, %s\\%s" % (letter, SENTINEL), root / SENTINEL)
    places.list("the folder holding the game, %s" % context.windows_path(context.game.parent),
                context.game.parent)
    places.list("%s\\" % letter, root, (FILLER,))
    if context.fs == "small":
        places.list("C:\\", session.drive_c())
    places.keep("the start-up directory", session.launch_dir)
    places.keep("the updater's own folder", context.bin_dir)

    fault.prepare(context)
    arrived = set_registry(session, *fault.registry(context))
    result["registry"] = "%s %r" % arrived
    context.prepared = hash_tree(context.game)
    context.outside = places.snapshot()
    problems = []

    # The first run, with the fault.
    fault.start(context)
    launcher = ("taskset", "-c", str(context.cpu)) if fault.watched else ()
    first = drive(session, context.exe, row_person(context, "run"), timeout=RUN_TIMEOUT,
                  launcher=launcher, on_start=context.watcher.tell if context.watcher else None)
    fault.stop(context, first)
    tree = hash_tree(context.game)
    lost = judge_files(context, tree, "run")
    own = fault.check(context, first, "run") + prescribed(context, first, tree, lost, "run")
    result["run"] = {"outcome": outcome(context, tree, lost), "losses": lost, "checks": own,
                     "leftovers": leftovers(context, tree), "saw": person_saw(first),
                     "files": files_left(context, tree)}
    problems += ["after the run: " + p for p in lost + own]

    # The rerun, without it.
    fault.remove(context)
    second = drive(session, context.exe, row_person(context, "rerun"), timeout=RUN_TIMEOUT)
    tree = hash_tree(context.game)
    lost = judge_files(context, tree, "rerun")
    own = fault.check(context, second, "rerun") + prescribed(context, second, tree, lost, "rerun")
    converged = convergence(context, tree)
    result["rerun"] = {"outcome": outcome(context, tree, lost), "losses": lost, "checks": own,
                       "leftovers": leftovers(context, tree), "saw": person_saw(second),
                       "files": files_left(context, tree), "converged": not converged}
    problems += ["after the rerun: " + p for p in lost + own] + converged
    return problems


def prescribed(context, run, tree, lost, point):
    """What the row prescribes a person is told, and the first run's outcome."""
    fault = context.row.fault
    problems = []
    if fault.told and (point == "run" or fault.told_again):
        saw = [b.text for b in run.boxes if b.text != TEXT_CONFIRM]
        if fault.told not in saw:
            problems.append("a person was not told «%s»: after the question %s"
                            % (fault.told, "came " + ", ".join("«%s»" % t for t in saw) if saw
                               else "nothing was shown"))
    if fault.first_outcome and point == "run" and not lost:   # a loss is named already
        found = outcome(context, tree, lost)
        if found != fault.first_outcome:
            problems.append("the outcome is %r, not %r" % (found, fault.first_outcome))
    return problems


def fuzz_section(path):
    lines = ["## The fuzzers", ""]
    if not path or not Path(path).exists():
        return lines + ["No fuzzing summary (%s) was there when this report was made." % path, ""]
    try:
        summary = json.loads(Path(path).read_text())
    except (OSError, ValueError) as error:
        return lines + ["The fuzzing summary %s could not be read: %s" % (path, error), ""]
    header = []
    for key, label in (("date", "date"), ("commit", "commit"), ("seconds_per_target", "seconds per target")):
        if key in summary:
            header.append("%s %s" % (label, summary[key]))
    if header:
        lines += ["From %s: %s." % (Path(path).name, ", ".join(header)), ""]
    lines += ["| target | executions | exec/s | coverage at start (cov/ft) | coverage (cov/ft) "
              "| seconds | findings |", "|---|---:|---:|---:|---:|---:|---|"]

    def cov(value):
        if isinstance(value, dict):
            return "%s/%s" % (value.get("cov", "-"), value.get("ft", "-"))
        return "-" if value is None else str(value)

    targets = summary.get("targets", {})
    if isinstance(targets, list):
        targets = {t.get("name", "?"): t for t in targets}
    for name, t in targets.items():
        findings = t.get("findings", [])
        count = len(findings) if isinstance(findings, list) else findings
        lines.append("| %s | %s | %s | %s | %s | %s | %s |" % (
            name, t.get("executions", "-"), t.get("exec_per_second", "-"),
            cov(t.get("coverage_at_start")), cov(t.get("coverage")), t.get("seconds", "-"),
            count if not count else "%d: %s" % (count, ", ".join(findings) if isinstance(findings, list) else "")))
    return lines + [""]


def failed_on(result):
    """The kinds of problems of a row, in a few words each."""
    kinds = []
    for point, label in (("run", "after the run"), ("rerun", "after the rerun")):
        part = result.get(point, {})
        if part.get("losses"):
            kinds.append("lost " + label)
        for check in part.get("checks", []):
            kind = ("planted notepad.exe ran" if "planted" in check
                    else "no readme in Notepad" if "Notepad" in check or "finish" in check
                    else "not told " + label if "not told" in check
                    else "outcome " + label if "outcome is" in check else "check " + label)
            if kind not in kinds:
                kinds.append(kind)
    if result.get("rerun") and not result["rerun"].get("converged", True):
        kinds.append("rerun not converged")
    if any("never hit" in p or "could not be carried out" in p for p in result.get("problems", [])):
        kinds.append("fault not carried out")
    return "; ".join(kinds)


READING = [
    "Each row runs the updater once with its fault and once more after the fault is removed "
    "(the lock let go, the filler deleted, chattr -i, the file made writable, the strange "
    "OldVersion deleted, the installer's REG_SZ written). After each run every file of the "
    "game folder is hashed with SHA-256 and compared with the demo's 1.09a and 1.10 trees.",
    "",
    "- **completed**: every file of 1.10 is there with its 1.10 content, and "
    "OldVersion\\tarsenia.exe is the 1.09a one;",
    "- **refused, untouched**: the game folder is exactly as installed;",
    "- **restored**: every file is its 1.09a content again (new files absent), after the "
    "update began;",
    "- **interrupted**: a mix of 1.09a and 1.10 files, every one of them whole (what a kill "
    "in the middle leaves; the rerun must finish or undo it);",
    "- **lost**: tarsenia.exe is neither version, the backup is not the 1.09a tarsenia.exe, a "
    "data file is neither its 1.09a nor its 1.10 content (or a file of both versions is "
    "missing), something the row put in the game folder changed, or something outside the "
    "game folder changed (the sentinel folders beside and above the game, the folders "
    "holding it, the start-up directory, the updater's own folder).",
    "",
    "A row passes when nothing is lost after either run, the rerun converges (exactly the "
    "1.10 tree with OldVersion\\tarsenia.exe = 1.09a and no leftovers; for the folder "
    "outside Windows-1251, both installations as installed), the fault was really hit, and "
    "the row's own checks hold (the planted notepad.exe never ran and the real Notepad "
    "showed the readme; where a row prescribes them, the box a person is shown and the "
    "first run's outcome: «Игра \"Тарсения\" не найдена.» and untouched for a ProgramPath "
    "that is not an absolute path in REG_SZ or REG_EXPAND_SZ or that Windows-1251 cannot "
    "hold, completed for the REG_EXPAND_SZ, «Ошибка целостности игры.» and untouched for a "
    "strange OldVersion). Files left in the game "
    "folder after the first run (a journal, X.update-new, X.update-old, the delta streams) "
    "are listed, not counted as losses.",
    "",
    "The kills and full disks land at the first write of the file named or of its "
    "\"X.update-new\" (a truncation counts as a write; a full disk comes at the file's "
    "creation or first write): an inotify watcher on the updater's CPU at real-time "
    "priority sends SIGKILL, or SIGSTOP, fills the small file system with a filler file "
    "and sends SIGCONT. The restore's kill lands at its first change on disk of any kind, "
    "after the error box of a record that failed (its file locked) has been answered.",
]


def table_lines(results):
    lines = [tally(results), "",
             "| row | file system | after the run | after the rerun | pass | seconds | failed on |",
             "|---|---|---|---|---|---:|---|"]
    for r in results:
        if r.get("skipped"):
            lines.append("| %s | %s | skipped | skipped | - | - | |" % (r["row"], r["fs"]))
            continue
        lines.append("| %s | %s | %s | %s | %s | %s | %s |" % (
            r["row"], r["fs"], r.get("run", {}).get("outcome", "?"),
            r.get("rerun", {}).get("outcome", "?") + ("" if r.get("rerun", {}).get("converged", True)
                                                      else ", not converged"),
            "pass" if r["passed"] else "**FAIL**", r["seconds"], failed_on(r)))
    return lines + [""]


def fault_details(results, level="###"):
    return detail_lines(results, lambda r: "%s (%s)" % (r["row"], r["fs"]),
                        lambda r: ["- ProgramPath as stored: %s" % r["registry"]]
                        if r.get("registry") else [], level)


def report(arguments):
    results = load_results(arguments.results, row_ids(ROWS))
    wall = arguments.wall or wall_time(arguments.results)
    lines = ["# The fault matrix under Wine", "",
             "Made by `tests/faults/faults.py report` from the last fault run (`ctest --preset "
             "win32 -L faults`) on %s." % datetime.datetime.now().strftime("%Y-%m-%d"), "",
             "## Conditions", ""]
    small = ("small file system", "tmpfs of %s (16 MiB), linked as D:, the game in D:\\Games\\Tarsenia"
             % SMALL_FS_SIZE)
    lines += ["- %s: %s" % item for item in conditions(HERE, [small])]
    if wall:
        lines.append("- the whole matrix: %s" % wall)
    lines += ["", "## How to read it", ""] + READING + ["", "## Rows", ""] + table_lines(results)
    summary_end = len(lines)
    lines += ["## What each row did and left", ""] + fault_details(results)
    if arguments.earlier:
        earlier = load_results(arguments.earlier, row_ids(ROWS))
        lines += ["## The same matrix against %s" % (arguments.earlier_title or arguments.earlier), ""]
        if arguments.earlier_wall:
            lines += ["The whole matrix: %s." % arguments.earlier_wall, ""]
        lines += table_lines(earlier) + fault_details(earlier, "####")
    lines += fuzz_section(arguments.fuzz)
    Path(arguments.out).parent.mkdir(parents=True, exist_ok=True)
    Path(arguments.out).write_text("\n".join(lines) + "\n", encoding="utf-8")
    print("\n".join(lines[:summary_end]))
    print("report: %s" % arguments.out)
    return 0


# --- the command line --------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=("boot", "list", "run", "report"))
    parser.add_argument("row", nargs="?")
    parser.add_argument("--exe", help="tarsenia-update.exe")
    parser.add_argument("--probe", help="winprobe.exe")
    parser.add_argument("--lock", help="faultlock.exe")
    parser.add_argument("--notepad", help="the planted notepad.exe")
    parser.add_argument("--demo", help="the demo trees 1.09a/ and 1.10/")
    parser.add_argument("--package", help="the package the updater carries (package.json)")
    parser.add_argument("--template", help="the booted prefix every row copies")
    parser.add_argument("--work", help="folder for the rows' prefixes and logs")
    parser.add_argument("--mounts", help="folder for the small file systems' mount points")
    parser.add_argument("--shots", help="folder for the screenshots")
    parser.add_argument("--results", help="folder for the rows' results (ROW.json)")
    parser.add_argument("--out", help="report: the Markdown file to write")
    parser.add_argument("--fuzz", help="report: the fuzzers' summary.json, when there")
    parser.add_argument("--wall", help="report: the matrix's wall time, as text")
    parser.add_argument("--earlier", help="report: the results folder of an earlier run to show "
                        "after this one's (another updater, say)")
    parser.add_argument("--earlier-title", help="report: what the earlier run ran against")
    parser.add_argument("--earlier-wall", help="report: the earlier run's wall time, as text")
    arguments = parser.parse_args()

    if arguments.command == "list":
        print("\n".join(row_ids(ROWS)))
        return 0
    if arguments.command == "boot":
        if arguments.results:
            mark_started(arguments.results)
        forget_server_dir(arguments.template)
        boot_prefix(arguments.template, Path(arguments.template).resolve().parent)
        print("booted", arguments.template)
        return 0
    if arguments.command == "report":
        return report(arguments)
    if arguments.row not in row_ids(ROWS):
        parser.error("unknown row %r" % arguments.row)
    try:
        return run_row(arguments.row, arguments)
    except HarnessError as error:
        print("FAIL %s: %s" % (arguments.row, error))
        return 1


if __name__ == "__main__":
    sys.exit(main())
