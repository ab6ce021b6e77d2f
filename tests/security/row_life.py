"""One security row from start to end, in its own prefix and display.

The demo game 1.09a is installed as C:\\Games\\Tarsenia (or where the row's plant puts
it); sentinels go beside the game folder (a folder with a file), in its parent (a file),
on C:\\ (both), and the host folder (the row's own, outside the prefix) gets the files a
link may reach; the plant is planted; then one run with a person answering Yes and OK
(and closing Notepad), the plant taken away where it can be, and a rerun. After each run
the game folder is judged (judging.py) and everything outside it compared by lstat and
SHA-256 with how it was before the first run: the sentinels, the host folder, the start-up
directory and the updater's own folder whole, every folder from the game's parent up to
C:\\ by its names.
"""

import os
import shutil
import signal
import time
from dataclasses import dataclass, field
from pathlib import Path

from gamefiles import DIR, describe, hash_tree, load_demo, tree_entry
from judging import UNTRUSTED, Judge, disallowed, outcome_of
from outside import SENTINEL_TEXT, Outside, plant_sentinel
from person import RowPerson, person_saw
from plants import plant_victims
from prefix import server_dir, set_registry
from report import print_row, write_result
from table import find_row
from wineharness import SKIP, Driver, HarnessError, Session, install_tree
from watching import Watcher

RUN_TIMEOUT = 30.0   # a run that has not ended by then is stopped and counted as hung


@dataclass
class Context:
    row: object
    variant: str
    demo: object
    arguments: object
    work: Path                     # the row's folder: the host folder, logs
    shots: Path
    cpu: int = 0                   # the CPU a watched run is pinned to
    session: Session = None
    game: Path = None              # host path of the game folder
    game_windows: str = ""         # its Windows path
    host: Path = None              # the host folder outside the prefix
    bin_dir: Path = None           # the updater's own folder
    exe: Path = None
    plants: dict = field(default_factory=dict)     # planted path -> its entry as planted
    journals: list = field(default_factory=list)   # tree entries of the journals planted
    keepsakes: dict = field(default_factory=dict)  # sha256 -> the player's content it is
    places: Outside = field(default_factory=Outside)
    notes: list = field(default_factory=list)
    problems: list = field(default_factory=list)   # the row's own checks
    fired: list = field(default_factory=list)      # what the watchers did
    second: object = None          # the second updater's run of the last play, if any
    second_label: str = "the second updater"
    watched_outside: list = field(default_factory=list)  # (label, folder) watched during runs
    persons: list = field(default_factory=list)    # the persons of the last play
    shot_names: list = field(default_factory=list)  # their screenshots
    run_timeout: float = RUN_TIMEOUT

    # --- what the plant tells

    def plant(self, relative):
        self.plants[relative] = tree_entry(self.game / relative)

    def plant_journal(self, relative):
        self.plant(relative)
        entry = self.plants[relative]
        if entry is not None:
            self.journals.append(entry)

    def unplant(self, relative):
        self.plants.pop(relative, None)

    # --- running the updater

    def person(self, tag):
        person = RowPerson(self.session, self.shots, tag, self.demo.readme)
        self.persons.append(person)
        return person

    def launcher(self):
        return ("taskset", "-c", str(self.cpu))

    def watch(self, names, events, action):
        watcher = Watcher(self.game, self.session.prefix, self.exe.name, self.cpu,
                          self.work / "watcher.log", action, names, events)
        if not watcher.realtime and action != "note":
            self.notes.append("the watcher had no real-time priority (not root): its signal "
                              "may land a moment after the event")
        return watcher

    def watch_outside(self):
        """Watchers on the folders outside that no run may change even for a moment (a file
        created through a link and moved away again leaves no trace at the end)."""
        return [(label, Watcher(folder, self.session.prefix, self.exe.name, self.cpu,
                                self.work / "outside-watchers.log", "note", (), "any-change"))
                for label, folder in self.watched_outside]

    def step_until(self, driver, condition, seconds=None):
        """Plays `driver` until `condition()` gives something (returned), or the process
        ends or `seconds` (default run_timeout) pass (None)."""
        deadline = time.monotonic() + (seconds or self.run_timeout)
        while time.monotonic() < deadline:
            driver.observe(self.session.probe.snap())
            found = condition()
            if found:
                return found
            if driver.ended:
                return None
            time.sleep(0.02)
        return None

    def run_updater(self, tag, stop_at=None, events="modify", action="stop", on_stop=None):
        """One run to its end. With `stop_at` (paths in the game folder), a watcher acts
        at the first `events` of one of them: "kill", or "stop", then `on_stop(context)`,
        then the run goes on. A run still going after run_timeout is ended and counted."""
        watcher = self.watch(stop_at, events, action) if stop_at else None
        driver = Driver(self.session, self.exe, self.person(tag),
                        self.launcher() if watcher else (), watcher.tell if watcher else None)
        handled = False
        try:
            while not driver.ended:
                if driver.timed_out(self.run_timeout):
                    self.problems.append("the %s did not end within %d s (a person saw %s)"
                                         % (tag, self.run_timeout, driver.run.summary()))
                    break
                driver.observe(self.session.probe.snap())
                if watcher is not None and not handled:
                    fired = watcher.fired(0)
                    if fired:
                        handled = True
                        self.fired.append(fired)
                        if action == "stop":
                            if on_stop:
                                on_stop(self)
                            os.kill(driver.process.pid, signal.SIGCONT)
                time.sleep(0.02)
        finally:
            driver.close()
            if watcher is not None:
                fired = watcher.finish()
                if fired and not handled:
                    self.fired.append(fired)
        return driver.result()


