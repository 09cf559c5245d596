"""Page commands through the Windows host under wine.

The stand-in plays the page: it posts window, path, menu and event commands
on the message transport, probes what the system then says of the window (title,
geometry in physical pixels, state, menu bar, monitors, known folders), and
chooses items of the menu bar and of a pop-up menu as a user would.
"""
import json
import re
import unittest

from test_windows_host import ORIGIN, WineCase, events

CALLBACK = re.compile(r"^window\.__KELVO_INTERNALS__\.runCallback\((\d+), (.*)\)$", re.S)
BAR_CHANNEL, POPUP_CHANNEL = 77, 78
SETTLE = {"op": "wait", "ms": 800}
RESIZE = re.compile(r"event: 'kelvo://resize', payload: (\{[^}]*\})")


def call(callback, command, payload=None):
    text = json.dumps({"cmd": command, "callback": callback, "error": callback + 1000, "payload": payload or {},
                       "options": {"customProtocolIpcBlocked": True}, "__KELVO_INVOKE_KEY__": "{{KEY}}"})
    return {"op": "message", "source": ORIGIN + "/", "text": text}


def new(callback, kind, options, handler=None):
    payload = {"kind": kind, "options": options}
    if handler is not None:
        payload["handler"] = "__CHANNEL__:%d" % handler
    return call(callback, "plugin:menu|new", payload)


