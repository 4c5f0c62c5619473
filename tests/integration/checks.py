"""What the integration scripts share: the checks they print as they go, the
list of those that failed, and waiting for a condition."""
import time

failures = []


def check(ok, what):
    """Prints `what` as passed or failed, keeps a failure, returns `ok`."""
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def wait_until(fn, timeout=30, step=0.2):
    """The first true value of fn() within `timeout` seconds, else its last."""
    deadline = time.monotonic() + timeout
    while True:
        value = fn()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def outcome():
    """Prints how the checks went; the script's exit code."""
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("all checks passed")
    return 0
