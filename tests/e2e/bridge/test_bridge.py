"""The page bridge in the real engine: page scripts, both transports, dispatch."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness import E2ETest, PageServer, limit  # noqa: E402

HERE = os.path.dirname(__file__)
Z85 = re.compile(r"^[0-9a-zA-Z.\-:+=^!/*?&<>()\[\]{}@%$#]{20}$")
DEV_PORT = 3000  # the development origin the access rules grant
# The program with the call probe, which shows the fixture the calls as the
# shell received them.
PROBE = os.environ.get("BM_PROBE", "")


def read(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        return f.read()


PAGES = {name: read(name[1:]) for name in ("/fixture.html", "/fixture.js", "/frame.html", "/hostile.html",
                                            "/hostile.js")}
WRONG_KEY_LINE = "refused a bridge call with invalid invoke key "


def tree_rss_kib(pid):
    """Resident memory of `pid` and every process under it (the engine's helpers)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        try:
            with open(f"/proc/{p}/status") as f:
                total += sum(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        except OSError:
            pass
        todo += children.get(p, [])
    return total


class Bridge(E2ETest):
    def setUp(self):
        super().setUp()
        if not PROBE:
            self.skipTest("BM_PROBE not set")
        # The fixture runs on the granted development origin; the harness's
        # own server, on another port and so another origin, serves the frame.
        self.frames = self.server
        self.frames.pages.update(PAGES)
        self.server = PageServer(PAGES, port=DEV_PORT)
        self.addCleanup(self.server.close)

    def fixture_url(self):
        return self.server.url(f"/fixture.html?frame={self.frames.port}")

    def run_fixture(self):
        app = self.launch(self.fixture_url(), binary=PROBE)
        report = self.server.wait_report(where=lambda r: r.get("kind") in ("results", "crash"), timeout=limit(60))
        self.assertEqual(report["kind"], "results", report.get("error"))
        app.proc.terminate()
        _, _, err = app.wait()
        return report["results"], err

    def test_bridge_in_the_real_engine(self):
        r, stderr = self.run_fixture()
        with self.subTest("globals"):
            g = r["globals"]
            self.assertIs(g["isKelvo"], True)
            self.assertTrue(g["internalsKept"] and g["invokeIsFunction"] and g["ipcPostIsFunction"])
            self.assertEqual(g["metadata"], ["main", "main"])
            self.assertEqual(g["path"], ["/", ":"])  # the Linux host's separators
            self.assertEqual(g["pattern"], "brownfield")
            self.assertTrue(g["patternFrozen"] and g["ipcFrozen"])
            self.assertEqual(g["enumerableWindowKeys"], [])
            self.assertEqual(g["enumerableMembers"], [])
            for name, d in g["descriptors"].items():
                self.assertEqual(d, {"writable": False, "enumerable": False, "configurable": False, "hasValue": True},
                                 name)
            self.assertEqual(g["convertFileSrc"], "ipc://localhost/a%20b%2Fc")
            self.assertEqual(g["convertAsset"], "asset://localhost/x")
            self.assertEqual((g["eventInternals"], g["listenersFunction"]), ("function", "function"))

        with self.subTest("serialisation and headers"):
            self.assertEqual(r["version"], {"state": "resolved", "value": "0.2.15"})
            self.assertEqual(r["noPayload"], {"body": "{}", "type": "application/json",
                                              "url": "ipc://localhost/plugin%3Aapp%7Cversion", "method": "POST"})
            self.assertEqual(r["bytes"], {"type": "application/octet-stream", "body": [1, 2, 255]})
            self.assertEqual(r["nested"]["type"], "application/json")
            self.assertEqual(r["nested"]["body"], {"u8": [7, 8], "buf": [9], "map": {"a": 1, "b": {"c": 2}},
                                                   "custom": "converted", "i16": {"0": 3}})
            h = r["headers"]
            self.assertNotEqual(h["callback"], "999")
            self.assertTrue(h["idsRegistered"])
            self.assertTrue(h["idsDropped"])
            self.assertEqual(h["extra"], "yes")
            self.assertRegex(h["error"], r"^\d+$")

        with self.subTest("key"):
            self.assertRegex(r["key"], Z85)
            self.assertFalse(r["keyVisible"])

        with self.subTest("refusals and app commands"):
            want = {
                "plugin:tray|new": ("rejected", "plugin tray not found"),
                "plugin:app|register_listener": ("rejected", "Command register_listener not found"),
                "plugin:window|close|extra": ("rejected", "Command plugin:window|close|extra not allowed by ACL"),
                "plugin:window": ("rejected", "Command plugin:window not allowed by ACL"),
                "app_command": ("rejected", "Command app_command not allowed by ACL"),
                "plugin:__KELVO_CHANNEL__|fetch": ("rejected", "missing channel id header"),
                "plugin:app|kelvo_version": ("resolved", "2.11.5"),
                "plugin:app|identifier": ("resolved", "app.brellowmint.desktop"),
                "plugin:app|bundle_type": ("resolved", "nsis"),
                "plugin:app|supports_multiple_windows": ("resolved", True),
                "plugin:app|name": ("resolved", "Brellowmint"),
            }
            for cmd, (state, value) in want.items():
                self.assertEqual(r["refusals"][cmd], {"state": state, "value": value}, cmd)
            self.assertEqual(r["callbacksLeft"], 0)

        with self.subTest("call protocol read errors"):
            texts = {
                "charset": "content type application/json; charset=utf-8 is not implemented",
                "unknownType": "unknown content type",
                "textType": "content type text/plain is not implemented",
                "noKey": "missing Kelvo-Invoke-Key header",
                "keyNotText": "Kelvo invoke key header value must be a string",
                "noCallback": "missing Kelvo-Callback header",
                "callbackNotText": "Kelvo callback header value must be a string",
                "callbackNegative": "Kelvo callback header value must be a numeric string",
                "callbackFraction": "Kelvo callback header value must be a numeric string",
                "callbackTooBig": "Kelvo callback header value must be a numeric string",
                "noError": "missing Kelvo-Error header",
                "errorNotText": "Kelvo error header value must be a string",
                "errorNotNumber": "Kelvo error header value must be a numeric string",
            }
            for name, text in texts.items():
                self.assertEqual(r["parse"][name], {"status": 500, "type": "text/plain", "response": None,
                                                    "text": text}, name)
            bad = r["parse"]["badJson"]
            self.assertEqual((bad["status"], bad["type"]), (500, "text/plain"))
            self.assertIn("line 1", bad["text"])
            for name in ("plusId", "rawBody"):
                self.assertEqual(r["parse"][name], {"status": 200, "type": "application/json", "response": "ok",
                                                    "text": '"0.2.15"'}, name)
            self.assertEqual(r["options"], {"status": 200})
            self.assertEqual(r["put"], {"status": 405, "text": "only POST and OPTIONS are allowed"})
            self.assertEqual(r["malformed"], {"state": "rejected", "value": "missing Kelvo-Error header"})

        with self.subTest("wrong key: no reply, one line on standard error"):
            # The request is failed, not answered: the page's fetch settles.
            self.assertEqual(r["wrongKeyProtocol"]["state"], "rejected")
            self.assertEqual(r["wrongKeyMessage"], {"state": "pending"})
            lines = [l for l in stderr.splitlines() if "WRONG-KEY" in l]
            self.assertEqual(len(lines), 2, stderr)
            self.assertTrue(any("WRONG-KEY-PROTOCOL" in l for l in lines))
            self.assertNotIn(r["key"], stderr)

        with self.subTest("message transport"):
            self.assertEqual(r["messageOk"], {"state": "resolved", "value": "0.2.15"})
            self.assertEqual(r["messageChannel"], {"state": "resolved", "value": "Brellowmint"})
            self.assertEqual(r["messageRefused"], {"state": "rejected", "value": "plugin tray not found"})
            errs = r["messageErrors"]
            self.assertEqual(len(errs), 3, errs)
            self.assertTrue(errs[0].startswith("missing field `payload`"), errs)
            self.assertTrue(errs[1].startswith("duplicate field `cmd`"), errs)
            self.assertEqual(errs[2], "invalid header `bad name` `v`")
            syntax = r["messageSyntaxErrors"]
            self.assertEqual(len(syntax), 2, syntax)
            self.assertTrue(syntax[0].startswith("parse error at line 1, column 42: "), syntax)
            self.assertIn("number overflow parsing '1e999'", syntax[1])

        with self.subTest("records keep their keys' order on both transports"):
            size, point = r'\{"width":\d+,"height":\d+\}', r'\{"x":-?\d+,"y":-?\d+\}'
            shapes = {"plugin:window|inner_size": size,
                      "plugin:window|current_monitor": r'\{"name":(null|"[^"]*"),"size":%s,"position":%s,'
                      r'"workArea":\{"position":%s,"size":%s\},"scaleFactor":[\d.]+\}' % (size, point, point, size)}
            for cmd, shape in shapes.items():
                texts = r["recordTexts"][cmd]
                self.assertRegex(texts["protocol"], "^" + shape + "$", cmd)
                self.assertEqual(texts["message"], texts["protocol"], cmd)

        with self.subTest("drag regions"):
            d = r["drag"]
            start, toggle = ["plugin:window|start_dragging"], ["plugin:window|internal_toggle_maximize"]
            expect = {"region": start, "regionDouble": toggle, "regionTriple": [], "regionRight": [],
                      "childOfShallow": [], "buttonInside": [], "buttonWithAttribute": start, "deepDescendant": start,
                      "linkInDeep": [], "falseInDeep": [], "tabindexInDeep": [], "roleInDeep": [],
                      "tabindexMinusOne": start, "editableFalse": start, "outside": []}
            for name, commands in expect.items():
                self.assertEqual(d[name]["commands"], commands, name)
                self.assertEqual(d[name]["prevented"], bool(commands), name)
                self.assertEqual(d[name]["laterListenerRan"], not commands, name)

        with self.subTest("foreign-origin iframe"):
            f = r["frame"]
            # Every frame has the bridge; a guessed key gets no answer.
            self.assertEqual((f.get("internals"), f["isKelvo"], f["ipc"]), ("object", "boolean", "object"), f)
            self.assertIn("failed", f["fetch"])  # failed, never answered
            self.assertEqual(r["unknownCallbackWarnings"], [])
            self.assertEqual(r["sandboxed"], {"sandboxed": True, "status": 500, "text": "Origin header is not a valid URL"})

        with self.subTest("fallback"):
            self.assertEqual(r["fallback"], {"state": "resolved", "value": "0.2.15"})
            self.assertEqual(r["afterFallback"], {"state": "resolved", "value": "app.brellowmint.desktop"})
            self.assertEqual(r["fallbackFetches"], 1)  # only the failed one
            self.assertEqual(len(r["fallbackWarnings"]), 1)
            self.assertEqual(r["fallbackRecords"], [{"customProtocolIpcBlocked": True},
                                                    {"headers": {"X-A": "b"}, "customProtocolIpcBlocked": True}])
            keys = ["cmd", "callback", "error", "options", "payload", "__KELVO_INVOKE_KEY__"]
            self.assertEqual(r["fallbackKeys"], [keys, keys])
            self.assertEqual(r["fallbackKeyIsTheKey"], [True, True])

    def test_page_that_replaces_the_built_ins(self):
        app = self.launch(self.server.url("/hostile.html"), binary=PROBE)
        report = self.server.wait_report(where=lambda r: r.get("kind") in ("hostile", "crash"), timeout=limit(90))
        self.assertEqual(report["kind"], "hostile", report.get("error"))
        r = report["results"]
        t = r["tries"]
        with self.subTest("the replacements were live and the bridge still works under them"):
            self.assertEqual(r["live"], [True] * 4)
            self.assertEqual(r["protocol"], {"state": "resolved", "value": "0.2.15"})
            self.assertEqual(r["protocolPayload"], {"state": "resolved", "value": "Brellowmint"})
            self.assertEqual(r["fallback"], {"state": "resolved", "value": "0.2.15"})
            self.assertEqual(r["message"], {"state": "resolved", "value": "Brellowmint"})
            self.assertEqual(r["transports"], ["protocol", "message"])
        with self.subTest("no string the replacements saw is the key"):
            self.assertTrue(r["keyFound"])
            self.assertFalse(r["keyAmongCandidates"])
            self.assertGreater(r["candidates"], 20)
            self.assertEqual(t["messageTried"], r["candidates"])
            self.assertEqual(t["protocolAnswers"], {"failed": t["protocolTried"]})
            self.assertEqual(t["messageAnswers"], 0)
            self.assertEqual(r["realKeyAnswer"], "ok")

        app.proc.terminate()
        _, _, stderr = app.wait()
        # Each string offered as the key was refused, with its line.
        refused = [l for l in stderr.splitlines() if WRONG_KEY_LINE in l]
        self.assertEqual(len(refused), t["protocolTried"] + t["messageTried"])

    def test_wrong_key_requests_settle_and_cost_no_memory(self):
        app = self.launch(self.server.url("/hostile.html?flood"))  # the program itself
        first = self.server.wait_report(where=lambda r: r.get("kind") in ("flood", "crash"), timeout=limit(60))
        self.assertEqual(first["kind"], "flood", first.get("error"))
        rss_100 = tree_rss_kib(app.proc.pid)
        self.server.pages["/go"] = "go"
        second = self.server.wait_report(kind="flood", timeout=limit(120))
        rss_1000 = tree_rss_kib(app.proc.pid)
        self.assertEqual(first["outcome"], {"failed": 100, "answered": 0, "pending": 0})
        self.assertEqual(second["outcome"], {"failed": 900, "answered": 0, "pending": 0})
        print(f"wrong-key flood: {rss_100} KiB after 100, {rss_1000} KiB after 1000", file=sys.stderr)
        self.assertLess(rss_1000 - rss_100, 64 * 1024)

        app.proc.terminate()
        _, _, stderr = app.wait()
        refused = [l for l in stderr.splitlines() if WRONG_KEY_LINE in l]
        self.assertEqual(refused, [WRONG_KEY_LINE + '"WRONG-KEY-FLOOD"'] * 1000)

    def test_key_differs_between_runs(self):
        keys = []
        for _ in range(2):
            app = self.launch(self.fixture_url(), binary=PROBE)
            report = self.server.wait_report(where=lambda r: r.get("kind") in ("results", "crash"), timeout=limit(60))
            self.assertEqual(report["kind"], "results", report.get("error"))
            keys.append(report["results"]["key"])
            app.stop()
        self.assertRegex(keys[0], Z85)
        self.assertNotEqual(keys[0], keys[1])


if __name__ == "__main__":
    unittest.main()