class Commands(WineCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.code, cls.log, cls.err = cls.run_with_standin([
            call(1, "plugin:window|inner_size"),
            call(2, "plugin:window|outer_position"),
            call(3, "plugin:window|inner_position"),
            call(4, "plugin:window|title"),
            call(5, "plugin:window|available_monitors"),
            call(6, "plugin:window|primary_monitor"),
            call(7, "plugin:window|current_monitor"),
            call(8, "plugin:window|scale_factor"),
            call(9, "plugin:window|theme"),
            call(10, "plugin:window|is_visible"),
            call(11, "plugin:window|is_resizable"),
            call(12, "plugin:window|is_maximized"),
            call(13, "plugin:path|resolve_directory", {"directory": 6}),
            call(14, "plugin:path|resolve_directory", {"directory": 21, "path": "x"}),
            call(15, "plugin:event|listen", {"event": "kelvo://resize", "target": {"kind": "Any"}, "handler": 90}),
            SETTLE,
            {"op": "window"},
            call(20, "plugin:window|toggle_maximize"),
            SETTLE,
            {"op": "window"},
            call(21, "plugin:window|is_maximized"),
            call(22, "plugin:window|inner_size"),
            call(23, "plugin:window|internal_toggle_maximize"),
            SETTLE,
            call(24, "plugin:window|is_maximized"),
            # Resource ids are handed out in order in this web view: the pop-up first.
            new(30, "MenuItem", {"id": "copy", "text": "_Copy"}, POPUP_CHANNEL),
            new(31, "Menu", {"items": [[1, "MenuItem"]]}),
            new(32, "MenuItem", {"id": "reload", "text": "_Reload", "accelerator": "CmdOrCtrl+Shift+K"}, BAR_CHANNEL),
            new(33, "Check", {"id": "wrap", "text": "_Wrap", "checked": True}, BAR_CHANNEL),
            new(34, "Predefined", {"item": "Separator"}),
            new(35, "Submenu", {"text": "_File", "items": [[3, "MenuItem"], [5, "Predefined"], [4, "Check"]]}),
            new(36, "Menu", {"items": [[6, "Submenu"]]}),
            call(37, "plugin:menu|set_as_window_menu", {"rid": 7}),
            SETTLE,
            {"op": "window"},
            {"op": "menu_command", "menu": 0, "item": 0},
            {"op": "menu_command", "menu": 0, "item": 2},
            SETTLE,
            {"op": "window"},
            call(40, "plugin:menu|popup", {"rid": 2, "kind": "Menu", "at": {"x": 40, "y": 30}}),
            SETTLE,
            {"op": "pick_menu", "down": 1},
            SETTLE,
        ])
        cls.replies = {}
        for e in events(cls.log, "execute"):
            m = CALLBACK.match(e["script"])
            if m and int(m.group(1)) not in (BAR_CHANNEL, POPUP_CHANNEL):  # channel messages are script objects
                cls.replies.setdefault(int(m.group(1)), []).append(json.loads(m.group(2)))
        cls.probes = events(cls.log, "window")
        # The same at 150 %, in the same prefix and display.
        cls.wine.set_dpi(144)
        try:
            cls.hidpi = cls.run_with_standin([call(1, "plugin:window|inner_size"), call(2, "plugin:window|scale_factor"),
                                              SETTLE, {"op": "window"}])
        finally:
            cls.wine.set_dpi(96)

    def reply(self, callback):
        self.assertNotIn(callback + 1000, self.replies, "refused: %s" % self.replies.get(callback + 1000))
        self.assertIn(callback, self.replies, self.err)
        return self.replies[callback][0]

    def test_geometry_title_and_state_as_the_system_reports_them(self):
        self.assertEqual(self.code, 0, self.err)
        before, maximized = self.probes[0], self.probes[1]
        self.assertEqual(self.reply(1), {"width": before["client"][0], "height": before["client"][1]})
        self.assertEqual(self.reply(2), {"x": before["window"][0], "y": before["window"][1]})
        self.assertEqual(self.reply(3), {"x": before["client_origin"][0], "y": before["client_origin"][1]})
        self.assertEqual(self.reply(4), before["title"])
        # The window's own icon, the context's 32 x 32 one.
        self.assertEqual(before["icon"], [32, 32])
        self.assertEqual(self.reply(8), 1)
        self.assertEqual(self.reply(9), "light")
        self.assertEqual([self.reply(10), self.reply(11), self.reply(12)], [True, True, False])
        # Maximised by the page, then restored by the drag region's double press.
        self.assertTrue(maximized["zoomed"])
        self.assertTrue(self.reply(21))
        self.assertEqual(self.reply(22), {"width": maximized["client"][0], "height": maximized["client"][1]})
        self.assertIsNone(self.reply(23))
        self.assertFalse(self.reply(24))

    def test_resize_carries_the_client_size(self):
        maximized = self.probes[1]
        emitted = [e["script"] for e in events(self.log, "execute") if "kelvo://" in e["script"]]
        sizes = [json.loads(m.group(1)) for m in (RESIZE.search(s) for s in emitted) if m]
        # The client size, as inner_size gives it, not the outer window's.
        self.assertIn({"width": maximized["client"][0], "height": maximized["client"][1]}, sizes)

    def test_monitors_in_physical_pixels(self):
        system = self.probes[0]["monitors"]
        self.assertTrue(system)

        def record(m):
            l, t, r, b = m["rect"]
            wl, wt, wr, wb = m["work"]
            return {"name": m["name"], "size": {"width": r - l, "height": b - t}, "position": {"x": l, "y": t},
                    "workArea": {"position": {"x": wl, "y": wt}, "size": {"width": wr - wl, "height": wb - wt}},
                    "scaleFactor": 1}

        self.assertEqual(self.reply(5), [record(m) for m in system])
        self.assertEqual(self.reply(6), record(next(m for m in system if m["primary"])))
        self.assertIn(self.reply(7), self.reply(5))

    def test_known_folders(self):
        probe = self.probes[0]
        self.assertTrue(probe["documents"])
        self.assertEqual(self.reply(13), probe["documents"])
        self.assertEqual(self.reply(14), probe["profile"] + "\\x")

    def test_window_menu_is_a_native_menu_bar(self):
        self.assertEqual([self.reply(c)[0] for c in range(30, 37)], list(range(1, 8)))
        self.assertIsNone(self.reply(37))
        self.assertIsNone(self.probes[0]["menu"])
        bar = self.probes[2]["menu"]
        self.assertEqual(len(bar), 1)
        self.assertEqual(bar[0]["text"], "&File")
        reload, separator, wrap = bar[0]["items"]
        self.assertEqual(reload, {"text": "&Reload\tCtrl+Shift+K", "checked": False, "grayed": False,
                                  "separator": False})
        self.assertTrue(separator["separator"])
        self.assertTrue(wrap["checked"])
        # Chosen from the bar: each reaches its channel, and the check item's mark flips.
        self.assertFalse(self.probes[3]["menu"][0]["items"][2]["checked"])
        sent = [e["script"] for e in events(self.log, "execute")
                if e["script"].startswith("window.__KELVO_INTERNALS__.runCallback(%d, " % BAR_CHANNEL)]
        self.assertEqual(len(sent), 2, sent)
        self.assertIn('"reload"', sent[0])
        self.assertIn('"wrap"', sent[1])

    def test_popup_item_reaches_its_channel(self):
        self.assertTrue(events(self.log, "pick")[0]["menu_open"], "no pop-up menu was open")
        sent = [e["script"] for e in events(self.log, "execute")
                if e["script"].startswith("window.__KELVO_INTERNALS__.runCallback(%d, " % POPUP_CHANNEL)]
        self.assertEqual(len(sent), 1, sent)
        self.assertIn('"copy"', sent[0])
        # The page's call settles once the menu has closed.
        self.assertIsNone(self.reply(40))

    def test_sizes_at_144_dpi_are_physical_pixels(self):
        code, log, err = self.hidpi
        self.assertEqual(code, 0, err)
        scripts = [e["script"] for e in events(log, "execute")]
        self.assertIn('window.__KELVO_INTERNALS__.runCallback(1, {"width":2160,"height":1350})', scripts)
        self.assertIn("window.__KELVO_INTERNALS__.runCallback(2, 1.5)", scripts)
        self.assertEqual(events(log, "window")[0]["client"], [2160, 1350])


def listen_on_close(callback):
    return call(callback, "plugin:event|listen",
                {"event": "kelvo://close-requested", "target": {"kind": "Window", "label": "main"}, "handler": 90})


def replied(callback):
    return {"op": "until", "executed": "window.__KELVO_INTERNALS__.runCallback(%d, " % callback}


class CloseHoldBack(WineCase):
    """A listener on close-requested holds a close back only while its
    document is the web view's: a new document drops the old one's records,
    a navigation within the document does not."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The run ends with a system close, which only a record left behind holds back.
        cls.code, cls.log, cls.err = cls.run_with_standin([
            listen_on_close(61), replied(61),
            {"op": "navigate", "uri": ORIGIN + "/again"},
            listen_on_close(71), replied(71),
            {"op": "same_document", "uri": ORIGIN + "/again#part"},
            {"op": "close"},
            {"op": "until", "executed": "event: 'kelvo://close-requested'"},
            {"op": "window"},
            {"op": "navigate", "uri": ORIGIN + "/third"},
        ])

    def test_only_the_live_documents_listener_holds_the_close_back(self):
        self.assertEqual(self.code, 0, self.err)
        self.assertEqual([u["met"] for u in events(self.log, "until")], [True, True, True])
        ids = {}
        for e in events(self.log, "execute"):
            m = CALLBACK.match(e["script"])
            if m and int(m.group(1)) in (61, 71):
                ids[int(m.group(1))] = json.loads(m.group(2))
        # The second document's listener was asked about the close and kept the window.
        emitted = [e["script"] for e in events(self.log, "execute")
                   if "event: 'kelvo://close-requested'" in e["script"]]
        self.assertEqual(len(emitted), 1, emitted)
        self.assertTrue(emitted[0].endswith(", [%d]) })()" % ids[71]), emitted[0])
        self.assertEqual(events(self.log, "window")[0]["title"], "Brellowmint")


class PageClose(WineCase):
    """The document's own window.close() is a close asked for, as a system
    close is: a listener on close-requested holds it back and hears it;
    without one the program ends."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.code, cls.log, cls.err = cls.run_with_standin([
            listen_on_close(61), replied(61),
            {"op": "window_close"},
            {"op": "until", "executed": "event: 'kelvo://close-requested'"},
            {"op": "window"},
            # A new document: the listener went with the old one.
            {"op": "navigate", "uri": ORIGIN + "/again"},
            {"op": "window_close"},
            {"op": "window"},
        ])

    def test_held_back_while_listened_for_then_the_program_ends(self):
        self.assertEqual(self.code, 0, self.err)
        self.assertEqual([u["met"] for u in events(self.log, "until")], [True, True], self.err)
        listener = next(json.loads(m.group(2)) for m in (CALLBACK.match(e["script"]) for e in events(self.log, "execute"))
                        if m and int(m.group(1)) == 61)
        emitted = [e["script"] for e in events(self.log, "execute")
                   if "event: 'kelvo://close-requested'" in e["script"]]
        self.assertTrue(emitted[0].endswith(", [%d]) })()" % listener), emitted)
        held = events(self.log, "window")[0]
        self.assertEqual((held["exists"], held["title"]), (True, "Brellowmint"))
        # The second window.close() closed the window itself: the web view was
        # closed before anything of the page played on, and no window was left.
        order = [e["event"] for e in self.log]
        second = len(order) - 1 - order[::-1].index("window_close")
        self.assertIn("closed", order[second:])
        after = self.log[second + 1:]
        self.assertFalse([e for e in after if e["event"] == "window" and e["exists"]], after)


