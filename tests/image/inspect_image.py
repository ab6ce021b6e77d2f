#!/usr/bin/env python3
"""Reads the built updater back and checks what it is made of.

Usage: inspect_image.py EXE [--listing PACKAGE_JSON] [--icon ICO]

Prints the imported DLLs and functions, every resource (type, name, language, size) and the
decoded dialog template and icon group, then checks them against what the program must be:
a PE32 GUI program for Intel 80386 without a timestamp, importing only from KERNEL32,
USER32, ADVAPI32, COMCTL32 and msvcrt; its resource section read-only (Windows charges page
file for every writable page of an image it maps, and the records are most of the image);
resources all in language 1049, nothing but the
dialog "IDD_DIALOG_MAIN", icon group 123 with icon 1, and the "BIN" records. With
--listing (the package.json that `mkpatch build` writes), the "BIN" resources must be
exactly the package's records, byte for byte; with --icon, icon 1 must be the image of that
.ico file.

The PE headers, the import table and the resource tree are read with pefile (Debian's
python3-pefile); the dialog template and the icon are decoded here.

Exit code 0 when everything holds, 1 with one line per difference, 2 for bad usage.
"""
import argparse
import json
import os
import struct
import sys

import pefile

RT_ICON, RT_DIALOG, RT_GROUP_ICON = 3, 5, 14
TYPE_NAMES = {RT_ICON: "RT_ICON", RT_DIALOG: "RT_DIALOG", RT_GROUP_ICON: "RT_GROUP_ICON"}
LANGUAGE_RUSSIAN = 0x0419
ALLOWED_DLLS = {"KERNEL32.DLL", "USER32.DLL", "ADVAPI32.DLL", "COMCTL32.DLL", "MSVCRT.DLL"}

# The progress dialog as the program needs it: template fields, then the four controls.
# A class or text given as an int is an ordinal (0x80 button, 0x82 static; 123 the icon).
# A class name is compared without regard to case, as Windows matches window classes: windres
# stores every class name it is given in upper case.
EXPECTED_DIALOG = {
    "style": 0x80C808C4, "exstyle": 0, "rect": (0, 0, 287, 74),
    "menu": "", "class": "", "caption": "Тарсения", "font": (8, "MS Sans Serif"),
}
EXPECTED_CONTROLS = [
    # id, class, text, rect, style
    (1003, 0x82, "Static", (36, 7, 244, 24), 0x50020200),
    (1006, "msctls_progress32", "Progress1", (7, 31, 273, 14), 0x50800000),
    (1, 0x80, "OK", (121, 53, 50, 14), 0x58010001),
    (0xFFFF, 0x82, 123, (7, 7, 20, 20), 0x50000803),
]
EXPECTED_ICON_ENTRY = {"width": 32, "height": 32, "colours": 16, "reserved": 0, "planes": 1,
                       "bits": 4, "bytes": 744, "id": 1}


class Bytes:
    """A bounded little-endian reader over a bytes object."""

    def __init__(self, data, position=0):
        self.data, self.position = data, position

    def take(self, fmt):
        size = struct.calcsize("<" + fmt)
        if self.position + size > len(self.data):
            raise ValueError(f"read of {size} bytes at {self.position} runs past the end")
        values = struct.unpack_from("<" + fmt, self.data, self.position)
        self.position += size
        return values if len(values) > 1 else values[0]

    def utf16z(self):
        units = []
        while (unit := self.take("H")) != 0:
            units.append(unit)
        return struct.pack(f"<{len(units)}H", *units).decode("utf-16-le")

    def name_or_ordinal(self):
        first = self.take("H")
        if first == 0:
            return ""
        if first == 0xFFFF:
            return self.take("H")
        self.position -= 2
        return self.utf16z()

    def align(self, boundary):
        self.position = (self.position + boundary - 1) // boundary * boundary


