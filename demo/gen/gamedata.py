#!/usr/bin/env python3
"""Writes the demo game's installed tree for one version: the executable, the readme,
the settings and the data files, all generated from fixed seeds.

  tarsenia.exe              the game (built by demo/CMakeLists.txt), copied
  ReadMe.txt                demo/readme/ReadMe-VERSION.txt in Windows-1251, CRLF
  tarsenia.cfg              settings; the update leaves it alone
  DB/provinces.tdb          the provinces; changed in 1.10
  DB/chronicle.tdb          the book of events; new in 1.10
  DB/world.tdb              the world's rules; the update leaves it alone
  DB/monarchs/monarchNN.tmn one file per monarch: 01 to 27 in 1.09a; 1.10 changes 01, 12
                            and 23 and adds 28 to 32
  DB/monarchs/Летопись.txt  the chronicle of the dynasties; new in 1.10
  OldVersion/tarsenia.exe   1.10 only: the backup of the 1.09a executable that the update
                            leaves behind (given with --backup)

In the 1.09a tree DB/monarchs/monarch12.tmn is read-only (a player's "protected" file that
the update must replace all the same). DB/monarchs/monarch23.tmn of 1.10 is exactly
65,536 bytes, one full record chunk; DB/provinces.tdb and monarch01.tmn are larger than
one chunk.

Usage: gamedata.py VERSION EXE OUTDIR [--backup OLD_EXE]
       gamedata.py VERSION --list
Files whose bytes are already right are not rewritten, only given the current time (the
build lists every file of the tree as an output of this one step, so each must be newer
than the step's inputs afterwards); files that do not belong to the tree are removed.
--list prints the tree's files, one relative path a line, without writing anything.
"""
import argparse
import os
import struct
import sys

from prng import Rng
from words import BUILDINGS, DYNASTIES, EVENTS, GUILDS, MONARCHS, PROVINCES, TROUBLES

SEED = "tarsenia"
README_SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "readme")
OLD_MONARCHS = range(1, 28)
NEW_MONARCHS = range(28, 33)
CHANGED_MONARCHS = (1, 12, 23)
READ_ONLY = "DB/monarchs/monarch12.tmn"  # in the 1.09a tree
CHUNK = 65536


def cp1251(text):
    return text.encode("cp1251")


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


def fixed_text(text, size):
    data = cp1251(text)[:size - 1]
    return data + b"\0" * (size - len(data))


def sentence(rng):
    forms = (
        "В год {n} от основания {p} охвачена {t}, и казна опустела.",
        "Гильдия {g} поднесла монарху дары и получила право торговать в {p}.",
        "При дворе построен {b}; летописец называет его чудом века.",
        "Летописец пишет: {e}.",
        "Дом {d} прислал послов с предложением союза.",
        "Войско выступило к {p} и вернулось с победой после {n} дней осады.",
    )
    return rng.pick(forms).format(n=rng.between(3, 400), p=rng.pick(PROVINCES), t=rng.pick(TROUBLES),
                                  g=rng.pick(GUILDS), b=rng.pick(BUILDINGS), e=rng.pick(EVENTS),
                                  d=rng.pick(DYNASTIES))


def prose(rng, count):
    return " ".join(sentence(rng) for _ in range(count))


