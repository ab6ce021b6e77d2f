#!/usr/bin/env python3
"""The end-to-end cases of the updater under Wine, as a table, and their runner.

    cases.py boot --template DIR          boots the prefix that every case copies
    cases.py list                         the case names, one a line
    cases.py run CASE --exe ... --probe ... --demo ... --template ... --work ... --shots ...

Each case installs a fresh copy of the demo game 1.09a into its own copy of the prefix,
writes the registry, runs tarsenia-update.exe on its own virtual display, answers it the
way the case's person does, and then checks what a person saw (every box in order, the
status lines in their order and the last one, the progress bar, the OK button, the exit
code) and every file left on disk. The records' order, names and roles come from the
package's listing, package.json. Exit code 0 passed, 1 failed, 77 skipped (the updater or the demo game has
not been built).
"""

import argparse
import json
import os
import shutil
import stat
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.dont_write_bytecode = True  # nothing of the run is written beside the sources
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "wine"))
from wineharness import (  # noqa: E402
    CAPTION_ERROR, CAPTION_GAME, CAPTION_WARNING, IDNO, IDYES, SKIP, STATUS_CHECKING,
    STATUS_BACKUP, STATUS_FINISHED, STATUS_INSTALL_PREFIX, STATUS_RESTORED, STATUS_RESTORING,
    STATUS_TEMPLATE, STATUS_UNPACKING, TEXT_CONFIRM,
    TEXT_FILE_INTEGRITY, TEXT_GAME_INTEGRITY, TEXT_INCOMPATIBLE, TEXT_NOT_FOUND,
    HarnessError, Person, Session, boot_prefix, compare_trees, drive, hold_update,
    install_tree, read_tree, wait_for_notepad)

GAME_DIR = r"Games\Tarsenia"          # under C:, where the game's installer puts it
CYRILLIC_GAME_DIR = r"Игры\Тарсения"
MISSING_DIR = r"Games\Absent"

CONFIRMATION = (CAPTION_GAME, TEXT_CONFIRM, False)
NOT_FOUND = (CAPTION_WARNING, TEXT_NOT_FOUND, False)
INCOMPATIBLE = (CAPTION_WARNING, TEXT_INCOMPATIBLE, True)
GAME_INTEGRITY = (CAPTION_ERROR, TEXT_GAME_INTEGRITY, True)
FILE_INTEGRITY = (CAPTION_ERROR, TEXT_FILE_INTEGRITY, True)


# --- the demo game ------------------------------------------------------------------------

@dataclass
class Demo:
    old: dict          # the installed game 1.09a: path -> bytes (None for a directory)
    new: dict          # what a successful update must leave
    listing: dict      # the package's package.json, as mkpatch build wrote it
    old_dir: Path
    new_dir: Path
    package_dir: Path  # what the updater was built with: package.json, records/*.rec

    @property
    def records(self):
        """Destination paths of the updater's records ("/" between parts), in install order."""
        return [record["path"] for record in self.listing["records"]]

    @property
    def exe(self):
        """The game's executable that the update checks, backs up and rebuilds."""
        return self.listing["target"]["name"]

    @property
    def backup(self):
        """Where the update leaves the executable's backup."""
        return self.listing["backup_directory"] + "/" + self.exe

    def labels(self):
        names = {}
        for label, tree in (("1.09a", self.old), ("1.10", self.new)):
            for path, value in tree.items():
                if value is not None:
                    names.setdefault(value, "%s %s" % (label, path))
        return names

    def data_records(self):
        """The records that replace a data file of the installed game."""
        return [p for p in self.records if "/" in p and p in self.old and self.old[p] != self.new.get(p)]


def updated_tree(demo):
    tree = dict(demo.new)
    tree["OldVersion"] = None
    tree[demo.backup] = demo.old[demo.exe]
    return tree


# --- what each case's person does ---------------------------------------------------------

class Answer(Person):
    def __init__(self, answer=IDYES):
        self.answer = answer


