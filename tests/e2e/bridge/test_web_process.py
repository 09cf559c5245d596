"""A page that loses its web process comes back: the program says why and
loads the window's page again, with its scripts and its bridge; a page that
keeps losing it is not loaded again in a loop, and the window says so."""
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness import E2ETest, PageServer, limit, marked_processes  # noqa: E402

DEV_PORT = 3000  # the development origin the access rules grant
# Each load asks the bridge for the version and reports what it got.
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>page</title></head><body>
<script>
addEventListener('load', async () => {
  let version;
  try { version = {ok: await window.__KELVO_INTERNALS__.invoke('plugin:app|version')}; }
  catch (e) { version = {err: String(e)}; }
  fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'load', href: location.href, version})});
});
</script></body></html>"""
# Loads again the program makes within a minute before it gives up on the page.
BOUND = 3
WHITE = "FFFFFF"  # the notice's background; the page paints none on the see-through window


def web_processes(app):
    found = []
    for pid in marked_processes(app.mark):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == "WebKitWebProces":  # the name, cut to 15 bytes
                    found.append(pid)
        except OSError:
            pass
    return found


class WebProcessEnds(E2ETest):
    def setUp(self):
        super().setUp()
        self.server = PageServer({"/page.html": PAGE}, port=DEV_PORT)
        self.addCleanup(self.server.close)

    def kill_web_process(self, app):
        pids = web_processes(app)
        self.assertEqual(len(pids), 1, pids)
        os.kill(pids[0], signal.SIGKILL)
        return pids[0]

    def corner_colour(self, wid):
        shot = os.path.join(self.home, "window.png")
        try:
            self.display.screenshot(wid, shot)
            return self.display.run("convert", shot, "-format", "%[hex:p{20,20}]", "info:").stdout.strip()[:6]
        except subprocess.SubprocessError:
            return None  # the window is being repainted: ask again

    def wait_for_colour(self, colour, timeout):
        wid = self.display.find_window("Brellowmint")
        self.assertIsNotNone(wid, "no visible window titled Brellowmint")
        deadline = time.time() + timeout
        while (seen := self.corner_colour(wid)) != colour and time.time() < deadline:
            time.sleep(0.2)
        return seen

    def assert_loaded(self, timeout=None):
        r = self.server.wait_report("load", **({"timeout": timeout} if timeout else {}))
        self.assertEqual(r["href"], self.server.url("/page.html"))
        self.assertEqual(r["version"], {"ok": "0.2.15"})

    def test_the_page_comes_back_with_its_bridge(self):
        app = self.launch(self.server.url("/page.html"))
        self.assert_loaded()
        killed = self.kill_web_process(app)
        self.assert_loaded(timeout=limit(20))
        self.assertNotIn(killed, web_processes(app))
        self.assertIsNone(app.proc.poll(), "the program ended with its web process")
        app.proc.terminate()
        _, _, err = app.wait()
        self.assertIn("the page's web process ended (it crashed): loading " + self.server.url("/page.html") + " again",
                      err)

    def test_a_page_that_keeps_losing_its_web_process_is_given_up(self):
        app = self.launch(self.server.url("/page.html"))
        self.assert_loaded()
        for _ in range(BOUND):
            self.kill_web_process(app)
            self.assert_loaded(timeout=limit(20))
        self.assertNotEqual(self.corner_colour(self.display.find_window("Brellowmint")), WHITE)
        self.kill_web_process(app)
        # The window shows its notice in place of the dead frame; the page is not loaded again.
        self.assertEqual(self.wait_for_colour(WHITE, limit(20)), WHITE, "the window shows no notice")
        self.assertTrue(self.server.reports.empty(), "the page was loaded again")
        self.assertIsNone(app.proc.poll(), "the program ended")
        app.proc.terminate()
        _, _, err = app.wait()
        self.assertIn("4 times within 60 s: not loading it again", err)
        self.assertEqual(err.count("loading " + self.server.url("/page.html") + " again"), BOUND, err)


if __name__ == "__main__":
    unittest.main()
