#!/usr/bin/env python3
"""Puts a pseudo-terminal behind a Windows serial port of the Wine prefix and
runs a test program against it; the bytes that reach the terminal must be
the ones given.

    serial_pty.py PORT EXPECTED_HEX -- COMMAND...

PORT (e.g. COM7) becomes $WINEPREFIX/dosdevices/com7, a link to the
terminal; COMMAND runs with ZUCID_TEST_SERIAL_PORT=PORT.
"""
import os
import pty
import subprocess
import sys
import termios
import threading
import time


def main():
    port, expected = sys.argv[1], bytes.fromhex(sys.argv[2])
    cmd = sys.argv[sys.argv.index("--") + 1:]
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[1] &= ~termios.OPOST  # the bytes as written, no newline translation
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", port.lower())
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.ttyname(slave), link)

    got = bytearray()

    def read():
        while True:
            try:
                data = os.read(master, 4096)
            except OSError:
                return
            if not data:
                return
            got.extend(data)

    threading.Thread(target=read, daemon=True).start()
    try:
        rc = subprocess.call(cmd, env=dict(os.environ, ZUCID_TEST_SERIAL_PORT=port))
        deadline = time.monotonic() + 5
        while len(got) < len(expected) and time.monotonic() < deadline:
            time.sleep(0.05)
    finally:
        os.remove(link)
    if rc != 0:
        return rc
    if bytes(got) != expected:
        print(f"the terminal received {bytes(got)!r}, expected {expected!r}")
        return 1
    print(f"the terminal received the {len(expected)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
