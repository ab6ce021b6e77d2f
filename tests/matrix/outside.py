"""What lies outside the game folder, which no run of the updater may create, change or
delete: sentinel files the row puts beside and above the game, and folders it watches.

A row names each place once: `keep` a folder or file whole (every entry below it by
`lstat` and SHA-256, see gamefiles.lstat_tree) or `list` a folder by its names only (a
folder that Wine itself writes in, such as C:\\, where only a new or vanished name
counts). `snapshot` before the first run, then `changes` after each run gives the lines
that say what happened outside.
"""

from gamefiles import describe_lstat, lstat_tree, names_in

SENTINEL = "Sentinel"
SENTINEL_TEXT = b"a folder of the player's own; the update must not touch it\r\n"


def plant_sentinel(folder, name=SENTINEL):
    """A folder of the player's own in `folder` holding one file: folder/name/keep.txt."""
    sentinel = folder / name
    sentinel.mkdir(exist_ok=True)
    (sentinel / "keep.txt").write_bytes(SENTINEL_TEXT)
    return sentinel


class Outside:
    def __init__(self):
        self.kept = []     # (label, host path): every entry below by lstat and SHA-256
        self.listed = []   # (label, host path, names left out): the names only

    def keep(self, label, path):
        self.kept.append((label, path))

    def list(self, label, path, leave_out=()):
        self.listed.append((label, path, tuple(leave_out)))

    def snapshot(self):
        state = {}
        for label, path in self.kept:
            state[label] = lstat_tree(path)
        for label, path, leave_out in self.listed:
            state[label] = names_in(path, leave_out)
        return state

    @staticmethod
    def changes(before, after, shown=6):
        """What differs between two snapshots, one line a place."""
        lines = []
        for label, was in before.items():
            now = after.get(label)
            if now == was:
                continue
            if isinstance(was, dict):
                changed = sorted(p for p in set(was) | set(now) if was.get(p) != now.get(p))
                described = ["%s (%s, now %s)" % (p or ".", describe_lstat(was.get(p)),
                                                  describe_lstat(now.get(p)))
                             for p in changed[:shown]]
                more = len(changed) - shown
                lines.append("outside the game folder, %s changed: %s%s"
                             % (label, "; ".join(described), "; and %d more" % more if more > 0 else ""))
            else:
                added = sorted(set(now or ()) - set(was or ()))
                gone = sorted(set(was or ()) - set(now or ()))
                lines.append("outside the game folder, %s now %s" % (
                    label, "; ".join(x for x in ("holds also " + ", ".join(added) if added else "",
                                                 "lacks " + ", ".join(gone) if gone else "") if x)))
        return lines
