#!/usr/bin/env python3
"""A publisher's two commands on a second game, end to end under Wine.

    tiny_game.py --work DIR --probe WINPROBE

Writes two versions of a tiny game and their manifest into DIR (a 61,440-byte executable
of seeded bytes, the same size in both versions; Data/levels.dat replaced, Data/Карта.dat
new, Data/sounds.dat untouched, a new folder Карты with a file in it, Data/intro.dat
dropped; the readme Изменения.txt in Windows-1251 with CRLF). The manifest names the two
trees, the target, the versions and the readme, and no file: the build works the package
out. Then

  1. scripts/make-update DIR/tiny-game.toml -o DIR/tiny-update.exe writes the updater;
  2. the same command on a manifest naming a missing readme exits 1 with mkpatch's line and
     leaves that updater as it was;
  3. scripts/try-update --auto DIR/tiny-update.exe DIR/2.0 DIR/2.1 exits 0,
  4. try-update of the same updater on 2.1, a version it refuses, against a NEW of 12 more
     files exits 1 and shows a few of the 13 differences and the count of the rest,

and checks what a person saw (the confirmation with this game's versions, the status
lines, the finish, the readme in Notepad) and the game directory left on disk: version
2.1 with the 2.0 executable in OldVersion. Exit code 0 passed, 1 failed, 77 skipped
(winprobe not built).
"""

import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing of the run is written beside the sources
ROOT = Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT / "tools" / "wine"))
from wineharness import (  # noqa: E402
    CAPTION_ERROR, CAPTION_GAME, CAPTION_WARNING, SKIP, STATUS_BACKUP, STATUS_CHECKING,
    STATUS_FINISHED, STATUS_INSTALL_PREFIX, STATUS_RESTORED, STATUS_TEMPLATE, STATUS_UNPACKING,
    TEXT_FILE_INTEGRITY, TEXT_INCOMPATIBLE, compare_trees, read_tree)

EXE = "tiny.exe"
EXE_SIZE = 60 * 1024
VERSIONS = ("2.0", "2.1")
NEW_FILE = "Карта.dat"
README_NAME = "Изменения.txt"   # the confirmation names it
CONFIRMATION = ("ВНИМАНИЕ!\n\nПроизвести обнавление версии с 2.0 до 2.1?\n____\n"
                "* список изменений будет доступен в файле Изменения.txt")

README = {
    "2.0": "Малая игра, версия 2.0\n======================\n\nПервый выпуск.\n",
    "2.1": ("Малая игра, версия 2.1\n======================\n\n"
            "Что нового:\n"
            "- Новая карта мира (Data\\Карта.dat).\n"
            "- Пересмотрены уровни (Data\\levels.dat).\n"
            "- Прежняя версия tiny.exe сохраняется в папке OldVersion.\n"),
}

NEW_FOLDER_FILE = "Карты/north.map"  # in a folder 2.0 lacks
DROPPED_FILE = "Data/intro.dat"      # in 2.0 only

MANIFEST = """\
# The tiny game of the end-to-end test: 2.0 -> 2.1.
base = "."

# The installed game and what the update must leave: mkpatch build ships what differs,
# checks the package against the first and proves it leaves the second.
[installation]
old = "2.0"
new = "2.1"

[target]
old = "2.0/tiny.exe"
new = "2.1/tiny.exe"

[versions]
from = "2.0"
to = "2.1"

[readme]
source = "{readme}"
"""


def words(rng, count):
    """Text-like bytes: compressible, as game data mostly is."""
    vocabulary = [b"stone", b"river", b"keep", b"tower", b"gate", b"field", b"road", b"wall"]
    return b" ".join(rng.choice(vocabulary) for _ in range(count))


def executables():
    """Two versions of the executable, of the same size: 2.1 has a kilobyte of new code
    inserted, as much dropped further on, and a few bytes changed."""
    rng = random.Random(20240610)
    old = b"MZ" + rng.randbytes(EXE_SIZE - 2)
    new = bytearray(old[:20000] + rng.randbytes(1024) + old[20000:40000] + old[41024:])
    for offset in rng.sample(range(64, EXE_SIZE), 40):
        new[offset] ^= 0x5A
    assert len(new) == len(old) == EXE_SIZE and bytes(new) != old
    return old, bytes(new)


def cp1251_crlf(text):
    return text.replace("\n", "\r\n").encode("cp1251")


