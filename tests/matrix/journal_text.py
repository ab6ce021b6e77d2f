"""The update journal's lines as the updater writes them (engine/journal_format.h), for the
tests that plant a journal in a game folder and the fuzzer's seeds: the header of a
package's target and one line a step. Paths use '\\' between parts, in Windows-1251."""

HEADER_LINE = "tarsenia-update journal 1"
JOURNAL_NAME = "tarsenia-update.journal"


def header(target, first_line=HEADER_LINE):
    """The four header lines for the package listing's `target` (package.json)."""
    return (f"{first_line}\ntarget {target['name']}\n"
            f"before {target['size_before']} {target['checksum_before']} {target['crc32_before']}\n"
            f"after {target['size_after']} {target['checksum_after']} {target['crc32_after']}\n"
            ).encode("cp1251")


def step(word, path):
    """One step's line: `word` is temporary, replace or add."""
    return f"{word} {path}\n".encode("cp1251")


def journal(target, steps):
    """A whole journal: the header and (word, path) steps."""
    return header(target) + b"".join(step(word, path) for word, path in steps)
