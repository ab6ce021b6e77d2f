#!/usr/bin/env python3
"""scripts/try-update on updaters that Wine cannot start: each says why, in one line.

    try_update_start.py --work DIR --probe WINPROBE

Three small programs stand in for a broken updater, made here in DIR: a file of random
bytes named .exe, a 32-bit program whose image (2.5 GiB of zeroed data) does not fit the
address space, and one that imports a DLL nobody has. Each is tried on a tiny game in a copy
of one booted prefix; try-update must exit 1 with its last line saying the updater did not
start and why: Wine's reason as a person reads it (Wine prints it in the console's code
page), and what the image's header tells. Exit code 0 passed, 1 failed, 77 skipped.
"""

import argparse
import json
import random
import shutil
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True
ROOT = Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT / "tools" / "wine"))
from wineharness import SKIP, boot_prefix  # noqa: E402

CC = "i686-w64-mingw32-gcc"
HUGE = r"""
#include <windows.h>
static char first[0x50000000], second[0x50000000];  /* 2.5 GiB: more than a 32-bit process has */
int WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d) { first[1] = second[1] = 1; return 0; }
"""
MISSING = r"""
#include <windows.h>
void __stdcall NoSuchFunction(void);
int WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d) { NoSuchFunction(); return 0; }
"""

# (name, how the fixture is made, what the reason must say)
CASES = [
    ("noise", "random bytes", ["not a Windows program"]),
    ("huge", "an image of 2.5 GiB", ["Недостаточно памяти", "its image takes 2,560 MiB"]),
    ("missing-dll", "an import of nosuchlib.dll", ["nosuchlib.dll", "not found"]),
]


def build(work, name):
    exe = work / (name + ".exe")
    if name == "noise":
        exe.write_bytes(random.Random(5).randbytes(40000))
        return exe
    source = work / (name + ".c")
    source.write_text(HUGE if name == "huge" else MISSING)
    libraries = []
    if name == "missing-dll":
        definition = work / "nosuchlib.def"
        definition.write_text("LIBRARY nosuchlib.dll\nEXPORTS\nNoSuchFunction@0\n")
        subprocess.run(["i686-w64-mingw32-dlltool", "-k", "-d", str(definition), "-l",
                        str(work / "libnosuchlib.a")], check=True)
        libraries = ["-L" + str(work), "-lnosuchlib"]
    subprocess.run([CC, "-mwindows", "-o", str(exe), str(source), *libraries], check=True)
    return exe


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--work", required=True, help="scratch folder (under build/)")
    parser.add_argument("--probe", required=True, help="winprobe.exe")
    arguments = parser.parse_args()
    if not Path(arguments.probe).exists() or shutil.which(CC) is None:
        print("SKIPPED: winprobe or %s is missing" % CC)
        return SKIP
    work = Path(arguments.work).resolve()
    if work.exists():
        shutil.rmtree(work)
    game = work / "game"
    (game / "Data").mkdir(parents=True)
    (game / "game.exe").write_bytes(b"MZ" + bytes(1000))
    template = work / "prefix-template"
    boot_prefix(template, work)

    problems = []
    for name, made_of, wanted in CASES:
        exe = build(work, name)
        out = work / ("try-" + name)
        result = subprocess.run([str(ROOT / "scripts" / "try-update"), "--auto", "--probe", arguments.probe,
                                 "--template", str(template), "--out", str(out), str(exe), str(game)],
                                capture_output=True, text=True)
        last = (result.stdout.strip().splitlines() or [""])[-1]
        print("%s (%s): exit code %d: %s" % (name, made_of, result.returncode, last))
        report = json.loads((out / "report.json").read_text(encoding="utf-8")) if (out / "report.json").exists() else {}
        if result.returncode != 1:
            problems.append("%s: exit code %d, expected 1" % (name, result.returncode))
        if not last.startswith("try-update: FAILED: the updater did not start"):
            problems.append("%s: the last line does not say the updater did not start: %r" % (name, last))
        missing = [w for w in wanted if w not in last]
        if missing:
            problems.append("%s: the reason %r does not say %s" % (name, last, missing))
        if report.get("started") is not False or report.get("reason") != last[len("try-update: FAILED: "):]:
            problems.append("%s: report.json says started=%r, reason %r" % (name, report.get("started"), report.get("reason")))
    for problem in problems:
        print("FAIL " + problem)
    if not problems:
        shutil.rmtree(work, ignore_errors=True)
    print("PASSED" if not problems else "FAILED (%d problems)" % len(problems))
    return 0 if not problems else 1


if __name__ == "__main__":
    sys.exit(main())