def make_game(work):
    """The two installed trees and the manifest; returns (old dir, new dir, manifest)."""
    rng = random.Random(7)
    old_exe, new_exe = executables()
    sounds = words(rng, 3000)
    levels_old = words(rng, 4000)
    levels_new = levels_old[:5000] + words(rng, 500) + levels_old[5000:]
    trees = {
        "2.0": {EXE: old_exe, README_NAME: cp1251_crlf(README["2.0"]),
                "Data/sounds.dat": sounds, "Data/levels.dat": levels_old},
        "2.1": {EXE: new_exe, README_NAME: cp1251_crlf(README["2.1"]),
                "Data/sounds.dat": sounds, "Data/levels.dat": levels_new,
                "Data/" + NEW_FILE: words(rng, 2500)},
    }
    trees["2.0"][DROPPED_FILE] = words(rng, 300)
    trees["2.1"][NEW_FOLDER_FILE] = words(rng, 400)
    for version, files in trees.items():
        root = work / version
        if root.exists():
            shutil.rmtree(root)
        for name, data in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_bytes(data)
    manifest = work / "tiny-game.toml"
    manifest.write_text(MANIFEST.format(readme="2.1/" + README_NAME), encoding="utf-8")
    return work / "2.0", work / "2.1", manifest


def run(command, log):
    """Runs a command, its output into `log` and returned with the exit code."""
    started = time.monotonic()
    result = subprocess.run([str(c) for c in command], cwd=ROOT, capture_output=True, text=True)
    log.write_text("$ %s\n%s%s" % (" ".join(map(str, command)), result.stdout, result.stderr),
                   encoding="utf-8")
    return result, time.monotonic() - started


def interrupted_make_update(manifest, out_exe, log):
    """make-update in a process group of its own, sent SIGINT as a terminal's Ctrl-C is once
    it has begun its first stage; its exit code."""
    process = subprocess.Popen([str(ROOT / "scripts" / "make-update"), str(manifest), "-o", str(out_exe)],
                               cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               start_new_session=True)
    seen = []
    for line in process.stdout:
        seen.append(line)
        if line.startswith("== host mkpatch"):
            os.killpg(process.pid, signal.SIGINT)
            break
    seen.append(process.stdout.read())
    code = process.wait(timeout=120)
    log.write_text("".join(seen), encoding="utf-8")
    return code


def expected_statuses():
    """Every status line the dialog may show, in order; records in the build's order (the
    delta streams, the readme, the data files folder by folder: replaced, then new), then
    the removal of a dropped file."""
    records = ["copy.dat", "move.dat", README_NAME, "levels.dat", NEW_FILE,
               NEW_FOLDER_FILE.split("/")[-1], DROPPED_FILE.split("/")[-1]]
    return ([STATUS_TEMPLATE, STATUS_CHECKING, STATUS_BACKUP.replace("tarsenia.exe", EXE)]
            + [STATUS_INSTALL_PREFIX + name for name in records]
            + [STATUS_UNPACKING, STATUS_FINISHED])


