"""The self-updater end to end: the page of the service origin checks for an
update, downloads it with progress and installs it; the update host is a
loopback HTTPS stand-in serving a manifest and a signed ZIP that holds a
stand-in installer, which records the arguments it was started with.

Needs the service and update hosts resolved to loopback with a trusted test CA
(SERVICE_TLS_DIR), the program built with the test key (BM_UPDATE_BINARY) and
that key's secret half (BM_UPDATE_KEY).
"""
import base64
import io
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor
import unittest
import urllib.parse
import zipfile

from harness import App, E2ETest, PageHandler, TIMEOUT, TlsStandIn, limit

ORIGIN = os.environ.get("BM_SERVICE_ORIGIN", "https://brellowmint.com").rstrip("/")
ENDPOINT = os.environ.get("BM_UPDATE_ENDPOINT", "")
TLS_DIR = os.environ.get("SERVICE_TLS_DIR")
UPDATE_BINARY = os.environ.get("BM_UPDATE_BINARY")
KEY = os.environ.get("BM_UPDATE_KEY")
UPDATE_HOST = urllib.parse.urlsplit(ENDPOINT).hostname or ""
FILES = "https://" + UPDATE_HOST + "/files/"

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>updater</title></head><body><script>
const K = window.__KELVO_INTERNALS__;
const report = (kind, extra) => fetch('/report', {method: 'POST', body: JSON.stringify(Object.assign({kind}, extra || {}))});
const events = [];
const channel = () => '__CHANNEL__:' + K.transformCallback((m) => { if ('message' in m) events.push(m.message); });
async function run() {
  const mode = location.hash.slice(1);
  let info;
  try { info = await K.invoke('plugin:updater|check', {}); }
  catch (e) { return report('error', {step: 'check', error: e}); }
  await report('check', {info});
  if (!info) return;
  try {
    if (mode === 'two-step') {
      const bytesRid = await K.invoke('plugin:updater|download', {rid: info.rid, onEvent: channel()});
      await report('downloaded', {bytesRid, events});
      await K.invoke('plugin:updater|install', {updateRid: info.rid, bytesRid});
    } else {
      await K.invoke('plugin:updater|download_and_install', {rid: info.rid, onEvent: channel()});
    }
    report('returned');
  } catch (e) {
    await new Promise((r) => setTimeout(r, 300));  // let the last channel messages land
    report('error', {step: 'download', error: e, events});
  }
}
addEventListener('load', run);
</script></body></html>"""


# The hostile cases, chosen by the address's fragment (mode, ms, timeout):
# closing the window while a check or a download runs, many requests pending
# on a host that never answers while other commands are called, and installs
# whose start fails. Pending calls settle into {ok} or {error}.
HOSTILE_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>hostile</title></head><body><script>
const K = window.__KELVO_INTERNALS__;
const report = (kind, extra) => fetch('/report', {method: 'POST', body: JSON.stringify(Object.assign({kind}, extra || {}))});
const params = new URLSearchParams(location.hash.slice(1));
const mode = params.get('mode');
const ms = Number(params.get('ms') || 0);
const limits = params.has('timeout') ? {timeout: Number(params.get('timeout'))} : {};
const stall = [['X-Stall', '1']];
const channel = () => '__CHANNEL__:' + K.transformCallback(() => {});
const settle = (p) => p.then((ok) => ({ok: ok === null ? null : 'value'}), (error) => ({error: String(error)}));
const later = (f, t) => (t ? setTimeout(f, t) : f());
async function stalled(count) {
  while ((await (await fetch('/stalled')).json()).count < count) await new Promise((r) => setTimeout(r, 20));
}
async function run() {
  if (mode === 'close-check') {
    K.invoke('plugin:updater|check', {}).catch(() => {});
    return later(() => K.invoke('plugin:window|close'), ms);
  }
  if (mode === 'default') {
    const started = performance.now();
    const outcome = await settle(K.invoke('plugin:updater|check', {headers: stall}));
    return report('settled', {outcomes: [outcome], ms: performance.now() - started});
  }
  const info = await K.invoke('plugin:updater|check', {});
  if (mode === 'close-download') {
    K.invoke('plugin:updater|download', {rid: info.rid, onEvent: channel()}).catch(() => {});
    return later(() => K.invoke('plugin:window|close'), ms);
  }
  if (mode === 'pending') {
    const started = performance.now();
    const calls = [];
    for (let i = 0; i < 20; i++) calls.push(K.invoke('plugin:updater|check', Object.assign({headers: stall}, limits)));
    for (let i = 0; i < 5; i++)
      calls.push(K.invoke('plugin:updater|download', Object.assign({rid: info.rid, onEvent: channel()}, limits)));
    let settledEarly = 0;
    const outcomes = calls.map((c) => settle(c).then((o) => (settledEarly++, o)));
    await stalled(calls.length);
    const answers = {};
    for (const [name, cmd, args] of [['inner_size', 'plugin:window|inner_size'],
                                     ['is_visible', 'plugin:window|is_visible'],
                                     ['emit', 'plugin:event|emit', {event: 'pending-probe', payload: 1}],
                                     ['version', 'plugin:app|version']]) {
      answers[name] = await settle(K.invoke(cmd, args));
    }
    await report('answered', {answers, settledEarly});
    return report('settled', {outcomes: await Promise.all(outcomes), ms: performance.now() - started});
  }
  // An install whose start fails: the call fails and the program still answers.
  const installed = await settle(K.invoke('plugin:updater|download_and_install', {rid: info.rid, onEvent: channel()}));
  report('installed', {installed, version: await settle(K.invoke('plugin:app|version'))});
}
addEventListener('load', () => run().catch((e) => report('error', {step: mode, error: String(e)})));
</script></body></html>"""


