#!/usr/bin/env python3
"""The demo's receipt printer: a pseudo-terminal behind a fixed path (a
symbolic link), whose received bytes are shown as text: code page 949
decoded, printer commands named (ESC @, ESC a n, GS V ...), one console line
per received line, each marked [printer].

    demo_printer.py LINK
"""
import os
import pty
import select
import sys
import termios
import time

COMMANDS = {
    b"\x1b@": "<초기화>",
    b"\x1ba\x00": "<왼쪽>", b"\x1ba\x01": "<가운데>", b"\x1ba\x02": "<오른쪽>",
    b"\x1b!\x00": "<보통>", b"\x1b!\x10": "<두배 높이>", b"\x1b!\x30": "<두배 크기>",
    b"\x1bi": "<자르기>", b"\x1bm": "<부분 자르기>",
    b"\x1dV\x00": "<자르기>", b"\x1dV\x01": "<부분 자르기>", b"\x1dVA\x00": "<자르기>",
}


def readable(data):
    out, i = [], 0
    while i < len(data):
        for cmd, name in COMMANDS.items():
            if data.startswith(cmd, i):
                out.append(name)
                i += len(cmd)
                break
        else:
            b = data[i]
            if b >= 0x80 and i + 1 < len(data):
                try:
                    out.append(data[i:i + 2].decode("cp949"))
                    i += 2
                    continue
                except UnicodeDecodeError:
                    pass
            if b in (0x0a, 0x0d) or 0x20 <= b < 0x7f:
                out.append(chr(b))
            else:
                out.append(f"<{b:02x}>")
            i += 1
    return "".join(out)


def main():
    link = sys.argv[1]
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[1] &= ~termios.OPOST
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.ttyname(slave), link)
    print(f"[printer] receipt printer ready at {link}", flush=True)
    pending = b""
    try:
        while True:
            # A receipt's last line may have no line end: shown once idle.
            if not select.select([master], [], [], 0.3)[0]:
                if pending:
                    print("[printer] " + readable(pending.rstrip(b"\r")), flush=True)
                    pending = b""
                continue
            data = os.read(master, 4096)
            if not data:
                time.sleep(0.1)
                continue
            pending += data
            *lines, pending = pending.split(b"\n")
            for line in lines:
                print("[printer] " + readable(line.rstrip(b"\r")), flush=True)
    except (KeyboardInterrupt, OSError):
        pass
    finally:
        if os.path.lexists(link):
            os.remove(link)


if __name__ == "__main__":
    main()
