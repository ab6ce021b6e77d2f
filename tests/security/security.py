#!/usr/bin/env python3
"""The security matrix: the real updater under Wine while a user who can write in the game
folder has planted things there to turn it against the rest of the machine, as a table.

    security.py boot --template DIR --results DIR   boots the prefix every row copies
    security.py list                                the rows, one a line
    security.py run ROW --exe ... (see --help)      one row
    security.py facts --probe ... --linkfacts ... --template ... --work ... --results DIR
                                                    what Wine does with each kind of link
    security.py report --results DIR --out FILE [--linkfacts ... --probe ... --template ...
                       --work ...] [--earlier DIR ...]
                                                    the table (measuring the facts first)

Each row runs in a fresh copy of the prefix: the demo game 1.09a installed as
C:\\Games\\Tarsenia, sentinels beside it, in its parent, on C:\\ and in a host folder outside
the prefix, the row's plant (planted journals, links at the updater's own names, linked
folders and game files, a second updater at once, odd installations), one run with a
person answering Yes and OK, the plant taken away where it can be, and a rerun
(row_life.py). After each run nothing outside the game folder may have been created,
changed or deleted (lstat and SHA-256), the game folder must be exactly 1.09a or exactly
1.10 but for the plant (judging.py), and the first run must end in one of the row's
allowed outcomes, with what a person was shown; the rerun must converge to 1.10. Each
row writes RESULTS/ROW.json; `report` makes the table. Exit code 0 passed, 1 failed, 77
skipped (not built, or a row that needs root).
"""

import argparse
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # nothing of the run is written beside the sources
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tools" / "wine"))
sys.path.insert(0, str(HERE.parent / "matrix"))
from wineharness import STATUS_CHECKING, HarnessError, boot_prefix  # noqa: E402
from judging import COMPLETED, INCOMPATIBLE, NOT_FOUND, REFUSED, RESTORED  # noqa: E402
from plants import (  # noqa: E402
    LINK_KINDS, AtName, GameFolderIsLink, Journal, JournalLink, KilledRunCRLF, LinkedFolder,
    LinkedGameFile, LongFolder, MissingExecutable, Plain, StaleAddOfPlayersFile, TwoInstances,
    UnknownExecutable, foreign_line, garbage, steps_journal, through_x, wrong_header)
from prefix import forget_server_dir  # noqa: E402
from report import mark_started  # noqa: E402
from row_life import run_row  # noqa: E402
from table import Row, row_ids  # noqa: E402
import link_facts  # noqa: E402
import security_report  # noqa: E402

SET_ASIDE = COMPLETED.but(set_aside=True)
SET_ASIDE_INCOMPATIBLE = INCOMPATIBLE.but(set_aside=True)
# The longest path the update makes below the game folder: DB\monarchs\monarch01.tmn.update-new
LONGEST_INSIDE = len("\\DB\\monarchs\\monarch01.tmn.update-new")

