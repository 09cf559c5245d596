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
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import zipfile

from harness import E2ETest, TIMEOUT, TlsStandIn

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


class Hosts(TlsStandIn):
    """The service origin and the update host on one loopback HTTPS server."""

    def __init__(self):
        super().__init__({"/updater.html": PAGE}, TLS_DIR)

    def report(self, kind, timeout=TIMEOUT):
        """The page's next report of `kind`, or of an error on the way."""
        return self.wait_report(timeout=timeout, where=lambda r: r.get("kind") in (kind, "error"))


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

    def start(self, mode):
        env = {"TMPDIR": self.work}
        return self.launch(url=ORIGIN + "/updater.html#" + mode, env=env, args=self.FORWARDED, binary=UPDATE_BINARY)

    def recorded_args(self):
        with open(self.record) as f:
            return f.read().splitlines()

    def assert_installed(self, app):
        code, _, err = app.wait(timeout=TIMEOUT)
        self.assertEqual(code, 0, err)
        deadline = time.time() + TIMEOUT
        while not os.path.exists(self.record) and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.recorded_args(), ["/S", "/R", "/UPDATE", "/ARGS", "--flag", '"C:\\a b\\\\"'])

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
        self.assertEqual(events[0], {"event": "Started", "data": {"contentLength": len(zipped)}})
        self.assertEqual(events[-1], {"event": "Finished"})
        self.assertEqual(sum(e["data"]["chunkLength"] for e in events[1:-1]), len(zipped))
        self.assert_installed(app)
        accepts = [h.get("Accept") for _, path, h in list(self.hosts.requests.queue)]
        self.assertIn("application/json", accepts)
        self.assertIn("application/octet-stream", accepts)

    def test_download_and_install_in_one_call(self):
        self.serve(archive([("Brellowmint-setup.exe", self.installer)]))
        app = self.start("one-call")
        self.assertEqual(self.hosts.report("check")["kind"], "check")
        self.assert_installed(app)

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


if __name__ == "__main__":
    unittest.main()
