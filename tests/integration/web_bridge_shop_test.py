#!/usr/bin/env python3
"""The local web bridge as the shop uses it: the built daemon in a folder of
its own, on the simulated carrier line, beside the stand-in web server that
also serves the sample point-of-sale page, with a pseudo-terminal as the
receipt printer. Plain HTTP clients (as curl would) and headless Chromium
(the page) call it.

    web_bridge_shop_test.py --daemon EXE --web-server EXE --page HTML [--wine WINE]
                       [--sim-dll DLL] [--screenshot PNG] [--no-browser]

With --wine both programs run under Wine; the printer then sits behind COM8 of
the prefix. The page is served from the origin the test build allows
(http://127.0.0.1:58390); http://localhost:58390 is the foreign site.
"""
import argparse
import glob
import http.client
import os
import pty
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import urllib.parse
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(__file__))
import webdriver  # noqa: E402
from checks import check, failures, outcome, wait_until  # noqa: E402

WEB_PORT = 58390  # the allowed origin's port: fixed in the test builds
LOCAL_PORT = 58391
SIM_PORT = 58393
ALLOWED = f"http://127.0.0.1:{WEB_PORT}"
FOREIGN = f"http://localhost:{WEB_PORT}"
CORS = {
    "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
    "Access-Control-Allow-Headers": "Content-Type, Authorization, X-Requested-With, x-token",
    "Access-Control-Allow-Private-Network": "true",
}


