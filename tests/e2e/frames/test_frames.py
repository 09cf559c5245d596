"""Frames in the real engine: every call judged by the document that made it.

One program start walks through it all. The window opens on a foreign page
(localhost on a port the access rules do not grant) whose top document calls
over the call protocol and whose child frame, kept by its own security policy
off the protocol, calls over the message transport. A second launch relays a
sign-in link, and the window navigates to the service's callback page, which
the stand-in answers only after a while: the foreign page keeps calling all
that time. The service page then embeds a frame of a foreign host (calling on
both transports in the same way), and at last sends its top document to that
host, which goes to the browser, before any request reaches that host, while
the window stays.
"""
import os
import queue
import threading
import time
import unittest
import urllib.parse

from harness import App, E2ETest, PageHandler, TIMEOUT, TlsStandIn, install_browser_recorder

ORIGIN = os.environ.get("BM_SERVICE_ORIGIN", "https://brellowmint.com").rstrip("/")
FOREIGN = "https://foreign.test"
TLS_DIR = os.environ.get("SERVICE_TLS_DIR")
SLOW = 3.0  # how long the callback page takes to answer
REFUSED = "Command plugin:app|version not allowed by ACL"

# A document that calls invoke again and again and reports every outcome. With
# `csp` the protocol is closed to it, so its bridge falls back to the message
# transport. Replies for calls it never made would show as warnings of an
# unknown callback: it counts them.
CALLER = """<!doctype html><html><head><meta charset="utf-8">%(csp)s</head><body>
<script>
const role = '%(role)s';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Reports go in batches; a batch that does not get through (the window's
// navigation stops the document's loads while it lasts) is sent again later.
const queue = [];
const report = (b) => queue.push(Object.assign({role, href: location.href, at: Date.now() / 1000}, b));
(async () => {
  for (;;) {
    const items = queue.splice(0);
    if (items.length) {
      try {
        if (!(await fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'batch', items})})).ok) throw 0;
      } catch (e) { queue.unshift(...items); }
    }
    await sleep(100);
  }
})();
let stray = 0;
const warn = console.warn;
console.warn = (...a) => { if (String(a[0]).includes("Couldn't find callback")) stray++; warn.apply(console, a); };
function call() {
  const settled = window.__KELVO_INTERNALS__.invoke('plugin:app|version')
    .then((v) => ({state: 'resolved', value: v}), (e) => ({state: 'rejected', value: String(e)}));
  return Promise.race([settled, new Promise((r) => setTimeout(() => r({state: 'pending'}), 2000))]);
}
(async () => {
  report({kind: 'load'});
  for (let n = 0; ; n++) {
    const r = await call();
    report(Object.assign({kind: 'call', n, stray}, r));
    await sleep(40);
  }
})();
%(script)s
</script>%(child)s</body></html>"""

CSP = """<meta http-equiv="Content-Security-Policy" content="connect-src 'self'">"""


def caller(role, csp=False, child=None, script=""):
    frame = f'<iframe src="{child}"></iframe>' if child else ""
    return CALLER % {"role": role, "csp": CSP if csp else "", "child": frame, "script": script}


# The service page, once its foreign frame has called for a while, sends its
# top document to the foreign host.
LEAVE = "setTimeout(() => { location.href = '%s/away.html'; }, 2500);" % FOREIGN


class SlowCallback(PageHandler):
    """The callback page with the code "slow" answers after SLOW seconds with no content, so that
    the window stays where it was and its page can report what it did meanwhile."""

    def do_GET(self):
        if self.path.startswith("/auth/callback?code=slow"):
            self.server.owner.callback_asked.set()
            time.sleep(SLOW)
            self.send_response(204)
            self.end_headers()
            return
        super().do_GET()


def remote_stand_in():
    """The service host and the foreign host on one loopback HTTPS server."""
    pages = {
        "/auth/callback": caller("service", child=FOREIGN + "/embedded.html", script=LEAVE),
        "/embedded.html": caller("embedded", child="/embedded-msg.html"),
        "/embedded-msg.html": caller("embedded-msg", csp=True),
        "/away.html": caller("away"),
    }
    stand_in = TlsStandIn(pages, TLS_DIR, urllib.parse.urlsplit(ORIGIN).port or 443, SlowCallback)
    stand_in.callback_asked = threading.Event()
    return stand_in


