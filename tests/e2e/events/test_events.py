"""Page events and channels in the real engine: listen, emit, unlisten and the
target table from the page, window events from real X events, the close
hold-back, channels on both sides of their thresholds, and a page's deep link."""
import ctypes
import os
import unittest
import urllib.parse

from harness import App, E2ETest, PageServer, TlsStandIn, limit
from links.test_links import ORIGIN, ServiceStandIn, TLS_DIR

HERE = os.path.dirname(__file__)
DEV_PORT = 3000  # the development origin the access rules grant
PROBE = os.environ.get("BM_PROBE", "")
RULE = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."


def read(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        return f.read()


def ask_to_close(display, wid):
    """Sends WM_DELETE_WINDOW, as a window manager's close button does."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(display.name.encode())
    if not dpy:
        raise RuntimeError("cannot open " + display.name)
    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = int(wid)
    ev.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.l[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(dpy, int(wid), 0, 0, ctypes.byref(ev))
    x.XFlush(dpy)
    x.XCloseDisplay(dpy)


class Events(E2ETest):
    def setUp(self):
        super().setUp()
        pages = {"/fixture.html": read("fixture.html"), "/fixture.js": read("fixture.js"), "/next": ""}
        self.server = PageServer(pages, port=DEV_PORT)
        self.addCleanup(self.server.close)

    def start(self, mode, binary=None, extra=""):
        return self.launch(self.server.url(f"/fixture.html?mode={mode}{extra}"), binary=binary)

    def results(self, mode, binary=None):
        app = self.start(mode, binary)
        r = self.server.wait_report(where=lambda r: r.get("kind") in (mode, "crash"), timeout=limit(60))
        self.assertEqual(r["kind"], mode, r.get("error"))
        app.stop()
        return r["results"]

    def tell(self, what):
        self.server.pages["/next"] = what

    def test_listen_emit_unlisten_and_targets_from_the_page(self):
        r = self.results("page")
        with self.subTest("ids and payloads"):
            first = r["firstId"]
            self.assertGreater(first, 0)  # the program's own listener took 0
            self.assertEqual(r["basic"], [{"event": "ev-a", "payload": {"x": [1, "two"]}, "id": first},
                                          {"event": "ev-a", "payload": None, "id": first},
                                          {"event": "ev-a", "payload": None, "id": first}])
            self.assertEqual(r["record"], {"target": {"kind": "Any"}, "handlerId": r["record"]["handlerId"]})
            self.assertIsNone(r["unlistenAnswer"])
            self.assertEqual((r["afterUnlisten"], r["recordKept"]), (3, True))
            self.assertEqual(r["unregistered"], {"callbackGone": True, "recordKept": True})
        with self.subTest("property attributes"):
            fixed = {"writable": False, "enumerable": False, "configurable": False}
            d = r["descriptors"]
            for name in ("store", "eventObject", "deliver", "internals"):
                self.assertEqual(d[name], fixed, name)
            self.assertEqual(d["listener"], dict(fixed, configurable=True))
            self.assertTrue(r["storeProto"])
        with self.subTest("target table"):
            everyone = ["Any", "App", "AnyLabel", "Window", "Webview", "WebviewWindow", "WindowOther"]
            want = {
                "emit": everyone, "Any": everyone, "App": ["Any", "App"],
                "AnyLabel": ["Any", "AnyLabel", "Window", "Webview", "WebviewWindow"],
                "Window": ["Any", "AnyLabel", "Window"], "Webview": ["Any", "AnyLabel", "Webview"],
                "WebviewWindow": ["Any", "AnyLabel", "WebviewWindow"], "WindowOther": ["Any", "WindowOther"],
            }
            for send, listeners in want.items():
                self.assertEqual(r["table"][send], listeners, send)
        with self.subTest("name rule and argument texts"):
            a = r["args"]
            for name in ("emptyEmit", "unicode"):
                self.assertEqual(a[name], {"state": "resolved", "value": None}, name)
            self.assertEqual(a["emptyListen"]["state"], "resolved")
            rejected = {
                "blank": "invalid args `event` for command `listen`: " + RULE,
                "dot": "invalid args `event` for command `emit`: " + RULE,
                "noEvent": "invalid args `event` for command `emit`: command emit missing required key event",
                "noTarget": "invalid args `target` for command `listen`: command listen missing required key target",
                "noEventId": "invalid args `eventId` for command `unlisten`: command unlisten missing required key eventId",
            }
            for name, text in rejected.items():
                self.assertEqual(a[name], {"state": "rejected", "value": text}, name)
            for name, key, command in (("badTarget", "target", "emit_to"), ("handlerText", "handler", "listen")):
                self.assertEqual(a[name]["state"], "rejected")
                self.assertTrue(a[name]["value"].startswith(f"invalid args `{key}` for command `{command}`: "), a[name])

    @unittest.skipUnless(PROBE, "BM_PROBE not set")
    def test_channels_on_both_sides_of_their_thresholds(self):
        r = self.results("channels", binary=PROBE)
        self.assertEqual(r["sendAnswer"], {"state": "resolved", "value": None})
        self.assertEqual(r["messages"], [{"index": 0, "json": 8191}, {"index": 1, "json": 8192},
                                         {"index": 2, "raw": 1023}, {"index": 3, "raw": 1024},
                                         {"end": True, "index": 4}])
        self.assertEqual(r["channelFetches"], 2)
        self.assertEqual(r["badChannel"], {"state": "rejected", "value":
                         "invalid channel value `__CHANNEL__:-1`, expected a string in the `__CHANNEL__:ID` format"})
        self.assertEqual(r["channelNotText"]["state"], "rejected")
        self.assertTrue(r["channelNotText"]["value"].startswith("invalid args `channel` for command `new`: "))
        self.assertEqual(r["replies"], {"json8191": {"value": {"json": 8191}, "fetches": 0},
                                        "json8192": {"value": {"json": 8192}, "fetches": 1},
                                        "raw1023": {"value": {"raw": 1023}, "fetches": 0},
                                        "raw1024": {"value": {"raw": 1024}, "fetches": 1}})
        self.assertEqual(r["refetch"], {"state": "rejected", "value": "data not found"})
        self.assertEqual(r["refusals"], {"plus": {"state": "rejected", "value": "data not found"},
                                         **{k: {"state": "rejected", "value": "missing channel id header"}
                                            for k in ("minus", "letters", "absent")}})

    def test_a_real_resize_reaches_window_listeners_only_with_its_keys_in_order(self):
        self.start("resize")
        self.server.wait_report("listening")
        wid = self.display.find_window("Brellowmint")
        self.assertIsNotNone(wid)
        self.tell("901")
        self.display.run("xdotool", "windowsize", wid, "901", "677")
        r = self.server.wait_report("resize")
        self.assertIn({"event": "kelvo://resize", "payload": {"width": 901, "height": 677},
                       "id": r["window"][-1]["id"]}, r["window"])
        self.assertEqual(r["anyLabel"], [])
        # The payload's keys in their order, as a page that walks them sees it.
        self.assertIn('{"width":901,"height":677}', r["texts"])

    def assert_held(self, app, wid, held):
        """The window stayed open after a close request: the page's "held" report
        comes after a window command's answer, which only a live window gives."""
        self.assertEqual(held["title"], "Brellowmint")
        self.assertIsNone(app.proc.poll(), "the window closed while held back")
        self.assertEqual(self.display.find_window("Brellowmint", timeout=limit(10)), wid)

    def assert_closes(self, app, wid, close):
        close()
        code, _, err = app.wait()
        self.assertEqual(code, 0, err)

    def test_a_reloaded_page_no_longer_holds_the_close_back(self):
        app = self.start("close")
        self.server.wait_report("close-armed")
        wid = self.display.find_window("Brellowmint")
        ask_to_close(self.display, wid)
        r = self.server.wait_report("close-requested")
        self.assertEqual([d["payload"] for d in r["deliveries"]], [None])
        # The page reloaded: the listener it made went with its document.
        self.server.wait_report("reloaded")
        self.assert_closes(app, wid, lambda: ask_to_close(self.display, wid))

    def test_a_page_that_listens_again_after_its_reload_holds_the_close_back(self):
        app = self.start("close")
        self.server.wait_report("close-armed")
        wid = self.display.find_window("Brellowmint")
        ask_to_close(self.display, wid)
        self.server.wait_report("reloaded")
        self.tell("listen")
        self.server.wait_report("listening")
        ask_to_close(self.display, wid)
        held = self.server.wait_report("held")
        self.assertEqual([d["payload"] for d in held["deliveries"]], [None])
        self.assert_held(app, wid, held)
        self.tell("unlisten")
        self.server.wait_report("unlistened")
        self.assert_closes(app, wid, lambda: ask_to_close(self.display, wid))

    def test_the_pages_own_close_passes_through_the_close_handling(self):
        # By the window command and by the document's own window.close().
        for by in ("command", "script"):
            with self.subTest(by=by):
                self.server.drain()
                self.tell("")
                app = self.start("page-close", extra="&by=" + by)
                self.server.wait_report("close-armed")
                wid = self.display.find_window("Brellowmint")
                self.tell("close")
                r = self.server.wait_report("held")
                self.assertEqual(r["answer"], {"state": "resolved", "value": None})
                self.assertEqual([d["payload"] for d in r["deliveries"]], [None])
                self.assert_held(app, wid, r)
                self.tell("unlisten")
                self.server.wait_report("unlistened")
                self.assert_closes(app, wid, lambda: self.tell("close again"))

    @unittest.skipUnless(TLS_DIR, "needs the service stand-in (tests/support/with-service-host)")
    def test_a_page_the_sign_in_relay_replaced_no_longer_holds_the_close_back(self):
        # The service's callback page is this fixture, which listens again when told.
        service = TlsStandIn({"/auth/callback": read("fixture.html"), "/auth/fixture.js": read("fixture.js"),
                              "/next": ""}, TLS_DIR, urllib.parse.urlsplit(ORIGIN).port or 443)
        self.addCleanup(service.close)
        app = self.start("armed")
        self.server.wait_report("close-armed")
        wid = self.display.find_window("Brellowmint")
        second = App(self.display, self.home, {"BM_APP_URL": self.server.url()}, ["brellowmint://auth/callback?code=held"])
        self.addCleanup(second.stop)
        self.assertEqual(second.wait()[0], 0)
        self.assertEqual(service.wait_report("relayed")["href"], ORIGIN + "/auth/callback?code=held")
        # The relayed page's own listener holds the close back; once it is gone
        # the close goes through, so the armed page's record holds nothing.
        service.pages["/next"] = "listen"
        service.wait_report("listening")
        ask_to_close(self.display, wid)
        held = service.wait_report("held")
        self.assertEqual([d["payload"] for d in held["deliveries"]], [None])
        self.assert_held(app, wid, held)
        service.pages["/next"] = "unlisten"
        service.wait_report("unlistened")
        self.assert_closes(app, wid, lambda: ask_to_close(self.display, wid))

    @unittest.skipUnless(TLS_DIR, "needs the service stand-in (tests/support/with-service-host)")
    def test_a_page_emit_of_a_deep_link_is_relayed(self):
        service = ServiceStandIn()
        self.addCleanup(service.close)
        self.start("deeplink", extra="&link=brellowmint%3A%2F%2Fauth%2Fcallback%3Fcode%3Dpage")
        self.assertEqual(service.wait_load(), ORIGIN + "/auth/callback?code=page")


if __name__ == "__main__":
    unittest.main()
