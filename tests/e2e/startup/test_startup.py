"""Start-up of the real program: the window `main`, its page and the failures."""
import os
import subprocess
import time
import unittest

from harness import E2ETest, TIMEOUT, limit

USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/149.0.0.0 Safari/537.36 Edg/149.0.0.0 BrellowmintDesktop/1.0")


class WindowMain(E2ETest):
    def test_window_page_title_profile_and_pixels(self):
        app = self.launch()
        report = self.server.wait_report("load")
        self.assertEqual(report["ua"], USER_AGENT)
        self.assertEqual(len(USER_AGENT), 148)
        self.assertEqual((report["w"], report["h"], report["dpr"]), (1440, 900, 1))
        # The user agent goes out on the page's requests too.
        seen = []
        while not self.server.requests.empty():
            seen.append(self.server.requests.get())
        self.assertTrue(any(h.get("User-Agent") == USER_AGENT for _, _, h in seen), seen)

        wid = self.display.find_window("Brellowmint")
        self.assertIsNotNone(wid, "no visible window titled Brellowmint")
        self.assertEqual(self.display.window_title(wid), "Brellowmint")
        # The load event can come before the first frame is painted.
        for _ in range(50):
            shot = self.display.screenshot(wid, os.path.join(self.home, "main.png"))
            colours = int(self.display.run("identify", "-format", "%k", shot).stdout)
            if colours > 1:
                break
            time.sleep(0.1)
        self.assertGreater(colours, 1, "the screenshot of the window is blank")
        geometry = self.display.run("xdotool", "getwindowgeometry", wid).stdout
        self.assertIn("1440x900", geometry)
        # Transparent: an RGBA visual. Frameless: Motif hints asking for no decorations.
        # The built-in 32 x 32 icon, although the window names none.
        self.assertIn("Depth: 32", self.display.run("xwininfo", "-id", wid).stdout)
        props = self.display.run("xprop", "-id", wid, "_MOTIF_WM_HINTS", "_NET_WM_ICON").stdout
        self.assertIn("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0", props)
        self.assertIn("Icon (32 x 32):", props)

        self.assertTrue(os.path.isdir(os.path.join(self.home, "data", "app.brellowmint.desktop")))
        self.assertIsNone(app.proc.poll(), "the program ended on its own")

    def test_minimum_size_is_enforced(self):
        self.launch()
        self.server.wait_report("load")
        wid = self.display.find_window("Brellowmint")
        self.display.run("xdotool", "windowsize", wid, "600", "400")
        # Without a window manager the window may be shrunk for a moment; it
        # must settle back at the minimum.
        report = self.server.wait_report("resize", timeout=limit(10), where=lambda r: r["w"] >= 1180 and r["h"] >= 720)
        self.assertEqual((report["w"], report["h"]), (1180, 720))
        geometry = self.display.run("xdotool", "getwindowgeometry", wid).stdout
        self.assertIn("1180x720", geometry)


class ClosingTheWindow(E2ETest):
    pages = {"/close": "<!doctype html><script>addEventListener('load', () => setTimeout(() => window.close(), 300));</script>"}

    def test_the_program_ends_with_its_window(self):
        app = self.launch(url=self.server.url("/close"))
        self.assertIsNotNone(self.display.find_window("Brellowmint"))
        code, _, err = app.wait()
        self.assertEqual(code, 0, err)


class StartupFailures(E2ETest):
    def assert_fails(self, app, *texts):
        code, _, err = app.wait()
        self.assertEqual(code, 101, err)
        for text in texts:
            self.assertIn(text, err)
        self.assertIsNone(self.display.find_window("Brellowmint", timeout=0.2))

    def test_bad_page_origin(self):
        for value in ["", "not a url", "http://[::1"]:
            with self.subTest(value=value):
                self.assert_fails(self.launch(url=value), "failed to parse the page origin")

    def test_page_origin_that_cannot_be_a_page(self):
        # Each parses as a URL, but none is an http or https page.
        for value in ["ftp://x/", "file:///nonexistent", "brellowmint://auth/callback?code=1",
                      "javascript:document.title='ran'", "data:text/html,x", "about:blank"]:
            with self.subTest(value=value):
                self.assert_fails(self.launch(url=value), "the page origin is not an http or https address: " + value)

    def test_profile_folder_cannot_be_created(self):
        blocker = os.path.join(self.home, "file")
        with open(blocker, "w") as f:
            f.write("not a folder")
        app = self.launch(env={"XDG_DATA_HOME": blocker})
        self.assert_fails(app, "Failed to setup app: error encountered during setup hook: ")

    def test_display_cannot_be_opened(self):
        app = self.launch(env={"DISPLAY": ":64999"})
        self.assert_fails(app, "error while running kelvo application: ")

    def test_page_origin_that_is_not_utf8_counts_as_unset(self):
        # Not set: the program opens the service origin instead and keeps running.
        app = self.launch(url=None, env={"BM_APP_URL": b"http://localhost/\xff"})
        self.assertIsNotNone(self.display.find_window("Brellowmint"))
        self.assertIsNone(app.proc.poll())


if __name__ == "__main__":
    unittest.main()