def portrait(rng, width, height):
    """A smooth shaded oval with some grain: 8-bit pixels."""
    out = bytearray()
    cx, cy = width / 2, height / 2
    tone = rng.between(40, 200)
    for y in range(height):
        for x in range(width):
            inside = ((x - cx) / cx) ** 2 + ((y - cy) / cy) ** 2 < 0.8
            base = tone + (y * 40 // height) if inside else 20 + x * 30 // width
            out.append((base + rng.below(6)) & 255)
    return bytes(out)


def monarch_file(number, version):
    """monarchNN.tmn: "TMN1", format, number, name, dynasty (see game/main.c), then stats,
    relations, a biography and a portrait."""
    revised = version == "1.10" and number in CHANGED_MONARCHS
    key = (SEED, "monarch", number, "1.10" if revised else "")
    rng = Rng(*key)
    name = MONARCHS[number - 1]
    dynasty = DYNASTIES[number * 5 % len(DYNASTIES)]
    data = b"TMN1" + struct.pack("<HH", 2 if revised else 1, number)
    data += fixed_text(name, 32) + fixed_text(dynasty, 32)
    data += struct.pack("<16H", *(rng.between(1, 100) for _ in range(16)))
    data += bytes(rng.below(256) for _ in range(40))
    biography = cp1251(prose(rng, rng.between(8, 60)))
    data += struct.pack("<I", len(biography)) + biography
    side = 256 if number == 1 else rng.pick((48, 64, 96, 128))
    data += struct.pack("<HH", side, side) + portrait(rng, side, side)
    if revised and number == 23:
        # Exactly one record chunk: the chronicle block fills the file up to 65,536 bytes.
        room = CHUNK - len(data) - 4
        assert room > 0, "monarch 23 does not fit one chunk"
        annals, filler = Rng(SEED, "monarch 23 annals"), b""
        while len(filler) < room:
            filler += cp1251(sentence(annals) + " ")
        data += struct.pack("<I", room) + filler[:room]
        assert len(data) == CHUNK
    return data


def provinces_file(version):
    """provinces.tdb: the provinces' records, then the terrain costs of the map grid."""
    new = version == "1.10"
    data = b"TPR1" + struct.pack("<HH", 2 if new else 1, 64)
    for p, name in enumerate(PROVINCES):
        rebalanced = new and Rng(SEED, "province changed", p).chance(0.3)
        rng = Rng(SEED, "province", p, "1.10" if rebalanced else "")
        data += fixed_text(name, 24)
        data += struct.pack("<HIBB", rng.between(50, 900), rng.between(1000, 90000), rng.below(16), p % 7)
        data += bytes(rng.below(64) for _ in range(8))
    grid = bytearray(Rng(SEED, "terrain grid").bytes(256 * 256))
    if new:
        fixes = Rng(SEED, "terrain grid fixes")
        for _ in range(300):
            grid[fixes.below(len(grid))] = fixes.below(16)
    data += bytes(b & 15 for b in grid)
    rivers = Rng(SEED, "rivers")
    for _ in range(40 if new else 36):
        points = rivers.between(100, 400)
        data += struct.pack("<H", points) + rivers.bytes(points * 4)
    return data


def chronicle_file():
    """chronicle.tdb (new in 1.10): the events the chronicler may tell of."""
    rng = Rng(SEED, "chronicle")
    data = b"TCH1" + struct.pack("<H", 240)
    for _ in range(240):
        text = cp1251(sentence(rng))
        data += struct.pack("<HH", rng.between(1, 400), len(text)) + text
    return data


def world_file():
    """world.tdb: rules of the world that neither version changes."""
    rng = Rng(SEED, "world")
    return b"TWD1" + rng.bytes(30000)


def dynasty_chronicle():
    """Летопись.txt (new in 1.10), Windows-1251 with CRLF."""
    rng = Rng(SEED, "dynasty chronicle")
    lines = ["Летопись династий Тарсении", ""]
    for number in list(OLD_MONARCHS) + list(NEW_MONARCHS):
        lines.append(f"{number}. {MONARCHS[number - 1]} из дома {DYNASTIES[number * 5 % len(DYNASTIES)]}")
        lines.append("   " + prose(rng, 3))
    return cp1251(crlf("\n".join(lines) + "\n"))


def settings_file():
    return cp1251(crlf("[Игра]\nЯзык=ru\nРазрешение=800x600\nЗвук=1\nМузыка=1\n"
                       "[Управление]\nПрокрутка=края\nСкорость=3\n"))


def readme(version):
    with open(os.path.join(README_SOURCES, f"ReadMe-{version}.txt"), encoding="utf-8") as source:
        return cp1251(crlf(source.read()))


def read(path):
    with open(path, "rb") as source:
        return source.read()


def tree(version, exe=None, backup=None):
    """The tree's files: relative path -> a function that makes its bytes."""
    files = {
        "tarsenia.exe": lambda: read(exe),
        "ReadMe.txt": lambda: readme(version),
        "tarsenia.cfg": settings_file,
        "DB/provinces.tdb": lambda: provinces_file(version),
        "DB/world.tdb": world_file,
    }
    monarchs = list(OLD_MONARCHS) + (list(NEW_MONARCHS) if version == "1.10" else [])
    for number in monarchs:
        files[f"DB/monarchs/monarch{number:02d}.tmn"] = lambda number=number: monarch_file(number, version)
    if version == "1.10":
        files["DB/chronicle.tdb"] = chronicle_file
        files["DB/monarchs/Летопись.txt"] = dynasty_chronicle
        files["OldVersion/tarsenia.exe"] = lambda: read(backup)
    return files


def install(outdir, files, read_only):
    for relative, make in files.items():
        path = os.path.join(outdir, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = make()
        if os.path.exists(path):
            os.chmod(path, 0o644)
            if read(path) == data:
                os.utime(path)
                continue
        with open(path + ".tmp", "wb") as out:
            out.write(data)
        os.replace(path + ".tmp", path)
    for relative in files:
        mode = 0o444 if relative in read_only else 0o644
        os.chmod(os.path.join(outdir, relative), mode)
    wanted = {os.path.normpath(os.path.join(outdir, relative)) for relative in files}
    for directory, subdirs, names in os.walk(outdir, topdown=False):
        for name in names:
            path = os.path.normpath(os.path.join(directory, name))
            if path not in wanted:
                os.remove(path)
        if directory != outdir and not os.listdir(directory):
            os.rmdir(directory)
    for directory, subdirs, names in os.walk(outdir):
        os.chmod(directory, 0o755)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("version", choices=("1.09a", "1.10"))
    parser.add_argument("exe", nargs="?")
    parser.add_argument("outdir", nargs="?")
    parser.add_argument("--backup", help="the 1.09a executable (1.10 only)")
    parser.add_argument("--list", action="store_true", help="print the tree's files and stop")
    args = parser.parse_args()
    if args.list:
        print("\n".join(tree(args.version)))
        return 0
    if args.exe is None or args.outdir is None:
        parser.error("EXE and OUTDIR are required unless --list is given")
    if (args.version == "1.10") != (args.backup is not None):
        parser.error("--backup is required for 1.10 and not allowed for 1.09a")
    files = tree(args.version, args.exe, args.backup)
    install(args.outdir, files, {READ_ONLY} if args.version == "1.09a" else set())
    return 0


if __name__ == "__main__":
    sys.exit(main())
