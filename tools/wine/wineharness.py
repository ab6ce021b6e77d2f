"""Runs the Windows updater under Wine on a virtual display and watches it like a person.

A Session owns one Wine prefix (a copy of a booted template), one Xvfb display and the
winprobe helper running inside the prefix. It ends only what it started: its Xvfb by
process id, and the Wine processes of its own prefix with `wineserver -k`.

`drive` runs the updater once: it polls the windows through winprobe, records every box
(caption, text, owner) in the order it appeared, follows the dialog's status line,
progress bar and OK button, and answers through callbacks, as a person at the screen
would: a click on a box's button, OK or Esc on the dialog.

`wine_processes` finds the Linux processes of one prefix (the updater, its wineserver),
for the tests that signal or pin them.
"""

import hashlib
import json
import os
import shutil
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path

SKIP = 77  # exit code that ctest reports as skipped (SKIP_RETURN_CODE)

IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7

# The updater's texts, as a person reads them.
CAPTION_GAME = "Тарсения"
CAPTION_WARNING = "Предупреждение"
CAPTION_ERROR = "Ошибка"
TEXT_CONFIRM = ("ВНИМАНИЕ!\n\nПроизвести обнавление версии с 1.09a до 1.10?\n____\n"
                "* список изменений будет доступен в файле ReadMe.txt")
TEXT_NOT_FOUND = "Игра \"Тарсения\" не найдена."
TEXT_INCOMPATIBLE = "Версия исправления не совместима с данной версией игры."
TEXT_GAME_INTEGRITY = "Ошибка целостности игры."
TEXT_FILE_INTEGRITY = "Ошибка целостности файла."
STATUS_TEMPLATE = "Static"  # the status line's text in the dialog template, until the first status
STATUS_CHECKING = "Проверка текущей версии игры"
STATUS_BACKUP = "Создание резервной копии: tarsenia.exe"
STATUS_INSTALL_PREFIX = "Модификация: "
STATUS_UNPACKING = "Распаковка..."
STATUS_FINISHED = "Установка завершена."
STATUS_RESTORING = "Восстановление из резервной копии: tarsenia.exe"
STATUS_RESTORED = "Восстановление завершено."

REGISTRY_KEY = r"HKLM\SOFTWARE\Zorvane\Tarsenia"
SCREEN_SIZE = (1024, 768)
WINE_FONTS = Path("/usr/share/wine/fonts")


def end_process(process, seconds):
    """Gives a process that was asked to end `seconds` to do so, then kills it."""
    try:
        process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def wine_processes(prefix, name):
    """The Linux process ids of the Wine prefix `prefix` whose command line holds `name`
    (case ignored): the updater by its .exe name, "wineserver", a helper program. The
    command line is read first, the environment only of the few that match it, so one
    call stays short on a busy machine."""
    wanted_env = ("WINEPREFIX=%s" % prefix).encode()
    wanted_name = name.lower().encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if wanted_name not in f.read().lower():
                    continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue
        if wanted_env in environment:
            found.append(int(entry))
    return found


def decode_wine_line(raw):
    """One line of what Wine printed for a program, as text. Wine's own messages are ASCII
    or UTF-8; what Windows programs and Wine's start-up print to a redirected console comes
    in the console's code page, which in the Russian locale is 866 (a Windows program's C
    runtime writes 1251): of the two, the one that reads as more Cyrillic letters wins."""
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        pass

    def letters(text):
        return sum(1 for c in text if "А" <= c <= "я" or c in "Ёё")

    return max((raw.decode(code, "replace") for code in ("cp866", "cp1251")), key=letters)


def wine_log_lines(path):
    """The non-empty lines of a Wine log (a program's stdout and stderr as the harness
    keeps them), decoded with decode_wine_line."""
    try:
        raw = Path(path).read_bytes()
    except OSError:
        return []
    return [line for line in (decode_wine_line(part).strip() for part in raw.split(b"\n")) if line]


class HarnessError(Exception):
    """Something the test could not do (as opposed to an outcome it asserts on)."""


def wine_environment(prefix, display):
    env = dict(os.environ)
    env.update({
        "WINEPREFIX": str(prefix),
        "WINEARCH": "win32",
        "WINEDEBUG": "-all",
        # No Mono or Gecko download prompts while a prefix boots.
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
        "LANG": "ru_RU.UTF-8",
        "LC_ALL": "ru_RU.UTF-8",
        "DISPLAY": display,
    })
    return env


