#!/usr/bin/env python3
"""The update road as a shop lives it, on the Windows build under Wine: the
shop's folder with an older daemon and the updater, the stand-in update
server serving a release made by the release script and signed with the test
key, and nobody at the keyboard.

    update_shop_test.py --daemon EXE --updater EXE --update-server EXE
                        --held EXE --wine WINE [--sim-dll DLL]

Road 1, the whole way: daemon 1.18 and updater 1.4 in the shop, 1.19 and 1.5
on the server, and a program of the shop (ZuCIDPrinter.exe, a copy of --held)
running from the folder while the package brings a new one. The daemon hands
over; the updater fetches a newer updater into ZuCID_Update\\ and starts the
daemon again; the daemon puts the new updater in place and hands over again;
the new updater ends the daemon, fetches, verifies, unpacks and applies the
daemon package (the held program ended and its file retried) and starts the
daemon, which starts normally as 1.19.

Road 2, a package changed after signing: nothing is replaced, daemon 1.18
starts again each time, the reason is in the updater's error log, and the
tenth hand-over in a row is the last: the next start runs normally.
"""
import argparse
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "release"))
import make_release  # noqa: E402
from checks import check, failures, outcome, wait_until  # noqa: E402

TEST_KEY = os.path.join(ROOT, "tests", "data", "update_keys", "test_private.pem")
UPDATE_PORT = 58396
SIM_PORT = 58397
LOCAL_PORT = 58398


def read(path):
    with open(path, "rb") as f:
        return f.read()


def with_version(source, target, minor):
    """A copy of a program whose fixed file version reads 1.<minor>.0.0."""
    data = bytearray(read(source))
    signature = struct.pack("<I", 0xFEEF04BD)
    at = data.find(signature)
    assert at >= 0 and data.find(signature, at + 1) < 0, source
    struct.pack_into("<II", data, at + 8, 1 << 16 | minor, 0)
    with open(target, "wb") as f:
        f.write(data)


def decode(data):
    """Text as the Windows profile functions write it: UTF-16 behind its
    byte-order mark, else UTF-8 or the Korean code page."""
    if data.startswith(b"\xff\xfe") or data.startswith(b"\xfe\xff"):
        return data.decode("utf-16")
    try:
        return data.decode("utf-8-sig")
    except UnicodeError:
        return data.decode("cp949", errors="replace")


def minor_version(path):
    try:
        return make_release.file_version(path)[1]
    except Exception:  # noqa: BLE001 - a missing or broken file reads as none
        return None