class Frames(E2ETest):
    pages = {"/foreign.html": caller("foreign", child="/foreign-msg.html"),
             "/foreign-msg.html": caller("foreign-msg", csp=True)}

    def setUp(self):
        super().setUp()
        if not TLS_DIR:
            self.skipTest("needs the host stand-ins (tests/support/with-service-host)")
        self.remote = remote_stand_in()
        self.addCleanup(self.remote.close)
        self.opened = install_browser_recorder(self.home)

    @staticmethod
    def collect(source, reports, until, timeout=TIMEOUT):
        """Gathers the reports of `source` until `until(reports)` holds."""
        deadline = time.time() + timeout
        while not until(reports):
            try:
                reports.extend(source.get(timeout=max(0.01, deadline - time.time())).get("items", []))
            except queue.Empty:
                if time.time() >= deadline:
                    raise AssertionError(f"waited in vain; last reports {reports[-5:]}")

    @staticmethod
    def calls(reports, role, after=0):
        return [r for r in reports if r["kind"] == "call" and r["role"] == role and r["at"] > after]

    def relay(self, code):
        app = App(self.display, self.home, {"BM_APP_URL": self.server.url()}, [f"brellowmint://auth/callback?code={code}"])
        self.addCleanup(app.stop)

    def test_every_call_is_judged_by_its_own_document(self):
        app = self.launch(self.server.url("/foreign.html"))
        foreign, roles = [], ("foreign", "foreign-msg")
        self.collect(self.server.reports, foreign, lambda r: all(len(self.calls(r, role)) >= 3 for role in roles))

        # The window navigates to the slow callback page while the foreign page
        # still shows and calls.
        self.relay("slow")
        self.assertTrue(self.remote.callback_asked.wait(TIMEOUT))
        asked = time.time()
        self.collect(self.server.reports, foreign,
                     lambda r: all(self.calls(r, role, after=asked + SLOW + 0.5) for role in roles))
        with self.subTest("a foreign page is refused while the window navigates"):
            calls = [c for role in roles for c in self.calls(foreign, role)]
            self.assertEqual([(c["role"], c["n"], c["state"], c["value"]) for c in calls
                              if (c["state"], c["value"]) != ("rejected", REFUSED)], [])
            for role in roles:
                during = [c for c in self.calls(foreign, role, after=asked) if c["at"] < asked + SLOW - 0.2]
                self.assertGreaterEqual(len(during), 5, role)
            self.assertEqual(max(c["stray"] for c in calls), 0)

        # The service page, its foreign frame and that frame's child.
        self.relay("go")
        remote, roles = [], ("service", "embedded", "embedded-msg")
        self.collect(self.remote.reports, remote, lambda r: all(len(self.calls(r, role)) >= 5 for role in roles))
        with self.subTest("a frame of another origin is judged by its own and answered in itself"):
            got = {role: {(c["state"], c["value"]) for c in self.calls(remote, role)} for role in roles}
            self.assertEqual(got, {"service": {("resolved", "0.2.15")}, "embedded": {("rejected", REFUSED)},
                                   "embedded-msg": {("rejected", REFUSED)}})
            self.assertEqual(max(c["stray"] for role in roles for c in self.calls(remote, role)), 0)

        with self.subTest("the top document still goes to the browser, a frame never does"):
            deadline = time.time() + TIMEOUT
            while not self.opened() and time.time() < deadline:
                time.sleep(0.1)
            self.assertEqual(self.opened(), [FOREIGN + "/away.html"])
            # The service page goes on calling where it was.
            left = time.time()
            self.collect(self.remote.reports, remote, lambda r: self.calls(r, "service", after=left + 1))
            self.assertEqual([r for r in remote if r["role"] == "away"], [])
            # Stopped before its request left.
            asked = []
            while not self.remote.requests.empty():
                asked.append(self.remote.requests.get_nowait()[1])
            self.assertNotIn("/away.html", asked)
            self.assertIn("/embedded.html", asked)
        self.assertIsNone(app.proc.poll())


if __name__ == "__main__":
    unittest.main()
