"""Drives the real brellowmint binary under its own Xvfb display.

Each test gets a private display, a throwaway home (profile, runtime dir) and a
loopback page server whose pages report what they see back to the test.
"""
import faulthandler
import http.server
import itertools
import json
import os
import queue
import shutil
import signal
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BINARY = os.environ.get("BM_BINARY", "")
# The one time setting: how long a test waits for a state before it fails. A
# loaded machine (a cold build beside the tests) starts the engine many times
# slower than an idle one, so it is generous; the fixed limits some tests state
# are for a base of 30 s and scale with it (limit()), as the suites' own limit
# in ctest does (tests/e2e/e2e.cmake).
TIMEOUT = float(os.environ.get("BM_E2E_TIMEOUT", "90"))  # as in tests/e2e/e2e.cmake


def limit(seconds):
    """A limit stated for a base wait of 30 s, scaled to the set TIMEOUT."""
    return seconds * TIMEOUT / 30


# Every process a test starts carries this mark in its environment, and the
# processes it starts inherit it: the engine's helpers, a restarted program
# (which runs in a session of its own, out of reach of its parent's group).
MARK = "BM_E2E_MARK"
_marks = itertools.count()


def new_mark():
    return f"{os.getpid()}-{next(_marks)}"


def marked_processes(mark):
    needle = f"{MARK}={mark}".encode()
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            continue
    return found


def end_processes(mark, grace=5.0):
    """Ends every process that carries `mark`: asked first, then killed."""
    pids = marked_processes(mark)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.time() + grace
        while pids and time.time() < deadline:
            time.sleep(0.05)
            pids = [p for p in pids if _alive(p)]
        if not pids:
            return


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


_live_marks = set()


def _watchdog(seconds):
    """Ends a suite that has run out of time before ctest does, with every
    thread's stack and every process a test started ended, so that a hang
    shows where it is and leaves nothing behind."""
    def fire():
        sys.stderr.write(f"\nthe suite ran out of its {seconds:.0f}s; where each thread is:\n")
        faulthandler.dump_traceback(all_threads=True)
        for mark in list(_live_marks):
            end_processes(mark, grace=1)
        sys.stderr.flush()
        os._exit(3)
    t = threading.Timer(seconds, fire)
    t.daemon = True
    t.start()


if os.environ.get("BM_E2E_SUITE_LIMIT"):
    # Some seconds before ctest's own limit, to have the time to report.
    _watchdog(max(float(os.environ["BM_E2E_SUITE_LIMIT"]) - 20, 10))

# A page that reports its environment on load and whenever it is resized.
REPORTING_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>fixture</title>
<style>html,body{margin:0;height:100%;background:#1f6f8b}</style></head><body>
<div style="width:50%;height:50%;background:#f2c14e"></div>
<script>
function report(kind, extra) {
  const body = Object.assign({kind, href: location.href, ua: navigator.userAgent,
    w: innerWidth, h: innerHeight, dpr: devicePixelRatio}, extra || {});
  fetch('/report', {method: 'POST', body: JSON.stringify(body)});
}
addEventListener('load', () => report('load'));
addEventListener('resize', () => report('resize'));
</script></body></html>"""


class Display:
    """An Xvfb server on a free display number."""

    def __init__(self, width=1920, height=1200):
        r, w = os.pipe()
        # -noreset: by default the server resets once its last client has gone,
        # and a client that connects during the reset never gets its connection
        # set-up answered, so a program started right after the previous one
        # ended would hang in XOpenDisplay with no window.
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-noreset", "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def run(self, *cmd, check=True):
        env = dict(os.environ, DISPLAY=self.name)
        return subprocess.run(cmd, env=env, capture_output=True, text=True, check=check, timeout=TIMEOUT)

    def find_window(self, title, timeout=TIMEOUT):
        deadline = time.time() + timeout
        while True:
            # One query may stall under load; it proves nothing either way, so
            # ask again until the deadline rather than failing the test on it.
            left = max(deadline - time.time(), 0) + 5
            try:
                out = self.run_bounded(left, "xdotool", "search", "--onlyvisible", "--name", f"^{title}$").stdout.split()
            except subprocess.TimeoutExpired:
                out = []
            if out:
                return out[0]
            if time.time() >= deadline:
                return None
            time.sleep(0.1)

    def run_bounded(self, seconds, *cmd):
        env = dict(os.environ, DISPLAY=self.name)
        return subprocess.run(cmd, env=env, capture_output=True, text=True, check=False, timeout=seconds)

    def window_title(self, wid):
        return self.run("xdotool", "getwindowname", wid).stdout.rstrip("\n")

    def screenshot(self, wid, path):
        self.run("import", "-window", wid, path)
        return path

    def close(self):
        stop_process(self.proc)


def stop_process(proc, grace=10):
    """Asks `proc` to end, and kills it when it does not within `grace` seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class PageHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        srv = self.server.owner
        path = self.path.split("?", 1)[0]
        srv.requests.put(("GET", self.path, dict(self.headers)))
        body = srv.pages.get(path)
        if body is None:
            self.send_response(404)
            self.end_headers()
            return
        data = body.encode() if isinstance(body, str) else body
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        srv = self.server.owner
        length = int(self.headers.get("Content-Length", "0"))
        data = self.rfile.read(length)
        if self.path.startswith("/report"):
            try:
                srv.reports.put(json.loads(data))
            except ValueError:
                pass
        self.send_response(204)
        self.end_headers()


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve_tls(owner, tls_dir, port=443, handler=None):
    """A loopback HTTPS server for `owner` (its pages, reports and requests) with the stand-in
    certificate of a service-host namespace (srv.crt and srv.key in `tls_dir`); `handler`, a
    subclass of PageHandler, may answer differently."""
    httpd = _Server(("127.0.0.1", port), handler or PageHandler)
    httpd.owner = owner
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(tls_dir, "srv.crt"), os.path.join(tls_dir, "srv.key"))
    httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd


