#!/usr/bin/env python3
"""Checks every #include of the daemon's rooms and of platform/ against the
include_rules file of its folder (the nearest one up the tree).

A file may include what lies in its own room (the folder of the include_rules
that governs it, subfolders included) and the roots its include_rules lists:
one path prefix per line ("daemon/core/", "platform/", or a single header).
Win32 headers are for files named *_win.* only.

Prints one line per include against the rule and exits 1 when there is any.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
CHECKED = ["daemon", "platform", "updater"]
SOURCE = {".h", ".cpp"}
WIN32_HEADERS = {"windows.h", "windowsx.h", "shellapi.h", "ocidl.h", "oleauto.h", "objbase.h",
                 "commctrl.h", "wininet.h", "winhttp.h", "tlhelp32.h", "shlobj.h", "winreg.h"}
QUOTED = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ANGLED = re.compile(r'^\s*#\s*include\s+<([^>]+)>')


def rules_for(folder, cache):
    """(room, allowed roots) of the nearest include_rules at or above `folder`."""
    if folder in cache:
        return cache[folder]
    rules = folder / "include_rules"
    if rules.is_file():
        roots = []
        for line in rules.read_text(encoding="utf-8").splitlines():
            line = line.split("#", 1)[0].strip()
            if line:
                roots.append(line)
        room = folder.relative_to(ROOT).as_posix() + "/"
        result = (room, roots)
    elif folder == ROOT:
        result = None
    else:
        result = rules_for(folder.parent, cache)
    cache[folder] = result
    return result


def main():
    cache = {}
    faults = []
    for top in CHECKED:
        base = ROOT / top
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SOURCE or not path.is_file():
                continue
            rel = path.relative_to(ROOT).as_posix()
            rules = rules_for(path.parent, cache)
            if rules is None:
                faults.append(f"{rel}: no include_rules governs this folder")
                continue
            room, roots = rules
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), 1):
                m = QUOTED.match(line)
                if m:
                    target = m.group(1)
                    if not target.startswith(room) and not any(
                            target == r or (r.endswith("/") and target.startswith(r))
                            for r in roots):
                        faults.append(f"{rel}:{number}: includes \"{target}\", "
                                      f"not allowed by {room}include_rules")
                    continue
                m = ANGLED.match(line)
                if m and m.group(1).lower() in WIN32_HEADERS and "_win." not in path.name:
                    faults.append(f"{rel}:{number}: includes <{m.group(1)}> outside a *_win file")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the rules")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