class ShootsScreens(Person):
    """Saves the confirmation and the finished dialog as a person sees them. Notepad opens
    over the dialog at the finish; the person reads it and closes it first."""

    def __init__(self, shots):
        self.shots = shots

    def on_confirmation(self, session, run, box):
        session.screenshot(self.shots / "confirmation.png")
        super().on_confirmation(session, run, box)

    def on_finished(self, session, run, dialog):
        close_notepad(session, run)
        session.screenshot(self.shots / "finished.png")
        super().on_finished(session, run, dialog)


class WaitsForNotepad(Person):
    def on_finished(self, session, run, dialog):
        wait_for_notepad(session, run)
        super().on_finished(session, run, dialog)


class ClosesNotepad(Person):
    def on_finished(self, session, run, dialog):
        close_notepad(session, run)
        super().on_finished(session, run, dialog)


def wait_for(session, test, seconds):
    """The first snapshot's window for which `test` holds, or None after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        found = next((w for w in session.probe.snap() if test(w)), None)
        if found is not None or time.monotonic() > deadline:
            return found
        time.sleep(0.05)


def close_notepad(session, run):
    """Closes Notepad with its close box, once it is there, and waits until it is gone."""
    notepad = wait_for_notepad(session, run)
    if notepad is None:
        return
    session.probe.close_window(notepad)
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and any(
            w.hwnd == notepad.hwnd and w.visible for w in session.probe.snap()):
        time.sleep(0.05)
    time.sleep(0.3)  # the dialog repaints where Notepad was


class DeletesBackupAtBox(Person):
    """While the record's error box is up (the worker waits for it), the backup goes."""

    def __init__(self, backup):
        self.backup = backup
        self.deleted = False

    def on_box(self, session, run, box):
        if box.text == TEXT_FILE_INTEGRITY and not self.deleted:
            self.backup.unlink()
            self.deleted = True
        super().on_box(session, run, box)


class PressesEscape(Person):
    """A person at the keyboard: Enter at the confirmation, Esc while the update runs,
    Alt+F4 on Notepad, Esc on the finished dialog. The keys are real X key events.

    To press Esc while the update certainly is in progress, the worker thread is held
    (hold_update: in the middle of the backup copy, or else of a record): the dialog
    keeps answering and painting, so the Esc reaches a dialog that is mid-update.
    The dialog manager's own form of Esc (WM_COMMAND IDCANCEL) follows as well. Then the
    worker goes on, and the update must finish as if nothing had happened."""

    def __init__(self, shots):
        self.shots = shots
        self.problems = []
        self.held = None       # winprobe's answer when it held the worker
        self.during = None     # the dialog after both forms of Esc, while the worker was held
        self.escaped_at = None

    def need_foreground(self, session, test, what):
        window = wait_for(session, lambda w: test(w) and w.foreground, 5)
        if window is None:
            raise HarnessError("%s never had the keyboard focus" % what)
        return window

    def on_confirmation(self, session, run, box):
        self.need_foreground(session, lambda w: w.hwnd == box.hwnd, "the confirmation")
        session.key("Return")   # Yes is the default button
        self.held = hold_update(session)
        try:
            session.screenshot(self.shots / "running.png")
            dialog = self.need_foreground(session, lambda w: w.kind == "dialog", "the dialog")
            run.see_dialog(dialog)
            session.key("Escape")
            time.sleep(0.3)
            session.probe.cancel(dialog)
            time.sleep(0.3)
            self.during = next((w for w in session.probe.snap()
                                if w.hwnd == dialog.hwnd and w.visible), None)
        finally:
            session.probe.thaw()

    def on_finished(self, session, run, dialog):
        if self.escaped_at is not None:
            if time.monotonic() - self.escaped_at > 10:
                raise HarnessError("Esc on the finished dialog did not end the run")
            return
        notepad = wait_for_notepad(session, run)
        if notepad is not None:
            self.need_foreground(session, lambda w: w.hwnd == notepad.hwnd, "Notepad")
            session.key("alt+F4")
        self.need_foreground(session, lambda w: w.hwnd == dialog.hwnd, "the finished dialog")
        session.key("Escape")
        self.escaped_at = time.monotonic()


# --- the table ----------------------------------------------------------------------------

