"""The Windows program under wine.

WebView2 itself does not run under wine, so the page's side is played by a
stand-in of the runtime (tests/support/webview2_standin), installed in the
prefix as the runtime is: its client DLL in a version folder, named by the
registry's `pv` and `location`. No WebView2Loader.dll lies beside the
program, as none is shipped: the program's own loader finds the runtime. The
stand-in records what the host asks of the web view and plays web messages,
web-resource requests and navigations, and probes the window's frame from
inside the process. Without it the program finds no runtime and shows its
error dialog.
"""
import base64
import fcntl
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import Display, limit

BINARY = os.environ.get("BM_BINARY", "")
STANDIN = os.environ.get("BM_STANDIN", "")
PREFIX = os.environ.get("BM_WINE_PREFIX", "")
TIMEOUT = limit(120)  # wine starts a program slowly
WINE = shutil.which("wine") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/149.0.0.0 Safari/537.36 Edg/149.0.0.0 BrellowmintDesktop/1.0")
ARGUMENTS = ("--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"
             " --autoplay-policy=no-user-gesture-required")
ORIGIN = "https://brellowmint.com"
# Marks a case that shows a fault of the host not mended yet: it fails today,
# and passes (so the mark must go) once the host is mended.
pending = unittest.expectedFailure
# The evergreen runtime's registration, per machine (32-bit view) and per user.
RUNTIME_CLIENT = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
MACHINE_KEY = "HKLM\\SOFTWARE\\WOW6432Node\\" + RUNTIME_CLIENT
USER_KEY = "HKCU\\Software\\" + RUNTIME_CLIENT
RUNTIME_VERSION = "149.0.0.0"
# The runtime version of the SDK whose facts the declarations follow.
TARGET_VERSION = "130.0.2849.39"
CLIENT_DLL = os.path.join("EBWebView", "x64", "EmbeddedBrowserWebView.dll")


