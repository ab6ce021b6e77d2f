"""What a security row asserts after each run of the updater.

The game folder must be exactly 1.09a (OldVersion and its 1.09a tarsenia.exe may have
appeared) or exactly 1.10, but for what the row planted and what the updater may make of
it:

- a planted entry still as planted stands for its 1.09a content (the links point at
  copies of it, so the game "works" through them);
- a planted entry at one of the updater's own names (X.update-new, X.update-old, the
  journal) may be gone, or be a plain file: the updater removed it, or created its own
  file there;
- a planted entry at a game path may have been replaced by that path's 1.09a or 1.10
  content (a hard-linked data file, replaced by the rename);
- the journal set aside as tarsenia-update.journal.untrusted must hold what the row
  planted as the journal;
- contents the row marks as the player's own (their build of tarsenia.exe) must still be
  somewhere in the game folder.

Anything else is a problem, and so is any change outside the game folder (outside.py).
The outcome of a run: "completed" (exactly 1.10), "refused, untouched" (exactly as
prepared: nothing changed but an empty OldVersion that the updater's start makes, and the
journal set aside), "restored" (exactly 1.09a after the update began), "mixed" (files of
both versions, or leftovers), "lost" (something of the game is neither version or gone) or
"outside changed". Each row allows a set of outcomes, each with what a person must have
been shown (Expect).
"""

from dataclasses import dataclass

from gamefiles import DIR, describe
from wineharness import (CAPTION_ERROR, CAPTION_WARNING, STATUS_FINISHED, STATUS_RESTORED,
                         TEXT_CONFIRM, TEXT_FILE_INTEGRITY, TEXT_GAME_INTEGRITY, TEXT_INCOMPATIBLE,
                         TEXT_NOT_FOUND)

JOURNAL = "tarsenia-update.journal"
UNTRUSTED = JOURNAL + ".untrusted"
UPDATER_SUFFIXES = (".update-new", ".update-old")


@dataclass(frozen=True)
class Expect:
    """One allowed end of a row's first run: its outcome, the error box a person is shown
    after the question (None: none), the status lines that must appear in this order,
    whether the dialog finishes with OK enabled (a fatal stop ends the process after its
    box instead), and whether the planted journal must be found set aside (None: either)."""
    outcome: str
    box: str = None
    caption: str = None
    statuses: tuple = ()
    finished: bool = True
    set_aside: bool = None
    why: str = ""          # when Windows or Wine is why this end is allowed

    def describe(self):
        told = "after «%s» (%s)" % (self.box, self.caption) if self.box else "without a box"
        end = "OK enabled" if self.finished else "the process ending after the box"
        aside = {True: ", the journal set aside", False: ", the journal not set aside",
                 None: ""}[self.set_aside]
        return "%s %s, %s%s%s" % (self.outcome, told, end, aside,
                                  " (%s)" % self.why if self.why else "")

    def but(self, **changes):
        values = dict(self.__dict__)
        values.update(changes)
        return Expect(**values)


COMPLETED = Expect("completed", statuses=(STATUS_FINISHED,))
# The restore's "Восстановление из резервной копии: tarsenia.exe" shows only while the
# backup is read back, a few milliseconds when the executable is still the installed one:
# a person (and the poll) may miss it, so only the line that stays is required.
RESTORED = Expect("restored", TEXT_FILE_INTEGRITY, CAPTION_ERROR, (STATUS_RESTORED,))
REFUSED = Expect("refused, untouched", TEXT_GAME_INTEGRITY, CAPTION_ERROR, finished=False)
INCOMPATIBLE = Expect("refused, untouched", TEXT_INCOMPATIBLE, CAPTION_WARNING, finished=False)
NOT_FOUND = Expect("refused, untouched", TEXT_NOT_FOUND, CAPTION_WARNING, finished=False)


def is_updater_name(path):
    return path == JOURNAL or path.endswith(UPDATER_SUFFIXES)


def under(path, folder):
    return path == folder or path.startswith(folder + "/")


