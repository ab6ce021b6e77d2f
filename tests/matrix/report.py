"""A matrix's results: each row's JSON (RESULTS/ROW.json), the row's lines on the console,
and the pieces of the Markdown report (the conditions, each row's details) that both
matrices' reports are made of.

A row's result holds "id", "row", "summary", "problems", "passed", "seconds", "notes",
"fired" (what a watcher did), and "run" and "rerun": each with its "outcome", "saw" (what
the person saw: person.person_saw), "second" for a second updater's run beside it, and
"leftovers" (files left in the game folder that are neither version's), when there.
A skipped row has "skipped" (why) instead.
"""

import json
import os
import platform
import shutil
import subprocess
import time
from pathlib import Path


def write_result(folder, row_id, result):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / (row_id + ".json")).write_text(json.dumps(result, indent=1, ensure_ascii=False) + "\n",
                                             encoding="utf-8")


def result_id(result):
    """A result's row id (results of before it was written kept row and file system)."""
    return result.get("id") or "%s_%s" % (result["row"], result["fs"])


def load_results(folder, ids):
    """The results in `folder`, in the table's order `ids`."""
    results = [json.loads(p.read_text(encoding="utf-8")) for p in sorted(Path(folder).glob("*.json"))]
    results = [r for r in results if "row" in r]   # other figures a matrix keeps there
    order = {row_id: i for i, row_id in enumerate(ids)}
    results.sort(key=lambda r: order.get(result_id(r), 1e9))
    return results


def mark_started(folder):
    """Empties the results folder and notes when the matrix started (for wall_time)."""
    folder = Path(folder)
    if folder.exists():
        shutil.rmtree(folder)   # the report shows this run's rows only
    folder.mkdir(parents=True)
    (folder / "started").write_text("%f\n" % time.time())


def wall_time(folder):
    started = Path(folder) / "started"
    if not started.exists():
        return None
    return "%.0f s from the prefix's boot to this report" % (time.time() - float(started.read_text()))


def tally(results):
    passed = sum(1 for r in results if r.get("passed"))
    skipped = sum(1 for r in results if r.get("skipped"))
    return "%d rows: %d passed, %d failed, %d skipped." % (len(results), passed,
                                                          len(results) - passed - skipped, skipped)


def shorten(names, shown=8):
    more = len(names) - shown
    return ", ".join(names[:shown]) + (" and %d more" % more if more > 0 else "")


def first_line(command):
    try:
        return subprocess.run(command, capture_output=True, text=True).stdout.strip().splitlines()[0]
    except (OSError, IndexError):
        return "?"


def conditions(here, extra=()):
    """The machine a matrix ran on, as (name, value) pairs; `extra` goes after the file
    system of `here` (the build folder)."""
    here = str(here)
    fs = first_line(["stat", "-f", "-c", "%T", here])
    source = first_line(["findmnt", "-n", "-o", "FSTYPE", "-T", here])
    return [
        ("Wine", first_line(["wine", "--version"])),
        ("kernel", platform.release()),
        ("ordinary file system", "%s (the build folder's: the game in C:\\Games\\Tarsenia)"
         % (source if source != "?" else fs)),
        *extra,
        ("user", "root" if os.geteuid() == 0 else "not root (uid %d): rows that need root skip"
         % os.geteuid()),
        ("CPUs", "%d usable (%d in the machine)" % (len(os.sched_getaffinity(0)), os.cpu_count())),
    ]


def saw_text(saw):
    """One run as a person saw it, in a line."""
    boxes = ", ".join("«%s»" % b.replace("\n", " ") for b in saw["boxes"]) or "no box"
    return "a person saw %s; last status %s%s; exit code %s" % (
        boxes, "«%s»" % saw["last_status"] if saw["last_status"] else "none (no dialog)",
        "; Notepad «%s»" % saw["notepad"] if saw.get("notepad") else "", saw["exit_code"])


def detail_lines(results, heading, extra=lambda r: [], level="###"):
    """Each row's details: `heading(result)` names it, `extra(result)` gives lines of its
    own before the runs."""
    lines = []
    for r in results:
        if r.get("skipped"):
            lines += ["%s %s: skipped" % (level, heading(r)), "", r["skipped"], ""]
            continue
        lines += ["%s %s: %s" % (level, heading(r), "pass" if r["passed"] else "FAIL"), "",
                  r["summary"] + ".", ""]
        lines += extra(r)
        for fired in r.get("fired", []):
            lines.append("- the fault: %s" % fired)
        for point, label in (("run", "the run"), ("rerun", "the rerun")):
            part = r.get(point)
            if not part:
                continue
            lines.append("- %s: **%s**; %s" % (label, part["outcome"], saw_text(part["saw"])))
            if part.get("second"):
                lines.append("  - %s: %s" % (part["second"].get("who", "the second updater"),
                                             saw_text(part["second"])))
            if part.get("leftovers"):
                lines.append("  - left in the game folder: %s" % shorten(part["leftovers"]))
        for note in r.get("notes", []):
            lines.append("- note: %s" % note)
        for problem in r["problems"]:
            lines.append("- FAIL: %s" % problem)
        lines.append("")
    return lines


def print_row(row_id, result, extra=()):
    """The row's result on the console (ctest shows it for a row that failed)."""
    print("row %s: %s" % (row_id, result["summary"]))
    for label, text in extra:
        print("  %-10s %s" % (label, text))
    for fired in result.get("fired", []):
        print("  %-10s %s" % ("fault", fired))
    for point in ("run", "rerun"):
        part = result.get(point)
        if not part:
            continue
        print("  %-10s %s" % (point, part["outcome"]))
        for key in ("saw", "second"):
            saw = part.get(key)
            label = saw.get("who", "second") if key == "second" and saw else ""
            if saw:
                print("  %-10s boxes %r, last status %r, Notepad %r, exit code %r, %.1f s"
                      % (label, saw["boxes"], saw["last_status"], saw["notepad"], saw["exit_code"],
                         saw["seconds"]))
        if part.get("leftovers"):
            print("  %-10s leftovers %s" % ("", shorten(part["leftovers"])))
    for note in result.get("notes", []):
        print("  note: " + note)
    print("  %-10s %.1f s" % ("whole row", result["seconds"]))
    for problem in result["problems"]:
        print("FAIL " + problem)
    print("PASSED" if result["passed"] else "FAILED (%d problems)" % len(result["problems"]))
