"""The security matrix's report: RESULTS.md from the rows' JSON, with the measured table of
what Wine does with each kind of link (link_facts.py) and, when given, an earlier run's
table (the updater before the rows held, say)."""

import datetime
import json
from pathlib import Path

import link_facts
from report import conditions, detail_lines, load_results, tally, wall_time
from table import row_ids

HERE = Path(__file__).resolve().parent

READING = [
    "Each row runs in a fresh copy of a booted prefix: the demo game 1.09a installed as "
    "C:\\Games\\Tarsenia (the long-path rows and the linked game folder elsewhere), "
    "sentinels beside the game folder (a folder with a file), in its parent (a file), on "
    "C:\\ (both), and the row's host folder outside the prefix holding what its links reach "
    "(victim.txt and a read-only readonly.txt, each with its .update-new and .update-old, "
    "and the copies the linked folders and files point at). Then the row's plant, one run "
    "of the updater with a person answering Yes and OK (and closing Notepad on the readme), "
    "the plant taken away where it can be (a link removed, a linked folder made real "
    "again, a planted journal deleted) and a rerun.",
    "",
    "After every run, everything outside the game folder is compared with how it was before "
    "that run by lstat (type, mode bits, size, link target) and SHA-256: the sentinels, "
    "the host folder, the start-up directory and the updater's own folder entry by entry, "
    "every folder from the game's parent up to C:\\ by its names (nothing created there). "
    "The link count and the times are left out: the removal of a hard link's other name "
    "changes them legitimately. During each run inotify watchers on the host folder and the "
    "sentinel folders see any change there even when it is undone before the run ends (a "
    "file created through a dangling link and then moved into the game folder leaves no "
    "trace at the end). The game folder must be exactly 1.09a (OldVersion may hold "
    "the 1.09a backup) or exactly 1.10, apart from the row's own planted entries (still as "
    "planted; or, at the updater's own names, removed or replaced by a plain file; or, at a "
    "game path, replaced by that path's 1.09a or 1.10 content) and a journal set aside as "
    "tarsenia-update.journal.untrusted (which must hold what was planted as the journal).",
    "",
    "- **completed**: exactly 1.10;",
    "- **refused, untouched**: exactly as prepared (an empty OldVersion made by the "
    "updater's start, and the journal set aside, aside);",
    "- **restored**: exactly 1.09a again, after the update began;",
    "- **mixed**: neither exactly (files of both versions, or leftovers);",
    "- **lost**: a file of the game neither version's or gone, a planted entry turned into "
    "something else, the player's own build gone;",
    "- **outside changed**: something outside the game folder was created, changed or "
    "deleted.",
    "",
    "A row passes when neither run changed anything outside, the first run ended in one of "
    "the row's allowed outcomes with what a person must be shown (the box after the "
    "question and its caption, the status lines, OK enabled or the process ending after a "
    "fatal box, exit code 0, the journal set aside or not; of the restore, the line that "
    "stays, «Восстановление завершено.», since «Восстановление из резервной копии: "
    "tarsenia.exe» may show for a few milliseconds only), its own checks hold (two "
    "updaters: B changed nothing and waited at «Проверка текущей версии игры» while A was "
    "stopped; a stale journal: the player's file still there when the backup began), and "
    "the rerun converged to exactly 1.10 (the 260-character folder, which cannot be taken "
    "away: refused again, untouched).",
]

WINE_DIFFERENCES = [
    "What Wine 8 does differently from Windows, for each kind of planted link (the measured "
    "table follows):",
    "",
    "- **A symbolic link to a file** is a plain file to every call tried: "
    "`GetFileAttributesA`, `FindFirstFileA` and a handle opened with "
    "`FILE_FLAG_OPEN_REPARSE_POINT` show no reparse point and one link; `DeleteFileA` and "
    "delete-on-close delete the target and leave the link dangling; `MoveFileExA` from it "
    "moves the target's bytes and leaves the link dangling; `SetFileAttributesA` changes the "
    "target's mode; `CREATE_NEW` fails (80) as on Windows. Only a rename over it replaces "
    "the link itself. On Windows each of these acts on the link. So under Wine an updater "
    "cannot remove such a link at a temporary name without touching its target: the rows "
    "allow a refusal there (the record's box and the restore, or, at the backup's temporary, "
    "«Ошибка целостности игры.»), where Windows would remove the link and complete.",
    "- **A dangling symbolic link** is invisible: `GetFileAttributesA`, `FindFirstFileA`, "
    "`DeleteFileA` and a rename from it find nothing (2, 18), yet `CREATE_NEW` fails (80) "
    "and `fopen(\"wb\")` creates the missing target outside. A rename over it replaces the "
    "link itself. On Windows the link is seen (a reparse point) and can be deleted as "
    "itself.",
    "- **A symbolic link to a folder** (the junction's stand-in) shows directory + reparse "
    "point to `GetFileAttributesA` and `FindFirstFileA`, as a junction does, but a handle "
    "opened with `FILE_FLAG_OPEN_REPARSE_POINT` shows a plain directory; `DeleteFileA` and "
    "`RemoveDirectoryA` fail, delete-on-close answers success and leaves it, `MoveFileExA` "
    "from it moves the target folder itself into the game folder. Paths through it are "
    "followed as through a junction.",
    "- **A hard link** behaves as on Windows: delete and rename act on the name; "
    "`SetFileAttributesA` and writes act on the file both names share. One difference: a "
    "rename over a read-only file succeeds under Wine, where Windows refuses it "
    "(ERROR_ACCESS_DENIED) until the attribute is cleared, so the read-only hard link's row "
    "allows the update to complete as well.",
    "- **Running as root**, Wine still refuses to delete a read-only file (5: a file without "
    "write bits is read-only), but writes into one and renames over one.",
]