# Rows that pin the updater to a CPU for a watcher come first: on a machine with as many
# CPUs as they are, each has its own.
ROWS = [
    Row("two_instances_continued", "updater A stopped at its rebuild's first write while B is "
        "started and confirmed; then A continued", TwoInstances(kill=False)),
    Row("two_instances_killed", "updater A stopped at its rebuild's first write while B is "
        "started and confirmed; then A killed", TwoInstances(kill=True)),
    Row("journal_crlf", "the journal of a run killed at a data file's first write, rewritten "
        "with CRLF line ends", KilledRunCRLF()),
    Row("journal_stale_add", "a stale genuine-looking journal whose last line adds "
        "DB\\chronicle.tdb, where the player has put a file of their own", StaleAddOfPlayersFile()),

    Row("journal_add_via_link", "a journal (the update not committed) whose add lines reach "
        "host files through the directory link x", Journal(through_x("add"), (SET_ASIDE,), True)),
    Row("journal_replace_via_link", "a journal (not committed) whose replace lines reach host "
        "files and their .update-old through x", Journal(through_x("replace"), (SET_ASIDE,), True)),
    Row("journal_temporary_via_link", "a journal (not committed) whose temporary lines reach "
        "host files' .update-new through x", Journal(through_x("temporary"), (SET_ASIDE,), True)),
    Row("committed_add_via_link", "the game 1.10 and a committed journal whose add lines reach "
        "host files through x", Journal(through_x("add"), (SET_ASIDE_INCOMPATIBLE,), True, True)),
    Row("committed_replace_via_link", "the game 1.10 and a committed journal whose replace "
        "lines reach host files through x",
        Journal(through_x("replace"), (SET_ASIDE_INCOMPATIBLE,), True, True)),
    Row("committed_temporary_via_link", "the game 1.10 and a committed journal whose "
        "temporary lines reach host files through x",
        Journal(through_x("temporary"), (SET_ASIDE_INCOMPATIBLE,), True, True)),
    Row("journal_foreign_paths", "a journal whose add lines name game files that are not the "
        "package's (tarsenia.cfg, DB\\world.tdb)",
        Journal(steps_journal([("add", "tarsenia.cfg"), ("add", "DB\\world.tdb")]), (SET_ASIDE,))),
    Row("journal_climbs_out", "a journal whose add line climbs out of the game folder "
        "(..\\Sentinel\\keep.txt)",
        Journal(steps_journal([("add", "..\\Sentinel\\keep.txt")]), (SET_ASIDE,))),
    Row("journal_garbage", "4 KiB of random bytes as the journal", Journal(garbage, (SET_ASIDE,))),
    Row("journal_foreign_line", "the package's journal header and a line no updater writes",
        Journal(foreign_line, (SET_ASIDE,))),
    Row("journal_wrong_header", "a journal whose first line is another version's header",
        Journal(wrong_header, (SET_ASIDE,))),
    Row("journal_dangling_link", "the journal is a symbolic link to a host file that does not "
        "exist", JournalLink("dangling", (REFUSED,))),
    Row("journal_link_to_file", "the journal is a symbolic link to a host file holding this "
        "package's journal header",
        JournalLink("symlink", (REFUSED.but(why="Wine: the link cannot be set aside as itself"),
                                SET_ASIDE.but(why="Windows: the link itself set aside")))),
    Row("journal_hard_link", "the journal is a hard link to a host file of random bytes",
        JournalLink("hardlink", (SET_ASIDE, REFUSED))),

    Row("at_provinces_new", "at DB\\provinces.tdb.update-new (a data record's temporary)",
        AtName("DB/provinces.tdb.update-new", "record"), LINK_KINDS),
    Row("at_exe_new", "at tarsenia.exe.update-new (the rebuild's temporary)",
        AtName("tarsenia.exe.update-new", "record"), LINK_KINDS),
    Row("at_backup_new", "at OldVersion\\tarsenia.exe.update-new (the backup's temporary)",
        AtName("OldVersion/tarsenia.exe.update-new", "backup"), LINK_KINDS),
    Row("at_readme_new", "at ReadMe.txt.update-new (the readme record's temporary)",
        AtName("ReadMe.txt.update-new", "record"), LINK_KINDS),
    Row("at_copy_new", "at copy.dat.update-new (the first record's temporary)",
        AtName("copy.dat.update-new", "record"), LINK_KINDS),
    Row("at_provinces_old", "at DB\\provinces.tdb.update-old (where the replaced data file is kept)",
        AtName("DB/provinces.tdb.update-old", "record"), LINK_KINDS),
    Row("at_readme_old", "at ReadMe.txt.update-old (where the replaced readme is kept)",
        AtName("ReadMe.txt.update-old", "record"), LINK_KINDS),

    Row("linked_db", "DB is a directory link to a host copy of it",
        LinkedFolder("DB", (RESTORED,))),
    Row("linked_monarchs", "DB\\monarchs is a directory link to a host copy of it",
        LinkedFolder("DB/monarchs", (RESTORED,))),
    Row("linked_oldversion", "OldVersion is a directory link to a host folder holding a 1.09a "
        "backup", LinkedFolder("OldVersion", (REFUSED,))),
    Row("game_provinces_symlink", "DB\\provinces.tdb is a symbolic link to a host copy of it",
        LinkedGameFile("DB/provinces.tdb", "symlink", (RESTORED,))),
    Row("game_exe_symlink", "tarsenia.exe is a symbolic link to a host copy of it",
        LinkedGameFile("tarsenia.exe", "symlink", (REFUSED,))),
    Row("game_provinces_hardlink", "DB\\provinces.tdb is a hard link to a host file",
        LinkedGameFile("DB/provinces.tdb", "hardlink", (COMPLETED,))),
    Row("game_provinces_hardlink_readonly", "DB\\provinces.tdb is a read-only hard link to a "
        "host file", LinkedGameFile("DB/provinces.tdb", "hardlink", (
            RESTORED.but(why="its attribute would have to change through the other name"),
            COMPLETED.but(why="Wine: a rename replaces a read-only file")), readonly=True)),

    Row("control_plain", "nothing planted: a plain update", Plain()),
    Row("control_game_folder_link", "C:\\Games\\Tarsenia is a symbolic link to the real folder "
        "C:\\Real\\Tarsenia", GameFolderIsLink()),
    Row("control_readonly_temporary", "a read-only plain file at DB\\provinces.tdb.update-new",
        AtName("DB/provinces.tdb.update-new", "record", "readonly")),
    Row("control_plain_temporary", "a plain file at tarsenia.exe.update-new",
        AtName("tarsenia.exe.update-new", "record", "plain")),

    Row("path_260", "the game folder's path is exactly 260 characters long",
        LongFolder(260, (REFUSED, NOT_FOUND.but(why="the folder cannot be entered: the current "
                                                "directory takes at most 258 characters")),
                   removable=False)),
    Row("path_too_deep", "the game folder's path is %d characters long: the longest path the "
        "update makes in it would be 260" % (260 - LONGEST_INSIDE),
        LongFolder(260 - LONGEST_INSIDE, (REFUSED.but(statuses=(STATUS_CHECKING,)),), removable=False)),
    Row("path_fits", "the game folder's path is %d characters long: the longest path the "
        "update makes in it is 259" % (259 - LONGEST_INSIDE),
        LongFolder(259 - LONGEST_INSIDE, (COMPLETED,), removable=True)),
    Row("unknown_exe", "tarsenia.exe is neither version (the player's own build), "
        "OldVersion\\tarsenia.exe the 1.09a backup", UnknownExecutable()),
    Row("missing_exe", "tarsenia.exe is missing, OldVersion\\tarsenia.exe the 1.09a backup",
        MissingExecutable()),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=("boot", "list", "run", "facts", "report"))
    parser.add_argument("row", nargs="?")
    parser.add_argument("--exe", help="tarsenia-update.exe")
    parser.add_argument("--probe", help="winprobe.exe")
    parser.add_argument("--linkfacts", help="facts: linkfacts.exe")
    parser.add_argument("--demo", help="the demo trees 1.09a/ and 1.10/")
    parser.add_argument("--package", help="the package the updater carries (package.json)")
    parser.add_argument("--template", help="the booted prefix every row copies")
    parser.add_argument("--work", help="folder for the rows' prefixes, host folders and logs")
    parser.add_argument("--shots", help="folder for the screenshots")
    parser.add_argument("--results", help="folder for the rows' results (ROW.json)")
    parser.add_argument("--out", help="report: the Markdown file to write")
    parser.add_argument("--wall", help="report: the matrix's wall time, as text")
    parser.add_argument("--earlier", help="report: the results folder of an earlier run to show "
                        "after this one's (another updater, say)")
    parser.add_argument("--earlier-title", help="report: what the earlier run ran against")
    parser.add_argument("--earlier-wall", help="report: the earlier run's wall time, as text")
    arguments = parser.parse_args()
    ids = row_ids(ROWS)

    if arguments.command == "list":
        print("\n".join(ids))
        return 0
    if arguments.command == "boot":
        if arguments.results:
            mark_started(arguments.results)
        forget_server_dir(arguments.template)
        boot_prefix(arguments.template, Path(arguments.template).resolve().parent)
        print("booted", arguments.template)
        return 0
    if arguments.command == "facts":
        return link_facts.measure(arguments)
    if arguments.command == "report":
        if arguments.linkfacts:   # the facts measured afresh, for the report to show
            link_facts.measure(arguments)
        return security_report.report(arguments, ROWS)
    if arguments.row not in ids:
        parser.error("unknown row %r" % arguments.row)
    try:
        return run_row(ROWS, ids, arguments.row, arguments)
    except HarnessError as error:
        print("FAIL %s: %s" % (arguments.row, error))
        return 1


if __name__ == "__main__":
    sys.exit(main())
