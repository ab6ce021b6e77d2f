"""The person at the screen in a matrix row, and what they saw.

RowPerson answers Yes at the question and OK on every box, and at the finish reads the
readme in Notepad and closes it (when the update finished), then presses OK. The screen is
saved at the question, at each box, with Notepad and at the finish.
"""

import time

from wineharness import STATUS_FINISHED, TEXT_CONFIRM, Person, wait_for_notepad


class RowPerson(Person):
    """`shots` is the row's screenshot folder and `tag` starts each file's name (the run
    or the rerun); `readme` the readme's name Notepad must show; `on_box(box)` is told of
    each error box before it is answered."""

    def __init__(self, session, shots, tag, readme, on_box=None):
        self.session = session
        self.shots = shots
        self.tag = tag
        self.readme = readme
        self.told_of_box = on_box
        self.count = 0
        self.closed_notepad = False
        self.saved = []     # the screenshots' file names, in order

    def shot(self, what):
        self.count += 1
        name = "%s-%02d-%s.png" % (self.tag, self.count, what)
        self.session.screenshot(self.shots / name)
        self.saved.append(name)

    def on_confirmation(self, session, run, box):
        self.shot("question")
        super().on_confirmation(session, run, box)

    def on_box(self, session, run, box):
        self.shot("box")
        if self.told_of_box:
            self.told_of_box(box)
        super().on_box(session, run, box)

    def on_finished(self, session, run, dialog):
        if not self.closed_notepad:
            self.closed_notepad = True
            if dialog.status == STATUS_FINISHED:
                close_notepad(session, run, self.shot, self.readme)
            self.shot("finished")
        super().on_finished(session, run, dialog)


def close_notepad(session, run, shot, readme, seconds=10.0):
    """Waits for Notepad to show the readme (it opens untitled and empty first), saves the
    screen with it, then closes it with its close box."""
    wait_for_notepad(session, run, seconds, readme)
    if run.notepad is None:
        return
    shot("notepad")
    session.probe.close_window(run.notepad)
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and any(
            w.hwnd == run.notepad.hwnd and w.visible for w in session.probe.snap()):
        time.sleep(0.05)
    time.sleep(0.2)  # the dialog repaints where Notepad was


def readme_in_notepad(run, name, readme_bytes):
    """Problems with what Notepad showed: its caption must name the readme `name`, its
    text be the readme's (Windows-1251 bytes `readme_bytes`)."""
    if run.notepad is None:
        return ["the real Notepad did not open the readme"]
    readme = readme_bytes.decode("cp1251")
    shown = run.notepad.text.replace("\r\n", "\n")
    problems = []
    if name.lower() not in run.notepad.caption.lower():
        problems.append("Notepad's caption %r does not name %s" % (run.notepad.caption, name))
    if shown != readme.replace("\r\n", "\n"):
        problems.append("Notepad shows %d characters, not the readme's %d" % (len(shown), len(readme)))
    return problems


def person_saw(run, shots=()):
    """What a person saw during `run`, for a row's JSON: the boxes (the question named as
    such) with their captions, the status lines in order and the last one, whether OK was
    enabled at the finish (and the bar then), Notepad, the exit code and the screenshots."""
    return {
        "boxes": ["the question" if b.text == TEXT_CONFIRM else b.text for b in run.boxes],
        "captions": [b.caption for b in run.boxes],
        "statuses": list(run.statuses),
        "last_status": run.last_dialog.status if run.last_dialog else None,
        "finished": run.finished is not None,
        "bar_at_finish": list(run.finished.progress) if run.finished else None,
        "notepad": run.notepad.caption if run.notepad else None,
        "exit_code": run.exit_code,
        "seconds": round(run.seconds, 2),
        "screenshots": list(shots),
    }