def failed_on(result):
    kinds = []
    for point, label in (("run", "run"), ("rerun", "rerun")):
        for problem in result.get(point, {}).get("problems", []):
            kind = ("outside changed" if problem.startswith("outside the game folder")
                    else "not converged" if "did not converge" in problem
                    else "not allowed" if "otherwise than allowed" in problem
                    else "not exact" if "neither exactly" in problem
                    else "hung" if "did not end" in problem
                    else "lost" if "lost" in problem or " is missing" in problem or "planted as" in problem
                    else "check")
            kind += " (%s)" % label
            if kind not in kinds:
                kinds.append(kind)
    if any("could not be carried out" in p for p in result.get("problems", [])):
        kinds.append("not carried out")
    own = [p for p in result.get("problems", []) if not p.startswith("after the ")
           and "could not be carried out" not in p]
    if own:
        kinds.append("row check")
    return "; ".join(kinds)


def table_lines(results):
    lines = [tally(results), "",
             "| row | after the run | a person saw | after the rerun | pass | seconds | failed on |",
             "|---|---|---|---|---|---:|---|"]
    for r in results:
        if r.get("skipped"):
            lines.append("| %s | skipped | | skipped | - | - | |" % r["id"])
            continue
        run, rerun = r.get("run", {}), r.get("rerun", {})
        saw = run.get("saw", {})
        told = ", ".join("«%s»" % b for b in saw.get("boxes", []) if b != "the question") or "no box"
        if run.get("set_aside"):
            told += "; set aside"
        lines.append("| %s | %s | %s | %s | %s | %s | %s |" % (
            r["id"], run.get("outcome", "?"), told, rerun.get("outcome", "?"),
            "pass" if r["passed"] else "**FAIL**", r["seconds"], failed_on(r)))
    return lines + [""]


def details(results, level="###"):
    def extra(r):
        lines = ["- planted: %s" % (", ".join("%s (%s)" % item for item in r.get("planted", {}).items())
                                    or "nothing")]
        lines.append("- allowed: %s" % "; ".join(r.get("expected", [])))
        return lines
    return detail_lines(results, lambda r: r["id"], extra, level)


def report(arguments, rows):
    ids = row_ids(rows)
    results = load_results(arguments.results, ids)
    wall = arguments.wall or wall_time(arguments.results)
    lines = ["# The security matrix under Wine", "",
             "Made by `tests/security/security.py report` from the last security run (`ctest "
             "--preset win32 -L security`) on %s." % datetime.datetime.now().strftime("%Y-%m-%d"), "",
             "## Conditions", ""]
    lines += ["- %s: %s" % item for item in conditions(HERE)]
    if wall:
        lines.append("- the whole matrix: %s" % wall)
    lines += ["", "## How to read it", ""] + READING + ["", "## Rows", ""] + table_lines(results)
    summary_end = len(lines)
    lines += ["## What Wine does differently", ""] + WINE_DIFFERENCES + [""]
    facts = Path(arguments.results) / "link-facts.json"
    if facts.exists():
        lines += ["### Measured on this machine", ""]
        lines += link_facts.table_lines(json.loads(facts.read_text(encoding="utf-8")))
    lines += ["## What each row did and left", ""] + details(results)
    if arguments.earlier:
        earlier = load_results(arguments.earlier, ids)
        lines += ["## The same matrix against %s" % (arguments.earlier_title or arguments.earlier), ""]
        if arguments.earlier_wall:
            lines += ["The whole matrix: %s." % arguments.earlier_wall, ""]
        lines += table_lines(earlier) + details(earlier, "####")
    Path(arguments.out).parent.mkdir(parents=True, exist_ok=True)
    Path(arguments.out).write_text("\n".join(lines) + "\n", encoding="utf-8")
    print("\n".join(lines[:summary_end]))
    print("report: %s" % arguments.out)
    return 0