class Shop:
    def __init__(self, args, name):
        self.args = args
        self.wine = args.wine
        self.base = tempfile.mkdtemp(prefix=f"zucid-update-{name}-")
        self.dir = os.path.join(self.base, "shop")
        self.site = os.path.join(self.base, "site")
        self.procs = []
        os.makedirs(self.dir)

    def win_path(self, path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def install(self, daemon_minor, updater_minor):
        with_version(self.args.daemon, os.path.join(self.dir, "ZuCIDDaemon.exe"), daemon_minor)
        with_version(self.args.updater, os.path.join(self.dir, "ZuCID_Update.exe"), updater_minor)
        for name in ("KTOpenAPI.dll", "LGUBaseOpenApi.ocx"):
            target = os.path.join(self.dir, name)
            if self.args.sim_dll:
                shutil.copy(self.args.sim_dll, target)
            else:
                open(target, "wb").close()
        with open(os.path.join(self.dir, "Config.ini"), "w", newline="") as f:
            f.write(f"[SYSTEM]\r\nPort={LOCAL_PORT}\r\nAPI_GUBUN=KT\r\nMAINVIEW=1\r\n"
                    "AutoOnScheduler=0\r\n")

    def release(self, daemon_minor, updater_minor, extra=None, tamper=False):
        """The server's tree from the release script; `extra` (name -> file)
        goes into the daemon package too, re-signed as the release would."""
        bin_dir = os.path.join(self.base, "bin")
        os.makedirs(bin_dir)
        with_version(self.args.daemon, os.path.join(bin_dir, "ZuCIDDaemon.exe"), daemon_minor)
        with_version(self.args.updater, os.path.join(bin_dir, "ZuCID_Update.exe"), updater_minor)
        out = os.path.join(self.base, "release")
        r = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "release", "make_release.py"),
                            "--bin", bin_dir, "--key", TEST_KEY, "--out", out, "--check"],
                           capture_output=True, text=True)
        check(r.returncode == 0, "the release script lays out the release" + (
            "" if r.returncode == 0 else ": " + r.stderr.strip()))
        self.site = os.path.join(out, "server")
        package = os.path.join(self.site, *make_release.DAEMON_PACKAGE.split("/"))
        manifest = os.path.join(self.site, *make_release.DAEMON_MANIFEST.split("/"))
        if extra:
            entries = {"ZuCIDDaemon.exe.uTmp": os.path.join(bin_dir, "ZuCIDDaemon.exe"),
                       "ZuCID_Update/ZuCID_Update.exe": os.path.join(bin_dir, "ZuCID_Update.exe")}
            entries.update(extra)
            os.remove(package)
            make_release.make_cabinet(package, entries)
            with open(manifest, "w", newline="") as f:
                f.write(make_release.manifest_text(daemon_minor,
                                                   make_release.sign(TEST_KEY, package)))
        if tamper:
            data = bytearray(read(package))
            data[len(data) // 2] ^= 0x20
            with open(package, "wb") as f:
                f.write(data)

    def start(self):
        self.server = self.run(self.args.update_server, "--folder", self.win_path(self.site),
                               "--port", str(UPDATE_PORT))
        env = dict(os.environ, ZUCID_CARRIER="sim", ZUCID_SIM_PORT=str(SIM_PORT),
                   ZUCID_UPDATE_URL=f"http://127.0.0.1:{UPDATE_PORT}",
                   ZUCID_SERVER_URL="http://127.0.0.1:9/api/cid/")
        time.sleep(1)
        self.run(os.path.join(self.dir, "ZuCIDDaemon.exe"), env=env, cwd=self.dir)

    def run(self, exe, *argv, env=None, cwd=None):
        p = subprocess.Popen([self.wine, exe, *argv], cwd=cwd, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def log(self):
        text = ""
        for name in sorted(glob.glob(os.path.join(self.dir, "log", "*.log"))):
            text += read(name).decode("utf-8", errors="replace")
        return text

    def error_log(self):
        text = ""
        for name in sorted(glob.glob(os.path.join(self.dir, "UpdateErrLog", "*_ZuCIDUpdate.Log"))):
            text += decode(read(name))
        return text

    def config(self, section, key):
        try:
            text = decode(read(os.path.join(self.dir, "Config.ini")))
        except OSError:
            return None
        current = None
        for line in text.splitlines():
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                current = line[1:-1].upper()
            elif current == section.upper() and "=" in line:
                k, v = line.split("=", 1)
                if k.strip().upper() == key.upper():
                    return v.strip()
        return None

    def started_normally_as(self, minor):
        """The log's last start reads `minor` and reached the local server."""
        log = self.log()
        mark = f"DuZODAruvU 현재 버전 : {minor}"
        at = log.rfind(mark)
        return at >= 0 and "로컬서버 : 실행" in log[at:]

    def stop(self):
        for name in ("ZuCIDDaemon.exe", "ZuCID_Update.exe", "ZuCIDPrinter.exe"):
            subprocess.call([self.wine, "taskkill", "/f", "/im", name],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(20)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(self.base, ignore_errors=True)


def whole_road(args):
    s = Shop(args, "road")
    try:
        s.install(daemon_minor=18, updater_minor=4)
        # A program of the shop that runs from the folder: its file is held.
        held = os.path.join(s.dir, "ZuCIDPrinter.exe")
        shutil.copy(args.held, held)
        s.release(daemon_minor=19, updater_minor=5,
                  extra={"ZuCIDPrinter.exe.uTmp": args.update_server})
        s.run(held, cwd=s.dir)
        s.start()
        done = wait_until(lambda: s.started_normally_as(19) and
                          s.config("AUTOUPDATE", "CNT") == "0", 240)
        log = s.log()
        check(done, "daemon 1.19 starts normally after the road")
        check(log.count("DuZODAruvU 업데이트 준비중 : 18 → 19") == 2,
              "daemon 1.18 handed over twice (the first updater went for itself)")
        check(minor_version(os.path.join(s.dir, "ZuCIDDaemon.exe")) == 19,
              "ZuCIDDaemon.exe is 1.19")
        check(minor_version(os.path.join(s.dir, "ZuCID_Update.exe")) == 5,
              "the new updater was put in place by the daemon")
        check(read(held) == read(args.update_server), "the held program's file was replaced")
        for folder in ("ZuCID_Update", "ZuCIDDaemon", "DuZODAruvU"):
            check(not os.path.exists(os.path.join(s.dir, folder)), f"no {folder} folder is left")
        check(not glob.glob(os.path.join(s.dir, "*.uTmp")), "no .uTmp file is left")
        errors = s.error_log()
        check("업데이트 적용 실패 1 - ZuCIDPrinter.exe" in errors and
              "ZuCIDPrinter.exe" in errors.split("업데이트 적용 실패 1 - ZuCIDPrinter.exe", 1)[1],
              "the held file failed once, then its program was ended and the file retried")
        if failures:
            print("\n-- the daemon's log\n" + log + "\n-- the updater's error log\n" + errors)
    finally:
        s.stop()


def tampered_package(args):
    s = Shop(args, "tampered")
    try:
        s.install(daemon_minor=18, updater_minor=5)
        s.release(daemon_minor=19, updater_minor=5, tamper=True)
        before = read(os.path.join(s.dir, "ZuCIDDaemon.exe"))
        s.start()
        done = wait_until(lambda: "Auto Update Loop Cnt : 10" in s.log() and
                          s.started_normally_as(18) and
                          s.config("AUTOUPDATE", "CNT") == "0", 420)
        log = s.log()
        check(done, "the tenth hand-over in a row was the last: the next start ran normally")
        check(log.count("DuZODAruvU 업데이트 준비중 : 18 → 19") == 10, "ten hand-overs in a row")
        check(read(os.path.join(s.dir, "ZuCIDDaemon.exe")) == before, "the daemon is untouched")
        check(not glob.glob(os.path.join(s.dir, "*.uTmp")) and
              not os.path.exists(os.path.join(s.dir, "DuZODAruvU")), "nothing was unpacked")
        errors = s.error_log()
        check("서명" in errors and "DuZODAruvU.cab" in errors,
              "the updater's error log says the package failed its signature")
        if failures:
            print("\n-- the daemon's log\n" + log + "\n-- the updater's error log\n" + errors)
    finally:
        s.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--daemon", required=True)
    ap.add_argument("--updater", required=True)
    ap.add_argument("--update-server", required=True)
    ap.add_argument("--held", required=True, help="a long-running program without arguments "
                                                  "(not --update-server): a shop program "
                                                  "holding its file")
    ap.add_argument("--wine", required=True)
    ap.add_argument("--sim-dll")
    ap.add_argument("--only", choices=["road", "tampered"])
    args = ap.parse_args()
    if args.only in (None, "road"):
        whole_road(args)
    if args.only in (None, "tampered"):
        tampered_package(args)
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
