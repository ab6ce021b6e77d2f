"""The files of a row: hash trees of the game folder and of what lies outside it, and the
demo game's two versions to judge them against.

A game tree (`hash_tree`) maps each entry's path relative to its root ("/" between parts)
to ("dir",), ("file", sha256, size) or ("link", target): what the game's contents are,
whatever the entries' modes. An outside tree (`lstat_tree`) keeps what `lstat` tells of
each entry besides: the type, the mode bits, the size, the link's target and the SHA-256
of a file, so that a file changed, chmod'ed, replaced by a link or created is seen. It
leaves out the link count and the times, which the removal of a hard link's other name
changes legitimately.
"""

import hashlib
import json
import os
import stat
from dataclasses import dataclass
from pathlib import Path

from wineharness import HarnessError

DIR = ("dir",)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def sha256_bytes(data):
    return hashlib.sha256(data).hexdigest()


def tree_entry(path):
    """One entry as a game tree holds it (see hash_tree), or None when there is none."""
    if os.path.islink(path):
        return ("link", os.readlink(path))
    if os.path.isdir(path):
        return DIR
    if os.path.exists(path):
        return ("file", sha256(path), os.path.getsize(path))
    return None


def entries_below(root):
    """(relative path with "/" between parts, os.DirEntry) of every entry below the folder
    `root`, in name order, each folder before what it holds; links are not followed."""

    def walk(folder, prefix):
        try:
            entries = sorted(os.scandir(folder), key=lambda e: e.name)
        except OSError:
            return
        for entry in entries:
            relative = prefix + entry.name
            yield relative, entry
            if entry.is_dir(follow_symlinks=False):
                yield from walk(entry.path, relative + "/")

    yield from walk(root, "")


def hash_tree(root):
    """Every entry under `root`, without following links: relative path ("/" between
    parts) -> ("dir",), ("file", sha256, size) or ("link", target)."""
    tree = {}
    if not os.path.isdir(root):
        return tree
    for relative, entry in entries_below(root):
        if entry.is_symlink():
            tree[relative] = ("link", os.readlink(entry.path))
        elif entry.is_dir():
            tree[relative] = DIR
        else:
            tree[relative] = ("file", sha256(entry.path), entry.stat().st_size)
    return tree


def lstat_entry(path):
    """What `lstat` and the bytes tell of one entry, or None when there is none:
    ("dir", mode), ("link", target), ("file", mode, size, sha256) or ("other", mode)."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    mode = stat.S_IMODE(st.st_mode)
    if stat.S_ISLNK(st.st_mode):
        return ("link", os.readlink(path))
    if stat.S_ISDIR(st.st_mode):
        return ("dir", oct(mode))
    if stat.S_ISREG(st.st_mode):
        return ("file", oct(mode), st.st_size, sha256(path))
    return ("other", oct(mode))


def lstat_tree(root):
    """`lstat_entry` of `root` itself (path "") and of every entry below it, links not
    followed."""
    tree = {"": lstat_entry(root)}
    if tree[""] is not None and tree[""][0] == "dir":
        for relative, entry in entries_below(root):
            tree[relative] = lstat_entry(entry.path)
    return tree


def describe_lstat(entry):
    if entry is None:
        return "absent"
    if entry[0] == "file":
        return "a file of %d bytes, mode %s, sha256 %s…" % (entry[2], entry[1], entry[3][:12])
    if entry[0] == "link":
        return "a link to %s" % entry[1]
    if entry[0] == "dir":
        return "a folder, mode %s" % entry[1]
    return "a special file, mode %s" % entry[1]


def names_in(folder, leave_out=()):
    try:
        return sorted(n for n in os.listdir(folder) if n not in leave_out)
    except OSError:
        return None


# --- the demo game ---------------------------------------------------------------------------

@dataclass
class Demo:
    old: dict          # hash tree of the installed game 1.09a
    new: dict          # hash tree of what a successful update leaves (the backup included)
    listing: dict      # the package's package.json
    old_dir: Path
    new_dir: Path

    @property
    def exe(self):
        return self.listing["target"]["name"]

    @property
    def backup_dir(self):
        return self.listing["backup_directory"]

    @property
    def backup(self):
        return self.backup_dir + "/" + self.exe

    @property
    def readme(self):
        """The readme's path in the game folder, which Notepad opens at the finish."""
        return self.listing["readme"]

    def record(self, kind):
        """The destination path of the first data record that replaces a file of 1.09a
        ("replaced") or brings a file 1.09a does not have ("new")."""
        for record in self.listing["records"]:
            path = record["path"]
            if record.get("role") != "data":
                continue
            if kind == "replaced" and path in self.old and self.old[path] != self.new.get(path):
                return path
            if kind == "new" and path not in self.old:
                return path
        raise HarnessError("the package has no %s data record" % kind)

    def contents(self):
        """sha256 -> a readable name of every file content of both versions."""
        names = {}
        for label, tree in (("1.09a", self.old), ("1.10", self.new)):
            for path, entry in sorted(tree.items()):
                if entry[0] == "file":
                    names.setdefault(entry[1], "%s %s" % (label, path))
        return names


def load_demo(demo_dir, package_dir, needed=()):
    """The demo's two trees and the package's listing; (None, why) when something of it,
    or a path of `needed`, has not been built yet."""
    demo_dir, package_dir = Path(demo_dir), Path(package_dir)
    wanted = [Path(p) for p in needed] + [demo_dir / "1.09a", demo_dir / "1.10",
                                          package_dir / "package.json"]
    absent = [str(p) for p in wanted if not p.exists()]
    if absent:
        return None, "not built yet: " + ", ".join(absent)
    listing = json.loads((package_dir / "package.json").read_text(encoding="utf-8"))
    return Demo(hash_tree(demo_dir / "1.09a"), hash_tree(demo_dir / "1.10"), listing,
                demo_dir / "1.09a", demo_dir / "1.10"), None


def describe(demo, path, entry):
    """A game tree's entry at `path` in a person's words: absent, a folder, a link, 1.09a,
    1.10, or neither (with the content it is, if it is another file's of either version)."""
    if entry is None:
        return "absent"
    if entry == DIR:
        return "a folder"
    if entry[0] == "link":
        return "a link to %s" % entry[1]
    if entry == demo.old.get(path):
        return "1.09a"
    if entry == demo.new.get(path):
        return "1.10"
    known = demo.contents().get(entry[1])
    return "%d bytes, neither its 1.09a nor its 1.10%s" % (entry[2], " (= %s)" % known if known else "")
