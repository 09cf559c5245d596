"""Sign-in links end to end: the hand-over to the running instance, the relay to
the service's callback page, the navigation filter and a launch storm.

The callback page needs the service origin to answer: run where its host
resolves to 127.0.0.1 and a test CA is trusted (SERVICE_TLS_DIR, set by
tests/support/with-service-host); otherwise the tests that need it are skipped.
"""
import json
import os
import queue
import socket
import subprocess
import time
import unittest
import urllib.parse

from harness import App, E2ETest, TIMEOUT, REPORTING_PAGE, limit, TlsStandIn, install_browser_recorder

ORIGIN = os.environ.get("BM_SERVICE_ORIGIN", "https://brellowmint.com").rstrip("/")
TLS_DIR = os.environ.get("SERVICE_TLS_DIR")
QUIET = 3.0  # how long "nothing happens" is watched for


class ServiceStandIn(TlsStandIn):
    """The service origin on loopback HTTPS: its /auth/callback page reports its address."""

    def __init__(self):
        super().__init__({"/auth/callback": REPORTING_PAGE}, TLS_DIR, urllib.parse.urlsplit(ORIGIN).port or 443)

    def wait_load(self, timeout=TIMEOUT, href=None):
        """The address of the next callback-page load (the next one at `href` when given)."""
        return self.wait_report("load", timeout, where=lambda r: href in (None, r["href"]))["href"]

    def loads_within(self, seconds):
        """Every callback-page load reported until `seconds` pass without one."""
        hrefs = []
        while True:
            try:
                r = self.reports.get(timeout=seconds)
            except queue.Empty:
                return hrefs
            if r.get("kind") == "load":
                hrefs.append(r["href"])


SERVICE = None


def setUpModule():
    global SERVICE
    if TLS_DIR:
        SERVICE = ServiceStandIn()


def tearDownModule():
    if SERVICE:
        SERVICE.close()


def callback(query):
    return ORIGIN + "/auth/callback" + ("?" + query if query else "")


class LinkTest(E2ETest):
    def setUp(self):
        super().setUp()
        if SERVICE:
            SERVICE.drain()

    def need_service(self):
        if not SERVICE:
            self.skipTest("needs the service stand-in (tests/support/with-service-host)")

    def first_instance(self, args=()):
        app = self.launch(args=args)
        if not args:
            self.server.wait_report("load")
        return app

    def second_launch(self, *args, timeout=TIMEOUT, cwd=None):
        """A second launch (from the folder `cwd`, when given): it must hand over and end with 0
        without a window of its own."""
        here = os.getcwd()
        if cwd:
            os.chdir(cwd)  # the launch inherits it
        try:
            app = App(self.display, self.home, {"BM_APP_URL": self.server.url()}, args)
        finally:
            os.chdir(here)
        self.addCleanup(app.stop)
        code, _, err = app.wait(timeout=timeout)
        self.assertEqual(code, 0, err)
        return app

    def assert_running(self, app):
        self.assertIsNone(app.proc.poll(), "the first instance ended")

    def main_windows(self):
        out = self.display.run("xdotool", "search", "--onlyvisible", "--name", "^Brellowmint$", check=False)
        return out.stdout.split()


class HandOver(LinkTest):
    STALLED = 8  # senders that connect and never write

    def test_second_launch_relays_the_link_once(self):
        self.need_service()
        first = self.first_instance()
        self.second_launch("brellowmint://auth/callback?code=abc&state=xyz")
        self.assertEqual(SERVICE.wait_load(), callback("code=abc&state=xyz"))

        # The same link again: a repeat of the last target, no navigation.
        self.second_launch("brellowmint://auth/callback?code=abc&state=xyz")
        # Two arguments, an https address, none, or a link that is not UTF-8
        # (refused at start-up too): nothing to relay.
        self.second_launch("brellowmint://auth/callback?code=two", "more")
        self.second_launch(ORIGIN + "/auth/callback?code=https")
        self.second_launch()
        self.second_launch(b"brellowmint://auth/callback?code=\xff")
        self.assertEqual(SERVICE.loads_within(QUIET), [])
        self.assert_running(first)
        self.assertEqual(len(self.main_windows()), 1)

    def test_links_a_b_a_navigate_three_times(self):
        self.need_service()
        self.first_instance()
        for code in ["a1", "b1", "a1"]:
            self.second_launch(f"brellowmint://auth/callback?code={code}")
            self.assertEqual(SERVICE.wait_load(), callback(f"code={code}"))

    def test_stalled_senders_hold_up_no_hand_over(self):
        first = self.first_instance()
        receiver = os.path.join(self.home, "run", "app.brellowmint.desktop-sic")
        stalled = []
        for _ in range(self.STALLED):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(s.close)
            s.settimeout(TIMEOUT)
            s.connect(receiver)
            self.assertTrue(s.recv(64).endswith(b"\0"))  # greeted: the receiver has taken it on
            stalled.append(s)
        # Served one after another they would hold it up for their 5 s each.
        self.second_launch("brellowmint://auth/callback?code=past-stalled", timeout=self.STALLED * 5 / 2)
        if SERVICE:
            self.assertEqual(SERVICE.wait_load(), callback("code=past-stalled"))
        # Each is dropped at its own limit, unanswered.
        for s in stalled:
            self.assertEqual(s.recv(64), b"")
        self.assert_running(first)

    def test_handover_without_service_ends_with_zero(self):
        # Runs everywhere: the hand-over itself, whatever the callback page does.
        first = self.first_instance()
        for args in [("brellowmint://auth/callback?code=z1",), (), ("a", "b")]:
            self.second_launch(*args)
        self.assert_running(first)
        self.assertEqual(len(self.main_windows()), 1)

    def test_bars_in_a_link_or_in_the_folder_reach_the_first_instance_whole(self):
        self.need_service()
        self.first_instance()
        bars = os.path.join(self.home, "dir|with|bars")
        os.mkdir(bars)
        cases = [  # the folder the second launch starts in, its link, the callback query
            (self.home, "brellowmint://auth/callback?code=a|b&state=s", "code=a|b&state=s"),
            (bars, "brellowmint://auth/callback?code=from-bars", "code=from-bars"),
            (bars, "brellowmint://auth/callback?code=c|d", "code=c|d"),
        ]
        for folder, link, query in cases:
            with self.subTest(folder=folder, link=link):
                self.second_launch(link, cwd=folder)
                href = urllib.parse.unquote(SERVICE.wait_load())
                self.assertEqual(href, callback(query))

    def test_next_launch_after_exit_is_a_first_instance(self):
        first = self.first_instance()
        first.stop()
        again = self.launch()
        self.server.wait_report("load")
        self.assert_running(again)


