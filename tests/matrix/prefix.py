"""A row's Wine prefix beyond what the harness does: the registry value as the game's
installer writes it (and read back as stored), host paths as Windows sees them through
drive Z:, and the wineserver's socket folder a row removes with its prefix."""

import os
import shutil
from pathlib import Path

from wineharness import REGISTRY_KEY, HarnessError


def z_path(host_path):
    """The Windows path of a host path through Wine's drive Z: (the host's /)."""
    return "Z:" + str(Path(host_path).resolve()).replace("/", "\\")


def set_registry(session, value_type, data):
    """Writes ProgramPath and checks it arrived as meant; gives (type, value) as stored."""
    session.set_game_path(data, value_type)
    arrived = registry_as_stored(session)
    if arrived != (value_type, data if value_type != "REG_DWORD" else int(data, 0)):
        raise HarnessError("ProgramPath arrived as %r, not as the row meant (%s %r)"
                           % (arrived, value_type, data))
    return arrived


def registry_as_stored(session):
    """ProgramPath as the prefix's registry holds it, read back with `reg export`."""
    out = session.work / "key.reg"   # where the row's Wine user may write
    if out.exists():
        out.unlink()
    if session.wine("reg", "export", REGISTRY_KEY, z_path(out), "/y") != 0:
        raise HarnessError("wine reg export failed")
    text = out.read_bytes().decode("utf-16")
    out.unlink()
    text = text.replace("\\\r\n  ", "")
    for line in text.splitlines():
        if not line.startswith('"ProgramPath"='):
            continue
        value = line.split("=", 1)[1]
        if value.startswith("dword:"):
            return "REG_DWORD", int(value[6:], 16)
        if value.startswith("hex(2):"):
            raw = bytes(int(b, 16) for b in value[7:].split(",") if b)
            return "REG_EXPAND_SZ", raw.decode("utf-16-le").rstrip("\0")
        if value.startswith('"'):
            return "REG_SZ", value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        return "other", value
    return None


def server_dir(prefix):
    """The wineserver's socket folder of `prefix` (Debian's Wine names its parent in the
    prefix's file "wineserver")."""
    try:
        parent = (Path(prefix) / "wineserver").read_text().strip()
        st = os.stat(prefix)
    except OSError:
        return None, None
    return Path("/tmp") / parent, Path("/tmp") / parent / ("server-%x-%x" % (st.st_dev, st.st_ino))


def forget_server_dir(prefix):
    """Removes the wineserver folder of an earlier `prefix` about to be booted anew, and
    its parent once nothing else is in it (the rows remove their own)."""
    parent, server = server_dir(prefix)
    if server and server.exists():
        shutil.rmtree(server, ignore_errors=True)
    if parent and parent.exists() and not any(parent.iterdir()):
        parent.rmdir()
