"""Start-up benchmark: process start to the page's load event, and the main
process's resident memory once loaded, for brellowmint and for a minimal
GTK + WebKitGTK window on the same local page, alternated in one run.
Run it under a session bus (dbus-run-session), as a desktop session has one."""
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from harness import App, Display, PageServer  # noqa: E402


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def one_run(display, server, binary, as_program):
    home = tempfile.mkdtemp(prefix="bm-bench-")
    url = server.url()
    start = time.monotonic()
    app = App(display, home, {"BM_APP_URL": url}, () if as_program else (url,), binary)
    try:
        server.wait_report("load", timeout=60)
        elapsed = time.monotonic() - start
        time.sleep(0.5)  # let the load settle before reading memory
        return elapsed, rss_kib(app.proc.pid)
    finally:
        app.stop()
        shutil.rmtree(home, ignore_errors=True)


TARGET_TIME = 1.05
TARGET_RSS = 1.05


def main():
    program, reference = sys.argv[1], sys.argv[2]
    rounds = int(os.environ.get("BM_BENCH_ROUNDS", "10"))
    display = Display()
    server = PageServer()
    runs = {"brellowmint": (program, True), "minimal": (reference, False)}
    results = {k: [] for k in runs}
    try:
        one_run(display, server, program, True)  # warm the caches once
        for i in range(rounds):
            # Each program first in every other round: neither always follows the other.
            for k in (runs if i % 2 == 0 else reversed(runs)):
                results[k].append(one_run(display, server, *runs[k]))
    finally:
        server.close()
        display.close()
    med = {k: (statistics.median(t for t, _ in v), statistics.median(m for _, m in v)) for k, v in results.items()}
    for k, (t, m) in med.items():
        print(f"{k:12s} start to load {t * 1000:8.1f} ms   RSS after load {m / 1024:7.1f} MiB   ({rounds} runs, median)")
    print(f"ratio start-to-load {med['brellowmint'][0] / med['minimal'][0]:.3f}x (target <= {TARGET_TIME:.2f}x)   "
          f"ratio RSS {med['brellowmint'][1] / med['minimal'][1]:.3f}x (target <= {TARGET_RSS:.2f}x)")


if __name__ == "__main__":
    main()
