#!/usr/bin/env python3
"""Calls that wait for a web server that is down survive the daemon's end:
the built daemon logs in by itself on the simulated KT line, the stand-in web
server answers every post with 500, three calls ring; then the daemon ends
(closed as the owner closes it, killed, or, under Wine, by the end of the
Windows session), the web server comes back, and the daemon started again
sends the three, each once, in the order they rang.

    queue_journal_shop_test.py --daemon EXE --web-server EXE [--wine WINE] [--sim-dll DLL]
"""
import argparse
import base64
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from checks import check, failures, outcome, wait_until  # noqa: E402

WEB_PORT = 58430
LOCAL_PORT = 58431
SIM_PORT = 58432


def web(path, method="GET"):
    try:
        req = urllib.request.Request(f"http://127.0.0.1:{WEB_PORT}{path}", method=method)
        with urllib.request.urlopen(req, timeout=5) as r:
            return r.read().decode()
    except OSError:
        return None


def b64(text):
    return base64.b64encode(text.encode()).decode()


class Shop:
    def __init__(self, args):
        self.args = args
        self.wine = args.wine
        self.dir = tempfile.mkdtemp(prefix="zucid-journal-")
        self.exe = os.path.join(self.dir, os.path.basename(args.daemon))
        shutil.copy(args.daemon, self.exe)
        for name in ("KTOpenAPI.dll", "LGUBaseOpenApi.ocx"):
            target = os.path.join(self.dir, name)
            if args.sim_dll:
                shutil.copy(args.sim_dll, target)
            else:
                open(target, "wb").close()
        with open(os.path.join(self.dir, "Config.ini"), "w", newline="") as f:
            f.write(f"[SYSTEM]\r\nPort={LOCAL_PORT}\r\nAPI_GUBUN=KT\r\nAutoOnScheduler=0\r\n"
                    f"[LOGIN]\r\nID=shop01\r\nPW={b64('pw-1')}\r\nKEY={b64('TOKEN-1')}\r\n"
                    "AUTOLOGIN=1\r\n")
        self.web = self.popen(args.web_server, "--port", str(WEB_PORT))
        self.daemon = None
        wait_until(lambda: web("/_control/requests") is not None, 60)

    def popen(self, exe, *argv, env=None, cwd=None):
        cmd = ([self.wine] if self.wine else []) + [exe, *argv]
        return subprocess.Popen(cmd, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def log(self):
        text = ""
        for name in sorted(glob.glob(os.path.join(self.dir, "log", "*.log"))):
            with open(name, "rb") as f:
                text += f.read().decode("utf-8", errors="replace")
        return text

    def start_daemon(self):
        at = len(self.log())
        env = dict(os.environ, ZUCID_CARRIER="sim", ZUCID_SIM_PORT=str(SIM_PORT),
                   ZUCID_SERVER_URL=f"http://127.0.0.1:{WEB_PORT}/api/cid/",
                   ZUCID_LOCK_DIR=self.dir)
        self.daemon = self.popen(self.exe, env=env, cwd=self.dir)
        return wait_until(lambda: "로그인 성공" in self.log()[at:], 90)

    def ring(self, caller, seq):
        urllib.request.urlopen(urllib.request.Request(
            f"http://127.0.0.1:{SIM_PORT}/kt/ring?" + urllib.parse.urlencode(
                dict(caller=caller, callee="0212345678", result="201", seq=seq)),
            method="POST"), timeout=5).read()

    def end_daemon(self, how):
        if how == "close":
            if self.wine:
                subprocess.call([self.wine, "taskkill", "/im", os.path.basename(self.exe)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            else:
                self.daemon.send_signal(signal.SIGTERM)
        elif how == "kill":
            if self.wine:
                subprocess.call([self.wine, "taskkill", "/f", "/im", os.path.basename(self.exe)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            else:
                self.daemon.send_signal(signal.SIGKILL)
        elif how == "logoff":
            subprocess.call(["wineboot", "-e"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
        try:
            self.daemon.wait(60)
        except subprocess.TimeoutExpired:
            self.daemon.kill()
            self.daemon.wait(10)

    def posted_seqs(self):
        """The dbids of every call posted to call.asp, in the order posted."""
        seqs = []
        for r in json.loads(web("/_control/requests") or "[]"):
            if r.get("method") == "POST" and r.get("path", "").endswith("call.asp"):
                try:
                    body = json.loads(r.get("body") or "{}")
                except ValueError:
                    continue
                calls = body.get("datas") if isinstance(body, dict) else body
                for c in calls or []:
                    if isinstance(c, dict) and "dbid" in c:
                        seqs.append(c["dbid"])
        return seqs

    def stop(self):
        if self.daemon and self.daemon.poll() is None:
            self.end_daemon("kill")
        self.web.terminate()
        try:
            self.web.wait(20)
        except subprocess.TimeoutExpired:
            self.web.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def survives(s, how):
    print(f"-- calls survive: {how}")
    web("/_control/clear", "POST")
    web("/_control/answer?kind=error&status=500", "POST")
    if not check(s.start_daemon(), f"[{how}] the daemon logged in by itself"):
        return
    tag = f"J{how}{time.time_ns()}"
    seqs = [f"{tag}-{i}" for i in range(1, 4)]
    for i, seq in enumerate(seqs):
        s.ring(f"0101111000{i}", seq)
    check(wait_until(lambda: all(q in s.log() for q in seqs), 20),
          f"[{how}] three calls rang and were queued")
    # The web server refused them: at least one post of them was tried.
    wait_until(lambda: any(q in (web("/_control/requests") or "") for q in seqs), 20)
    s.end_daemon(how)
    check(s.daemon.poll() is not None, f"[{how}] the daemon ended")

    web("/_control/clear", "POST")
    web("/_control/answer?kind=ok", "POST")
    at = len(s.log())
    check(s.start_daemon(), f"[{how}] the daemon started again")
    check("지난 실행에서 전송하지 못한 통화 3건" in s.log()[at:],
          f"[{how}] the restart queued the three again")
    ok = wait_until(lambda: all(q in s.posted_seqs() for q in seqs), 60)
    posted = [q for q in s.posted_seqs() if q.startswith(tag)]
    check(ok and posted == seqs,
          f"[{how}] the web server got each call once, in order: {posted}")
    s.end_daemon("close")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--daemon", required=True)
    ap.add_argument("--web-server", required=True)
    ap.add_argument("--wine")
    ap.add_argument("--sim-dll")
    args = ap.parse_args()
    s = Shop(args)
    log = ""
    try:
        for how in ["close", "kill"] + (["logoff"] if args.wine else []):
            survives(s, how)
    finally:
        log = s.log()
        s.stop()
    if failures:
        print("\n-- the daemon's log\n" + log[-20000:])
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