BROWSER_RECORDER = """#!/bin/sh
printf '%s\\n' "$1" >> "$(dirname "$0")/opened.txt"
"""


def install_browser_recorder(home):
    """Makes a script that records its argument the desktop's default handler of web addresses
    for `home`; returns a function that lists what it was given so far."""
    apps = os.path.join(home, "data", "applications")
    os.makedirs(apps, exist_ok=True)
    handler = os.path.join(apps, "recorder.sh")
    with open(handler, "w") as f:
        f.write(BROWSER_RECORDER)
    os.chmod(handler, 0o755)
    with open(os.path.join(apps, "bm-recorder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                f"Exec={handler} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    os.makedirs(os.path.join(home, "config"), exist_ok=True)
    with open(os.path.join(home, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=bm-recorder.desktop\n"
                "x-scheme-handler/https=bm-recorder.desktop\n")
    opened_file = os.path.join(apps, "opened.txt")

    def opened():
        try:
            with open(opened_file) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []
    return opened


class _Reports:
    """What the served pages report (POST /report) and every request they made."""

    def _queues(self, pages):
        self.pages = pages
        self.reports = queue.Queue()
        self.requests = queue.Queue()

    def wait_report(self, kind=None, timeout=TIMEOUT, where=None):
        """The next report of `kind` (any when None) for which `where` holds."""
        deadline = time.time() + timeout
        while True:
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError(f"no page report of kind {kind!r} within {timeout}s")
            try:
                r = self.reports.get(timeout=left)
            except queue.Empty:
                continue
            if (kind is None or r.get("kind") == kind) and (where is None or where(r)):
                return r

    def drain(self):
        while not self.reports.empty():
            self.reports.get()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class TlsStandIn(_Reports):
    """Serves `pages` (path -> body) on loopback HTTPS with the stand-in certificate
    of a service-host namespace (srv.crt and srv.key in `tls_dir`)."""

    def __init__(self, pages, tls_dir, port=443, handler=None):
        self._queues(dict(pages))
        self.httpd = serve_tls(self, tls_dir, port, handler)


class PageServer(_Reports):
    """Serves `pages` (path -> html) on localhost and collects page reports."""

    def __init__(self, pages=None, port=0):
        self._queues({"/": REPORTING_PAGE, **(pages or {})})
        self.httpd = _Server(("127.0.0.1", port), PageHandler)
        self.httpd.owner = self
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path="/"):
        return f"http://localhost:{self.port}{path}"


class App:
    """One run of the binary."""

    def __init__(self, display, home, env=None, args=(), binary=None):
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": display.name if display else "",
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_RUNTIME_DIR": os.path.join(home, "run"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS"),
            "NO_AT_BRIDGE": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        }
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.env.update(env or {})
        self.env = {k: v for k, v in self.env.items() if v is not None}
        # Bytes values go to the process as they are (for values that are not UTF-8).
        self.mark = new_mark()
        self.env[MARK] = self.mark
        self.env = {k.encode(): v if isinstance(v, bytes) else v.encode() for k, v in self.env.items()}
        _live_marks.add(self.mark)
        self.proc = subprocess.Popen([binary or BINARY, *args], env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        # The engine's helper processes inherit the pipes and may outlive the
        # program by a while, so the output is read on threads and waiting is
        # for the program itself, not for the pipes to close.
        self._out, self._err = bytearray(), bytearray()
        self._readers = [threading.Thread(target=self._drain, args=(pipe, buf), daemon=True)
                         for pipe, buf in ((self.proc.stdout, self._out), (self.proc.stderr, self._err))]
        for t in self._readers:
            t.start()

    @staticmethod
    def _drain(pipe, buf):
        try:
            for chunk in iter(lambda: pipe.read1(65536), b""):
                buf.extend(chunk)
        except (OSError, ValueError):  # closed by stop()
            pass

    def wait(self, timeout=TIMEOUT):
        self.proc.wait(timeout=timeout)
        for t in self._readers:
            t.join(timeout=5)
        return self.proc.returncode, self._out.decode(errors="replace"), self._err.decode(errors="replace")

    def stop(self):
        """Ends the program and every process it started, a restarted program
        included, which holds this run's output pipes."""
        stop_process(self.proc)
        end_processes(self.mark)
        _live_marks.discard(self.mark)
        # With every writer gone the readers see the pipes' end. Closing a pipe
        # that a reader still blocks on would wait for that read, so such a
        # pipe (held by a process that escaped the mark) is left to the reader.
        for t, s in zip(self._readers, (self.proc.stdout, self.proc.stderr)):
            t.join(timeout=5)
            if s and not t.is_alive():
                s.close()


class E2ETest(unittest.TestCase):
    """Gives each test a display, a home folder and a page server."""

    pages = None

    def setUp(self):
        if not BINARY:
            self.skipTest("BM_BINARY not set")
        self.display = Display()
        self.addCleanup(self.display.close)
        self.home = tempfile.mkdtemp(prefix="bm-e2e-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.server = PageServer(self.pages)
        self.addCleanup(self.server.close)

    def launch(self, url=None, env=None, args=(), binary=None):
        e = {"BM_APP_URL": url if url is not None else self.server.url()}
        e.update(env or {})
        app = App(self.display, self.home, e, args, binary)
        self.addCleanup(app.stop)
        return app
