"""What this machine's Wine does with each kind of link a security row plants: every file
operation the updater could use, tried once on each kind of entry, and what it left on
disk. The report shows the table next to the rows, since a row's allowed outcomes depend
on it (a refusal is allowed where Wine cannot act on a link itself).

For each kind the entry C:\\t\\entry is made afresh from the Linux side: a plain file; a
hard link, and a read-only one, to the host file target.txt; a symbolic link to it; a
dangling symbolic link (to absent.txt); a symbolic link to the host folder dir. Beside it
stands C:\\t\\other, a plain file. linkfacts.exe (one process for all of them) carries out
one operation a line, and the entry, the host file (or folder) and `other` are looked at
after it.
"""

import json
import os
import shutil
import subprocess
from pathlib import Path

from wineharness import HarnessError, Session, end_process

KINDS = ("plain", "hardlink", "readonly_hardlink", "symlink", "dangling", "dirlink")
KIND_NAMES = {"plain": "plain file", "hardlink": "hard link", "readonly_hardlink": "read-only hard link",
              "symlink": "symbolic link to a file", "dangling": "dangling symbolic link",
              "dirlink": "symbolic link to a folder (a junction's stand-in)"}
OPERATIONS = ("attributes", "find", "open_reparse", "create_new", "delete", "delete_on_close",
              "rename_from", "rename_over", "set_normal", "remove_directory", "write")
OPERATION_NAMES = {
    "attributes": "GetFileAttributesA",
    "find": "FindFirstFileA (attributes)",
    "open_reparse": "CreateFileA with FILE_FLAG_OPEN_REPARSE_POINT (attributes, links by handle)",
    "create_new": "CreateFileA CREATE_NEW",
    "delete": "DeleteFileA",
    "delete_on_close": "CreateFileA DELETE with FILE_FLAG_OPEN_REPARSE_POINT and FILE_FLAG_DELETE_ON_CLOSE",
    "rename_from": "MoveFileExA(entry, other, REPLACE_EXISTING)",
    "rename_over": "MoveFileExA(other, entry, REPLACE_EXISTING)",
    "set_normal": "SetFileAttributesA(entry, NORMAL)",
    "remove_directory": "RemoveDirectoryA",
    "write": "fopen(entry, \"wb\") and a write",
}
TARGET_TEXT = b"the host file\n"


def state(path):
    """An entry in a few words."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return "absent"
    if os.path.islink(path):
        return "link"
    if os.path.isdir(path):
        return "folder [%s]" % ", ".join(sorted(os.listdir(path)))
    with open(path, "rb") as f:
        data = f.read()
    what = {TARGET_TEXT: "the host file's bytes", b"other\n": "other's bytes", b"plain\n": "its own bytes",
            b"new\r\n": "new bytes", b"written\n": "written bytes"}.get(data, "%d bytes" % len(data))
    return "file (%s, mode %o)" % (what, st.st_mode & 0o777)


def plant(kind, entry, host):
    for path in (entry.parent, host):
        if path.exists():
            shutil.rmtree(path)
        path.mkdir(parents=True)
    target = host / "target.txt"
    target.write_bytes(TARGET_TEXT)
    (host / "dir").mkdir()
    (host / "dir" / "in.txt").write_bytes(b"in\n")
    (entry.parent / "other").write_bytes(b"other\n")
    if kind == "plain":
        entry.write_bytes(b"plain\n")
    elif kind in ("hardlink", "readonly_hardlink"):
        if kind == "readonly_hardlink":
            target.chmod(0o444)
        os.link(target, entry)
    elif kind == "symlink":
        os.symlink(target, entry)
    elif kind == "dangling":
        os.symlink(host / "absent.txt", entry)
    elif kind == "dirlink":
        os.symlink(host / "dir", entry)


def look(entry, host):
    return {"entry": state(entry), "other": state(entry.parent / "other"),
            "host file": state(host / "target.txt"), "host folder": state(host / "dir"),
            "absent.txt": state(host / "absent.txt")}


def effect(before, after, answer):
    """What the operation did, in words: its answer and every change it made."""
    words = ["ok" if answer.get("ok") else "fails (error %s)" % answer.get("error")]
    for key in ("attributes", "links", "tag"):
        if key in answer:
            words.append("%s %s" % (key, answer[key]))
    for where in ("entry", "other", "host file", "host folder", "absent.txt"):
        if before[where] != after[where]:
            words.append("%s: %s → %s" % (where, before[where], after[where]))
    return "; ".join(words)


def measure(arguments):
    """Runs every operation on every kind; writes RESULTS/link-facts.json."""
    work = Path(arguments.work).resolve() / "link-facts"
    facts = {"kinds": KIND_NAMES, "operations": OPERATION_NAMES, "cells": {}}
    with Session(work, arguments.template, arguments.probe) as session:
        entry, host = session.drive_c("t\\entry"), work / "host"
        log = open(work / "linkfacts.log", "ab")
        helper = subprocess.Popen(["wine", str(Path(arguments.linkfacts).resolve())], env=session.env,
                                  cwd=session.launch_dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=log, text=True)
        try:
            for operation in OPERATIONS:
                for kind in KINDS:
                    plant(kind, entry, host)
                    before = look(entry, host)
                    helper.stdin.write("%s C:\\t\\entry C:\\t\\other\n" % operation)
                    helper.stdin.flush()
                    line = helper.stdout.readline()
                    if not line:
                        raise HarnessError("linkfacts ended")
                    answer = json.loads(line)
                    facts["cells"]["%s %s" % (operation, kind)] = effect(before, look(entry, host), answer)
            helper.stdin.write("quit\n")
            helper.stdin.flush()
        finally:
            end_process(helper, 10)
            log.close()
    out = Path(arguments.results) / "link-facts.json"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(json.dumps(facts, indent=1, ensure_ascii=False) + "\n", encoding="utf-8")
    print("\n".join(table_lines(facts)))
    return 0


def table_lines(facts):
    """The facts as Markdown: one table a kind of entry, one line an operation."""
    lines = []
    for kind, kind_name in facts["kinds"].items():
        lines += ["#### %s" % kind_name[0].upper() + kind_name[1:], "",
                  "| operation | what it did |", "|---|---|"]
        for operation, operation_name in facts["operations"].items():
            lines.append("| %s | %s |" % (operation_name, facts["cells"].get("%s %s" % (operation, kind), "?")))
        lines.append("")
    return lines
