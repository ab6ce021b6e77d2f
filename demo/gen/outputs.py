"""Writing generated files so that unchanged outputs keep their timestamps (and the build
does not redo work for them)."""

import os


def write_if_changed(path, data):
    """Writes bytes to path through a temporary file, unless the file already holds them."""
    try:
        with open(path, "rb") as existing:
            if existing.read() == data:
                return
    except FileNotFoundError:
        pass
    with open(path + ".tmp", "wb") as out:
        out.write(data)
    os.replace(path + ".tmp", path)
