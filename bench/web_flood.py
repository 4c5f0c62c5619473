#!/usr/bin/env python3
"""The local web bridge under a flood, while the page's own /start and /print
keep going: 1,000 connections opened at once, connections that send their
headers one byte a second, and bodies of 100 MB. Prints what the page's
requests met, the requests the flood got answered, and the daemon's peak
memory. Not a pass/fail test.

    web_flood.py --daemon EXE --web-server EXE [--wine WINE --sim-dll DLL] [--seconds 30]
"""
import argparse
import base64
import glob
import http.client
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "integration"))
from web_bridge_shop_test import Printer  # noqa: E402

WEB_PORT = 58450
LOCAL_PORT = 58451
SIM_PORT = 58452
ORIGIN = "https://www.example.com"  # the page's origin in a default build


def b64(text):
    return base64.b64encode(text.encode()).decode()


def daemon_pid(exe_name):
    for path in glob.glob("/proc/[0-9]*/cmdline"):
        try:
            with open(path, "rb") as f:
                first = f.read().split(b"\0")[0].decode(errors="replace").replace("\\", "/")
        except OSError:
            continue
        if first.endswith("/" + exe_name):
            return int(path.split("/")[2])
    return None


def memory_kb(pid):
    """Resident, private and written (private and dirty) kilobytes of `pid` now."""
    rss = private = written = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    private += int(line.split()[1])
                if line.startswith("Private_Dirty:"):
                    written += int(line.split()[1])
    except OSError:
        pass
    return rss, private, written


class Counter:
    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}

    def add(self, key):
        with self.lock:
            self.counts[key] = self.counts.get(key, 0) + 1


def thousand_at_once(stop, served):
    """Opens 1,000 connections at once, each with a whole small request, then
    reads what each gets; again until `stop`."""
    while not stop.is_set():
        socks = []
        for _ in range(1000):
            try:
                s = socket.create_connection(("127.0.0.1", LOCAL_PORT), timeout=30)
                s.sendall(b"GET /nope HTTP/1.1\r\nHost: x\r\n\r\n")
                socks.append(s)
            except OSError:
                served.add("flood: refused")
        for s in socks:
            try:
                data = s.recv(64)
                served.add("flood: answered" if data.startswith(b"HTTP/1.1 ") else "flood: closed")
            except OSError:
                served.add("flood: timed out")
            finally:
                s.close()


def slow_headers(stop, served, n=50):
    """`n` connections that send their request a byte a second."""
    socks = []
    for _ in range(n):
        try:
            socks.append(socket.create_connection(("127.0.0.1", LOCAL_PORT), timeout=5))
        except OSError:
            served.add("slow: refused")
    request = b"GET /print?p=x HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 10000
    i = 0
    while not stop.is_set() and socks:
        for s in list(socks):
            try:
                s.send(request[i % len(request):i % len(request) + 1])
            except OSError:
                served.add("slow: closed by the server")
                socks.remove(s)
        i += 1
        time.sleep(1)
    for s in socks:
        s.close()


def big_bodies(stop, served):
    """POSTs that announce and send 100 MB bodies."""
    chunk = b"s=" + b"x" * (1 << 20)
    while not stop.is_set():
        try:
            s = socket.create_connection(("127.0.0.1", LOCAL_PORT), timeout=30)
            s.sendall(b"POST /print HTTP/1.1\r\nHost: x\r\nContent-Type: "
                      b"application/x-www-form-urlencoded\r\nContent-Length: "
                      + str(100 << 20).encode() + b"\r\n\r\n")
            sent = 0
            while sent < (100 << 20) and not stop.is_set():
                s.sendall(chunk)
                sent += len(chunk)
            served.add("body: all 100 MB taken")
        except OSError:
            served.add("body: cut off by the server")
        finally:
            try:
                s.close()
            except Exception:  # noqa: BLE001
                pass