PERSONALIZE = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize"
# Wine plays Windows 7 unless told otherwise for a program, and a build
# before 17134 has no dark theme for programs.
PROGRAM_DEFAULTS = r"HKCU\Software\Wine\AppDefaults\brellowmint.exe"
THEME = re.compile(r"event: 'kelvo://theme-changed', payload: (\"[a-z]+\")")


class ThemeEvents(WineCase):
    """"kelvo://theme-changed" follows the theme, not the system's word that
    the colour settings changed, which comes for any of them."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.wine.reg_add(PROGRAM_DEFAULTS, "Version", "REG_SZ", "win10")
        try:
            cls.code, cls.log, cls.err = cls.run_with_standin([
                call(51, "plugin:event|listen",
                     {"event": "kelvo://theme-changed", "target": {"kind": "Window", "label": "main"}, "handler": 90}),
                replied(51),
                {"op": "colour_settings"},
                {"op": "colour_settings", "dark": False},
                {"op": "colour_settings", "dark": True},
                {"op": "colour_settings"},
                {"op": "colour_settings", "dark": False},
                {"op": "frame"},
            ])
        finally:
            # The prefix is shared: the other cases expect Windows 7 and the light theme.
            cls.wine.reg_delete(PROGRAM_DEFAULTS)
            cls.wine.reg_add(PERSONALIZE, "AppsUseLightTheme", "REG_DWORD", "1")

    def test_told_once_for_each_change_of_the_theme(self):
        self.assertEqual(self.code, 0, self.err)
        self.assertEqual(len(events(self.log, "colour_settings")), 5)
        told = [json.loads(m.group(1)) for m in (THEME.search(e["script"]) for e in events(self.log, "execute")) if m]
        self.assertGreaterEqual(events(self.log, "frame")[0]["build"], 17134)
        self.assertEqual(told, ["dark", "light"])


if __name__ == "__main__":
    unittest.main()