def windows_path(session, host_path):
    return "C:\\" + "\\".join(Path(host_path).relative_to(session.drive_c()).parts)


def prepare_world(context):
    """The game, the sentinels, the host folder, the updater's copy and the places to
    watch outside; then the plant and the registry."""
    session, demo, plant = context.session, context.demo, context.row.fault
    drive_c = session.drive_c()
    context.game = plant.game_folder(context) or session.drive_c("Games\\Tarsenia")
    install_tree(demo.old_dir, context.game)
    context.game_windows = windows_path(session, context.game)
    context.host = context.work / "host"
    plant_victims(context.host)
    parent = context.game.parent
    places = context.places
    for where, label in ((parent, "beside the game"), (drive_c, "on C:")):
        name = "the sentinel folder %s, %s" % (label, windows_path(session, where / "Sentinel"))
        places.keep(name, plant_sentinel(where))
        context.watched_outside.append((name, where / "Sentinel"))
        (where / "keep.txt").write_bytes(SENTINEL_TEXT)
        places.keep("the sentinel file %s, %s" % (label, windows_path(session, where / "keep.txt")),
                    where / "keep.txt")
    places.keep("the host folder %s" % context.host, context.host)
    context.watched_outside.append(("the host folder", context.host))
    folder = parent
    while True:
        places.list("the folder %s" % (windows_path(session, folder) if folder != drive_c else "C:\\"), folder)
        if folder == drive_c:
            break
        folder = folder.parent
    context.bin_dir = session.work / "bin"
    context.bin_dir.mkdir()
    context.exe = Path(shutil.copy2(context.arguments.exe, context.bin_dir))
    places.keep("the start-up directory", session.launch_dir)
    places.keep("the updater's own folder", context.bin_dir)
    set_registry(session, "REG_SZ", plant.program_path(context) or context.game_windows)
    plant.prepare(context)


def judge_run(context, judge, prepared_view, run, point, before, seen_outside):
    """The part of the row's result for one run, and its problems. `before` is what was
    outside before this run; `seen_outside` what the watchers outside saw during it."""
    plant, demo = context.row.fault, context.demo
    tree = hash_tree(context.game)
    view, problems, notes = judge.view(tree)
    outside = Outside.changes(before, context.places.snapshot()) + seen_outside
    outcome = outcome_of(judge, view, prepared_view, problems, outside)
    set_aside = UNTRUSTED in tree
    problems = outside + problems + judge.whole(view)
    if outcome == "mixed":
        old = dict(demo.old, **{demo.backup_dir: DIR, demo.backup: demo.old[demo.exe]})
        nearer = min((judge.differences(view, demo.new), judge.differences(view, old)), key=len)
        problems.append("the game folder is neither exactly 1.09a nor exactly 1.10: " + "; ".join(nearer))
    if point == "run" or plant.rerun_expect == "untouched":
        why = disallowed(plant.expected(context.variant), outcome, run, set_aside)
        if why:
            problems.append("the %s ended otherwise than allowed: %s" % (point, why))
    if point == "rerun":
        expected = demo.new if plant.rerun_expect == "updated" else prepared_view
        if view != expected and not (plant.rerun_expect == "untouched" and judge.untouched(view, prepared_view)):
            problems.append("the rerun did not converge to %s: %s" % (
                "1.10" if plant.rerun_expect == "updated" else "the game as prepared",
                "; ".join(judge.differences(view, expected))))
    problems += plant.check(context, run, point)
    part = {"outcome": outcome, "saw": person_saw(run, context.shot_names),
            "set_aside": set_aside, "notes": notes, "problems": problems,
            "leftovers": sorted(p for p in view if p not in demo.old and p not in demo.new),
            "files": {p: describe(demo, p, e) for p, e in sorted(tree.items()) if e[0] != "dir"}}
    if context.second is not None:
        part["second"] = dict(person_saw(context.second), who=context.second_label)
    return part, problems