@dataclass
class Case:
    name: str
    summary: str
    registry: str = "game"          # "game": ProgramPath = the game's directory;
                                    # "key": the key without ProgramPath; "none": no key;
                                    # "missing": ProgramPath = a directory that does not exist
    game_dir: str = GAME_DIR
    boxes: tuple = (CONFIRMATION,)
    box_statuses: tuple = ()        # per box: the status line while it is up (None: any)
    dialog: bool = False            # the progress dialog opened
    last_status: str = None
    finished: bool = False          # progress full and OK enabled at the end
    notepad: bool = False
    files: str = "untouched"        # key of EXPECTED_FILES
    statuses: str = None            # with the dialog: key of STATUS_ORDERS
    prepare: object = None          # (context) -> None: changes the installed game
    person: object = None           # (context) -> Person
    check: object = None            # (context, run) -> list of problems


@dataclass
class Context:
    case: Case
    demo: Demo
    session: Session
    shots: Path
    game: Path                       # host path of the game's directory
    before: dict = None              # the game's tree as installed and prepared
    victim: str = None               # the record a case breaks
    notes: dict = field(default_factory=dict)


def make_unwritable(context):
    """A directory stands where a data file goes: that record cannot be written."""
    records = context.demo.data_records() or [p for p in context.demo.records if "/" in p]
    context.victim = records[len(records) // 2]
    target = context.game / context.victim
    if target.exists():
        target.unlink()
    target.mkdir(parents=True)
    (target / "keep.txt").write_bytes(b"left by the test\r\n")


def remove_exe(context):
    (context.game / context.demo.exe).unlink()


def make_read_only(context):
    context.victim = context.demo.data_records()[0]
    os.chmod(context.game / context.victim, 0o444)


def swap_two_bytes(context):
    """Two different bytes of the installed executable trade places: the byte sum that
    names the version stays, the CRC-32 beside it does not."""
    original = bytearray(context.demo.old[context.demo.exe])
    first = len(original) // 3
    second = next(k for k in range(2 * len(original) // 3, len(original)) if original[k] != original[first])
    original[first], original[second] = original[second], original[first]
    (context.game / context.demo.exe).write_bytes(bytes(original))


def check_escape(context, run):
    person = context.notes["person"]
    problems = []
    during = person.during
    if during is None:
        problems.append("Esc during the update ended the dialog")
    elif during.ok_enabled or during.status != person.held["status"]:
        problems.append("after Esc during the update (at %r) the dialog showed %r, OK %s"
                        % (person.held["status"], during.status,
                           "enabled" if during.ok_enabled else "disabled"))
    return problems


def check_read_only(context, run):
    mode = os.stat(context.game / context.victim).st_mode
    if not mode & stat.S_IWUSR:
        return ["%s is still read-only after it was replaced" % context.victim]
    return []


def check_unchanged_second_run(context, run):
    """The second run must not touch a byte or a time stamp."""
    problems = []
    after = stamps(context.game)
    for path in sorted(set(after) | set(context.notes["stamps"])):
        if after.get(path) != context.notes["stamps"].get(path):
            problems.append("the second run touched %s" % path)
    return problems


def stamps(root):
    return {p.relative_to(root).as_posix(): (p.stat().st_mtime_ns, p.stat().st_size)
            for p in Path(root).rglob("*")}


def run_success_first(context):
    """The game is updated once before the case's own run."""
    first = drive(context.session, context.notes["exe"], ClosesNotepad())
    problems = compare_trees(read_tree(context.game), updated_tree(context.demo), context.demo.labels())
    if first.exit_code != 0 or first.last_dialog is None or first.last_dialog.status != STATUS_FINISHED or problems:
        raise HarnessError("the first update did not succeed: %s %s" % (first.summary(), problems))
    context.notes["stamps"] = stamps(context.game)


def installing_victim(context):
    """The status line while the broken record's box is up: that record's name."""
    return STATUS_INSTALL_PREFIX + context.victim.rsplit("/", 1)[-1]


# Expected trees, from the demo trees and what the case did.
def expect_untouched(context):
    return context.before


def expect_updated(context):
    return updated_tree(context.demo)


def expect_without_exe(context):
    tree = dict(context.before)
    tree["OldVersion"] = None   # the entry makes it before the worker finds no executable
    return tree


def expect_checked_only(context):
    """The game as installed: the entry made the backup directory, the worker touched nothing."""
    tree = dict(context.before)
    tree["OldVersion"] = None
    return tree


def expect_restored(context, backup=True):
    """The game as it was, every record put back, with the backup the run made."""
    tree = expect_checked_only(context)
    if backup:
        tree[context.demo.backup] = context.demo.old[context.demo.exe]
    return tree


def expect_restored_without_backup(context):
    return expect_restored(context, backup=False)


# Every status line the dialog may show, in order, from the records' install order and what
# the case did. A run must show them in this order and nothing else; it need not show each
# one, as a short step (a small record, the restore's copy) can pass between two looks.
def installing(context, through=None):
    """The install statuses of the records in list order, up to the record `through`."""
    records = context.demo.listing["records"]
    if through is not None:
        records = records[:context.demo.records.index(through) + 1]
    return [STATUS_INSTALL_PREFIX + record["name"] for record in records]


def order_of_update(context):
    return [STATUS_CHECKING, STATUS_BACKUP] + installing(context) + [STATUS_UNPACKING, STATUS_FINISHED]


def order_of_check(context):
    return [STATUS_CHECKING]


def order_of_failed_record(context):
    return ([STATUS_CHECKING, STATUS_BACKUP] + installing(context, context.victim)
            + [STATUS_RESTORING, STATUS_RESTORED])


def order_of_failed_record_no_backup(context):
    return [STATUS_CHECKING, STATUS_BACKUP] + installing(context, context.victim)


STATUS_ORDERS = {
    "update": order_of_update,
    "check": order_of_check,
    "failed-record": order_of_failed_record,
    "failed-record-no-backup": order_of_failed_record_no_backup,
}


def out_of_order(seen, expected):
    """The first of the `seen` status lines that does not follow the ones before it in
    `expected`, or None when they all come in that order."""
    position = 0
    for status in seen:
        try:
            position = expected.index(status, position)
        except ValueError:
            return status
    return None


EXPECTED_FILES = {
    "untouched": expect_untouched,
    "updated": expect_updated,
    "without-exe": expect_without_exe,
    "checked-only": expect_checked_only,
    "restored": expect_restored,
    "restored-without-backup": expect_restored_without_backup,
}

CASES = [
    Case("success", "a clean 1.09a game is updated to 1.10; Notepad opens the readme",
         dialog=True, last_status=STATUS_FINISHED, finished=True, notepad=True, files="updated",
         statuses="update", person=lambda c: ShootsScreens(c.shots)),
    Case("key_absent", "no registry key: one warning, nothing else",
         registry="none", boxes=(NOT_FOUND,)),
    Case("no_program_path", "the key without ProgramPath: the question, then the warning",
         registry="key", boxes=(CONFIRMATION, NOT_FOUND)),
    Case("answer_no", "No at the confirmation: nothing is created",
         person=lambda c: Answer(IDNO)),
    Case("missing_directory", "ProgramPath names a directory that does not exist: the warning",
         registry="missing", boxes=(CONFIRMATION, NOT_FOUND)),
    Case("already_updated", "a second run on the updated game: stop B, nothing touched",
         boxes=(CONFIRMATION, INCOMPATIBLE), box_statuses=(None, STATUS_CHECKING), dialog=True,
         files="updated", statuses="check", prepare=run_success_first,
         check=check_unchanged_second_run),
    Case("exe_missing", "no tarsenia.exe: stop A",
         boxes=(CONFIRMATION, GAME_INTEGRITY), box_statuses=(None, STATUS_CHECKING), dialog=True,
         files="without-exe", statuses="check", prepare=remove_exe),
    Case("record_unwritable", "a directory where a data file goes: its box, the restore, the "
         "finish, every record put back",
         boxes=(CONFIRMATION, FILE_INTEGRITY), box_statuses=(None, installing_victim),
         dialog=True, last_status=STATUS_RESTORED, finished=True, files="restored",
         statuses="failed-record", prepare=make_unwritable),
    Case("swapped_bytes", "two bytes of the executable swapped: the same byte sum, another "
         "CRC-32: refused as another version, nothing touched",
         boxes=(CONFIRMATION, INCOMPATIBLE), box_statuses=(None, STATUS_CHECKING), dialog=True,
         files="checked-only", statuses="check", prepare=swap_two_bytes),
    Case("backup_deleted", "the backup deleted while the record's box is up: two boxes, the end, "
         "the game whole in its old version",
         boxes=(CONFIRMATION, FILE_INTEGRITY, GAME_INTEGRITY),
         box_statuses=(None, installing_victim, installing_victim), dialog=True,
         files="restored-without-backup", statuses="failed-record-no-backup",
         prepare=make_unwritable,
         person=lambda c: DeletesBackupAtBox(c.game / c.demo.backup)),
    Case("escape", "Esc during the update is ignored; Esc after the finish ends the run",
         dialog=True, last_status=STATUS_FINISHED, finished=True, notepad=True, files="updated",
         statuses="update", person=lambda c: PressesEscape(c.shots), check=check_escape),
    Case("read_only_data_file", "a read-only data file is replaced",
         dialog=True, last_status=STATUS_FINISHED, finished=True, notepad=True, files="updated",
         statuses="update", prepare=make_read_only, check=check_read_only),
    Case("cyrillic_path", "the game in a directory with Cyrillic letters",
         game_dir=CYRILLIC_GAME_DIR, dialog=True, last_status=STATUS_FINISHED, finished=True,
         notepad=True, files="updated", statuses="update", person=lambda c: WaitsForNotepad()),
]


# --- the runner ---------------------------------------------------------------------------

def load_demo(arguments):
    """The demo trees and the package's listing, or None with the reason when not built."""
    demo_dir, package_dir = Path(arguments.demo), Path(arguments.package)
    listing_path = package_dir / "package.json"
    needed = [Path(arguments.exe), demo_dir / "1.09a", demo_dir / "1.10", listing_path,
              Path(arguments.probe)]
    absent = [str(p) for p in needed if not p.exists()]
    if absent:
        return None, "not built yet: " + ", ".join(absent)
    with open(listing_path, encoding="utf-8") as listing:
        demo = Demo(read_tree(demo_dir / "1.09a"), read_tree(demo_dir / "1.10"), json.load(listing),
                    demo_dir / "1.09a", demo_dir / "1.10", package_dir)
    return demo, None


def set_registry(case, session):
    if case.registry == "game":
        session.set_game_path("C:\\" + case.game_dir)
    elif case.registry == "key":
        session.set_game_path(None)
    elif case.registry == "missing":
        session.set_game_path("C:\\" + MISSING_DIR)


def judge(case, context, run):
    """Every difference between what the case expects and what the run showed and left."""
    problems = []
    seen = [(b.caption, b.text, b.owned_by_dialog) for b in run.boxes]
    if seen != list(case.boxes):
        problems.append("boxes: saw %r, expected %r" % (seen, list(case.boxes)))
    for box, expected in zip(run.boxes, case.box_statuses):
        wanted = expected(context) if callable(expected) else expected
        if wanted is not None and box.status != wanted:
            problems.append("while the box %r was up the status line showed %r, expected %r"
                            % (box.text, box.status, wanted))
    if run.dialog_seen != case.dialog:
        problems.append("the progress dialog %s" % ("did not open" if case.dialog else "opened"))
    if run.dialog_seen:
        if run.dialog_caption != CAPTION_GAME:
            problems.append("dialog caption %r" % run.dialog_caption)
        if run.bar_class != "msctls_progress32":
            problems.append("progress bar class %r" % run.bar_class)
    if case.last_status is not None:
        last = run.last_dialog.status if run.last_dialog else None
        if last != case.last_status:
            problems.append("last status line %r, expected %r" % (last, case.last_status))
    if run.dialog_seen and case.dialog:
        expected = [STATUS_TEMPLATE] + STATUS_ORDERS[case.statuses](context)
        stray = out_of_order(run.statuses, expected)
        if stray is not None:
            problems.append("status line %r out of order or unexpected: seen %r, expected an "
                            "ordered part of %r" % (stray, run.statuses, expected))
    if case.finished:
        if run.finished is None:
            problems.append("the dialog never finished (OK never enabled)")
        elif run.finished.progress != (0, 1, 1):
            problems.append("progress at the finish %r, expected range 0..1 at 1"
                            % (run.finished.progress,))
    elif run.finished is not None:
        problems.append("OK was enabled, but this run must not reach the finish")
    if run.exit_code != 0:
        problems.append("exit code %r" % run.exit_code)
    problems += judge_notepad(case, context, run)
    problems += judge_files(case, context)
    if case.check:
        problems += case.check(context, run)
    return problems


def judge_notepad(case, context, run):
    if case.notepad is None:
        return []
    if not case.notepad:
        return ["Notepad opened: %r" % run.notepad.caption] if run.notepad else []
    if run.notepad is None:
        return ["Notepad did not open the readme"]
    readme = context.demo.new["ReadMe.txt"].decode("cp1251")
    shown = run.notepad.text.replace("\r\n", "\n")
    problems = []
    if "readme.txt" not in run.notepad.caption.lower():
        problems.append("Notepad's caption %r does not name ReadMe.txt" % run.notepad.caption)
    if shown != readme.replace("\r\n", "\n"):
        problems.append("Notepad shows %d characters, not the readme's %d"
                        % (len(shown), len(readme)))
    return problems


def judge_files(case, context):
    session = context.session
    expected = EXPECTED_FILES[case.files](context)
    problems = compare_trees(read_tree(context.game), expected, context.demo.labels())
    parent = context.game.parent
    others = sorted(p.name for p in parent.iterdir() if p != context.game)
    if others:
        problems.append("besides the game, %s holds %s" % (parent, others))
    if session.drive_c(MISSING_DIR).exists():
        problems.append("the missing directory was created")
    left = sorted(read_tree(session.launch_dir))
    if left:
        problems.append("files appeared in the start-up directory: %s" % left)
    return problems


def run_case(case, arguments):
    demo, reason = load_demo(arguments)
    if demo is None:
        print("SKIPPED %s: the updater or the demo game is %s" % (case.name, reason))
        return SKIP
    started = time.monotonic()
    shots = Path(arguments.shots)
    with Session(Path(arguments.work) / case.name, arguments.template, arguments.probe) as session:
        game = session.drive_c(case.game_dir)
        install_tree(demo.old_dir, game)
        context = Context(case, demo, session, shots, game)
        context.notes["exe"] = arguments.exe
        set_registry(case, session)
        if case.prepare:
            case.prepare(context)
        context.before = read_tree(game)
        person = case.person(context) if case.person else Person()
        context.notes["person"] = person
        run = drive(session, arguments.exe, person)
        problems = judge(case, context, run)
    if not problems:
        shutil.rmtree(session.prefix)  # a passed case keeps only its logs
    print("case %s: %s" % (case.name, case.summary))
    for key, value in run.summary().items():
        print("  %-12s %r" % (key, value))
    if getattr(person, "held", None):
        print("  %-12s %r" % ("held at", person.held.get("status")))
    print("  %-12s %.1f s" % ("whole case", time.monotonic() - started))
    for problem in problems:
        print("FAIL " + problem)
    print("PASSED" if not problems else "FAILED (%d problems)" % len(problems))
    return 0 if not problems else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=("boot", "list", "run"))
    parser.add_argument("case", nargs="?")
    parser.add_argument("--exe", help="tarsenia-update.exe")
    parser.add_argument("--probe", help="winprobe.exe")
    parser.add_argument("--demo", help="the demo trees 1.09a/ and 1.10/ (build/win32/demo)")
    parser.add_argument("--package", help="the package the updater carries: its package.json and records")
    parser.add_argument("--template", help="the booted prefix every case copies")
    parser.add_argument("--work", help="folder for the cases' prefixes and logs")
    parser.add_argument("--shots", help="folder for the screenshots")
    arguments = parser.parse_args()

    if arguments.command == "list":
        print("\n".join(case.name for case in CASES))
        return 0
    if arguments.command == "boot":
        log_dir = Path(arguments.template).resolve().parent
        boot_prefix(arguments.template, log_dir)
        print("booted", arguments.template)
        return 0
    case = next((c for c in CASES if c.name == arguments.case), None)
    if case is None:
        parser.error("unknown case %r" % arguments.case)
    try:
        return run_case(case, arguments)
    except HarnessError as error:
        print("FAIL %s: %s" % (case.name, error))
        return 1


if __name__ == "__main__":
    sys.exit(main())