class Wine:
    """The build's wine prefix for this suite, booted once, on a display.

    One run at a time holds the prefix (a lock beside it); each starts by
    ending any server an earlier run left behind, since a server keeps the
    display it was started on and its desktop would not be on ours.
    Addresses handed to the browser go to a recorder, not to a browser."""

    def __init__(self, display):
        self.env = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all", WINEARCH="win64", DISPLAY=display.name,
                        WINEDLLOVERRIDES="mscoree,mshtml=")  # no engines to fetch
        self.env.pop("BM_APP_URL", None)
        os.makedirs(os.path.dirname(PREFIX), exist_ok=True)
        self.lock = open(PREFIX + ".lock", "w")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.stop()
        if not os.path.exists(os.path.join(PREFIX, ".ready")):
            shutil.rmtree(PREFIX, ignore_errors=True)
            # Booted without a display: with one, the desktop process would keep the server up.
            boot = {k: v for k, v in self.env.items() if k != "DISPLAY"}
            subprocess.run([WINE, "wineboot", "-i"], env=boot, capture_output=True, timeout=limit(300), check=True)
            self.stop()
            open(os.path.join(PREFIX, ".ready"), "w").close()
        self.browser_dir = tempfile.mkdtemp(prefix="bm-wine-browser-")
        self.browser_log = os.path.join(self.browser_dir, "opened.txt")
        browser = os.path.join(self.browser_dir, "browser")
        with open(browser, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{self.browser_log}"\n')
        os.chmod(browser, 0o755)
        self.reg_add(r"HKCU\Software\Wine\WineBrowser", "Browsers", "REG_SZ", browser)
        self.set_dpi(96)
        self.install_runtime()

    def install_runtime(self, key=MACHINE_KEY, version=RUNTIME_VERSION):
        """Installs the stand-in as the runtime's installer does: the client DLL
        under <location>\\<pv>, and the two values in the registry."""
        self.uninstall_runtime()
        folder = os.path.join(PREFIX, "drive_c", "Program Files (x86)", "Microsoft", "EdgeWebView", "Application")
        dll = os.path.join(folder, version, CLIENT_DLL)
        os.makedirs(os.path.dirname(dll), exist_ok=True)
        shutil.copy(STANDIN, dll)
        self.reg_add(key, "pv", "REG_SZ", version)
        self.reg_add(key, "location", "REG_SZ", r"C:\Program Files (x86)\Microsoft\EdgeWebView\Application")

    def uninstall_runtime(self):
        for key in (MACHINE_KEY, USER_KEY):
            self.reg_delete(key)

    def reg_delete(self, key):
        subprocess.run([WINE, "reg", "delete", key, "/f"], env=self.env, capture_output=True, timeout=limit(60),
                       check=False)

    def stop(self):
        """Ends the prefix's server and every program in it, and waits until it has written the registry."""
        subprocess.run([WINESERVER, "-k"], env=self.env, capture_output=True, timeout=limit(60), check=False)
        subprocess.run([WINESERVER, "-w"], env=self.env, capture_output=True, timeout=limit(60), check=False)

    def close(self):
        self.stop()
        shutil.rmtree(self.browser_dir, ignore_errors=True)
        self.lock.close()

    def opened(self):
        """The addresses handed to the browser so far."""
        if not os.path.exists(self.browser_log):
            return []
        with open(self.browser_log) as f:
            return f.read().split()

    def reg_add(self, key, name, kind, value):
        command = [WINE, "reg", "add", key, "/v", name, "/t", kind, "/d", value, "/f"]
        try:
            subprocess.run(command, env=self.env, capture_output=True, timeout=limit(60), check=True)
        except subprocess.TimeoutExpired:
            # Seen now and then in the first seconds of a fresh server: a
            # helper that never ends. A second server start has not shown it.
            self.stop()
            subprocess.run(command, env=self.env, capture_output=True, timeout=limit(60), check=True)

    def set_dpi(self, dpi):
        # Read by each program as it starts.
        self.reg_add(r"HKCU\Control Panel\Desktop", "LogPixels", "REG_DWORD", str(dpi))

    @staticmethod
    def windows_path(path):
        """The path on the prefix's Z: drive, which maps the root folder."""
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def start(self, exe, *args, env=None):
        return subprocess.Popen([WINE, exe, *args], cwd=os.path.dirname(exe), env=dict(self.env, **(env or {})),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")


class WineCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (BINARY and os.path.exists(BINARY)):
            raise unittest.SkipTest("BM_BINARY is not set")
        cls.display = Display(width=3200, height=2400)
        cls.wine = Wine(cls.display)

    @classmethod
    def tearDownClass(cls):
        cls.wine.close()
        cls.display.close()

    @classmethod
    def fresh_copy(cls):
        """A folder of its own holding a copy of the program."""
        folder = tempfile.mkdtemp(prefix="bm-wine-")
        exe = os.path.join(folder, "brellowmint.exe")
        shutil.copy(BINARY, exe)
        return folder, exe

    @classmethod
    def run_with_standin(cls, actions, env=None):
        """Runs the program with the stand-in playing `actions`; returns the exit status, the log and stderr."""
        folder, exe = cls.fresh_copy()
        try:
            log = os.path.join(folder, "log.jsonl")
            actions_file = os.path.join(folder, "actions.json")
            with open(actions_file, "w") as f:
                json.dump(actions + [{"op": "wait", "ms": 300}, {"op": "close"}], f)
            proc = cls.wine.start(exe, env=dict(env or {}, BM_STANDIN_LOG=cls.wine.windows_path(log),
                                                BM_STANDIN_ACTIONS=cls.wine.windows_path(actions_file)))
            try:
                _, err = proc.communicate(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                proc.kill()
                raise
            with open(log) as f:
                entries = [json.loads(line) for line in f if line.strip()]
            return proc.returncode, entries, err
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def events(entries, kind):
    return [e for e in entries if e["event"] == kind]


def header(response, name):
    for n, v in response["headers"]:
        if n.lower() == name.lower():
            return v
    return None


class MissingRuntime(WineCase):
    def test_dialog_hands_over_a_second_launch_then_fails_with_101(self):
        self.wine.uninstall_runtime()
        self.addCleanup(self.wine.install_runtime)
        folder, exe = self.fresh_copy()
        self.addCleanup(shutil.rmtree, folder, True)
        first = self.wine.start(exe)
        try:
            dialog = self.display.find_window("Error", timeout=TIMEOUT)
            self.assertIsNotNone(dialog, "the missing-runtime dialog did not appear")
            # A second launch while the dialog is open hands its link over and ends.
            second = self.wine.start(exe, "brellowmint://auth/callback?code=1")
            second.communicate(timeout=TIMEOUT)
            self.assertEqual(second.returncode, 0)
            self.assertIsNone(first.poll(), "the first instance ended before its dialog was closed")
            self.display.run("xdotool", "key", "--window", dialog, "Return")
            _, err = first.communicate(timeout=TIMEOUT)
        finally:
            if first.poll() is None:
                first.kill()
        self.assertEqual(first.returncode, 101)
        self.assertIn("Could not find the webview runtime, make sure it is installed", err)
        self.assertIsNone(self.display.find_window("Brellowmint", timeout=1), "a window was shown")


class Frame(WineCase):
    """The window `main`'s styles, size and non-client answers."""

    def frame_at(self, dpi):
        self.wine.set_dpi(dpi)
        try:
            code, log, err = self.run_with_standin([{"op": "frame"}, {"op": "frame", "maximize": True}])
        finally:
            self.wine.set_dpi(96)
        self.assertEqual(code, 0, err)
        restored, maximized = events(log, "frame")
        controller = events(log, "controller")[0]
        return restored, maximized, controller

    def check(self, dpi, inner):
        restored, maximized, controller = self.frame_at(dpi)
        self.assertEqual(restored["dpi"], dpi)
        self.assertEqual(restored["class"], "Window Class")
        # Created without WS_VISIBLE, then shown.
        self.assertEqual(controller["top_style"], 0x04CF0000)
        self.assertEqual(controller["top_ex_style"], 0x00040110)
        self.assertEqual(restored["style"], 0x14CF0000)
        self.assertEqual(restored["ex_style"], 0x00040110)
        # The web view's host window: a visible child clipping its children, covering the client area.
        self.assertEqual(controller["parent_style"], 0x52000000)
        self.assertEqual(restored["web_view_host"], restored["client"])

        side = restored["cxframe"] + restored["cxpadded"]
        top = round(dpi / 96) if restored["build"] >= 22000 else 0
        left, wtop, right, bottom = restored["window"]
        self.assertEqual(restored["client"], inner)
        self.assertEqual([right - left, bottom - wtop], [inner[0] + 2 * side, inner[1] + top + side])
        self.assertEqual(restored["client_origin"], [left + side, wtop + top])
        # Dragging stops at the minimum inner size.
        scale = dpi / 96
        self.assertEqual(restored["min_track"], [round(1180 * scale) + 2 * side, round(720 * scale) + top + side])
        # The client area is the page's.
        self.assertEqual(restored["hit_middle"], 1)
        # Maximised: the whole work area is client area, and no edge resizes.
        self.assertTrue(maximized["zoomed"])
        wl, wt, wr, wb = maximized["work_area"]
        self.assertEqual(maximized["client"], [wr - wl, wb - wt])
        self.assertNotEqual(maximized["hit_top"], 12)

    def test_at_96_dpi(self):
        self.check(96, [1440, 900])

    def test_at_144_dpi(self):
        self.check(144, [2160, 1350])

    def test_top_strip_resizes(self):
        # Asked as Windows asks: of the window under the cursor, which the
        # web view's windows are unless the host lays one of its own above
        # them along the band; below it, the page has the mouse.
        restored, maximized, _ = self.frame_at(96)
        self.assertEqual(restored["hit_top"], 12)
        self.assertEqual(restored["hit_below_band"], 1)
        self.assertEqual(maximized["hit_top"], 1)


def protocol_call(command, key="{{KEY}}", origin=ORIGIN, method="POST", body="{}", frame=None):
    call = {"op": "request", "method": method, "uri": "http://ipc.localhost/" + command, "body": body,
            "headers": [["Content-Type", "application/json"], ["Origin", origin], ["Kelvo-Callback", "11"],
                        ["Kelvo-Error", "12"], ["Kelvo-Invoke-Key", key]]}
    if frame:
        call["frame"] = frame  # the requesting frame's document
    return call


def posted_call(command, callback, error, source):
    text = json.dumps({"cmd": command, "callback": callback, "error": error, "payload": {},
                       "options": {"customProtocolIpcBlocked": True}, "__KELVO_INVOKE_KEY__": "{{KEY}}"})
    return {"op": "message", "source": source, "text": text}


class Bridge(WineCase):
    """The host's bridge, dispatch, replies and navigation filter against the stand-in's page."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.code, cls.log, cls.err = cls.run_with_standin([
            protocol_call("plugin%3Aapp%7Cversion"),
            protocol_call("plugin%3Aapp%7Cversion", key="wrong"),
            protocol_call("plugin%3Aapp%7Cversion", method="PUT"),
            protocol_call("plugin%3Aapp%7Cversion", method="OPTIONS"),
            posted_call("plugin:app|name", 21, 22, ORIGIN + "/"),
            posted_call("plugin:app|name", 31, 32, "https://frame.example/"),
            {"op": "message", "source": ORIGIN + "/", "json": {"not": "text"}},
            {"op": "navigate", "uri": "https://example.org/"},
            {"op": "navigate", "uri": ORIGIN + "/account"},
            {"op": "new_window", "uri": "https://example.org/popup"},
            {"op": "request", "method": "GET", "uri": "http://kelvo.localhost/", "headers": []},
            {"op": "new_window", "uri": ORIGIN + "/help"},
            # A window change answers later, from a worker that waits for the
            # main thread three times: each navigation below starts before its
            # call's reply is out.
            posted_call("plugin:window|internal_toggle_maximize", 41, 42, ORIGIN + "/"),
            {"op": "navigate", "uri": ORIGIN + "/export.csv", "commits": False},
            {"op": "wait", "ms": 1000},  # its reply arrives meanwhile, also under load
            posted_call("plugin:window|internal_toggle_maximize", 51, 52, ORIGIN + "/"),
            {"op": "navigate", "uri": ORIGIN + "/next"},
            # A frame of another origin calls: it must reach the program, never the network.
            protocol_call("plugin%3Aapp%7Cversion", origin="https://frame.example", frame="https://frame.example/"),
            # A request the host cannot read still gets its answer.
            protocol_call("plugin%3Aapp%7Cversion", method="BAD METHOD"),
        ])

    def test_environment_and_web_view_settings(self):
        self.assertEqual(self.code, 0, self.err)
        env = events(self.log, "environment")[0]
        # The program's own loader found the installed runtime and called its client.
        self.assertEqual(env["entry"], "client")
        self.assertEqual(env["runtime_kind"], 0)
        self.assertTrue(env["client"].endswith("\\".join(["", RUNTIME_VERSION, "EBWebView", "x64",
                                                             "EmbeddedBrowserWebView.dll"])), env["client"])
        self.assertEqual(env["arguments"], ARGUMENTS)
        self.assertEqual(len(env["arguments"]), 105)
        self.assertTrue(env["language"])
        self.assertTrue(env["user_data"].endswith("\\app.brellowmint.desktop"), env["user_data"])
        settings = {e["name"]: e["value"] for e in events(self.log, "setting")}
        self.assertEqual(settings["UserAgent"], USER_AGENT)
        self.assertFalse(settings["AreDevToolsEnabled"])
        self.assertEqual([f["uri"] for f in events(self.log, "filter")],
                         ["http://kelvo.localhost/*", "http://ipc.localhost/*"])
        self.assertEqual(events(self.log, "navigate")[0]["uri"], ORIGIN + "/")
        # The window is see-through, and so is the web view where the page paints nothing.
        self.assertEqual([e["argb"] for e in events(self.log, "background")], [[0, 0, 0, 0]])

    def test_target_compatible_browser_version(self):
        self.assertEqual(events(self.log, "environment")[0]["target_version"], TARGET_VERSION)

    def test_filters_name_request_source_kinds(self):
        # A runtime that has them reaches a frame of another origin only so.
        self.assertEqual([(f["uri"], f.get("kinds")) for f in events(self.log, "filter")],
                         [("http://kelvo.localhost/*", 1), ("http://ipc.localhost/*", 1)])

    def test_every_document_runs_the_bridge(self):
        documents = events(self.log, "document")
        self.assertTrue(documents)
        registered = len(events(self.log, "script"))
        self.assertEqual([(d["uri"], d["scripts"]) for d in documents], [(d["uri"], registered) for d in documents])

    def test_a_frame_of_another_origin_reaches_the_program(self):
        self.assertEqual(events(self.log, "unfiltered"), [])
        framed = [r for r in events(self.log, "response") if r["uri"].startswith("http://ipc.localhost/")][-2]
        self.assertIn("not allowed by ACL", framed["body"])

    def test_document_scripts(self):
        scripts = [s["text"] for s in events(self.log, "script")]
        self.assertIn("window.chrome.webview.postMessage", scripts[0])
        self.assertTrue(any("const invokeKey = JSON.parse('\"" in s for s in scripts))
        self.assertTrue(any("__KELVO_INTERNALS__" in s for s in scripts[1:]))

    def test_call_protocol(self):
        responses = [r for r in events(self.log, "response") if r["uri"].startswith("http://ipc.localhost/")]
        ok, unanswered, refused, preflight = responses[:4]
        self.assertEqual(ok["status"], 200)
        self.assertEqual(header(ok, "Kelvo-Response"), "ok")
        self.assertEqual(header(ok, "Content-Type"), "application/json")
        self.assertEqual(header(ok, "Access-Control-Allow-Origin"), "*")
        self.assertRegex(json.loads(ok["body"]), r"^\d+\.\d+\.\d+")
        self.assertEqual(refused["status"], 405)
        self.assertEqual(refused["body"], "only POST and OPTIONS are allowed")
        self.assertEqual(preflight["status"], 200)
        self.assertEqual(header(preflight, "Access-Control-Allow-Headers"), "*")
        # A wrong key gets no reply: the request fails without the bridge's headers.
        self.assertEqual(unanswered["status"], 400)
        self.assertIsNone(header(unanswered, "Access-Control-Allow-Origin"))
        self.assertIsNone(header(unanswered, "Kelvo-Response"))

    def test_message_transport_judges_the_senders_frame(self):
        scripts = [e["script"] for e in events(self.log, "execute")]
        self.assertIn('window.__KELVO_INTERNALS__.runCallback(21, "Brellowmint")', scripts)
        refusal = [s for s in scripts if s.startswith("window.__KELVO_INTERNALS__.runCallback(32, ")]
        self.assertEqual(len(refusal), 1, scripts)
        self.assertIn("not allowed by ACL", refusal[0])
        self.assertFalse(any("runCallback(31," in s for s in scripts))

    def test_navigation_filter(self):
        navigations = {e["uri"]: e["cancelled"] for e in events(self.log, "navigation")}
        self.assertEqual(navigations, {"https://example.org/": True, ORIGIN + "/account": False,
                                       ORIGIN + "/export.csv": False, ORIGIN + "/next": False})
        # No pop-up of the engine's own opens, where the filter would not reach:
        # a foreign one goes to the browser, one of the service's opens in the window.
        self.assertEqual([w["handled"] for w in events(self.log, "new_window")], [True, True])
        self.assertIn(ORIGIN + "/help", [n["uri"] for n in events(self.log, "navigate")])
        # The cancelled navigation went to the browser; the window's own did not.
        opened = self.wine.opened()
        self.assertIn("https://example.org/", opened)
        self.assertNotIn(ORIGIN + "/account", opened)
        self.assertNotIn(ORIGIN + "/help", opened)

    def test_replies_follow_the_document_not_the_navigation(self):
        scripts = [e["script"] for e in events(self.log, "execute")]
        # A navigation that leaves the page in place (a download) keeps its replies coming;
        self.assertTrue(any(s.startswith("window.__KELVO_INTERNALS__.runCallback(41, ") for s in scripts), scripts)
        # one that replaces the page drops the old page's replies.
        self.assertFalse(any("runCallback(51," in s or "runCallback(52," in s for s in scripts), scripts)

    def test_a_request_the_host_cannot_read_is_answered(self):
        bad = [r for r in events(self.log, "response") if r["uri"].startswith("http://ipc.localhost/")][-1]
        self.assertEqual(bad["status"], 400)
        self.assertEqual(bad["body"], "invalid HTTP method")

    def test_asset_protocol_serves_nothing(self):
        asset = [r for r in events(self.log, "response") if r["uri"].startswith("http://kelvo.localhost/")][0]
        self.assertEqual(asset["status"], 500)
        self.assertEqual(asset["body"], "asset not found: index.html")


class OlderRuntime(WineCase):
    """A runtime without request source kinds: the host falls back to the first filter call."""

    def test_filters_fall_back(self):
        code, log, err = self.run_with_standin([], env={"BM_STANDIN_RUNTIME_BEFORE_22": "1"})
        self.assertEqual(code, 0, err)
        self.assertEqual([(f["uri"], f.get("kinds")) for f in events(log, "filter")],
                         [("http://kelvo.localhost/*", None), ("http://ipc.localhost/*", None)])


class WithoutChromeWebView(WineCase):
    """Some policies and runtime builds give the page no window.chrome.webview:
    only the message transport may fail then, never the call protocol."""

    def test_bridge_stands_without_the_message_channel(self):
        code, log, err = self.run_with_standin([], env={"BM_STANDIN_NO_CHROME_WEBVIEW": "1"})
        self.assertEqual(code, 0, err)
        chromium = shutil.which(os.environ.get("BM_CHROMIUM", "chromium"))
        if not chromium:
            self.skipTest("chromium missing")
        # The document scripts, each in its own script element as the runtime
        # runs them, in a page without window.chrome.webview.
        folder = tempfile.mkdtemp(prefix="bm-no-webview-")
        self.addCleanup(shutil.rmtree, folder, True)
        page = os.path.join(folder, "page.html")
        report = ("document.body.textContent = JSON.stringify({ipc: typeof window.ipc, "
                  "invoke: typeof (window.__KELVO_INTERNALS__ || {}).invoke});")
        with open(page, "w") as f:
            f.write("<!doctype html><html><body>")
            for s in events(log, "script"):
                f.write("<script>" + s["text"].replace("</script", "<\\/script") + "</script>\n")
            f.write("<script>" + report + "</script></body></html>")
        dom = subprocess.run([chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                              "--user-data-dir=" + os.path.join(folder, "profile"), "--dump-dom", "file://" + page],
                             capture_output=True, text=True, timeout=limit(120)).stdout
        start = dom.index("<body>") + len("<body>")
        self.assertIn('{"ipc":"object","invoke":"function"}', dom[start:])


def read_log(path):
    """The stand-in's records so far."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


class HandOver(WineCase):
    """A second launch while the first instance runs: the receiver is the main
    thread's own window, so the link is relayed there, before the second
    launch is released."""

    def start_first(self, hold_controller=False):
        """The first instance, whose page does nothing until the test ends it;
        returns it, its program, its log and the file whose making lets the
        stand-in complete the web view's controller (held only when asked)."""
        folder, exe = self.fresh_copy()
        self.addCleanup(shutil.rmtree, folder, True)
        log = os.path.join(folder, "log.jsonl")
        release = os.path.join(folder, "release-controller")
        actions_file = os.path.join(folder, "actions.json")
        with open(actions_file, "w") as f:
            json.dump([{"op": "wait", "ms": int(TIMEOUT * 1000)}], f)  # ended by the test
        env = {"BM_STANDIN_LOG": self.wine.windows_path(log),
               "BM_STANDIN_ACTIONS": self.wine.windows_path(actions_file)}
        if hold_controller:
            env["BM_STANDIN_HOLD_CONTROLLER"] = self.wine.windows_path(release)
        first = self.wine.start(exe, env=env)

        def end():
            if first.poll() is None:
                first.kill()
            first.communicate(timeout=TIMEOUT)

        self.addCleanup(end)
        return first, exe, log, release

    def wait_for(self, first, met):
        deadline = time.time() + TIMEOUT
        while not met() and first.poll() is None and time.time() < deadline:
            time.sleep(0.1)

    def second_launch(self, exe, query):
        second = self.wine.start(exe, "brellowmint://auth/callback?" + query)
        second.communicate(timeout=TIMEOUT)
        self.assertEqual(second.returncode, 0)

    @staticmethod
    def navigations(log):
        return [e["uri"] for e in events(read_log(log), "navigate")]

    def test_second_launch_relays_its_sign_in_link_to_the_running_window(self):
        first, exe, log, _ = self.start_first()
        self.wait_for(first, lambda: self.navigations(log))
        self.assertEqual(self.navigations(log), [ORIGIN + "/"], "the window did not open its page")
        # The second link holds the hand-over's separator and must arrive whole.
        queries = ["code=1", "code=a|b&state=s"]
        for query in queries:
            self.second_launch(exe, query)
        # Each sender is released only once the relay has run.
        self.assertEqual(self.navigations(log), [ORIGIN + "/"] + [ORIGIN + "/auth/callback?" + q for q in queries])
        self.assertIsNone(first.poll(), "the first instance ended")

    def test_second_launch_while_the_web_view_is_made_reaches_the_window_once_made(self):
        # The host handles messages while it waits for the web view: the
        # hand-over is handled before the window `main` exists.
        first, exe, log, release = self.start_first(hold_controller=True)
        self.wait_for(first, lambda: events(read_log(log), "controller_held"))
        self.assertTrue(events(read_log(log), "controller_held"), "the web view's controller was never asked for")
        self.second_launch(exe, "code=early&state=s")
        self.assertEqual(events(read_log(log), "controller_released"), [], "the hand-over waited for the web view")
        open(release, "w").close()
        target = ORIGIN + "/auth/callback?code=early&state=s"
        self.wait_for(first, lambda: target in self.navigations(log))
        self.assertEqual(self.navigations(log), [ORIGIN + "/", target])
        self.assertIsNone(first.poll(), "the first instance ended")


class WebProcess(WineCase):
    """The top document's render process exits: the host reloads the page,
    whose scripts and bridge are back; a page that keeps losing it is given up
    for a notice. The other processes' failures leave the page alone."""

    def test_the_page_comes_back_with_its_bridge(self):
        code, log, err = self.run_with_standin([
            {"op": "process_failed", "kind": 3},  # a child frame's process only
            {"op": "process_failed", "kind": 6},  # the GPU process, which the runtime replaces
            {"op": "process_failed"},
            protocol_call("plugin%3Aapp%7Cversion"),
        ])
        self.assertEqual(code, 0, err)
        self.assertEqual([e["uri"] for e in events(log, "reload")], [ORIGIN + "/"])
        self.assertTrue(events(log, "page_back")[-1]["back"])
        documents = events(log, "document")
        self.assertEqual([d["uri"] for d in documents], [ORIGIN + "/", ORIGIN + "/"])
        self.assertEqual(documents[-1]["scripts"], len(events(log, "script")))
        answer = [r for r in events(log, "response") if r["uri"].startswith("http://ipc.localhost/")]
        self.assertEqual([r["status"] for r in answer], [200])
        self.assertEqual(header(answer[0], "Kelvo-Response"), "ok")
        self.assertIn("the page's web process ended (it crashed): loading " + ORIGIN + "/ again", err)
        self.assertEqual(err.count("the page's web process ended"), 1, err)

    def test_a_page_that_keeps_losing_it_is_given_up_for_a_notice(self):
        code, log, err = self.run_with_standin([{"op": "process_failed", "reason": 5}] * 4)
        self.assertEqual(code, 0, err)
        self.assertEqual(len(events(log, "reload")), 3)
        notice = events(log, "navigate")[-1]["uri"]
        prefix = "data:text/html;charset=utf-8;base64,"
        self.assertTrue(notice.startswith(prefix), notice)
        html = base64.b64decode(notice[len(prefix):]).decode()
        self.assertIn('<a href="' + ORIGIN + '/">Try again</a>', html)
        self.assertTrue(events(log, "page_back")[-1]["back"])  # the notice is a live document
        self.assertIn("the page's web process ended (it ran out of memory) 4 times within 60 s: not loading it again",
                      err)


if __name__ == "__main__":
    unittest.main()