class StartUpLink(LinkTest):
    def test_only_argument_is_relayed_once_the_window_exists(self):
        self.need_service()
        app = self.launch(args=["brellowmint://auth/callback?code=s1&state=t"])
        self.assertEqual(SERVICE.wait_load(), callback("code=s1&state=t"))
        self.assert_running(app)

    def test_two_arguments_an_https_address_or_bytes_not_utf8_relay_nothing(self):
        self.need_service()
        for args in (["brellowmint://auth/callback?code=s2", "x"], [ORIGIN + "/auth/callback?code=s3"],
                     [b"brellowmint://auth/callback?code=s4\xff"]):
            with self.subTest(args=args):
                app = self.launch(args=args)
                self.server.wait_report("load")  # stays on its page origin
                self.assertEqual(SERVICE.loads_within(QUIET), [])
                app.stop()


FOREIGN = "https://example.org/elsewhere?q=1#frag"

LINK_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>links</title></head><body>
<a id="out" href="%s">out</a>
<script>
addEventListener('load', () => {
  fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'load', href: location.href})});
  document.getElementById('out').click();
  setTimeout(() => fetch('/report', {method: 'POST',
    body: JSON.stringify({kind: 'stayed', href: location.href})}), 1500);
});
</script></body></html>""" % FOREIGN


MOVING_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>moving</title></head><body>
<script>
addEventListener('load', () => {
  fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'load', href: location.href})})
    .then(() => { location.href = %s; });
  setTimeout(() => fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'stayed'})}), 1500);
});
</script></body></html>"""


class NavigationFilter(LinkTest):
    pages = {"/links": LINK_PAGE}

    def setUp(self):
        super().setUp()
        # The desktop's default handler for web addresses: a script that records them.
        self.opened = install_browser_recorder(self.home)

    def wait_opened(self, timeout=TIMEOUT):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.opened():
                return self.opened()
            time.sleep(0.1)
        return self.opened()

    def test_foreign_link_goes_to_the_default_handler_and_the_window_stays(self):
        app = self.launch(url=self.server.url("/links"))
        self.server.wait_report("load")
        self.assertEqual(self.wait_opened(), [FOREIGN])  # fragment included
        stayed = self.server.wait_report("stayed")
        self.assertEqual(stayed["href"], self.server.url("/links"))
        self.assert_running(app)

    def test_a_page_moving_to_about_blank_stays_in_the_window(self):
        # Were it sent to the browser instead, the navigation would be cancelled and the
        # page would report that it stayed. (The engine itself refuses a page's move to a
        # data: or file: address, so the filter's word on those is the unit tests'.)
        self.server.pages["/local"] = MOVING_PAGE % json.dumps("about:blank")
        app = self.launch(url=self.server.url("/local"))
        self.server.wait_report("load")
        with self.assertRaises(AssertionError):  # no report that it stayed
            self.server.wait_report("stayed", timeout=QUIET)
        self.assert_running(app)
        self.assertEqual(self.opened(), [])


class LaunchStorm(LinkTest):
    LAUNCHES = 50

    def test_fifty_second_launches_at_once(self):
        first = self.first_instance()
        codes = [f"storm{i}" for i in range(self.LAUNCHES)]
        env = {k.decode(): v.decode() for k, v in first.env.items()}
        procs = [subprocess.Popen([first.proc.args[0], f"brellowmint://auth/callback?code={c}"], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for c in codes]
        failures = []
        deadline = time.time() + limit(180)
        for p, c in zip(procs, codes):
            try:
                p.wait(timeout=max(1, deadline - time.time()))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                failures.append((c, "still running"))
                continue
            err = p.stderr.read().decode(errors="replace")
            p.stderr.close()
            if p.returncode != 0:
                failures.append((c, p.returncode, err))
        self.assertEqual(failures, [])
        self.assert_running(first)
        self.assertEqual(len(self.main_windows()), 1)
        if SERVICE:
            # A sender ends only once its hand-over has been handled, so every
            # storm navigation has been asked for by now; one link more must
            # still be relayed, and its page is the one the window ends on.
            # (Waiting for the storm's own last load to show within a quiet
            # spell depended on how fast a loaded machine paints it.)
            self.second_launch("brellowmint://auth/callback?code=after")
            SERVICE.wait_load(href=callback("code=after"))


if __name__ == "__main__":
    unittest.main()