class HostileHandler(PageHandler):
    """Answers as PageHandler does, except: a request with an X-Stall header
    or for a "stall" file is taken and never answered (counted at /stalled);
    a request with X-Redirect or for a "redirect" file is sent to the same
    address over plain http; a "held" file is sent but for its last byte,
    which waits for the server's `last_byte`; a path in the server's
    `statuses` gets that status and no body. `on_get` of the server, when
    set, sees every path before it is answered."""

    def do_GET(self):
        srv = self.server.owner
        path = self.path.split("?", 1)[0]
        if srv.on_get:
            srv.on_get(path)
        if path in srv.statuses:
            srv.requests.put(("GET", self.path, dict(self.headers)))
            self.send_response(srv.statuses[path])
            self.end_headers()
            return
        if path == "/stalled":
            with srv.lock:
                data = json.dumps({"count": srv.stalled}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        if self.headers.get("X-Stall") or "/stall" in path:
            srv.requests.put(("GET", self.path, dict(self.headers)))
            with srv.lock:
                srv.stalled += 1
            srv.released.wait()
            return
        if self.headers.get("X-Redirect") or "/redirect" in path:
            srv.requests.put(("GET", self.path, dict(self.headers)))
            self.send_response(302)
            self.send_header("Location", "http://" + UPDATE_HOST + self.path)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "/held" in path and path in srv.pages:
            data = srv.pages[path]
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            try:
                self.wfile.write(data[:-1])
                srv.last_byte.wait()
                self.wfile.write(data[-1:])
            except (ConnectionError, ssl.SSLError):
                pass
            return
        try:
            super().do_GET()
        except (ConnectionError, ssl.SSLError):
            pass  # a program that ends while it reads, as the window-closing runs do


class Hosts(TlsStandIn):
    """The service origin and the update host on one loopback HTTPS server."""

    def __init__(self):
        self.lock = threading.Lock()
        self.stalled = 0
        self.released = threading.Event()
        self.on_get = None
        self.statuses = {}
        self.last_byte = threading.Event()
        super().__init__({"/updater.html": PAGE, "/hostile.html": HOSTILE_PAGE}, TLS_DIR, handler=HostileHandler)

    def close(self):
        self.released.set()
        self.last_byte.set()
        super().close()

    def report(self, kind, timeout=TIMEOUT):
        """The page's next report of `kind`, or of an error on the way."""
        return self.wait_report(timeout=timeout, where=lambda r: r.get("kind") in (kind, "error"))


class ConnectProxy:
    """An HTTPS proxy on loopback, as a company network has one: it takes
    CONNECT only, records each tunnel's target, answers "200 Connection
    established" with a header of its own and then carries the bytes both
    ways."""

    def __init__(self):
        self.lock = threading.Lock()
        self.targets = []
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.url = "http://127.0.0.1:%d" % self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.sock.close()

    def tunnels_to(self, target):
        with self.lock:
            return self.targets.count(target)

    def _accept(self):
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._tunnel, args=(client,), daemon=True).start()

    @staticmethod
    def _pump(src, dst):
        try:
            while data := src.recv(1 << 16):
                dst.sendall(data)
        except OSError:
            pass
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def _tunnel(self, client):
        with client:
            head = b""
            while b"\r\n\r\n" not in head:
                data = client.recv(4096)
                if not data:
                    return
                head += data
            head, rest = head.split(b"\r\n\r\n", 1)
            method, target = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")[:2]
            if method != "CONNECT":
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            with self.lock:
                self.targets.append(target)
            host, _, port = target.rpartition(":")
            try:
                upstream = socket.create_connection((host, int(port)))
            except OSError:
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\nProxy-Agent: loopback-tunnel\r\n\r\n")
                if rest:
                    upstream.sendall(rest)
                back = threading.Thread(target=self._pump, args=(upstream, client), daemon=True)
                back.start()
                self._pump(client, upstream)
                back.join()