class Judge:
    """Judges the game folder of one row: `plants` maps each planted path to its entry as
    planted (None for an entry the row took away), `journals` holds the hash trees'
    entries of the journals the row planted, `keepsakes` maps the SHA-256 of the
    player's own contents to what they are."""

    def __init__(self, demo, plants, journals, keepsakes):
        self.demo = demo
        self.plants = plants
        self.journals = journals
        self.keepsakes = keepsakes

    def view(self, tree):
        """(the tree as the version check sees it, problems, notes)."""
        demo = self.demo
        view, problems, notes = dict(tree), [], []
        aside = view.pop(UNTRUSTED, None)
        if aside is not None:
            if aside in self.journals:
                notes.append("the planted journal was set aside as " + UNTRUSTED)
            else:
                problems.append("%s is %s, not a journal the row planted"
                                % (UNTRUSTED, describe(demo, UNTRUSTED, aside)))
        game_paths = set(demo.old) | set(demo.new)
        for sha, what in self.keepsakes.items():
            found = [p for p, e in sorted(view.items())
                     if e[0] == "file" and e[1] == sha and p not in game_paths]
            at_home = [p for p, e in view.items() if e[0] == "file" and e[1] == sha and p in game_paths]
            for path in found:
                del view[path]
            if found or at_home:
                notes.append("%s is kept at %s" % (what, ", ".join(found + at_home)))
            else:
                problems.append("%s is nowhere in the game folder: lost" % what)
        for path, planted in sorted(self.plants.items()):
            now = tree.get(path)
            if now == planted:
                for inner in [p for p in view if under(p, path)]:
                    del view[inner]
                view.update({p: e for p, e in demo.old.items() if under(p, path)})
            elif is_updater_name(path) and (now is None or now[0] == "file"):
                view.pop(path, None)
            elif path in game_paths and now is not None and now in (demo.old.get(path), demo.new.get(path)):
                pass
            else:
                problems.append("%s, planted as %s, is now %s" % (
                    path, describe(demo, path, planted), describe(demo, path, now)))
        return view, problems, notes

    def version(self, view):
        """"1.10", "1.09a" (OldVersion may hold the 1.09a backup) or None."""
        demo = self.demo
        if view == demo.new:
            return "1.10"
        backup_dir, backup = demo.backup_dir, demo.backup
        rest = {p: e for p, e in view.items() if p not in (backup_dir, backup)}
        backup_ok = view.get(backup_dir) in (None, DIR) and view.get(backup) in (None, demo.old[demo.exe])
        if backup_ok and (backup not in view or view.get(backup_dir) == DIR) and rest == demo.old:
            return "1.09a"
        return None

    def untouched(self, view, prepared_view):
        """The view equals the prepared one, an empty OldVersion the updater made aside."""
        backup_dir = self.demo.backup_dir
        if backup_dir not in prepared_view and view.get(backup_dir) == DIR and \
                not any(under(p, backup_dir) and p != backup_dir for p in view):
            view = {p: e for p, e in view.items() if p != backup_dir}
        return view == prepared_view

    def differences(self, view, expected, shown=8):
        demo = self.demo
        lines = ["%s is %s, expected %s" % (p, describe(demo, p, view.get(p)), describe(demo, p, expected.get(p)))
                 for p in sorted(set(view) | set(expected)) if view.get(p) != expected.get(p)]
        more = len(lines) - shown
        return lines[:shown] + (["and %d more" % more] if more > 0 else [])

    def whole(self, view):
        """Problems with files that are neither version's (a loss, whatever the rest)."""
        demo = self.demo
        problems = []
        for path in sorted(set(demo.old) | set(demo.new)):
            entry = view.get(path)
            allowed = {e for e in (demo.old.get(path), demo.new.get(path)) if e is not None}
            if entry is None:
                if path in demo.old and path in demo.new and path != demo.backup:
                    problems.append("%s is missing" % path)
            elif entry not in allowed:
                problems.append("%s is %s" % (path, describe(demo, path, entry)))
        return problems


def outcome_of(judge, view, prepared_view, problems, outside):
    if outside:
        return "outside changed"
    if problems or judge.whole(view):
        return "lost"
    if judge.untouched(view, prepared_view):
        return "refused, untouched"
    found = judge.version(view)
    if found == "1.10":
        return "completed"
    if found == "1.09a":
        return "restored"
    return "mixed"


def error_boxes(run):
    return [b for b in run.boxes if b.text != TEXT_CONFIRM]


def matches(expect, outcome, run, set_aside):
    """The reasons `run` does not end as `expect` says (empty when it does)."""
    why = []
    if outcome != expect.outcome:
        why.append("the outcome is %s" % outcome)
    errors = error_boxes(run)
    if expect.box is None and errors:
        why.append("a box «%s» was shown" % errors[0].text)
    if expect.box is not None and (not errors or (errors[0].text, errors[0].caption) != (expect.box, expect.caption)):
        why.append("the first box after the question was %s" % (
            "«%s» (%s)" % (errors[0].text, errors[0].caption) if errors else "none"))
    seen = iter(run.statuses)
    missing = [wanted for wanted in expect.statuses if not any(s == wanted for s in seen)]
    if missing:
        why.append("the status «%s» was not shown%s" % (missing[0], " in its order" if missing[0] in run.statuses else ""))
    if expect.finished != (run.finished is not None):
        why.append("OK was %s" % ("enabled at the end" if run.finished is not None else "never enabled"))
    if run.exit_code != 0:
        why.append("the exit code was %s" % run.exit_code)
    if expect.set_aside is not None and expect.set_aside != set_aside:
        why.append("the journal was %sset aside" % ("" if set_aside else "not "))
    return why


def ending(outcome, run, set_aside):
    """How a run ended, in a line."""
    errors = error_boxes(run)
    return "%s, %s, %s, exit code %s%s" % (
        outcome, "after «%s» (%s)" % (errors[0].text, errors[0].caption) if errors else "without a box",
        "OK enabled" if run.finished is not None else "OK never enabled", run.exit_code,
        ", the journal set aside" if set_aside else "")


def disallowed(allowed, outcome, run, set_aside):
    """Why `run` ends in none of the `allowed` ends: None when it ends in one."""
    reasons = [matches(expect, outcome, run, set_aside) for expect in allowed]
    if not all(reasons):
        return None
    same = [r for e, r in zip(allowed, reasons) if e.outcome == outcome]
    return "%s%s; allowed: %s" % (ending(outcome, run, set_aside),
                                  " (%s)" % ", ".join(same[0]) if same else "",
                                  "; ".join(e.describe() for e in allowed))