class VirtualDisplay:
    """An Xvfb server on a display number it picks itself (-displayfd), so parallel
    tests never collide."""

    def __init__(self, log_path):
        read_end, write_end = os.pipe()
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN_SIZE,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=self.log, stderr=subprocess.STDOUT,
            start_new_session=True)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 15
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.close()
            raise HarnessError("Xvfb did not start (see %s)" % log_path)
        self.name = ":" + number.decode().strip()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            end_process(self.process, 5)
        self.log.close()


def boot_prefix(prefix, log_dir, desktop=True):
    """Makes a fresh 32-bit prefix at `prefix` (booted once, copied per test). With
    `desktop`, Wine shows its windows inside its own desktop window (for a display
    without a window manager); without it, as ordinary windows of the X desktop."""
    prefix = Path(prefix).resolve()
    if prefix.exists():
        shutil.rmtree(prefix)
    prefix.parent.mkdir(parents=True, exist_ok=True)
    display = VirtualDisplay(Path(log_dir) / "xvfb-boot.log")
    env = wine_environment(prefix, display.name)
    try:
        with open(Path(log_dir) / "wineboot.log", "wb") as log:
            subprocess.run(["wineboot", "-i"], env=env, stdout=log, stderr=log, timeout=240,
                           check=True)
            # Wine's own desktop window: it draws the windows' frames and captions, as
            # Windows does, and keeps focus and input without an X window manager.
            settings = ((r"HKCU\Software\Wine\Explorer", "Desktop", "Default"),
                        (r"HKCU\Software\Wine\Explorer\Desktops", "Default",
                         "%dx%d" % SCREEN_SIZE))
            for key, name, value in settings if desktop else ():
                subprocess.run(["wine", "reg", "add", key, "/v", name, "/d", value, "/f"],
                               env=env, stdout=log, stderr=log, timeout=60, check=True)
            subprocess.run(["wineserver", "-w"], env=env, stdout=log, stderr=log, timeout=60)
        # Wine's fonts (Debian's fonts-wine) into the prefix's Fonts folder, where this
        # Wine looks for them: MS Sans Serif for the dialogs, Marlett for the caption buttons.
        fonts = prefix / "drive_c" / "windows" / "Fonts"
        fonts.mkdir(parents=True, exist_ok=True)
        for font in sorted(WINE_FONTS.glob("*")):
            shutil.copy2(font, fonts / font.name)
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        display.close()
    if not (prefix / "system.reg").exists():
        raise HarnessError("wineboot left no registry in " + str(prefix))


def copy_prefix(template, destination):
    """A private copy of the booted prefix. Wine's own DLLs under system32 never change
    at run time, so they are hard links; everything Wine writes is a real copy."""
    template, destination = Path(template), Path(destination)
    if destination.exists():
        shutil.rmtree(destination)

    def copy(source, target):
        if "/windows/system32/" in source.replace(os.sep, "/"):
            try:
                os.link(source, target)
                return target
            except OSError:
                pass
        return shutil.copy2(source, target)

    shutil.copytree(template, destination, symlinks=True, copy_function=copy)


@dataclass
class Window:
    hwnd: str
    pid: int
    exe: str
    cls: str
    caption: str
    visible: bool
    enabled: bool
    owner: str
    kind: str
    raw: dict

    @property
    def text(self):
        return self.raw.get("text", "")

    @property
    def status(self):
        return self.raw.get("status")

    @property
    def progress(self):
        return tuple(self.raw.get("range", (None, None))) + (self.raw.get("pos"),)

    def button(self, ident):
        for button in self.raw.get("buttons", []):
            if button["id"] == ident:
                return button
        return None

    @property
    def foreground(self):
        return bool(self.raw.get("foreground"))

    @property
    def ok_enabled(self):
        button = self.button(IDOK)
        return bool(button and button["enabled"])


