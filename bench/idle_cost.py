#!/usr/bin/env python3
"""The daemon's idle cost next to a minimal Win32 program, in one run under the
same Wine: the daemon logged in on the simulated KT line with its send worker
ticking, and idle_window.exe (a window and a one-second timer). Prints the CPU
each used over the measuring window (% of one core) and its private memory.

    idle_cost.py --daemon EXE --idle EXE --web-server EXE --sim-dll DLL [--seconds 60]
"""
import argparse
import base64
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

WEB_PORT = 58440
LOCAL_PORT = 58441
SIM_PORT = 58442
CLK_TCK = os.sysconf("SC_CLK_TCK")


def pid_of(name):
    """The Linux process that runs the Windows program `name` under Wine."""
    for path in glob.glob("/proc/[0-9]*/cmdline"):
        try:
            with open(path, "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if args and args[0].decode(errors="replace").replace("\\", "/").endswith("/" + name):
            return int(path.split("/")[2])
    return None


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def thread_ticks(pid):
    """CPU ticks of each thread of `pid`, by thread id, with its name."""
    out = {}
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            with open(f"{task}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"{task}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        out[int(task.rsplit("/", 1)[1])] = (name, int(fields[11]) + int(fields[12]))
    return out


def private_kb(pid):
    """Private memory of `pid` in kB: all of it, and the part it has written
    (what the system cannot simply drop, unlike pages read from files)."""
    total = dirty = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                total += int(line.split()[1])
            if line.startswith("Private_Dirty:"):
                dirty += int(line.split()[1])
    return total, dirty


def private_by_mapping(pid):
    """Private kB of `pid` by what is mapped (a file's name, or the kind of
    anonymous memory), largest first."""
    sizes = {}
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            first = line.split(None, 1)[0]
            if "-" in first and not first.endswith(":"):
                parts = line.split()
                name = os.path.basename(parts[5]) if len(parts) > 5 else "[anonymous]"
            elif first in ("Private_Clean:", "Private_Dirty:"):
                sizes[name] = sizes.get(name, 0) + int(line.split()[1])
    return sorted(sizes.items(), key=lambda kv: -kv[1])


def wait_until(fn, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if fn():
            return True
        time.sleep(0.5)
    return bool(fn())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--daemon", required=True)
    ap.add_argument("--idle", required=True)
    ap.add_argument("--web-server", required=True)
    ap.add_argument("--sim-dll", required=True)
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--threads", action="store_true", help="also the daemon's threads")
    ap.add_argument("--strace", metavar="FILE",
                    help="meanwhile trace the daemon's system calls into FILE (strace -f -tt)")
    ap.add_argument("--maps", action="store_true",
                    help="also the private memory of both by mapping")
    ap.add_argument("--hidden", action="store_true",
                    help="the daemon's window out of view, as most shops keep it")
    args = ap.parse_args()

    folder = tempfile.mkdtemp(prefix="zucid-idle-")
    procs = []
    try:
        shutil.copy(args.daemon, os.path.join(folder, "ZuCIDDaemon.exe"))
        shutil.copy(args.idle, os.path.join(folder, "idle_window.exe"))
        for name in ("KTOpenAPI.dll", "LGUBaseOpenApi.ocx"):
            shutil.copy(args.sim_dll, os.path.join(folder, name))
        b64 = lambda t: base64.b64encode(t.encode()).decode()  # noqa: E731
        with open(os.path.join(folder, "Config.ini"), "w", newline="") as f:
            f.write(f"[SYSTEM]\r\nPort={LOCAL_PORT}\r\nAPI_GUBUN=KT\r\nAutoOnScheduler=0\r\n"
                    f"MAINVIEW={0 if args.hidden else 1}\r\n"
                    f"[LOGIN]\r\nID=shop01\r\nPW={b64('pw-1')}\r\nKEY={b64('TOKEN-1')}\r\n"
                    "AUTOLOGIN=1\r\n")
        env = dict(os.environ, ZUCID_CARRIER="sim", ZUCID_SIM_PORT=str(SIM_PORT),
                   ZUCID_SERVER_URL=f"http://127.0.0.1:{WEB_PORT}/api/cid/",
                   ZUCID_UPDATE_URL="http://127.0.0.1:9")
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(subprocess.Popen(["wine", args.web_server, "--port", str(WEB_PORT)], **quiet))
        procs.append(subprocess.Popen(["wine", os.path.join(folder, "ZuCIDDaemon.exe")],
                                      env=env, cwd=folder, **quiet))
        procs.append(subprocess.Popen(["wine", os.path.join(folder, "idle_window.exe")],
                                      cwd=folder, **quiet))

        def logged_in():
            for name in glob.glob(os.path.join(folder, "log", "*.log")):
                with open(name, "rb") as f:
                    if "로그인 성공".encode() in f.read():
                        return True
            return False

        if not wait_until(logged_in, 120):
            sys.exit("the daemon did not log in")
        pids = {name: pid_of(name) for name in ("ZuCIDDaemon.exe", "idle_window.exe")}
        if None in pids.values():
            sys.exit(f"process not found: {pids}")
        time.sleep(10)  # past the start-up work
        before = {n: cpu_ticks(p) for n, p in pids.items()}
        threads_before = thread_ticks(pids["ZuCIDDaemon.exe"])
        t0 = time.monotonic()
        if args.strace:
            # What the main thread asks of the system while it idles.
            main_tid = min(int(t) for t in os.listdir(f"/proc/{pids['ZuCIDDaemon.exe']}/task"))
            subprocess.run(["timeout", str(args.seconds), "strace", "-f", "-tt", "-o", args.strace,
                            "-p", str(main_tid)], stderr=subprocess.DEVNULL)
        else:
            time.sleep(args.seconds)
        elapsed = time.monotonic() - t0
        after = {n: cpu_ticks(p) for n, p in pids.items()}
        threads_after = thread_ticks(pids["ZuCIDDaemon.exe"])
        print(f"idle cost under Wine over {elapsed:.0f} s (CPU: % of one core; private memory)")
        print(f"{'program':<20}{'CPU %':>8}{'private MB':>12}{'written MB':>12}")
        for n, p in pids.items():
            cpu = 100.0 * (after[n] - before[n]) / CLK_TCK / elapsed
            total, dirty = private_kb(p)
            print(f"{n:<20}{cpu:>8.2f}{total / 1024:>12.1f}{dirty / 1024:>12.1f}")
        if args.threads:
            print("the daemon's threads (CPU % of one core):")
            for tid, (name, ticks) in sorted(threads_after.items()):
                used = ticks - threads_before.get(tid, (name, 0))[1]
                print(f"  {tid:>8} {name:<24}{100.0 * used / CLK_TCK / elapsed:>8.2f}")
        if args.maps:
            for n, p in pids.items():
                print(f"{n}: private kB by mapping")
                for what, kb in private_by_mapping(p)[:25]:
                    print(f"  {kb:>8}  {what}")
    finally:
        for name in ("ZuCIDDaemon.exe", "idle_window.exe", "zucid_web_server.exe"):
            subprocess.call(["wine", "taskkill", "/f", "/im", name], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
        for p in procs:
            try:
                p.wait(20)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