class Image:
    """The parts of a PE32 file that the checks look at, read with pefile."""

    def __init__(self, data):
        directories = [pefile.DIRECTORY_ENTRY[name] for name in
                       ("IMAGE_DIRECTORY_ENTRY_IMPORT", "IMAGE_DIRECTORY_ENTRY_RESOURCE")]
        self.pe = pefile.PE(data=data, fast_load=True)
        self.pe.parse_data_directories(directories=directories)
        self.machine = self.pe.FILE_HEADER.Machine
        self.timestamp = self.pe.FILE_HEADER.TimeDateStamp
        self.magic = self.pe.OPTIONAL_HEADER.Magic
        self.subsystem = self.pe.OPTIONAL_HEADER.Subsystem
        self.warnings = self.pe.get_warnings()
        resource_rva = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]].VirtualAddress
        self.resource_section = next((s for s in self.pe.sections if s.VirtualAddress == resource_rva), None)

    def imports(self):
        """[(dll, [function, ...])] in the order of the import directory."""
        return [(entry.dll.decode("ascii"),
                 [f"#{item.ordinal}" if item.import_by_ordinal else item.name.decode("ascii")
                  for item in entry.imports])
                for entry in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", [])]

    def resources(self):
        """[(type, name, language, bytes)] and the time stamps of every resource directory;
        a type or name is an int (an ordinal) or a string."""
        root = getattr(self.pe, "DIRECTORY_ENTRY_RESOURCE", None)
        if root is None:
            return [], []
        found, stamps = [], [root.struct.TimeDateStamp]

        def key(entry):
            return str(entry.name) if entry.name is not None else entry.id

        for type_entry in root.entries:
            stamps.append(type_entry.directory.struct.TimeDateStamp)
            for name_entry in type_entry.directory.entries:
                stamps.append(name_entry.directory.struct.TimeDateStamp)
                for language_entry in name_entry.directory.entries:
                    leaf = language_entry.data.struct
                    found.append((key(type_entry), key(name_entry), language_entry.id,
                                  self.pe.get_data(leaf.OffsetToData, leaf.Size)))
        return found, stamps


def decode_dialog(data):
    reader = Bytes(data)
    style, exstyle, count, x, y, cx, cy = reader.take("IIHhhhh")
    dialog = {"style": style, "exstyle": exstyle, "rect": (x, y, cx, cy),
              "menu": reader.name_or_ordinal(), "class": reader.name_or_ordinal(),
              "caption": reader.utf16z(), "font": None, "controls": []}
    if style & 0x40:  # DS_SETFONT
        dialog["font"] = (reader.take("H"), reader.utf16z())
    for _ in range(count):
        reader.align(4)
        style, exstyle, x, y, cx, cy, control_id = reader.take("IIhhhhH")
        control_class = reader.name_or_ordinal()
        text = reader.name_or_ordinal()
        extra = reader.take("H")
        reader.position += extra
        dialog["controls"].append({"id": control_id, "class": control_class, "text": text,
                                   "rect": (x, y, cx, cy), "style": style, "exstyle": exstyle})
    return dialog


def decode_icon_group(data):
    reader = Bytes(data)
    reserved, kind, count = reader.take("HHH")
    keys = ("width", "height", "colours", "reserved", "planes", "bits", "bytes", "id")
    return (reserved, kind), [dict(zip(keys, reader.take("BBBBHHIH"))) for _ in range(count)]


def fold_case(name):
    return name.lower() if isinstance(name, str) else name


def name_text(name):
    return f'"{name}"' if isinstance(name, str) else str(name)


def read_listing_records(path):
    """{id: record bytes} for the records of a package's listing (package.json)."""
    folder = os.path.dirname(path)
    with open(path, encoding="utf-8") as listing:
        records = json.load(listing)["records"]
    result = {}
    for record in records:
        with open(os.path.join(folder, record["file"]), "rb") as data:
            result[record["id"]] = data.read()
    return result


def check(image, arguments, problems):
    report = []
    note = problems.append

    if image.machine != 0x14C or image.magic != 0x10B:
        note(f"not a PE32 image for Intel 80386 (machine {image.machine:#x}, magic {image.magic:#x})")
    if image.subsystem != 2:
        note(f"subsystem {image.subsystem}, not the Windows GUI (2)")
    if image.timestamp != 0:
        note(f"file header timestamp {image.timestamp:#x}: the build is not reproducible")
    for warning in image.warnings:
        note(f"pefile: {warning}")
    if image.resource_section is None:
        note("no section holds the resource directory")
    elif image.resource_section.Characteristics & 0x80000000:
        note("the resource section is writable: Windows would charge page file for all of it")

    report.append("Imports:")
    for dll, functions in image.imports():
        report.append(f"  {dll}: {' '.join(functions)}")
        if dll.upper() not in ALLOWED_DLLS:
            note(f"imports from {dll}")

    resources, stamps = image.resources()
    if any(stamps):
        note("a resource directory carries a timestamp")
    report.append("Resources (type, name, language, bytes):")
    for type_id, name, language, data in resources:
        report.append(f"  {TYPE_NAMES.get(type_id, name_text(type_id))} {name_text(name)} "
                      f"{language} {len(data)}")
        if language != LANGUAGE_RUSSIAN:
            note(f"resource {name_text(type_id)}/{name_text(name)} has language {language}, not 1049")

    by_type = {}
    for type_id, name, _, data in resources:
        by_type.setdefault(type_id, {})[name] = data
    unexpected = set(by_type) - {RT_ICON, RT_DIALOG, RT_GROUP_ICON, "BIN"}
    for type_id in unexpected:
        note(f"unexpected resource type {name_text(type_id)}")
    if len(resources) != len({(t, n) for t, n, _, _ in resources}):
        note("a resource is stored in more than one language")

    dialogs = by_type.get(RT_DIALOG, {})
    if list(dialogs) != ["IDD_DIALOG_MAIN"]:
        note(f"dialogs {[name_text(n) for n in dialogs]}, expected only \"IDD_DIALOG_MAIN\"")
    if "IDD_DIALOG_MAIN" in dialogs:
        dialog = decode_dialog(dialogs["IDD_DIALOG_MAIN"])
        report.append(f"Dialog: style {dialog['style']:#010x} exstyle {dialog['exstyle']:#x} "
                      f"rect {dialog['rect']} caption \"{dialog['caption']}\" font {dialog['font']}")
        for field, expected in EXPECTED_DIALOG.items():
            if dialog[field] != expected:
                note(f"dialog {field} is {dialog[field]!r}, expected {expected!r}")
        actual = [(c["id"], fold_case(c["class"]), c["text"], c["rect"], c["style"])
                  for c in dialog["controls"]]
        expected = [(i, fold_case(k), t, r, s) for i, k, t, r, s in EXPECTED_CONTROLS]
        for control in dialog["controls"]:
            report.append(f"  control {control['id']} class {control['class']!r} "
                          f"text {control['text']!r} rect {control['rect']} "
                          f"style {control['style']:#010x} exstyle {control['exstyle']:#x}")
            if control["exstyle"] != 0:
                note(f"control {control['id']} has extended style {control['exstyle']:#x}")
        if actual != expected:
            note(f"dialog controls {actual!r}, expected {expected!r}")

    groups = by_type.get(RT_GROUP_ICON, {})
    icons = by_type.get(RT_ICON, {})
    if list(groups) != [123]:
        note(f"icon groups {list(groups)}, expected only 123")
    if list(icons) != [1]:
        note(f"icons {list(icons)}, expected only 1")
    if 123 in groups:
        header, entries = decode_icon_group(groups[123])
        report.append(f"Icon group 123: {entries}")
        if header != (0, 1) or entries != [EXPECTED_ICON_ENTRY]:
            note(f"icon group 123 is {header} {entries}, expected (0, 1) [{EXPECTED_ICON_ENTRY}]")
    if 1 in icons:
        check_icon_image(icons[1], note)
        if arguments.icon:
            with open(arguments.icon, "rb") as ico:
                ico_data = ico.read()
            _, _, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", ico_data, 6)
            if icons[1] != ico_data[offset:offset + size]:
                note(f"icon 1 is not the image of {arguments.icon}")

    if arguments.listing:
        wanted = read_listing_records(arguments.listing)
        present = by_type.get("BIN", {})
        if sorted(present) != sorted(wanted):
            note(f"BIN records {sorted(present)}, the package lists {sorted(wanted)}")
        for record_id in sorted(set(present) & set(wanted)):
            if present[record_id] != wanted[record_id]:
                note(f"BIN record {record_id} differs from the package's file")
        report.append(f"BIN records: {len(present)}, as the package lists")
    return report


def check_icon_image(data, note):
    """The 4-bit image: header fields, palette, four colours, black frame, empty mask."""
    if len(data) != 744:
        note(f"icon 1 has {len(data)} bytes, expected 744")
        return
    header = struct.unpack_from("<IiiHHIIiiII", data, 0)
    if header != (40, 32, 64, 1, 4, 0, 640, 0, 0, 0, 0):
        note(f"icon 1 header {header}")
    palette = [tuple(data[40 + 4 * i:43 + 4 * i][::-1]) for i in range(16)]
    if palette[0] != (0, 0, 0) or palette[7] != (0xC0,) * 3 or palette[8] != (0x80,) * 3 \
            or palette[15] != (0xFF,) * 3:
        note("icon 1 palette is not the standard 16-colour palette")
    plane = data[104:616]
    pixels = [[(plane[(31 - y) * 16 + x // 2] >> (0 if x % 2 else 4)) & 15 for x in range(32)]
              for y in range(32)]
    if {p for row in pixels for p in row} - {0, 7, 8, 15}:
        note("icon 1 uses colours besides black, grey, silver and white")
    frame = pixels[0] + pixels[31] + [row[0] for row in pixels] + [row[31] for row in pixels]
    if any(frame):
        note("icon 1 has no one-pixel black frame")
    if any(data[616:]):
        note("icon 1 mask is not all zero")


def main():
    parser = argparse.ArgumentParser(description="Checks the built updater's imports and resources.")
    parser.add_argument("exe")
    parser.add_argument("--listing", help="the package's listing, package.json")
    parser.add_argument("--icon", help="the .ico that icon group 123 was made from")
    arguments = parser.parse_args()
    with open(arguments.exe, "rb") as exe:
        data = exe.read()
    problems = []
    try:
        report = check(Image(data), arguments, problems)
    except (ValueError, struct.error, pefile.PEFormatError) as error:
        print(f"{arguments.exe}: malformed image: {error}", file=sys.stderr)
        return 1
    print("\n".join(report))
    for problem in problems:
        print(f"{arguments.exe}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
