"""Windows start-up benchmark under wine: process start to the creation of
the window `main` (the WebView2 stand-in records the moment the window asks
for its web view), beside two references of ours, alternated in one run on
one display and wine prefix: a minimal Win32 program that opens one window,
and one that takes exactly the start-up contract's fixed steps (a named
thread with an 8 MiB stack reserve, started and joined; the hand-over
receiver window; then the main window). The stand-in is installed as the
runtime is, so the program's own loader finds it.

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


REFERENCES = {"minimal": "minimal_window.c", "contract": "contract_window.c"}
RUNTIME_KEY = r"HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"


def build_reference(folder, name):
    exe = os.path.join(folder, name + ".exe")
    # Linked as the program is (sections page-aligned in the file, a 1 MiB
    # main-thread stack reserve), so that all are loaded alike.
    subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-municode", "-mwindows", "-Wl,--file-alignment=4096",
                    "-Wl,--stack,1048576", "-o", exe, os.path.join(os.path.dirname(__file__), REFERENCES[name])],
                   check=True)
    return exe


def install_runtime(env, prefix, standin):
    """The stand-in's client DLL in a version folder, and its registration."""
    location = os.path.join(prefix, "drive_c", "Program Files (x86)", "Microsoft", "EdgeWebView", "Application")
    dll = os.path.join(location, "149.0.0.0", "EBWebView", "x64", "EmbeddedBrowserWebView.dll")
    os.makedirs(os.path.dirname(dll), exist_ok=True)
    subprocess.run([STRIP, "-o", dll, standin], check=True)
    for name, value in (("pv", "149.0.0.0"), ("location", r"C:\Program Files (x86)\Microsoft\EdgeWebView\Application")):
        subprocess.run([WINE, "reg", "add", RUNTIME_KEY, "/v", name, "/t", "REG_SZ", "/d", value, "/f"], env=env,
                       capture_output=True, timeout=120, check=True)


def winpath(path):
    """The path on the prefix's Z: drive, which maps the root folder."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def time_program(env, folder, exe):
    """Seconds from process start to the window's creation, and for our
    program also to the stand-in's first call (the environment's creation:
    the built-in loader finds the runtime from the registry without calling
    it), which splits loading and set-up from building the web view."""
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
    if os.path.basename(exe) != "brellowmint.exe":
        with open(out) as f:
            return float(f.read().split()[0]) - start, None
    with open(log) as f:
        entries = [json.loads(line) for line in f if line.strip()]
    first = lambda kind: next(e["t"] for e in entries if e["event"] == kind)  # noqa: E731
    return first("controller") - start, min(e["t"] for e in entries if e["event"] in ("version", "environment")) - start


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
        references = {name: build_reference(work, name) for name in REFERENCES}
        # Stripped copies, as they would ship: the build's debug information
        # (about 110 MB) lies inside the image.
        subprocess.run([STRIP, "-o", os.path.join(work, "brellowmint.exe"), program], check=True)
        install_runtime(boot, env["WINEPREFIX"], standin)
        subprocess.run([WINESERVER, "-w"], env=boot, timeout=120)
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
            programs = {"brellowmint": exe, **references}
            for path in programs.values():
                time_program(env, work, path)  # warm the caches once
            results = {name: [] for name in programs}
            checks, ratios = [], {name: [] for name in references}
            order = list(programs)
            for i in range(rounds):
                # Rotated, so that a drift in the machine's load falls on all alike.
                times = {}
                for name in order[i % len(order):] + order[:i % len(order)]:
                    times[name] = time_program(env, work, programs[name])
                for name, (created, checked) in times.items():
                    results[name].append(created)
                checks.append(times["brellowmint"][1])
                for name in references:
                    ratios[name].append(times["brellowmint"][0] / times[name][0])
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
    print(f"{'':12s} of which to the runtime's first call {statistics.median(checks) * 1000:8.1f} ms")
    targets = {"minimal": "", "contract": "   (target <= 1.10x)"}
    for name, values in ratios.items():
        low, high = quartiles(values)
        print(f"ratio to {name:9s} {med['brellowmint'] / med[name]:.3f}x of the medians; per round median "
              f"{statistics.median(values):.3f}x, quartiles {low:.3f}-{high:.3f}x{targets[name]}")


if __name__ == "__main__":
    main()