def page(stop, printer_port, results):
    """The page's own requests, one a second: /start and /print."""
    n = 0
    while not stop.is_set():
        n += 1
        if n % 2:
            path = "/start?" + urllib.parse.urlencode(dict(g="KT", k="TOKEN-1", i="shop01", p="pw-1"))
        else:
            path = "/print?" + urllib.parse.urlencode(dict(p=printer_port, b="9600", s=f"order {n}\r\n"))
        t0 = time.monotonic()
        try:
            c = http.client.HTTPConnection("127.0.0.1", LOCAL_PORT, timeout=20)
            c.request("GET", path, headers={"Origin": ORIGIN})
            r = c.getresponse()
            body = r.read().decode(errors="replace")
            ok = r.status == 200 and body == "SUCCESS"
            results.append((path.split("?")[0], ok, time.monotonic() - t0))
            c.close()
        except OSError:
            results.append((path.split("?")[0], False, time.monotonic() - t0))
        time.sleep(1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--daemon", required=True)
    ap.add_argument("--web-server", required=True)
    ap.add_argument("--wine")
    ap.add_argument("--sim-dll")
    ap.add_argument("--seconds", type=int, default=30)
    args = ap.parse_args()

    folder = tempfile.mkdtemp(prefix="zucid-flood-")
    exe = os.path.join(folder, os.path.basename(args.daemon))
    shutil.copy(args.daemon, exe)
    for name in ("KTOpenAPI.dll", "LGUBaseOpenApi.ocx"):
        if args.sim_dll:
            shutil.copy(args.sim_dll, os.path.join(folder, name))
        else:
            open(os.path.join(folder, name), "wb").close()
    with open(os.path.join(folder, "Config.ini"), "w", newline="") as f:
        f.write(f"[SYSTEM]\r\nPort={LOCAL_PORT}\r\nAPI_GUBUN=KT\r\nAutoOnScheduler=0\r\n"
                f"[LOGIN]\r\nID=shop01\r\nPW={b64('pw-1')}\r\nKEY={b64('TOKEN-1')}\r\n")
    printer = Printer()
    link = None
    printer_port = printer.path
    if args.wine:
        link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", "com9")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(printer.path, link)
        printer_port = "COM9"
    pre = [args.wine] if args.wine else []
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, ZUCID_CARRIER="sim", ZUCID_SIM_PORT=str(SIM_PORT),
               ZUCID_SERVER_URL=f"http://127.0.0.1:{WEB_PORT}/api/cid/",
               ZUCID_UPDATE_URL="http://127.0.0.1:9", ZUCID_LOCK_DIR=folder)
    procs = [subprocess.Popen(pre + [args.web_server, "--port", str(WEB_PORT)], **quiet)]
    daemon = subprocess.Popen(pre + [exe], env=env, cwd=folder, **quiet)
    procs.append(daemon)
    try:
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            text = "".join(open(n, "rb").read().decode("utf-8", "replace")
                           for n in glob.glob(os.path.join(folder, "log", "*.log")))
            if "로컬서버 : 실행" in text:
                break
            time.sleep(0.5)
        pid = daemon_pid(os.path.basename(exe)) if args.wine else daemon.pid
        time.sleep(3)
        rss0, private0, written0 = memory_kb(pid)

        stop = threading.Event()
        served = Counter()
        results = []
        threads = [threading.Thread(target=f, args=a, daemon=True) for f, a in [
            (thousand_at_once, (stop, served)), (slow_headers, (stop, served)),
            (big_bodies, (stop, served)), (page, (stop, printer_port, results))]]
        for t in threads:
            t.start()
        peak_rss, peak_private, peak_written = rss0, private0, written0
        end = time.monotonic() + args.seconds
        while time.monotonic() < end:
            rss, private, written = memory_kb(pid)
            peak_rss, peak_private = max(peak_rss, rss), max(peak_private, private)
            peak_written = max(peak_written, written)
            time.sleep(0.2)
        stop.set()
        for t in threads:
            t.join(40)

        build = "Windows build under Wine" if args.wine else "host build"
        print(f"web bridge flood, {build}, {args.seconds} s")
        for path in ("/start", "/print"):
            mine = [r for r in results if r[0] == path]
            ok = sum(1 for r in mine if r[1])
            worst = max((r[2] for r in mine), default=0)
            print(f"  page {path:<7} {ok}/{len(mine)} answered SUCCESS, slowest {worst:.2f} s")
        for key in sorted(served.counts):
            print(f"  {key:<28} {served.counts[key]}")
        print(f"  daemon memory: resident {rss0 / 1024:.1f} MB before, peak {peak_rss / 1024:.1f} MB;"
              f" private {private0 / 1024:.1f} MB before, peak {peak_private / 1024:.1f} MB;"
              f" written {written0 / 1024:.1f} MB before, peak {peak_written / 1024:.1f} MB")
    finally:
        if args.wine:
            subprocess.call([args.wine, "taskkill", "/f", "/im", os.path.basename(exe)], **quiet)
        for p in procs:
            p.terminate()
            try:
                p.wait(20)
            except subprocess.TimeoutExpired:
                p.kill()
        if link and os.path.lexists(link):
            os.remove(link)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