class Probe:
    """winprobe.exe running in the prefix: one command per line, one JSON answer."""

    def __init__(self, exe, env, cwd, log_path, run_as=()):
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen([*run_as, "wine", str(exe)], env=env, cwd=cwd,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.log)

    def _send(self, line):
        if self.process.poll() is not None:
            raise HarnessError("winprobe ended (exit code %s)" % self.process.returncode)
        self.process.stdin.write((line + "\n").encode("utf-8"))
        self.process.stdin.flush()

    def _answer(self):
        line = self.process.stdout.readline()
        if not line:
            raise HarnessError("winprobe gave no answer")
        return json.loads(line.decode("utf-8"))

    def call(self, line):
        self._send(line)
        return self._answer()

    def snap(self):
        self._send("snap")
        windows = []
        while True:
            item = self._answer()
            if item.get("end"):
                return windows
            windows.append(Window(item["hwnd"], item["pid"], item["exe"], item["class"],
                                  item["caption"], bool(item["visible"]),
                                  bool(item["enabled"]), item["owner"], item["kind"], item))

    def press(self, window, ident):
        return self.call("press %s %d" % (window.hwnd, ident))

    def close_window(self, window):
        return self.call("close %s" % window.hwnd)

    def cancel(self, window):
        return self.call("cancel %s" % window.hwnd)

    def freeze(self, hwnd, timeout_ms, status_prefix, midway=False):
        verb = "freezemid" if midway else "freeze"
        return self.call("%s %s %d %s" % (verb, hwnd, timeout_ms, status_prefix))

    def thaw(self):
        return self.call("thaw")

    def press_and_time(self, window, ident, timeout_ms, poll_ms=20, status=""):
        """Presses button `ident` of `window` and waits inside the prefix until the update
        dialog of that process enables OK, looking every `poll_ms` without sending the
        dialog a message: winprobe's answer, with "ms" from the press to that moment and
        the "status" line then, and "text_ms" from the press to the first look at which the
        status line read `status` (-1 if never); or "why" it gave up: "box", "gone",
        "ended", "timeout"."""
        return self.call("presswait %s %d %d %d %s" % (window.hwnd, ident, timeout_ms, poll_ms,
                                                        status))

    def close(self):
        if self.process.poll() is None:
            try:
                self._send("quit")
            except (HarnessError, OSError):
                pass
        end_process(self.process, 5)
        self.log.close()


def hold_update(session, timeout_ms=20000):
    """Holds the update's worker thread at a moment a person would call "in the middle":
    the backup copy of the executable with its bar partly filled, or failing that (should
    the copy slip past), any record being installed. The dialog keeps painting and
    answering meanwhile. Each of the two tries waits up to `timeout_ms`. Returns winprobe's
    answer (its "status": the line then shown); Probe.thaw lets the update go on."""
    held = session.probe.freeze("0", timeout_ms, STATUS_BACKUP.split(":")[0], midway=True)
    if not held.get("ok"):
        held = session.probe.freeze("0", timeout_ms, STATUS_INSTALL_PREFIX.strip())
    if not held.get("ok"):
        raise HarnessError("the update could not be caught at work: %s" % held)
    return held


def wait_for_notepad(session, run, seconds=10.0, name="ReadMe.txt"):
    """The Notepad window once it shows the file `name` (its text, and the name in its
    caption), kept in run.notepad; after `seconds` whatever Notepad was last seen (None if
    none). Notepad opens its window untitled and empty, then loads the text, then names the
    file in its caption; a busy machine makes each step long enough to be seen, and a
    person waits for the file before reading it."""
    def shows_file(window):
        return (window is not None and bool(window.text)
                and name.lower() in window.caption.lower())

    deadline = time.monotonic() + seconds
    while not shows_file(run.notepad) and time.monotonic() < deadline:
        found = next((w for w in session.probe.snap() if w.kind == "notepad" and w.visible), None)
        if found is not None:
            run.notepad = found
        time.sleep(0.05)
    return run.notepad


