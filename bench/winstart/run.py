"""Windows start-up benchmark under wine: process start to the creation of
the window `main` (the WebView2 stand-in records the moment the window asks
for its web view), beside a minimal Win32 program of ours that opens one
window, alternated in one run on one display and wine prefix.

    python3 bench/winstart/run.py build/windows/src/brellowmint.exe \
        build/windows/tests/support/webview2_standin/WebView2Loader.dll
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from harness import Display  # noqa: E402

WINE = shutil.which("wine") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
STRIP = "x86_64-w64-mingw32-strip"


def build_reference(folder):
    exe = os.path.join(folder, "minimal.exe")
    # Linked as the program is (sections page-aligned in the file), so that
    # both are loaded alike.
    subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-municode", "-mwindows", "-Wl,--file-alignment=4096", "-o", exe,
                    os.path.join(os.path.dirname(__file__), "minimal_window.c")], check=True)
    return exe


def winpath(path):
    """The path on the prefix's Z: drive, which maps the root folder."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def time_program(env, folder, exe):
    """Seconds from process start to the window's creation, and for our
    program also to its runtime check (the stand-in's first call), which
    splits loading and set-up from building the window."""
    log = os.path.join(folder, "log.jsonl")
    if os.path.exists(log):
        os.remove(log)
    out = os.path.join(folder, "stdout.txt")
    # Output goes to a file, not a pipe: the prefix's own processes (services,
    # the desktop) inherit the standard handles of the program that started
    # them, and under a persistent server they never close a pipe's end.
    with open(out, "w") as stdout:
        start = time.time()
        proc = subprocess.Popen([WINE, exe], cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                                stderr=subprocess.DEVNULL)
        try:
            proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            proc.kill()
            raise
    if os.path.basename(exe) == "minimal.exe":
        with open(out) as f:
            return float(f.read().split()[0]) - start, None
    with open(log) as f:
        entries = [json.loads(line) for line in f if line.strip()]
    first = lambda kind: next(e["t"] for e in entries if e["event"] == kind)  # noqa: E731
    return first("controller") - start, first("version") - start


def main():
    program, standin = sys.argv[1], sys.argv[2]
    rounds = int(os.environ.get("BM_BENCH_ROUNDS", "20"))
    work = tempfile.mkdtemp(prefix="bm-winstart-")
    display = Display()
    env = dict(os.environ, WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all", WINEARCH="win64",
               DISPLAY=display.name, WINEDLLOVERRIDES="mscoree,mshtml=;winebrowser.exe=d")
    try:
        # Booted without a display: with one, the desktop process would keep the server up.
        boot = {k: v for k, v in env.items() if k != "DISPLAY"}
        subprocess.run([WINE, "wineboot", "-i"], env=boot, capture_output=True, timeout=300, check=True)
        subprocess.run([WINESERVER, "-w"], env=boot, timeout=120)
        reference = build_reference(work)
        # Stripped copies, as they would ship: the build's debug information
        # (about 110 MB) lies inside the image.
        subprocess.run([STRIP, "-o", os.path.join(work, "brellowmint.exe"), program], check=True)
        subprocess.run([STRIP, "-o", os.path.join(work, "WebView2Loader.dll"), standin], check=True)
        actions = os.path.join(work, "actions.json")
        with open(actions, "w") as f:
            json.dump([{"op": "close"}], f)
        env["BM_STANDIN_LOG"] = winpath(os.path.join(work, "log.jsonl"))
        env["BM_STANDIN_ACTIONS"] = winpath(actions)
        # The wine server stays up between runs, as it does on a desktop.
        server = subprocess.Popen([WINESERVER, "-p", "-f"], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            exe = os.path.join(work, "brellowmint.exe")
            time_program(env, work, exe), time_program(env, work, reference)  # warm the caches once
            results = {"brellowmint": [], "minimal": []}
            checks, ratios = [], []
            for i in range(rounds):
                # Alternated, and each program first in every other round, so
                # that a drift in the machine's load falls on both alike.
                if i % 2 == 0:
                    created, checked = time_program(env, work, exe)
                    minimal = time_program(env, work, reference)[0]
                else:
                    minimal = time_program(env, work, reference)[0]
                    created, checked = time_program(env, work, exe)
                results["brellowmint"].append(created)
                results["minimal"].append(minimal)
                checks.append(checked)
                ratios.append(created / minimal)
        finally:
            subprocess.run([WINESERVER, "-k"], env=env)
            server.wait(timeout=30)
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)
    report(results, checks, ratios, rounds)


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return q[0], q[2]


def report(results, checks, ratios, rounds):
    med = {k: statistics.median(v) for k, v in results.items()}
    for k, values in results.items():
        low, high = quartiles(values)
        print(f"{k:12s} process start to window creation {med[k] * 1000:8.1f} ms   "
              f"(median of {rounds}; quartiles {low * 1000:.1f}-{high * 1000:.1f} ms)")
    print(f"{'':12s} of which to its runtime check   {statistics.median(checks) * 1000:8.1f} ms")
    low, high = quartiles(ratios)
    print(f"ratio {med['brellowmint'] / med['minimal']:.3f}x of the medians; per round median "
          f"{statistics.median(ratios):.3f}x, quartiles {low:.3f}-{high:.3f}x   (target <= 1.2x)")


if __name__ == "__main__":
    main()