class Printer:
    """A pseudo-terminal that keeps whatever is written to it."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        attrs = termios.tcgetattr(self.slave)
        attrs[1] &= ~termios.OPOST
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.path = os.ttyname(self.slave)
        self.got = bytearray()
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.got.extend(data)

    def take(self, settle=1.0, first=20.0):
        """What arrived: waits up to `first` seconds for a first byte, then
        until nothing more has come for `settle` seconds."""
        deadline = time.monotonic() + first
        while time.monotonic() < deadline:
            with self.lock:
                if self.got:
                    break
            time.sleep(0.05)
        last, since = -1, time.monotonic()
        while time.monotonic() - since < settle:
            with self.lock:
                n = len(self.got)
            if n != last:
                last, since = n, time.monotonic()
            time.sleep(0.05)
        with self.lock:
            data = bytes(self.got)
            self.got.clear()
        return data

    def nothing(self):
        """True when nothing arrives within two seconds."""
        return self.take(settle=0.1, first=2.0) == b""


class Setup:
    def __init__(self, args):
        self.args = args
        self.wine = args.wine
        self.dir = tempfile.mkdtemp(prefix="zucid-web-")
        self.procs = []
        self.printer = Printer()
        if self.wine:
            link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", "com8")
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(self.printer.path, link)
            self.link = link
            self.printer_port = "COM8"
        else:
            self.link = None
            self.printer_port = self.printer.path

    def run(self, exe, *argv, env=None, cwd=None):
        cmd = ([self.wine] if self.wine else []) + [exe, *argv]
        p = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def start(self):
        self.web = self.run(self.args.web_server, "--port", str(WEB_PORT), "--page",
                            self.wine_path(self.args.page) if self.wine else self.args.page)
        exe = os.path.join(self.dir, os.path.basename(self.args.daemon))
        shutil.copy(self.args.daemon, exe)
        for name in ("KTOpenAPI.dll", "LGUBaseOpenApi.ocx"):
            open(os.path.join(self.dir, name), "wb").close()
        if self.args.sim_dll:
            # Any loadable library stands in for the LG U+ control's file.
            for name in ("KTOpenAPI.dll", "LGUBaseOpenApi.ocx"):
                shutil.copy(self.args.sim_dll, os.path.join(self.dir, name))
        with open(os.path.join(self.dir, "Config.ini"), "w", newline="") as f:
            f.write(f"[SYSTEM]\r\nPort={LOCAL_PORT}\r\nAPI_GUBUN=KT\r\n")
        env = dict(os.environ, ZUCID_CARRIER="sim", ZUCID_SIM_PORT=str(SIM_PORT),
                   ZUCID_SERVER_URL=f"http://127.0.0.1:{WEB_PORT}/api/cid/",
                   ZUCID_LOCK_DIR=self.dir)
        wait_until(lambda: self.get_web("/_control/requests") is not None, 60)
        self.daemon = self.run(exe, env=env, cwd=self.dir)
        return wait_until(lambda: "로컬서버 : 실행" in self.log(), 90)

    def wine_path(self, path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def log(self):
        text = ""
        for name in sorted(glob.glob(os.path.join(self.dir, "log", "*.log"))):
            with open(name, "rb") as f:
                text += f.read().decode("utf-8", errors="replace")
        return text

    def log_lines(self, since=0):
        return self.log()[since:]

    def get_web(self, path):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{WEB_PORT}{path}", timeout=5) as r:
                return r.read().decode()
        except OSError:
            return None

    def stop(self):
        if getattr(self, "daemon", None) and self.daemon.poll() is None:
            if self.wine:
                subprocess.call([self.wine, "taskkill", "/im", os.path.basename(self.args.daemon)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            else:
                self.daemon.send_signal(signal.SIGTERM)
            try:
                self.daemon.wait(60)
            except subprocess.TimeoutExpired:
                pass
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(20)
                except subprocess.TimeoutExpired:
                    p.kill()
        if self.link and os.path.lexists(self.link):
            os.remove(self.link)
        shutil.rmtree(self.dir, ignore_errors=True)


def request(method, path, headers=None, body=None, timeout=15):
    """(status, headers as a dict, body text) of one request to the daemon."""
    conn = http.client.HTTPConnection("127.0.0.1", LOCAL_PORT, timeout=timeout)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        res = conn.getresponse()
        return res.status, dict(res.getheaders()), res.read().decode("utf-8", "replace")
    finally:
        conn.close()


def form(**values):
    return urllib.parse.urlencode(values)


FORM = {"Content-Type": "application/x-www-form-urlencoded"}


def preflights(s):
    print("-- preflight")
    at = len(s.log())
    status, h, _ = request("OPTIONS", "/anything", {"Origin": ALLOWED,
                                                    "Access-Control-Request-Headers": "x-token"})
    check(status == 200 and h.get("Access-Control-Allow-Origin") == ALLOWED
          and h.get("Vary") == "Origin" and h.get("Server") == "VoZazOvaver/1.0"
          and all(h.get(k) == v for k, v in CORS.items()),
          f"allowed preflight: 200, the origin echoed, Vary, the headers ({status} {h})")
    for origin in (FOREIGN, ALLOWED.upper(), ALLOWED + "/", ALLOWED + ":80", None):
        hdrs = {} if origin is None else {"Origin": origin}
        status, h, _ = request("OPTIONS", "/start", hdrs)
        check(status == 403 and not any(k.startswith("Access-Control") for k in h),
              f"preflight from {origin!r}: 403 without cross-origin headers ({status})")
    status, _, _ = request("PUT", "/start", {"Origin": ALLOWED})
    check(status == 405, f"PUT: the server's default reply ({status})")
    # The log file is written by the daemon's log thread, a moment later.
    check(wait_until(lambda: all(n in s.log_lines(at) for n in (
        f"PNA & CORS 허용: {ALLOWED}", f"PNA & CORS 차단된 접근: {FOREIGN}",
        "PNA & CORS 차단된 접근: \r\n")), 10), "preflight log lines")


def refusals(s):
    print("-- commands from another web site do nothing")
    at = len(s.log())
    cases = [
        ("GET", "/start?" + form(g="KT", k="", i="", p=""), {"Origin": FOREIGN}, None),
        ("POST", "/start", dict(FORM, Origin="null"), form(g="KT", k="x", i="evil", p="y")),
        ("GET", "/print?" + form(p=s.printer_port, b="9600", s="X"),
         {"Sec-Fetch-Site": "cross-site"}, None),
        ("POST", "/print", dict(FORM, Origin=FOREIGN), form(p=s.printer_port, b="9600", s="X")),
    ]
    for method, path, hdrs, body in cases:
        status, _, text = request(method, path, hdrs, body)
        check(status == 403 and text == "FAIL", f"{method} {path[:6]} {hdrs}: 403 FAIL ({status})")
    wait_until(lambda: s.log_lines(at).count("허용되지 않은 곳의 요청 거부") == 4, 10)
    time.sleep(1)
    log = s.log_lines(at)
    check("로그아웃" not in log and "로그인 요청" not in log and "영수증 프린트 요청" not in log,
          "no login, logout or print started")
    check(log.count("허용되지 않은 곳의 요청 거부") == 4 and FOREIGN in log, "one line per refusal")
    check(s.printer.nothing(), "nothing reached the printer")


def ring_and_see(s, caller):
    seq = f"SIM-{time.time_ns()}"
    urllib.request.urlopen(urllib.request.Request(
        f"http://127.0.0.1:{SIM_PORT}/kt/ring?" + form(caller=caller, callee="0212345678",
                                                        result="201", seq=seq), method="POST"),
        timeout=5).read()
    return wait_until(lambda: seq in (s.get_web("/_control/requests") or ""), 20)


def login_and_switch(s):
    print("-- /start logs in, switches the carrier, logs out")
    at = len(s.log())
    status, h, text = request("GET", "/start?" + form(g=" kt ", k="TOKEN-1", i="shop01",
                                                         p="pw-1", s="0"), {"Origin": ALLOWED})
    check(status == 200 and text == "SUCCESS" and h.get("Access-Control-Allow-Origin") == "*"
          and "Server" not in h and h.get("Content-Type") == "text/plain; charset=UTF-8",
          f"/start from the allowed origin: 200 SUCCESS with the headers ({status} {text} {h})")
    check(wait_until(lambda: "실제 데몬 로그인 성공: SUCCESS" in s.log_lines(at), 60),
          "the web login logged in on the simulated KT line")
    check(ring_and_see(s, "0315551234"), "a call rung afterwards reached the web server")

    at = len(s.log())
    status, _, text = request("POST", "/start", FORM, form(g="LG", k="TOKEN-2", i="shop02",
                                                           p="pw-2", s=""))
    check(status == 200 and text == "SUCCESS", f"/start to LG U+ by POST form: {status} {text}")
    check(wait_until(lambda: "실제 데몬 로그인 성공" in s.log_lines(at)
                     or "로그인 실패" in s.log_lines(at), 60)
          and "실제 데몬 로그인 성공: SUCCESS" in s.log_lines(at), "logged in on LG U+")
    log = s.log_lines(at)
    check("CID API 변경 완료 : KT → LG" in log, "the switch is logged KT → LG")
    with open(os.path.join(s.dir, "Config.ini"), encoding="utf-8", errors="replace") as f:
        check("API_GUBUN=LG" in f.read(), "API_GUBUN=LG in Config.ini")

    at = len(s.log())
    status, _, text = request("GET", "/start?" + form(g="KT", k="TOKEN-1", i="shop01", p="pw-1"))
    check(status == 200 and wait_until(lambda: "실제 데몬 로그인 성공" in s.log_lines(at), 60),
          "and back to KT, logged in")
    check("CID API 변경 완료 : LG → KT" in s.log_lines(at), "the switch back is logged LG → KT")

    at = len(s.log())
    for g in ("", "SK"):
        status, _, text = request("GET", "/start?" + form(g=g, k="a", i="b", p="c"))
        check(status == 401 and text == "FAIL", f"/start with g={g!r}: 401 FAIL ({status})")
    check(wait_until(lambda: s.log_lines(at).count("로그인 CID API KT, LG 구분값 누락") == 2, 10),
          "missing carrier lines")

    at = len(s.log())
    status, _, text = request("GET", "/start?" + form(g="KT", k="TOKEN-1", i="shop01", p=""))
    check(status == 401 and text == "FAIL", f"/start with an empty password: 401 FAIL ({status})")
    check(wait_until(lambda: '"공백" 값 존재 : "로그아웃" 했습니다' in s.log_lines(at), 30)
          and "로그아웃 응답" in s.log_lines(at), "the daemon logged out")

    for path in ("/", "/start/", "/Print"):
        status, h, _ = request("GET", path)
        check(status == 404 and h.get("Access-Control-Allow-Origin") == "*",
              f"{path}: 404 with the cross-origin headers ({status})")
    status, h, text = request("HEAD", "/start?g=XX")
    check(status == 401 and text == "" and h.get("Content-Length") == "4",
          f"HEAD: the status and length of the reply, no body ({status} {h})")
    # The IPv6 wildcard address too.
    conn = http.client.HTTPConnection("::1", LOCAL_PORT, timeout=15)
    try:
        conn.request("GET", "/nothing")
        v6 = conn.getresponse().status
    except OSError as e:
        v6 = e
    finally:
        conn.close()
    check(v6 == 404, f"served on [::1] ({v6})")


def prints(s):
    print("-- /print")
    port = s.printer_port
    at = len(s.log())
    status, _, text = request("GET", "/print?" + form(p=port, b="19200", s="영수증번호 : 7\r\n김치"))
    check(status == 200 and text == "SUCCESS", f"GET /print: 200 SUCCESS ({status})")
    got = s.printer.take()
    check(got == "영수증번호 : 7\r\n김치".encode("cp949"), f"the receipt's CP949 bytes ({got!r})")
    check("p 값=" not in s.log_lines(at), "no parameter lines for a GET")

    at = len(s.log())
    body = f"p={urllib.parse.quote(port)}&b=9600&s=A%26B+C"
    status, _, text = request("POST", "/print", FORM, body)
    check(status == 200 and s.printer.take() == b"A&B C", "POST s=A%26B+C prints A&B C")
    check(wait_until(lambda: "s 값=A&B C" in s.log_lines(at), 10), "the s value line")

    status, _, text = request("POST", "/print", FORM, f"s=T&p={urllib.parse.quote(port)}&b=9600")
    check(status == 200 and s.printer.take() == f"T&p={port}&b=9600".encode(),
          "POST with s first prints the whole remainder")

    cases = [
        (FORM, f"p={port}&b=9600", 401),           # no text
        (FORM, f"p={port}&b=9600&s=%ZZ", 400),     # a malformed escape
        (FORM, f"p={port}&b=9600&s=%ED%95", 400),  # bytes that are not UTF-8
    ]
    for hdrs, body, want in cases:
        status, _, text = request("POST", "/print", hdrs, body)
        check(status == want and text == "FAIL", f"POST {body!r}: {want} FAIL ({status} {text})")
    check(s.printer.nothing(), "none of them printed")

    # Not form-encoded: the body itself is the parameter text.
    status, _, _ = request("POST", "/print", {"Content-Type": "text/plain"},
                           f"p={port}&b=9600&s=plain".encode())
    check(status == 200 and s.printer.take() == b"plain", "a text/plain body is read whole")


def limits(s):
    print("-- bounded requests")
    status, _, _ = request("GET", "/print?x=1", {"X-Filler": "a" * 9000})
    check(status == 431, f"headers over 8 KiB: 431 ({status})")
    conn = http.client.HTTPConnection("127.0.0.1", LOCAL_PORT, timeout=15)
    conn.putrequest("POST", "/print")
    conn.putheader("Content-Type", "application/x-www-form-urlencoded")
    conn.putheader("Content-Length", str(2 * 1024 * 1024))
    conn.endheaders()
    res = conn.getresponse()
    check(res.status == 413, f"a body over 1 MiB: 413 ({res.status})")
    conn.close()

    sock = socket.create_connection(("127.0.0.1", LOCAL_PORT))
    sock.sendall(b"GET /print HTTP/1.1\r\nHost: x\r\n")  # and nothing more
    sock.settimeout(30)
    began = time.monotonic()
    try:
        closed = sock.recv(100) == b""
    except OSError:
        closed = True
    took = time.monotonic() - began
    sock.close()
    check(closed and 8 < took < 20, f"an unfinished request is closed after 10 s ({took:.1f} s)")


def browser(s, screenshot):
    print("-- the page in headless Chromium")
    with webdriver.Browser() as b:
        b.open(f"{ALLOWED}/pos/?port={LOCAL_PORT}")
        b.set_value("#g", "KT")
        b.set_value("#i", "web-shop")
        b.set_value("#port", s.printer_port)
        at = len(s.log())
        b.click("#login")
        b.wait_text("#login-result", lambda t: t != "")
        check(b.text("#login-result") == "200 SUCCESS", f"page login: {b.text('#login-result')}")
        check(wait_until(lambda: "실제 데몬 로그인 성공: SUCCESS" in s.log_lines(at), 60),
              "the page's login logged the shop in")
        check(ring_and_see(s, "01099998888"), "a call reached the web server")
        try:
            b.wait_text(".caller", lambda t: t == "01099998888")
            check(True, "the page lists the call")
        except AssertionError as e:
            check(False, f"the page lists the call: {e}")
        b.click("#print")
        b.wait_text("#print-result", lambda t: t != "")
        check(b.text("#print-result") == "200 SUCCESS", f"page print: {b.text('#print-result')}")
        want = "영수증번호 : 0001\r\n김치찌개 1 x 8,000\r\n합계 8,000원 (카드 & 현금)\r\n"
        got = s.printer.take()
        check(got == want.encode("cp949"), f"the page's receipt reached the printer ({got!r})")
        if screenshot:
            b.screenshot(screenshot)

        print("-- the same page from a foreign origin")
        at = len(s.log())
        b.open(f"{FOREIGN}/pos/?port={LOCAL_PORT}")
        b.set_value("#port", s.printer_port)
        b.click("#logout")
        b.wait_text("#login-result", lambda t: t != "")
        check(b.text("#login-result") == "403 FAIL", f"foreign logout: {b.text('#login-result')}")
        b.click("#print")
        b.wait_text("#print-result", lambda t: t != "")
        check(b.text("#print-result").startswith("데몬에 연결할 수 없습니다"),
              f"foreign print fails in the browser: {b.text('#print-result')}")
        wait_until(lambda: f"PNA & CORS 차단된 접근: {FOREIGN}" in s.log_lines(at), 10)
        time.sleep(1)
        log = s.log_lines(at)
        check("로그아웃" not in log and "영수증 프린트 요청" not in log,
              "the daemon neither logged out nor printed")
        check(f"PNA & CORS 차단된 접근: {FOREIGN}" in log, "the x-token preflight was refused")
        check(s.printer.nothing(), "nothing reached the printer")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--daemon", required=True)
    ap.add_argument("--web-server", required=True)
    ap.add_argument("--page", required=True)
    ap.add_argument("--wine")
    ap.add_argument("--sim-dll")
    ap.add_argument("--screenshot")
    ap.add_argument("--no-browser", action="store_true")
    args = ap.parse_args()

    s = Setup(args)
    try:
        if not check(s.start(), "the daemon's local server runs"):
            print(s.log())
            return 1
        preflights(s)
        refusals(s)
        login_and_switch(s)
        prints(s)
        limits(s)
        if not args.no_browser:
            browser(s, args.screenshot)
    finally:
        log = s.log()
        s.stop()
    if failures:
        print("\n-- the daemon's log\n" + log)
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