def in_order(seen, expected):
    position = 0
    for status in seen:
        if status not in expected[position:]:
            return False
        position = expected.index(status, position)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--work", required=True, help="scratch folder (under build/)")
    parser.add_argument("--probe", required=True, help="winprobe.exe")
    arguments = parser.parse_args()
    if not Path(arguments.probe).exists():
        print("SKIPPED: winprobe is not built yet: %s" % arguments.probe)
        return SKIP

    work = Path(arguments.work).resolve()
    work.mkdir(parents=True, exist_ok=True)
    old_dir, new_dir, manifest = make_game(work)
    out_exe = work / "tiny-update.exe"
    out_exe.unlink(missing_ok=True)
    problems = []

    # 1. The updater.
    made, seconds = run([ROOT / "scripts" / "make-update", manifest, "-o", out_exe],
                        work / "make-update.log")
    print("make-update: exit code %d, %.1f s" % (made.returncode, seconds))
    print("\n".join("  " + line for line in made.stdout.splitlines()[-5:]))
    if made.returncode != 0 or not out_exe.is_file():
        print("FAIL make-update: exit code %d, %s" % (made.returncode,
                                                      made.stderr.strip().splitlines()[-3:]))
        return 1
    if not re.search(r"^  %s +61,440 bytes installed before, 61,440 after" % re.escape(EXE),
                     made.stdout, re.M):
        problems.append("make-update did not show the target's sizes: %r" % made.stdout[-600:])
    good = out_exe.read_bytes()

    # 2. A manifest that names a missing readme: refused, the updater of step 1 left alone.
    manifest.write_text(MANIFEST.format(readme="2.1/Absent.txt"), encoding="utf-8")
    refused, seconds = run([ROOT / "scripts" / "make-update", manifest, "-o", out_exe],
                           work / "make-update-refused.log")
    manifest.write_text(MANIFEST.format(readme="2.1/" + README_NAME), encoding="utf-8")
    print("make-update of a manifest naming a missing readme: exit code %d, %.1f s"
          % (refused.returncode, seconds))
    errors = refused.stderr.strip().splitlines()
    # The broken entry: its [readme] line through its source line.
    lines = MANIFEST.splitlines()
    last = next(n for n, text in enumerate(lines, 1) if "{readme}" in text)
    first = max(n for n, text in enumerate(lines[:last], 1) if text == "[readme]")
    named = [int(m.group(1)) for e in errors if "Absent.txt" in e
             for m in [re.search(r"tiny-game\.toml:(\d+):", e)] if m]
    if refused.returncode != 1:
        problems.append("make-update of the broken manifest: exit code %d" % refused.returncode)
    if not any(first <= n <= last for n in named):
        problems.append("make-update did not name a line of the broken entry (%d to %d): %r"
                        % (first, last, errors[-3:]))
    noise = [line for line in (refused.stdout + refused.stderr).splitlines()
             if re.match(r"g?make(\[\d+\])?: |ninja: |FAILED: ", line)]
    if noise:
        problems.append("make-update showed the build tool's lines for a refusal: %r" % noise)
    if out_exe.read_bytes() != good:
        problems.append("the refused build changed %s" % out_exe)

    # 2b. Ctrl-C in the middle (the terminal sends it to the whole foreground group): exit
    # code 130, the updater of step 1 left alone.
    code = interrupted_make_update(manifest, out_exe, work / "make-update-interrupted.log")
    print("make-update interrupted: exit code %s" % code)
    if code != 130:
        problems.append("make-update interrupted: exit code %s, expected 130" % code)
    if out_exe.read_bytes() != good:
        problems.append("the interrupted build changed %s" % out_exe)
    strays = sorted(p.name for p in work.iterdir() if p.name.startswith("." + out_exe.name))
    if strays:
        problems.append("temporary files left beside the updater: %s" % strays)

    # 3. The updater on the installed 2.0 game.
    out = work / "try"
    tried, seconds = run([ROOT / "scripts" / "try-update", "--auto", "--probe", arguments.probe,
                          "--out", out, out_exe, old_dir, new_dir], work / "try-update.log")
    print("try-update --auto: exit code %d, %.1f s" % (tried.returncode, seconds))
    print("\n".join("  " + line for line in tried.stdout.splitlines()[-3:]))
    if tried.returncode != 0:
        problems.append("try-update: exit code %d: %s" % (
            tried.returncode, (tried.stdout.strip().splitlines() or ["no output"])[-1]))
    report_path = out / "report.json"
    if not report_path.exists():
        problems.append("try-update wrote no report.json: %s" % tried.stderr.strip()[-400:])
    else:
        report = json.loads(report_path.read_text(encoding="utf-8"))
        problems += judge(report, old_dir, new_dir, out)

    # 4. A refused version, against a NEW with more files than the game will ever have.
    if report_path.exists():
        problems += refused_version(work, new_dir, out_exe, out, arguments.probe)

    # 5. The update failing after it made the new folder and removed the dropped file.
    if report_path.exists():
        problems += failed_after_folder_and_drop(work, old_dir, out_exe, out, arguments.probe)

    for problem in problems:
        print("FAIL " + problem)
    if not problems:
        for run_dir in (out, work / "try-refused", work / "try-failing"):  # a passed case keeps its logs
            shutil.rmtree(run_dir / "run" / "prefix", ignore_errors=True)
    print("PASSED" if not problems else "FAILED (%d problems)" % len(problems))
    return 0 if not problems else 1


EXTRA_FILES = 12
SHOWN_DIFFERENCES = 5   # try-update's few lines before the count of the rest


def refused_version(work, new_dir, out_exe, first_run, probe):
    """try-update on 2.1, which the updater refuses (it updates 2.0), against 2.1 with
    EXTRA_FILES more: exit code 1, the refusal's box, and the differences (the extra files
    and the OldVersion folder the refusal leaves) shown as a few lines and a count."""
    more = work / "2.1-more"
    if more.exists():
        shutil.rmtree(more)
    shutil.copytree(new_dir, more)
    for number in range(EXTRA_FILES):
        (more / "Data" / ("extra%02d.dat" % number)).write_bytes(b"%d\r\n" % number)
    out = work / "try-refused"
    # The first run's prefix, booted and ended cleanly, serves as the template: no second boot.
    tried, seconds = run([ROOT / "scripts" / "try-update", "--auto", "--probe", probe,
                          "--template", first_run / "run" / "prefix", "--out", out,
                          out_exe, new_dir, more], work / "try-update-refused.log")
    print("try-update --auto of a refused version: exit code %d, %.1f s" % (tried.returncode, seconds))
    problems = []
    lines = tried.stdout.splitlines()
    report = (json.loads((out / "report.json").read_text(encoding="utf-8"))
              if (out / "report.json").exists() else {})
    differences = report.get("differences", [])
    shown = [line for line in lines if line.startswith(("  missing: ", "  unexpected: ", "  differs: "))]
    rest = "  ... and %d more differences (all in report.json)" % (len(differences) - SHOWN_DIFFERENCES)
    if tried.returncode != 1:
        problems.append("try-update of a refused version: exit code %d" % tried.returncode)
    if (CAPTION_WARNING, TEXT_INCOMPATIBLE) not in [(b["caption"], b["text"]) for b in report.get("boxes", [])]:
        problems.append("try-update of a refused version saw no refusal: %r" % report.get("boxes"))
    if len(differences) != EXTRA_FILES + 1:
        problems.append("refused version: %d differences in report.json, expected %d"
                        % (len(differences), EXTRA_FILES + 1))
    if shown != ["  " + d for d in differences[:SHOWN_DIFFERENCES]] or rest not in lines:
        problems.append("refused version: the differences shown were %r, not the first %d and %r"
                        % (shown, SHOWN_DIFFERENCES, rest))
    if not lines or "did not finish" not in lines[-1]:
        problems.append("refused version: the last line %r does not say the updater did not finish"
                        % (lines[-1:] or [""])[0])
    return problems