class Session:
    """One prefix, one display, one probe; `with Session(...) as s:` tears all down.
    `work_dir` is emptied first. The prefix is a copy of `template`, or, without one, is
    booted afresh (`desktop` as for boot_prefix). Without `display`, the session starts
    its own Xvfb.

    `run_as` goes before every Wine command of the session (the probe, `wine`, the
    updater's run, `wineserver`), e.g. setpriv's arguments to run it all as another user;
    `extra_env` adds variables to the Wine environment; `on_prefix(session)` is called once
    the prefix is there and before anything of Wine starts in it (to give it to that user,
    or add a drive to its dosdevices)."""

    def __init__(self, work_dir, template, probe_exe, display=None, desktop=True, run_as=(),
                 extra_env=None, on_prefix=None):
        self.run_as = tuple(run_as)
        self.extra_env = dict(extra_env or {})
        self.on_prefix = on_prefix
        self.work = Path(work_dir).resolve()
        self.template = Path(template).resolve() if template else None
        self.desktop = desktop
        self.probe_exe = Path(probe_exe).resolve()
        self.own_display = display is None
        self.display_name = display
        self.display = None
        self.probe = None
        self.prefix = self.work / "prefix"
        self.launch_dir = self.work / "launch"  # the updater's start-up directory

    def __enter__(self):
        if self.work.exists():
            shutil.rmtree(self.work)
        self.work.mkdir(parents=True)
        self.launch_dir.mkdir()
        if self.template:
            copy_prefix(self.template, self.prefix)
        else:
            boot_prefix(self.prefix, self.work, self.desktop)
        if self.own_display:
            self.display = VirtualDisplay(self.work / "xvfb.log")
            self.display_name = self.display.name
        self.env = wine_environment(self.prefix, self.display_name)
        self.env.update(self.extra_env)
        if self.on_prefix:
            self.on_prefix(self)
        self.probe = Probe(self.probe_exe, self.env, self.launch_dir, self.work / "winprobe.log",
                           self.run_as)
        return self

    def __exit__(self, *exc):
        if self.probe:
            self.probe.close()
        subprocess.run([*self.run_as, "wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run([*self.run_as, "wineserver", "-w"], env=self.env, stderr=subprocess.DEVNULL,
                       timeout=30)
        if self.display:
            self.display.close()
        return False

    def drive_c(self, windows_path=""):
        """The host path of a path on C: (given with backslashes, without "C:\\")."""
        path = self.prefix / "drive_c"
        for part in windows_path.split("\\"):
            if part:
                path /= part
        return path

    def wine(self, *args, timeout=60):
        with open(self.work / "wine.log", "ab") as log:
            return subprocess.run([*self.run_as, "wine", *args], env=self.env, cwd=self.launch_dir,
                                  stdout=log, stderr=log, timeout=timeout).returncode

    def set_game_path(self, game_path, value_type="REG_SZ"):
        """Writes the registry as the game's installer does: the key, and ProgramPath if
        `game_path` is given. `value_type` is reg's name of the value's type (REG_SZ,
        REG_EXPAND_SZ, REG_DWORD with the number as `game_path`, ...)."""
        args = ["reg", "add", REGISTRY_KEY, "/f"]
        if game_path is not None:
            args[3:3] = ["/v", "ProgramPath", "/t", value_type, "/d", game_path]
        if self.wine(*args) != 0:
            raise HarnessError("wine reg add failed for " + repr(game_path))

    def key(self, name):
        """A real key press on the display (xdotool): Wine gives it to the window that
        has the focus, as Windows would."""
        subprocess.run(["xdotool", "key", name], env=self.env, check=True, timeout=30)

    def screenshot(self, path):
        Path(path).parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-window", "root", str(path)], env=self.env, check=True,
                       timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@dataclass
class Box:
    caption: str
    text: str
    owned_by_dialog: bool
    buttons: list
    status: str = None   # the dialog's status line when the box appeared

    def __repr__(self):
        return "Box(%r, %r%s)" % (self.caption, self.text,
                                  ", owned by the dialog" if self.owned_by_dialog else "")


@dataclass
class Run:
    """What a person saw during one run of the updater."""
    boxes: list = field(default_factory=list)         # every Box, in order of appearance
    statuses: list = field(default_factory=list)      # status line texts seen, in order
    dialog_seen: bool = False
    dialog_caption: str = ""
    bar_class: str = ""
    last_dialog: Window = None    # the dialog's last state seen
    finished: Window = None       # the dialog's state when OK first was enabled
    notepad: Window = None        # a Notepad window, if one appeared
    exit_code: int = None
    seconds: float = 0.0

    def see_dialog(self, dialog):
        """Records the progress dialog's first appearance."""
        self.dialog_seen = True
        self.dialog_caption = dialog.caption
        self.bar_class = dialog.raw.get("bar_class", "")

    def summary(self):
        return {
            "boxes": [(b.caption, b.text, b.owned_by_dialog) for b in self.boxes],
            "statuses": self.statuses,
            "dialog_seen": self.dialog_seen,
            "last_status": self.last_dialog.status if self.last_dialog else None,
            "finished": self.finished.progress if self.finished else None,
            "notepad": self.notepad.caption if self.notepad else None,
            "exit_code": self.exit_code,
            "seconds": round(self.seconds, 2),
        }


class Person:
    """The default behaviour at the screen; cases override what they need.
    Each hook gets the session, the run so far and the window concerned."""

    answer = IDYES

    def on_confirmation(self, session, run, box):
        session.probe.press(box, self.answer)

    def on_box(self, session, run, box):
        session.probe.press(box, IDOK)

    def on_dialog(self, session, run, dialog):
        pass

    def on_progress(self, session, run, dialog):
        """Called at every look at the dialog, after its status line was recorded (the
        latest is run.statuses[-1]); dialog.progress is the bar as it stands."""

    def on_finished(self, session, run, dialog):
        session.probe.press(dialog, IDOK)


class Driver:
    """One run of `exe` in the session's prefix, played by `person`: `observe` takes one
    snapshot of the windows (Probe.snap), records what the run's own windows show (its
    windows are those of processes running a program of `exe`'s file name) and answers them
    through the person's hooks. `drive` runs one to its end; a test that runs two updaters
    side by side starts two under different file names and steps both with the same
    snapshots. `launcher` goes before the wine command, e.g. ("taskset", "-c", "3") to pin
    the run to one CPU; `on_start(process)` is called with the started process (its pid is
    the program's own: wine and a launcher like taskset exec rather than fork)."""

    def __init__(self, session, exe, person, launcher=(), on_start=None, log_name="updater.log"):
        self.session = session
        self.person = person
        self.run = Run()
        self.exe_name = Path(exe).name.lower()
        self.started = time.monotonic()
        self.log = open(session.work / log_name, "ab")
        self.process = subprocess.Popen([*launcher, *session.run_as, "wine", str(Path(exe).resolve())],
                                        env=session.env, cwd=session.launch_dir, stdout=self.log,
                                        stderr=self.log)
        if on_start:
            on_start(self.process)
        self.seen_boxes = set()  # hwnds of the boxes recorded in run.boxes
        self.answered = {}       # box hwnd -> when it was last answered
        self.dialog_hwnd = None

    @property
    def ended(self):
        return self.process.poll() is not None

    def observe(self, windows):
        session, person, run = self.session, self.person, self.run
        mine = [w for w in windows if w.exe.lower() == self.exe_name and w.visible]
        for window in windows:
            if window.kind == "notepad" and window.visible:
                run.notepad = window
        dialog = next((w for w in mine if w.kind == "dialog"), None)
        if dialog is not None:
            run.last_dialog = dialog
            # A dialog that is being destroyed as the process ends reads as an empty
            # line for a moment; no person sees that, so it is not a status shown.
            if dialog.status and (not run.statuses or run.statuses[-1] != dialog.status):
                run.statuses.append(dialog.status)
            self.dialog_hwnd = dialog.hwnd
            if not run.dialog_seen:
                run.see_dialog(dialog)
                person.on_dialog(session, run, dialog)
            person.on_progress(session, run, dialog)
        for box in (w for w in mine if w.kind == "box"):
            if box.hwnd not in self.seen_boxes:
                self.seen_boxes.add(box.hwnd)
                run.boxes.append(Box(box.caption, box.text,
                                     self.dialog_hwnd is not None and box.owner == self.dialog_hwnd,
                                     box.raw.get("buttons", []),
                                     dialog.status if dialog is not None else None))
            # A click that did not close the box is repeated after a while.
            if time.monotonic() - self.answered.get(box.hwnd, -10.0) < 3.0:
                continue
            self.answered[box.hwnd] = time.monotonic()
            if box.button(IDYES) is not None:
                person.on_confirmation(session, run, box)
            else:
                person.on_box(session, run, box)
        if dialog is not None and dialog.ok_enabled and dialog.enabled:
            if run.finished is None:
                run.finished = dialog
            person.on_finished(session, run, dialog)

    def timed_out(self, timeout):
        return time.monotonic() - self.started > timeout

    def result(self):
        """The run, once the process has ended."""
        self.run.exit_code = self.process.returncode
        self.run.seconds = time.monotonic() - self.started
        return self.run

    def close(self):
        """Ends the prefix's processes if this one still runs (a test that gave up)."""
        if self.process.poll() is None:
            subprocess.run([*self.session.run_as, "wineserver", "-k"], env=self.session.env,
                           stderr=subprocess.DEVNULL)
            self.process.wait(10)
        self.log.close()


def drive(session, exe, person, timeout=90.0, poll=0.02, launcher=(), on_start=None):
    """Runs `exe` in the session's prefix and plays `person` against it until the process
    ends (see Driver). Raises HarnessError on a timeout (after ending the prefix's
    processes)."""
    driver = Driver(session, exe, person, launcher, on_start)
    try:
        while True:
            if driver.timed_out(timeout):
                raise HarnessError("the updater did not end within %d s; seen so far: %s"
                                   % (timeout, driver.run.summary()))
            driver.observe(session.probe.snap())
            if driver.ended:
                break
            time.sleep(poll)
        return driver.result()
    finally:
        driver.close()


# --- the files on disk --------------------------------------------------------------------

def read_tree(root):
    """Every directory and file under `root`: relative path -> None (directory) or the
    file's bytes. Paths use "/" and keep their case."""
    root = Path(root)
    tree = {}
    for path in sorted(root.rglob("*")):
        relative = path.relative_to(root).as_posix()
        tree[relative] = None if path.is_dir() and not path.is_symlink() else path.read_bytes()
    return tree


class FileDigest:
    """A file as trees are compared, without its bytes in memory: its size (len()) and
    SHA-256. Equal digests mean equal files; it stands for the bytes in compare_trees."""
    __slots__ = ("size", "sha256")

    def __init__(self, size, sha256):
        self.size, self.sha256 = size, sha256

    def __len__(self):
        return self.size

    def __eq__(self, other):
        return (isinstance(other, FileDigest) and self.size == other.size
                and self.sha256 == other.sha256)

    def __hash__(self):
        return hash(self.sha256)

    def __repr__(self):
        return "FileDigest(%d, %s)" % (self.size, self.sha256.hex()[:16])


def digest_file(path, block=1 << 20):
    """The FileDigest of one file, read a block at a time."""
    digest = hashlib.sha256()
    size = 0
    with open(path, "rb") as f:
        while True:
            chunk = f.read(block)
            if not chunk:
                break
            digest.update(chunk)
            size += len(chunk)
    return FileDigest(size, digest.digest())


def digest_tree(root, on_file=None):
    """read_tree with a FileDigest for each file instead of its bytes: memory stays small
    whatever the files' sizes. `on_file(path, size)` is called after each file (progress)."""
    root = Path(root)
    tree = {}
    for path in sorted(root.rglob("*")):
        relative = path.relative_to(root).as_posix()
        if path.is_dir() and not path.is_symlink():
            tree[relative] = None
        else:
            tree[relative] = digest_file(path)
            if on_file:
                on_file(relative, tree[relative].size)
    return tree


def compare_trees(actual, expected, names=None):
    """Differences as readable lines; empty when the trees are equal. `names` labels the
    expected contents (bytes -> name such as "1.10") for the messages."""
    names = names or {}
    lines = []

    def describe(value):
        if value is None:
            return "a directory"
        label = names.get(value)
        return "%d bytes%s" % (len(value), " (= %s)" % label if label else "")

    for path in sorted(set(actual) | set(expected)):
        if path not in actual:
            lines.append("missing: %s (expected %s)" % (path, describe(expected[path])))
        elif path not in expected:
            lines.append("unexpected: %s (%s)" % (path, describe(actual[path])))
        elif actual[path] != expected[path]:
            lines.append("differs: %s is %s, expected %s"
                         % (path, describe(actual[path]), describe(expected[path])))
    return lines


def install_tree(source, destination):
    """A fresh copy of a game tree, as the game's installer leaves it."""
    destination = Path(destination)
    if destination.exists():
        shutil.rmtree(destination)
    destination.parent.mkdir(parents=True, exist_ok=True)
    shutil.copytree(source, destination)