def status_kib(pid, field):
    """A size field of /proc/{pid}/status (VmHWM, VmRSS), in KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} for {pid}")


def sign(data, key_dir):
    path = os.path.join(key_dir, "payload")
    with open(path, "wb") as f:
        f.write(data)
    subprocess.run(["minisign", "-S", "-s", KEY, "-m", path, "-t", "test release"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def archive(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data in entries:
            z.writestr(name, data)
    return buf.getvalue()


@unittest.skipUnless(TLS_DIR and UPDATE_BINARY and KEY and UPDATE_HOST, "needs the update host stand-in and test key")
class Updater(E2ETest):
    FORWARDED = ("--flag", "C:\\a b\\")
    INSTALLER_ARGS = ["/S", "/R", "/UPDATE", "/ARGS", "--flag", '"C:\\a b\\\\"']  # what the installer gets

    def setUp(self):
        super().setUp()
        self.hosts = Hosts()
        self.addCleanup(self.hosts.close)
        self.work = tempfile.mkdtemp(prefix="bm-updater-", dir=self.home)
        self.record = os.path.join(self.work, "installer-args")
        self.installer = ("#!/bin/sh\nprintf '%%s\\n' \"$@\" > '%s'\n" % self.record).encode()

    def serve(self, payload, signature_of=None, path="setup.zip"):
        """Publishes release 0.3.0 whose installer is `payload`, signed over `signature_of`."""
        self.hosts.pages["/files/" + path] = payload
        manifest = {"version": "v0.3.0", "notes": "Fixes", "pub_date": "2026-01-02T03:04:05.500+00:00",
                    "platforms": {"linux-x86_64": {"url": FILES + path,
                                                   "signature": sign(signature_of or payload, self.work)}}}
        self.hosts.pages[urllib.parse.urlsplit(ENDPOINT).path] = json.dumps(manifest)

    def start(self, mode, page="updater.html", args=FORWARDED, env=None):
        env = {"TMPDIR": self.work, **(env or {})}
        return self.launch(url=ORIGIN + "/" + page + "#" + mode, env=env, args=args, binary=UPDATE_BINARY)

    def recorded_args(self):
        with open(self.record) as f:
            return f.read().splitlines()

    def assert_installed(self, app):
        code, _, err = app.wait(timeout=TIMEOUT)
        self.assertEqual(code, 0, err)
        deadline = time.time() + TIMEOUT
        while not os.path.exists(self.record) and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.recorded_args(), self.INSTALLER_ARGS)
        # The installer's folder is all the update leaves in the temporary folder.
        left = [n for n in os.listdir(self.work) if "-updater-" in n or "-download-" in n]
        self.assertEqual(len(left), 1, left)
        self.assertTrue(left[0].startswith("Brellowmint-0.3.0-updater-"), left)
        return os.path.join(self.work, left[0])

    def test_check_download_and_install(self):
        zipped = archive([("notes.txt", "n"), ("Brellowmint-setup.exe", self.installer)])
        self.serve(zipped)
        app = self.start("two-step")
        check = self.hosts.report("check")
        self.assertEqual(check["kind"], "check", check)
        info = check["info"]
        self.assertEqual(list(info), ["rid", "currentVersion", "version", "date", "body", "rawJson"])
        self.assertEqual((info["currentVersion"], info["version"], info["date"], info["body"]),
                         ("0.2.15", "0.3.0", "2026-01-02T03:04:05.5Z", "Fixes"))
        downloaded = self.hosts.report("downloaded")
        self.assertEqual(downloaded["kind"], "downloaded", downloaded)
        events = downloaded["events"]
        # As texts: the page sees the keys in the order they came ("event", then "data").
        texts = [json.dumps(e, separators=(",", ":")) for e in events]
        self.assertEqual(texts[0], '{"event":"Started","data":{"contentLength":%d}}' % len(zipped))
        for text, e in zip(texts[1:-1], events[1:-1]):
            self.assertEqual(text, '{"event":"Progress","data":{"chunkLength":%d}}' % e["data"]["chunkLength"])
        self.assertEqual(texts[-1], '{"event":"Finished"}')
        self.assertEqual(sum(e["data"]["chunkLength"] for e in events[1:-1]), len(zipped))
        self.assert_installed(app)
        accepts = [h.get("Accept") for _, path, h in list(self.hosts.requests.queue)]
        self.assertIn("application/json", accepts)
        self.assertIn("application/octet-stream", accepts)

    def test_through_an_https_proxy_as_without_one(self):
        """Each case runs straight to the update host, then through a CONNECT
        proxy named by HTTPS_PROXY: the page gets the same answers and texts
        both ways, and the proxied run's requests all went through the proxy."""
        proxy = ConnectProxy()
        self.addCleanup(proxy.close)
        zipped = archive([("Brellowmint-setup.exe", self.installer)])
        manifest = urllib.parse.urlsplit(ENDPOINT).path

        def run(mode, env):
            """What the page and the installer saw in one run."""
            if os.path.exists(self.record):
                os.remove(self.record)
            app = self.start(mode, env=env)
            try:
                check = self.hosts.report("check")
                seen = {"check": check.get("info") if check["kind"] == "check" else check}
                if check["kind"] != "check" or not check["info"]:
                    return seen
                seen["download"] = self.hosts.report("downloaded")
                if seen["download"]["kind"] == "downloaded":
                    code, _, err = app.wait(timeout=TIMEOUT)
                    deadline = time.time() + TIMEOUT
                    while not os.path.exists(self.record) and time.time() < deadline:
                        time.sleep(0.05)
                    seen["installed"] = (code, self.recorded_args() if os.path.exists(self.record) else err)
                return seen
            finally:
                app.stop()  # a program still running would take the next one's start as a hand-over

        def expect_update(seen):
            self.assertEqual(seen["check"]["version"], "0.3.0", seen)
            self.assertEqual(seen["download"]["events"][0],
                             {"event": "Started", "data": {"contentLength": len(zipped)}}, seen)
            self.assertEqual(seen["installed"], (0, self.INSTALLER_ARGS))

        def expect_error(step, text, events=None):
            def check(seen):
                error = seen["check"] if step == "check" else seen["download"]
                self.assertEqual((error.get("kind"), error.get("step"), error.get("error")), ("error", step, text), seen)
                if events is not None:
                    self.assertEqual(error["events"], events)
            return check

        cases = [
            # what, how the host answers, page mode, requests to the update host, what the page sees
            ("an update, downloaded with its length", {}, "two-step", 2, expect_update),
            ("no update", {manifest: 204}, "one-call", 1, lambda seen: self.assertEqual(seen, {"check": None})),
            ("no manifest", {manifest: 404}, "one-call", 1,
             expect_error("check", "Could not fetch a valid release JSON from the remote")),
            ("no installer", {"/files/setup.zip": 404}, "one-call", 2,
             expect_error("download", "`Download request failed with status: 404 Not Found`", [])),
        ]
        tunnel = UPDATE_HOST + ":443"
        for what, statuses, mode, requests, expect in cases:
            with self.subTest(what):
                self.serve(zipped)
                self.hosts.statuses = statuses
                direct = run(mode, {})
                expect(direct)
                before = proxy.tunnels_to(tunnel)
                proxied = run(mode, {"HTTPS_PROXY": proxy.url})
                self.assertEqual(proxy.tunnels_to(tunnel) - before, requests, proxied)
                self.assertEqual(proxied, direct)

    def test_download_and_install_in_one_call(self):
        # An entry named as the download's own file, first, so the installer is read after it.
        namesake = os.urandom(1 << 16)
        self.serve(archive([("Brellowmint-0.3.0-installer.download", namesake), ("Brellowmint-setup.exe", self.installer)]))
        app = self.start("one-call")
        self.assertEqual(self.hosts.report("check")["kind"], "check")
        folder = self.assert_installed(app)
        with open(os.path.join(folder, "Brellowmint-0.3.0-installer.download"), "rb") as f:
            self.assertEqual(f.read(), namesake)

    def test_refused_downloads_keep_the_program_running(self):
        good = archive([("Brellowmint-setup.exe", self.installer)])
        cases = [
            ("tampered", lambda: self.serve(good[:-1] + b"!", signature_of=good),
             "The signature verification failed"),
            ("climbing entry", lambda: self.serve(archive([("../escaped.exe", self.installer)])),
             "refused archive entry"),
            ("missing file", lambda: self.serve(good) or self.hosts.pages.pop("/files/setup.zip"),
             "`Download request failed with status: 404 Not Found`"),
        ]
        for what, publish, text in cases:
            with self.subTest(what):
                publish()
                app = self.start("one-call")
                self.assertEqual(self.hosts.report("check")["kind"], "check")
                error = self.hosts.report("download")
                self.assertEqual(error["step"], "download", error)
                self.assertIn(text, error["error"])
                if what == "missing file":
                    self.assertEqual(error["events"], [])
                else:
                    self.assertEqual(error["events"][-1], {"event": "Finished"})
                time.sleep(1.0)
                self.assertIsNone(app.proc.poll(), "the program ended after a refused download")
                self.assertFalse(os.path.exists(self.record))
                self.assertFalse(os.path.exists(os.path.join(self.work, "escaped.exe")))
                app.stop()

    def test_a_large_installer_goes_to_its_file_not_to_memory(self):
        """A 64 MiB installer: while it arrives (all of it but its last byte,
        which the host holds back) the program's peak resident size grows by
        at most 32 MiB, whatever the body's size, since the body goes to its
        file; with the download and its signature check done it has grown by
        at most the body and 32 MiB besides, since the check reads the file
        through a mapping, whose pages count."""
        size, bound = 64 << 20, 32 << 20
        self.serve(os.urandom(size), path="held.bin")
        program, seen = [], {}

        def at_the_download(path):
            if path.endswith("/held.bin") and "base" not in seen:
                while not program:  # the process is known once its start returns
                    time.sleep(0.01)
                pid = program[0].proc.pid
                with open(f"/proc/{pid}/clear_refs", "w") as f:
                    f.write("5")  # the peak starts again from what is resident now
                seen["base"], seen["start"] = status_kib(pid, "VmHWM"), time.monotonic()

        def written():
            for folder in os.listdir(self.work):
                if "-download-" in folder:
                    for name in os.listdir(os.path.join(self.work, folder)):
                        return os.path.getsize(os.path.join(self.work, folder, name))
            return 0

        self.hosts.on_get = at_the_download
        program.append(self.start("two-step"))
        pid = program[0].proc.pid
        deadline = time.time() + TIMEOUT
        # All but the held byte on disk, but for what the file's buffer may hold.
        while written() < size - (1 << 16):
            self.assertLess(time.time(), deadline, f"{written()} of {size} bytes written to the installer's file")
            self.assertIsNone(program[0].proc.poll())
            time.sleep(0.05)
        arriving = (status_kib(pid, "VmHWM") - seen["base"]) * 1024
        self.hosts.last_byte.set()
        downloaded = self.hosts.report("downloaded")
        self.assertEqual(downloaded["kind"], "downloaded", downloaded)
        checked = (status_kib(pid, "VmHWM") - seen["base"]) * 1024
        sys.stderr.write(f"\n{size >> 20} MiB installer: peak resident size grew by {arriving / 2**20:.1f} MiB "
                         f"while it arrived, {checked / 2**20:.1f} MiB with its check; "
                         f"{time.monotonic() - seen['start']:.1f} s in all\n")
        self.assertEqual(sum(e["data"]["chunkLength"] for e in downloaded["events"][1:-1]), size)
        self.assertLess(arriving, bound)
        self.assertLess(checked, size + bound)

    def test_a_link_of_the_programs_scheme_stays_off_the_installers_arguments(self):
        self.serve(archive([("Brellowmint-setup.exe", self.installer)]))
        link = "brellowmint://auth/callback?code=one-time-secret"
        app = self.start("one-call", args=(self.FORWARDED[0], link, self.FORWARDED[1]))
        self.assertEqual(self.hosts.report("check")["kind"], "check")
        self.assert_installed(app)

    def test_an_installer_that_cannot_start_fails_the_call_and_the_program_goes_on(self):
        # An entry named as an installer that the system cannot run.
        self.serve(archive([("Brellowmint-setup.exe", b"MZ this is not a program\n")]))
        app = self.start("mode=install", page="hostile.html")
        r = self.hosts.report("installed")
        self.assertEqual(r["kind"], "installed", r)
        self.assertIn("failed to start the installer: Exec format error", r["installed"].get("error", ""), r)
        self.assertIn("ok", r["version"], r)  # the program still answers the page
        self.assertIsNone(app.proc.poll(), "the program ended after a failed installer start")

    def test_a_redirect_from_https_to_http_is_refused(self):
        refused = "a redirect to a URL that is not https"
        with self.subTest("manifest"):
            # Every manifest request carries X-Redirect, which the host answers with a plain-http address.
            # (The page's own path holds no "/redirect", or the page itself would be sent away.)
            self.hosts.pages["/manifest-via-http.html"] = PAGE.replace(
                "K.invoke('plugin:updater|check', {})", "K.invoke('plugin:updater|check', {headers: [['X-Redirect', '1']]})")
            app = self.start("one-call", page="manifest-via-http.html")
            try:
                error = self.hosts.report("check")
                self.assertEqual((error["kind"], error.get("step")), ("error", "check"), error)
                self.assertIn(refused, error["error"])
            finally:
                app.stop()  # a program still running would take the next one's start as a hand-over
        with self.subTest("installer"):
            self.serve(archive([("Brellowmint-setup.exe", self.installer)]), path="redirect.zip")
            app = self.start("mode=install", page="hostile.html")
            try:
                r = self.hosts.report("installed")
                self.assertIn(refused, r["installed"].get("error", ""), r)
                self.assertFalse(os.path.exists(self.record))
            finally:
                app.stop()

    def test_waiting_requests_never_hold_the_other_commands(self):
        """Twenty checks and five downloads on a host that never answers:
        window, event and app commands still answer, and each pending call
        then fails once its own time limit has run out."""
        self.serve(b"never sent", path="stall.zip")
        timeout_ms = int(limit(4) * 1000)
        app = self.start(f"mode=pending&timeout={timeout_ms}", page="hostile.html")
        answered = self.hosts.report("answered")
        self.assertEqual(answered["kind"], "answered", answered)
        self.assertEqual(answered["settledEarly"], 0, "a pending call settled before the other commands answered")
        for name, outcome in answered["answers"].items():
            self.assertIn("ok", outcome, name)
        settled = self.hosts.report("settled", timeout=TIMEOUT + timeout_ms / 1000)
        self.assertEqual(len(settled["outcomes"]), 25)
        for outcome in settled["outcomes"]:
            self.assertIn("timed out", outcome.get("error", ""), outcome)
        self.assertGreaterEqual(settled["ms"], timeout_ms)
        self.assertIsNone(app.proc.poll())

    def test_a_request_the_page_gives_no_limit_ends_at_the_default(self):
        app = self.start("mode=default", page="hostile.html")
        # The check's default is 30 s (a download's 30 min takes the same road).
        settled = self.hosts.report("settled", timeout=TIMEOUT + 30)
        self.assertEqual(settled["kind"], "settled", settled)
        self.assertIn("timed out", settled["outcomes"][0].get("error", ""), settled)
        self.assertGreaterEqual(settled["ms"], 29_000)
        app.stop()

    def test_closing_the_window_while_a_request_runs_exits_cleanly(self):
        """The window is closed 0, 5, 20 and 100 ms after a check or a
        download starts, 20 runs each: every run ends with status 0 and no
        fault, whatever state the transfer was in."""
        self.serve(os.urandom(8 << 20))  # long enough to be mid-transfer
        crash_marks = ("free()", "double free", "corrupted", "Segmentation", "Sanitizer", "runtime error",
                       "terminate called", "Aborted")
        runs = [(mode, ms, run) for mode in ("close-check", "close-download") for ms in (0, 5, 20, 100)
                for run in range(20)]

        def one(case):
            mode, ms, run = case
            home = tempfile.mkdtemp(prefix=f"run-{run}-", dir=self.home)
            env = {"BM_APP_URL": f"{ORIGIN}/hostile.html#mode={mode}&ms={ms}", "TMPDIR": self.work}
            # A sanitizer build's settings reach the program, which otherwise starts with a clean environment.
            env.update({k: v for k, v in os.environ.items() if k in ("ASAN_OPTIONS", "UBSAN_OPTIONS")})
            app = App(self.display, home, env, (), UPDATE_BINARY)
            try:
                code, _, err = app.wait(timeout=TIMEOUT)
            finally:
                app.stop()
            return case, code, err

        with ThreadPoolExecutor(max_workers=4) as pool:
            for (mode, ms, run), code, err in pool.map(one, runs):
                with self.subTest(mode=mode, ms=ms, run=run):
                    self.assertEqual(code, 0, err)
                    for mark in crash_marks:
                        self.assertNotIn(mark, err)


if __name__ == "__main__":
    unittest.main()