def failed_after_folder_and_drop(work, old_dir, out_exe, first_run, probe):
    """try-update on a 2.0 game where a folder stands at the name the rebuilt executable is
    written under: the update fails at the rebuild, which comes after the new folder was made
    and the dropped file removed (the engine's unit tests hold that order; the file's status
    line shows too briefly to be seen here), shows its box and restores; the game must then
    be exactly as it was: the new folder gone again, the dropped file back, the planted
    folder untouched."""
    failing = work / "2.0-rebuild-blocked"
    if failing.exists():
        shutil.rmtree(failing)
    shutil.copytree(old_dir, failing)
    (failing / (EXE + ".update-new")).mkdir()
    out = work / "try-failing"
    tried, seconds = run([ROOT / "scripts" / "try-update", "--auto", "--probe", probe,
                          "--template", first_run / "run" / "prefix", "--out", out,
                          out_exe, failing, failing], work / "try-update-failing.log")
    print("try-update --auto of an update that fails at the rebuild: exit code %d, %.1f s"
          % (tried.returncode, seconds))
    problems = []
    report = (json.loads((out / "report.json").read_text(encoding="utf-8"))
              if (out / "report.json").exists() else {})
    boxes = [(b["caption"], b["text"]) for b in report.get("boxes", [])]
    statuses = report.get("statuses", [])
    if (CAPTION_ERROR, TEXT_FILE_INTEGRITY) not in boxes:
        problems.append("failing update: no box %r: %r" % (TEXT_FILE_INTEGRITY, boxes))
    if not statuses or statuses[-1] != STATUS_RESTORED:
        problems.append("failing update: the last status line %r, not %r" % (statuses[-1:], STATUS_RESTORED))
    if report.get("differences"):  # against the tree it started from, the backup aside
        problems.append("failing update: the game is not as it was: %r" % report["differences"][:5])
    return problems


def judge(report, old_dir, new_dir, out):
    """What the person saw and what the update left, against the two versions."""
    problems = []
    boxes = [(b["caption"], b["text"]) for b in report["boxes"]]
    if boxes != [(CAPTION_GAME, CONFIRMATION)]:
        problems.append("boxes: saw %r, expected only the confirmation %r"
                        % (boxes, (CAPTION_GAME, CONFIRMATION)))
    if report["finished"] != STATUS_FINISHED:
        problems.append("finish: %r, expected %r" % (report["finished"], STATUS_FINISHED))
    if not in_order(report["statuses"], expected_statuses()):
        problems.append("status lines %r are not an ordered part of %r"
                        % (report["statuses"], expected_statuses()))
    readme = README["2.1"]
    notepad = report["notepad"]
    if notepad is None:
        problems.append("Notepad did not open the readme")
    elif (notepad["text"].replace("\r\n", "\n") != readme
          or README_NAME.lower() not in notepad["caption"].lower()):
        problems.append("Notepad showed %r: %r, expected %s: %r"
                        % (notepad["caption"], notepad["text"], README_NAME, readme))
    old, new = read_tree(old_dir), read_tree(new_dir)
    expected = dict(new)
    expected["OldVersion"] = None
    expected["OldVersion/" + EXE] = old[EXE]
    labels = {}
    for label, tree in (("2.1", new), ("2.0", old)):
        for path, value in tree.items():
            if value is not None:
                labels.setdefault(value, "%s %s" % (label, path))
    problems += compare_trees(read_tree(report["game"]), expected, labels)
    for shot in ("1-confirmation.png", "4-finished.png"):
        if not (out / "screenshots" / shot).is_file():
            problems.append("no screenshot %s" % shot)
    return problems


if __name__ == "__main__":
    sys.exit(main())