def play_row(context, result):
    """The plant, the run, the plant taken away, the rerun; gives the problems."""
    plant, demo = context.row.fault, context.demo
    prepare_world(context)
    prepared = hash_tree(context.game)
    judge = Judge(demo, dict(context.plants), list(context.journals), dict(context.keepsakes))
    prepared_view, planted_problems, _ = judge.view(prepared)
    if planted_problems:
        raise HarnessError("the plant does not hold as planted: %s" % planted_problems)
    result["planted"] = {p: describe(demo, p, e) for p, e in sorted(context.plants.items())}
    result["expected"] = [e.describe() for e in plant.expected(context.variant)]
    problems = []
    for point in ("run", "rerun"):
        if point == "rerun":
            plant.remove(context)
            judge = Judge(demo, dict(context.plants), list(context.journals), dict(context.keepsakes))
        context.persons = []
        before = context.places.snapshot()
        watchers = context.watch_outside()
        try:
            run, context.second = plant.play(context, point)
        finally:
            seen = []
            for label, watcher in watchers:
                fired = watcher.finish()
                if fired:
                    seen.append("outside the game folder, %s saw %s during the %s"
                                % (label, " ".join(fired.split()[1:3]), point))
        context.shot_names = [name for person in context.persons for name in person.saved]
        part, found = judge_run(context, judge, prepared_view, run, point, before, seen)
        result[point] = part
        problems += ["after the %s: %s" % (point, p) for p in found]
    return problems


def run_row(rows, row_ids, row_id, arguments):
    index, row, variant = find_row(rows, row_id)
    started = time.monotonic()
    demo, reason = load_demo(arguments.demo, arguments.package, (arguments.exe, arguments.probe))
    if demo is None:
        print("SKIPPED %s: %s" % (row_id, reason))
        return SKIP
    result = {"id": row_id, "row": row.name, "variant": variant, "summary": row.summary}
    if row.fault.needs_root and os.geteuid() != 0:
        print("SKIPPED %s: this row needs root (%s)" % (row_id, row.fault.needs_root))
        result["skipped"] = "needs root: " + row.fault.needs_root
        write_result(arguments.results, row_id, result)
        return SKIP
    work = Path(arguments.work).resolve() / row_id
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    shots = Path(arguments.shots).resolve() / row_id
    if shots.exists():
        shutil.rmtree(shots)
    shots.mkdir(parents=True)
    cpus = sorted(os.sched_getaffinity(0))
    context = Context(row, variant, demo, arguments, work, shots, cpu=cpus[row_ids.index(row_id) % len(cpus)])
    problems = []
    try:
        with Session(work / "session", arguments.template, arguments.probe) as session:
            context.session = session
            problems += play_row(context, result)
        _, server = server_dir(session.prefix)
        if server and server.exists():
            shutil.rmtree(server, ignore_errors=True)
    except HarnessError as error:
        problems.append("the row could not be carried out: %s" % error)
    finally:
        shutil.rmtree(work / "session" / "prefix", ignore_errors=True)
    problems = context.problems + problems
    result.update({"notes": context.notes, "fired": context.fired, "problems": problems,
                   "passed": not problems, "seconds": round(time.monotonic() - started, 1),
                   "cpu": context.cpu})
    write_result(arguments.results, row_id, result)
    print_row(row_id, result, [("planted", ", ".join(result.get("planted", {})) or "nothing")])
    return 0 if not problems else 1

