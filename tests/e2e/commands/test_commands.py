"""Page commands in the real binary: a table of answers and refusals, the drag
region under a window manager, exit codes, restart, deep links and menus."""
import json
import os
import signal
import subprocess
import time
import unittest

from harness import TIMEOUT, E2ETest, PageServer, stop_process

HERE = os.path.dirname(__file__)
DEV_PORT = 3000  # the development origin the access rules grant
LINK = "brellowmint://open/thing?x=1"

# The key order of each record kind: a key alone, or a key and the order of its
# value (a tuple for an object, a one-element list for a list of them).
SIZE = ("width", "height")
POINT = ("x", "y")
MONITOR = ("name", ("size", SIZE), ("position", POINT), ("workArea", (("position", POINT), ("size", SIZE))),
           "scaleFactor")
RECORD_TEXTS = [
    ("plugin:window|inner_size", SIZE), ("plugin:window|outer_size", SIZE),
    ("plugin:window|inner_position", POINT), ("plugin:window|outer_position", POINT),
    ("plugin:window|cursor_position", POINT), ("plugin:webview|webview_size", SIZE),
    ("plugin:webview|webview_position", POINT), ("plugin:image|size", SIZE),
    ("plugin:window|current_monitor", MONITOR), ("plugin:window|primary_monitor", MONITOR),
    ("plugin:window|monitor_from_point", MONITOR), ("plugin:window|available_monitors", [MONITOR]),
    ("plugin:webview|get_all_webviews", [("label", "window_label")]),
]


def in_order(value, keys):
    """`value` rebuilt with its object keys in the order `keys` gives."""
    if isinstance(keys, list):
        return [in_order(v, keys[0]) for v in value]
    out = {}
    for k in keys:
        name, inner = (k, None) if isinstance(k, str) else k
        out[name] = in_order(value[name], inner) if inner is not None else value[name]
    assert set(out) == set(value), (sorted(value), keys)
    return out


