#!/usr/bin/env python3
"""The Windows updater under Wine, as a shop runs it: from a folder holding a
stand-in daemon (version 18), against the stand-in update server serving a
daemon package made here with gcab and signed with the test key.

    updater_wine_test.py --wine WINE --updater ZuCID_Update.exe
        --daemon stand_in_daemon.exe --new-daemon stand_in_daemon_new.exe
        --server zucid_update_server.exe --gcab GCAB --sign sign_package.py --key KEY.pem

Two runs: the signed package replaces the daemon and a file beside it and the
new daemon is started; the same package changed after signing leaves every
file alone, starts the old daemon again and leaves the reason in UpdateErrLog.
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from checks import check, outcome, wait_until  # noqa: E402


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read(path, mode="rb"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return None


def log_text(app):
    """The error log's text; the updater writes it as UTF-16."""
    text = ""
    for name in sorted(glob.glob(os.path.join(app, "UpdateErrLog", "*_ZuCIDUpdate.Log"))):
        raw = read(name)
        text += raw.decode("utf-16") if raw[:2] == b"\xff\xfe" else raw.decode("utf-8", "replace")
    return text


class Run:
    def __init__(self, args, tamper):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="zucid-updater-")
        self.app = os.path.join(self.dir, "app")
        self.served = os.path.join(self.dir, "server")
        os.makedirs(self.app)
        shutil.copy(args.updater, os.path.join(self.app, "ZuCID_Update.exe"))
        shutil.copy(args.daemon, os.path.join(self.app, "ZuCIDDaemon.exe"))
        self.package(tamper)
        self.server = None

    def package(self, tamper):
        stage = os.path.join(self.dir, "stage")
        os.makedirs(os.path.join(stage, "ZuCID_Update"))
        shutil.copy(self.args.new_daemon, os.path.join(stage, "ZuCIDDaemon.exe.uTmp"))
        with open(os.path.join(stage, "readme.txt"), "wb") as f:
            f.write(b"new readme\r\n")
        # The daemon copies new updaters from here; the running one is never replaced.
        with open(os.path.join(stage, "ZuCID_Update", "ZuCID_Update.exe"), "wb") as f:
            f.write(b"a newer updater\r\n")
        daemon_dir = os.path.join(self.served, "Update", "ZuCID", "AutoUpdate")
        updater_dir = os.path.join(self.served, "Update", "ZuCID", "_ExeFile")
        os.makedirs(daemon_dir)
        os.makedirs(updater_dir)
        cab = os.path.join(daemon_dir, "DuZODAruvU.cab")
        subprocess.run([self.args.gcab, "-c", "-z", cab, "ZuCIDDaemon.exe.uTmp", "readme.txt",
                        "ZuCID_Update/ZuCID_Update.exe"], cwd=stage, check=True)
        signature = subprocess.run([sys.executable, self.args.sign, self.args.key, cab], check=True,
                                   capture_output=True, text=True).stdout.strip()
        if tamper:
            data = bytearray(read(cab))
            data[len(data) // 2] ^= 0x01
            with open(cab, "wb") as f:
                f.write(data)
        with open(os.path.join(daemon_dir, "DuZODAruvU.inf"), "w", newline="") as f:
            f.write(f"#version=19\r\n#signature={signature}\r\n")
        # Never newer than the updater under test.
        with open(os.path.join(updater_dir, "ZuCID_UpdateV.inf"), "w", newline="") as f:
            f.write("#version=0\r\n")

    def start_server(self):
        self.server = subprocess.Popen(
            [self.args.wine, self.args.server, "--folder", wine_path(self.served), "--port", "0"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.server.stdout.readline().strip()
        if not line.startswith("listening on "):
            raise RuntimeError(f"update server: {line!r}")
        return line[len("listening on "):]

    def run_updater(self):
        base = self.start_server()
        env = dict(os.environ, ZUCID_UPDATE_URL=base)
        exe = os.path.join(self.app, "ZuCID_Update.exe")
        # As the daemon hands over: its process id (long gone here) and its path.
        p = subprocess.run([self.args.wine, exe, "4000000",
                            wine_path(os.path.join(self.app, "ZuCIDDaemon.exe"))],
                           env=env, cwd=self.app, timeout=180, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        return p.returncode

    def requests(self):
        self.server.terminate()
        out, _ = self.server.communicate(timeout=30)
        return [line for line in out.splitlines() if not line.startswith("listening")]

    def started(self):
        return read(os.path.join(self.app, "started.txt"))

    def close(self):
        if self.server and self.server.poll() is None:
            self.server.kill()
            self.server.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def signed_package_is_applied(args):
    run = Run(args, tamper=False)
    try:
        code = run.run_updater()
        check(code == 0, f"the updater ends with exit code 0 (got {code})")
        check(wait_until(lambda: run.started() is not None, 30), "the daemon is started again")
        check(run.started() == b"started 19\r\n", f"the new daemon runs: {run.started()!r}")
        check(read(os.path.join(run.app, "ZuCIDDaemon.exe")) == read(args.new_daemon),
              "ZuCIDDaemon.exe is the package's")
        check(read(os.path.join(run.app, "readme.txt")) == b"new readme\r\n", "readme.txt is applied")
        check(read(os.path.join(run.app, "ZuCID_Update.exe")) == read(args.updater),
              "the running updater is left alone")
        check(not os.path.exists(os.path.join(run.app, "ZuCIDDaemon", "DuZODAruvU.cab")),
              "the downloaded package is deleted after unpacking")
        check(not os.path.exists(os.path.join(run.app, "UpdateErrLog")), "nothing went to the error log")
        requests = run.requests()
        check(requests[-2:] == ["HEAD /Update/ZuCID/AutoUpdate/DuZODAruvU.cab",
                                "GET /Update/ZuCID/AutoUpdate/DuZODAruvU.cab"],
              f"HEAD then GET of the package: {requests}")
    finally:
        run.close()


def changed_package_is_refused(args):
    run = Run(args, tamper=True)
    try:
        code = run.run_updater()
        check(code == 0, f"the updater ends with exit code 0 (got {code})")
        check(wait_until(lambda: run.started() is not None, 30), "the daemon is started again")
        check(run.started() == b"started 18\r\n", f"the old daemon runs: {run.started()!r}")
        check(read(os.path.join(run.app, "ZuCIDDaemon.exe")) == read(args.daemon),
              "ZuCIDDaemon.exe is unchanged")
        check(not os.path.exists(os.path.join(run.app, "readme.txt")), "nothing is applied")
        check(not os.path.exists(os.path.join(run.app, "DuZODAruvU")), "nothing is unpacked")
        check(not os.path.exists(os.path.join(run.app, "ZuCIDDaemon", "DuZODAruvU.cab")),
              "the refused package is not saved")
        log = log_text(run.app)
        check("Log=[ERROR] 서명 확인 실패 DuZODAruvU.cab " in log, f"the reason is logged: {log!r}")
    finally:
        run.close()


def main():
    ap = argparse.ArgumentParser()
    for name in ("--wine", "--updater", "--daemon", "--new-daemon", "--server", "--gcab", "--sign",
                 "--key"):
        ap.add_argument(name, required=True)
    args = ap.parse_args()
    signed_package_is_applied(args)
    changed_package_is_refused(args)
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
