#!/usr/bin/env python3
"""Writes the program's icon (icon group 123) as an .ico file from its text picture.

Usage: make_icon.py PICTURE OUTPUT

PICTURE holds 32 lines of 32 letters, top row first; lines starting with '#' are comments.
Each letter is one pixel in a colour of the standard 16-colour Windows palette:

    K black   G grey (0x808080)   S silver (0xC0C0C0)   W white

The .ico holds one image, laid out as Windows stores a 4-bit icon:

    ICONDIR         6 bytes   reserved 0, type 1 (icon), 1 entry
    ICONDIRENTRY   16 bytes   32 x 32, 16 colours, 1 plane, 4 bpp, 744 bytes, at offset 22
    image         744 bytes   BITMAPINFOHEADER (40): width 32, height 64 (colour plane and
                              mask), 1 plane, 4 bpp, BI_RGB, image size 640, the rest 0;
                              palette (16 x 4); colour plane, bottom row first (32 x 16);
                              AND mask, all zero so that every pixel is opaque (32 x 4)
"""
import struct
import sys

SIZE = 32
# The standard 16-colour palette as (red, green, blue), in index order.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
LETTERS = {"K": 0, "S": 7, "G": 8, "W": 15}
COLOUR_PLANE_SIZE = SIZE * SIZE // 2  # 4 bits a pixel; a 16-byte row needs no padding
MASK_SIZE = SIZE * SIZE // 8          # 1 bit a pixel; a 4-byte row needs no padding
IMAGE_SIZE = 40 + 4 * len(PALETTE) + COLOUR_PLANE_SIZE + MASK_SIZE


def read_picture(path):
    """The picture's palette indices, top row first; exits with a message if malformed."""
    rows = []
    with open(path, encoding="ascii") as source:
        for number, line in enumerate(source, 1):
            line = line.rstrip("\n")
            if line.startswith("#"):
                continue
            if len(line) != SIZE or any(letter not in LETTERS for letter in line):
                sys.exit(f"{path}:{number}: expected {SIZE} letters of {''.join(LETTERS)}")
            rows.append([LETTERS[letter] for letter in line])
    if len(rows) != SIZE:
        sys.exit(f"{path}: expected {SIZE} rows of pixels, found {len(rows)}")
    return rows


def icon_image(rows):
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0,
                         COLOUR_PLANE_SIZE + MASK_SIZE, 0, 0, 0, 0)
    palette = b"".join(struct.pack("BBBB", blue, green, red, 0) for red, green, blue in PALETTE)
    plane = bytearray()
    for row in reversed(rows):  # bottom-up, high nibble first
        for left in range(0, SIZE, 2):
            plane.append(row[left] << 4 | row[left + 1])
    image = header + palette + bytes(plane) + bytes(MASK_SIZE)
    assert len(image) == IMAGE_SIZE
    return image


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        sys.exit(2)
    image = icon_image(read_picture(sys.argv[1]))
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, len(PALETTE), 0, 1, 4, len(image), 6 + 16)
    with open(sys.argv[2], "wb") as output:
        output.write(directory + entry + image)


if __name__ == "__main__":
    main()