def read(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        return f.read()


class Commands(E2ETest):
    def setUp(self):
        super().setUp()
        # Moving and maximising need a window manager; openbox is small and has no compositor.
        env = dict(os.environ, DISPLAY=self.display.name, HOME=self.home)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(stop_process, self.wm)
        self.server = PageServer({"/commands.html": read("commands.html"), "/commands.js": read("commands.js")},
                                 port=DEV_PORT)
        self.addCleanup(self.server.close)
        self.wait_for_wm()

    def wait_for_wm(self):
        # A window manager announces itself on the root window once it manages windows.
        deadline = time.time() + TIMEOUT
        while "window id" not in self.display.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False).stdout:
            self.assertIsNone(self.wm.poll(), "openbox ended")
            self.assertLess(time.time(), deadline, "openbox did not take the display")
            time.sleep(0.05)

    def start(self, plan, args=()):
        self.server.pages["/plan"] = plan
        return self.launch(self.server.url("/commands.html"), args=args)

    def report(self, kind, where=None, **kw):
        r = self.server.wait_report(
            where=lambda r: r.get("kind") == "crash" or (r.get("kind") == kind and (where is None or where(r))), **kw)
        self.assertEqual(r["kind"], kind, r.get("error"))
        return r

    def test_command_table(self):
        self.start("table")
        self.assertEqual(self.report("loaded")["current"], {"ok": None})  # no start-up link
        out = self.report("table")["out"]

        def get(cmd, args=None):
            return out[f"{cmd} {self.js(args or {})}"]

        self.assertEqual(get("plugin:window|title"), {"ok": "Brellowmint"})
        self.assertEqual(get("plugin:window|title", {"label": "main"}), {"ok": "Brellowmint"})
        self.assertEqual(get("plugin:window|title", {"label": "nope"}), {"err": "window not found"})
        size = get("plugin:window|inner_size")["ok"]
        self.assertEqual(set(size), {"width", "height"})
        self.assertGreaterEqual(size["width"], 1180)
        self.assertEqual(get("plugin:window|scale_factor"), {"ok": 1})
        self.assertIn(get("plugin:window|theme")["ok"], ("light", "dark"))
        self.assertEqual(get("plugin:window|get_all_windows"), {"ok": ["main"]})
        for cmd, want in (("is_resizable", True), ("is_decorated", False), ("is_visible", True),
                          ("is_maximized", False), ("is_minimized", False), ("is_closable", True)):
            self.assertEqual(get("plugin:window|" + cmd), {"ok": want}, cmd)
        monitor = get("plugin:window|primary_monitor")["ok"]
        self.assertEqual(set(monitor), {"name", "size", "position", "workArea", "scaleFactor"})
        self.assertEqual(monitor["size"], {"width": 1920, "height": 1200})
        self.assertEqual(get("plugin:window|current_monitor"), {"ok": monitor})
        self.assertEqual(get("plugin:window|available_monitors"), {"ok": [monitor]})
        self.assertEqual(get("plugin:window|monitor_from_point", {"x": 10, "y": 10}), {"ok": monitor})
        self.assertEqual(set(get("plugin:window|cursor_position")["ok"]), {"x", "y"})
        self.assertEqual(get("plugin:window|activity_name"), {"err": "Command activity_name not found"})
        self.assertEqual(get("plugin:webview|get_all_webviews"), {"ok": [{"label": "main", "window_label": "main"}]})
        self.assertEqual(get("plugin:webview|webview_size"), {"ok": size})
        self.assertEqual(get("plugin:webview|webview_position"), {"ok": {"x": 0, "y": 0}})
        self.assertEqual(get("plugin:webview|webview_size", {"label": "nope"}), {"err": "webview not found"})
        self.assertEqual(get("plugin:webview|internal_toggle_devtools"),
                         {"err": "Command internal_toggle_devtools not found"})
        self.assertEqual(get("plugin:path|resolve_directory", {"directory": 19}), {"err": "unknown path"})
        self.assertEqual(get("plugin:path|resolve_directory", {"directory": 15, "path": "x"}),
                         {"ok": os.path.join(self.home, "data", "app.brellowmint.desktop", "x")})
        self.assertEqual(get("plugin:path|resolve_directory", {"directory": 11, "path": "../../etc"}),
                         {"ok": os.path.join(os.path.dirname(os.path.realpath(os.environ["BM_BINARY"])),
                                             "_up_", "_up_", "etc")})
        self.assertEqual(get("plugin:opener|open_url", {"url": "https://brellowmint.com/"}),
                         {"err": "Not allowed to open url https://brellowmint.com/"})
        self.assertEqual(get("plugin:opener|open_url", {"url": "https://example.org/", "with": "firefox"}),
                         {"err": "Not allowed to open url https://example.org/ with firefox"})
        self.assertEqual(get("plugin:process|exit"),
                         {"err": "invalid args `code` for command `exit`: command exit missing required key code"})
        self.assertEqual(get("plugin:deep-link|get_current"), {"ok": None})
        self.assertIn("decoding", get("plugin:image|from_bytes")["err"])
        self.assertEqual(get("plugin:image|size", {"rid": 999999}), {"err": "The resource id 999999 is invalid."})
        self.assertEqual(get("plugin:tray|new"), {"err": "plugin tray not found"})

        img = out["image"]
        rid = img["rid"]["ok"]
        self.assertIsInstance(rid, int)
        self.assertEqual(img["size"], {"ok": {"width": 1, "height": 2}})
        self.assertEqual(img["rgba"], {"ok": [1, 2, 3, 4, 5, 6, 7, 8]})
        self.assertEqual(img["close"], {"ok": None})
        self.assertEqual(img["after"], {"err": f"The resource id {rid} is invalid."})

        # Each record as text, against its fields written in the contract's key order.
        for cmd, keys in RECORD_TEXTS:
            with self.subTest(record=cmd):
                got = out["texts"][cmd]
                self.assertIsInstance(got, str, got)
                self.assertEqual(got, self.js(in_order(json.loads(got), keys)))
        texts = out["texts"]
        self.assertEqual(json.loads(texts["plugin:image|size"]), {"width": 2, "height": 1})
        item_rid = json.loads(texts["plugin:menu|new"])[0]
        self.assertEqual(texts["plugin:menu|new"], self.js([item_rid, "it"]))
        self.assertEqual(texts["plugin:menu|items"], self.js([[item_rid, "it", "MenuItem"]]))

        popup = out["popup"]
        invalid = {"err": f"The resource id {popup['rid']} is invalid."}
        self.assertEqual(popup["item"], invalid)
        self.assertEqual(popup["itemAsMenu"], invalid)
        self.assertEqual(popup["noKind"],
                         {"err": "invalid args `kind` for command `popup`: command popup missing required key kind"})

    @staticmethod
    def js(value):
        return json.dumps(value, separators=(",", ":"), ensure_ascii=False)

    def geometry(self, wid):
        out = self.display.run("xdotool", "getwindowgeometry", "--shell", wid).stdout
        return dict(line.split("=", 1) for line in out.split())

    def position_when(self, wid, holds):
        """The window's position once `holds(position)`; the window manager places and moves it
        a while after it is asked to."""
        deadline = time.time() + TIMEOUT
        while True:
            g = self.geometry(wid)
            position = (g["X"], g["Y"])
            if holds(position) or time.time() > deadline:
                return position
            time.sleep(0.1)

    def test_the_drag_region_moves_the_window_and_a_double_press_maximises_it(self):
        self.start("watch")
        self.assertEqual(self.report("window")["state"][1], {"ok": False})
        wid = self.display.find_window("Brellowmint")
        self.assertIsNotNone(wid)
        # Placed: the same position twice in a row.
        last = [None]

        def settled(position):
            same, last[0] = position == last[0], position
            return same
        before = self.position_when(wid, settled)
        # Press in the drag region and move: the window follows the pointer.
        self.display.run("xdotool", "mousemove", "--window", wid, "300", "30", "mousedown", "1")
        for step in range(1, 21):
            time.sleep(0.05)
            self.display.run("xdotool", "mousemove_relative", "--", "6", "5")
        self.display.run("xdotool", "mouseup", "1")
        after = self.position_when(wid, lambda position: position != before)
        self.assertNotEqual(after, before)

        # A quick double press, as a user makes one: the first press's move must
        # not swallow the second.
        self.display.run("xdotool", "mousemove", "--window", wid, "300", "30", "click", "--repeat", "2",
                         "--delay", "80", "1")
        self.report("window", where=lambda r: r["state"][1] == {"ok": True})

    def test_exit_ends_the_process_with_its_code(self):
        app = self.start("exit")
        code, _, _ = app.wait()
        self.assertEqual(code, 3)

    def processes_of_this_home(self):
        found = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    env = f.read().split(b"\0")
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    cmdline = [a.decode() for a in f.read().split(b"\0")[:-1]]
            except OSError:
                continue
            if f"HOME={self.home}".encode() in env and cmdline and "brellowmint" in cmdline[0]:
                found.append((int(pid), cmdline))
        return found

    def test_restart_starts_the_program_again_with_its_arguments(self):
        app = self.start("restart", args=(LINK,))
        self.assertEqual(self.report("loaded")["current"], {"ok": [LINK]})
        self.server.pages["/plan"] = "stay"
        # The new process holds the old one's output pipes: wait for the exit alone.
        self.assertEqual(app.proc.wait(timeout=TIMEOUT), 0)
        again = self.report("loaded")
        self.assertEqual(again["plan"], "stay")
        self.assertEqual(again["current"], {"ok": [LINK]})
        procs = self.processes_of_this_home()
        for pid, _ in procs:
            self.addCleanup(self.kill, pid)
        self.assertEqual(len(procs), 1, procs)
        self.assertNotEqual(procs[0][0], app.proc.pid)
        self.assertEqual(procs[0][1][1:], [LINK])

    @staticmethod
    def kill(pid):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass

    def test_a_menu_item_reaches_its_channel(self):
        self.start("menu")
        r = self.report("menu")
        self.assertEqual(r["item"]["ok"], [r["item"]["ok"][0], "reload"])
        self.assertEqual(r["set"], {"ok": None})
        self.assertGreater(r["webview"]["ok"]["y"], 0)  # the menu bar sits above the web view
        wid = self.display.find_window("Brellowmint")
        self.display.run("xdotool", "windowactivate", "--sync", wid, check=False)
        deadline = time.time() + TIMEOUT
        while True:
            self.display.run("xdotool", "key", "ctrl+shift+k")
            try:
                got = self.report("activation", timeout=2)
                break
            except AssertionError:
                if time.time() > deadline:
                    raise
        self.assertEqual(got["id"], "reload")


if __name__ == "__main__":
    unittest.main()
