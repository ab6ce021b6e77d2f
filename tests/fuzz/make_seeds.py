#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the built demo package.

fuzz_record: every record file package.json lists, and a few small hand-made records.
fuzz_delta:  inputs in the target's layout (old image length, literal length, both
             unsigned 32-bit little-endian, then the old image, the literals and the
             moves), made of the demo's old executable and the literal and move streams
             unpacked from the package's records with `mkpatch unpack`:
               - the old image's first 256 KiB with the whole streams (the rebuild runs
                 until the first copy beyond the cut);
               - well-formed deltas of the first few KiB up to 256 KiB: the old image cut
                 where the real delta has a record position and every copy before it lies
                 below the cut, the moves up to that record and the literals they take
                 (past the first few KiB the real delta's sources run ahead of every cut);
             well-formed deltas of slices of the old and the new executable, 64 KiB and
             256 KiB from the start, 64 KiB from the middle and the end, made with
             `mkpatch diff`; and a few small hand-made deltas.
fuzz_journal: journals as the updater writes them, whole and cut at each kind of line,
             named after the package's target and record paths, and a few refused ones.
fuzz_recovery: starting states of its fixed package followed by journals, written by
             fuzz_recovery_seeds with the engine's own journal writer: the update stopped
             at every step and within it, past the commit point, the rerun repair, CRLF
             forms, headers cut short, journals with a line the package's update never
             writes (paths outside the package among them) and links at the journal's name
             (tests/fuzz/recovery_seeds.cpp lists them).
"""
import argparse
import json
import shutil
import struct
import subprocess
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "matrix"))
import journal_text  # noqa: E402  (the journal's lines, shared with the security matrix)

MAX_OLD_IMAGE = 256 * 1024  # the delta target's cap
MOVE_RECORD = struct.Struct("<HhH")  # step, back, length
CHUNK_SIZE = 65536


# --- records ---------------------------------------------------------------------------

def record(name: bytes, chunks, terminated=True, total_size=None) -> bytes:
    body = name + b"\0"
    for chunk in chunks:
        body += struct.pack("<I", len(chunk)) + chunk
    if terminated:
        body += struct.pack("<I", 0)
    size = 4 + len(body) if total_size is None else total_size
    return struct.pack("<I", size) + body


def hand_made_records():
    small = zlib.compress(b"The chronicle of the realm.\r\n" * 4, 9)
    return {
        "empty": b"",
        "size-field-only": struct.pack("<I", 4),
        "empty-file": record(b"a.txt", []),
        "one-chunk": record(b"ReadMe.txt", [small]),
        # a full first chunk and a short second one, as the writer makes them
        "two-chunks": record(b"units.db", [zlib.compress(bytes(CHUNK_SIZE), 9), small]),
        # one byte over the chunk limit: refused
        "chunk-over-limit": record(b"units.db", [zlib.compress(bytes(CHUNK_SIZE + 1), 9)]),
        "longest-name": record(b"n" * 242, [small]),
        "name-with-directory": record(b"..\\units.db", [small]),
        "name-with-control-character": record(b"units\x01.db", [small]),
        "no-terminator": record(b"units.db", [small], terminated=False),
        # the size field's top bit tells fuzz_record to give the destination room for 16 bytes
        "destination-full": record(b"units.db", [small], total_size=0x80000010),
    }


# --- journals --------------------------------------------------------------------------

def journals(listing):
    """The steps of the demo update as the updater lists them: the backup's temporary, each
    record added (the package's records are new files to a fresh tree), the target rebuilt."""
    target = listing["target"]
    header = journal_text.header(target)
    steps = [("temporary", f"{listing['backup_directory']}\\{target['name']}")]
    steps += [("add", entry["path"].replace("/", "\\")) for entry in listing["records"]]
    steps += [("temporary", target["name"]), ("replace", target["name"])]
    whole = journal_text.journal(target, steps)
    return {
        "whole": whole,
        "header-only": header,
        "header-cut": header[: header.index(b"after")],
        "last-step-cut": whole[:-3],
        "step-climbs-out": header + b"add ..\\other\\game.exe\n",
        "step-with-drive": header + b"add C:\\Windows\\win.ini\n",
        "unknown-step": header + b"erase units.db\n",
        "longest-path": header + b"add " + b"p" * 480 + b"\n",
        "path-one-over": header + b"add " + b"p" * 481 + b"\n",
    }


# --- deltas ----------------------------------------------------------------------------

def delta_input(old: bytes, literals: bytes, moves: bytes) -> bytes:
    return struct.pack("<II", len(old), len(literals)) + old + literals + moves


def well_formed_cuts(old_size: int, moves: bytes, limits):
    """For each limit, the largest cut at or below it where the real delta has a record
    position and every copy before it lies below the cut: (cut, move bytes, literals)."""
    cuts = {}
    position = output = literals = 0
    reach = 0  # end of the furthest copy so far, in either image
    for index in range(len(moves) // MOVE_RECORD.size):
        step, back, length = MOVE_RECORD.unpack_from(moves, index * MOVE_RECORD.size)
        position += step
        if position < output:
            break  # a copy behind: the real delta is not one to cut
        literals += position - output  # the literals before this record's position
        if 0 < position <= old_size and reach <= position:
            for limit in limits:
                if position <= limit:
                    cuts[limit] = (position, (index + 1) * MOVE_RECORD.size, literals)
        source = position - back
        reach = max(reach, position + length, source + length)
        output = position + length
    return sorted(set(cuts.values()))


def hand_made_deltas():
    def moves(*records):
        return b"".join(MOVE_RECORD.pack(*r) for r in records)
    old = bytes(range(16))
    return {
        "empty-image": delta_input(b"", b"", b""),
        "header-only-lengths-too-long": struct.pack("<II", 0xFFFFFFFF, 0xFFFFFFFF),
        # 4 literals, then 12 bytes copied from the start: ends exactly at N
        "literals-then-copy": delta_input(old, b"LITS", moves((4, 4, 12))),
        # a record position beyond N: literals to the end
        "position-beyond-end": delta_input(old, b"0123456789abcdef", moves((17, 0, 0))),
        # the second copy lands behind the output position
        "copy-behind": delta_input(old, b"", moves((0, 0, 8), (4, -4, 8), (4, 0, 4))),
        # the copy's source lies past the old image: malformed
        "source-past-end": delta_input(old, b"", moves((0, -8, 16))),
        # the moves run out short of N
        "moves-run-out": delta_input(old, b"ab", moves((2, 2, 4))),
        # the largest back both ways
        "extreme-backs": delta_input(bytes(70000), b"", moves((32767, 32767, 1), (1, -32768, 1), (65535, 0, 0))),
    }


def diff_slices(old: bytes, new: bytes, mkpatch: Path, work: Path):
    """(name, delta input) for slices of the two executables, diffed with mkpatch."""
    size = min(len(old), len(new))
    slices = [("start-64k", 0, 65536), ("start-256k", 0, MAX_OLD_IMAGE),
              ("middle-64k", size // 2, 65536), ("end-64k", max(0, size - 65536), 65536)]
    for name, start, length in slices:
        end = min(start + length, size)
        if end <= start:
            continue
        directory = work / name
        directory.mkdir(parents=True, exist_ok=True)
        (directory / "old").write_bytes(old[start:end])
        (directory / "new").write_bytes(new[start:end])
        subprocess.run([str(mkpatch), "diff", str(directory / "old"), str(directory / "new"), "-o", str(directory)],
                       check=True, stdout=subprocess.DEVNULL)
        yield name, delta_input(old[start:end], (directory / "copy.dat").read_bytes(),
                                (directory / "move.dat").read_bytes())


def unpack_streams(package: Path, listing, mkpatch: Path, work: Path):
    """The files of the records with roles literals and moves, or None when the package has
    no such records."""
    files = {}
    for entry in listing["records"]:
        if entry["role"] in ("literals", "moves"):
            target = work / entry["role"]
            target.mkdir(parents=True, exist_ok=True)
            subprocess.run([str(mkpatch), "unpack", str(package / entry["file"]), "-C", str(target)],
                           check=True, stdout=subprocess.DEVNULL)
            files[entry["role"]] = (target / entry["name"]).read_bytes()
    return files if len(files) == 2 else None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--package", type=Path, required=True, help="the package directory (package.json)")
    parser.add_argument("--mkpatch", type=Path, required=True, help="the host build's mkpatch")
    parser.add_argument("--old-image", type=Path, required=True, help="the executable the delta rebuilds")
    parser.add_argument("--new-image", type=Path, required=True, help="the executable the delta makes")
    parser.add_argument("--recovery-seeds", type=Path, required=True,
                        help="the fuzz build's fuzz_recovery_seeds, which writes fuzz_recovery's seeds")
    parser.add_argument("--out", type=Path, required=True,
                        help="writes OUT/record, OUT/delta, OUT/journal and OUT/recovery")
    args = parser.parse_args()

    listing = json.loads((args.package / "package.json").read_text(encoding="utf-8"))
    if args.out.exists():
        shutil.rmtree(args.out)
    record_dir = args.out / "record"
    delta_dir = args.out / "delta"
    journal_dir = args.out / "journal"
    for directory in (record_dir, delta_dir, journal_dir):
        directory.mkdir(parents=True)

    for entry in listing["records"]:
        shutil.copyfile(args.package / entry["file"], record_dir / f"package-{entry['id']}.rec")
    for name, data in hand_made_records().items():
        (record_dir / f"hand-{name}").write_bytes(data)

    old = args.old_image.read_bytes()
    streams = unpack_streams(args.package, listing, args.mkpatch, args.out / "streams")
    if streams is not None:
        literals, moves = streams["literals"], streams["moves"]
        (delta_dir / "package-whole-streams").write_bytes(delta_input(old[:MAX_OLD_IMAGE], literals, moves))
        for cut, move_bytes, literal_count in well_formed_cuts(len(old), moves, (4096, 65536, MAX_OLD_IMAGE)):
            (delta_dir / f"package-cut-{cut}").write_bytes(
                delta_input(old[:cut], literals[:literal_count], moves[:move_bytes]))
    for name, data in diff_slices(old, args.new_image.read_bytes(), args.mkpatch, args.out / "slices"):
        (delta_dir / f"slice-{name}").write_bytes(data)
    for name, data in hand_made_deltas().items():
        (delta_dir / f"hand-{name}").write_bytes(data)

    for name, data in journals(listing).items():
        (journal_dir / f"journal-{name}").write_bytes(data)

    recovery_dir = args.out / "recovery"
    recovery_dir.mkdir()
    subprocess.run([str(args.recovery_seeds), str(recovery_dir)], check=True, stdout=subprocess.DEVNULL)

    for directory in (record_dir, delta_dir, journal_dir, recovery_dir):
        print(f"seeds: {len(list(directory.iterdir()))} inputs in {directory}")


if __name__ == "__main__":
    sys.exit(main())
