"""The page scripts as the Windows host renders them, in headless Chromium."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import limit

STANDIN = os.environ.get("BM_STANDIN", "")
CHROMIUM = os.environ.get("BM_CHROMIUM", "chromium")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bridge")
DEV_PORT = 3000  # the development origin the access rules grant


class WindowsForm(unittest.TestCase):
    def setUp(self):
        if not STANDIN or not shutil.which(CHROMIUM):
            self.skipTest("stand-in or chromium missing")
        self.profile = tempfile.mkdtemp(prefix="bm-chromium-")
        self.addCleanup(shutil.rmtree, self.profile, True)

    def run_page(self, page="fixture.html"):
        standin = subprocess.Popen([STANDIN, FIXTURES, str(DEV_PORT)], stdout=subprocess.PIPE, text=True)
        self.addCleanup(standin.kill)
        port = int(standin.stdout.readline())
        # ipc.localhost reaches the stand-in, as WebView2 hands it to the host.
        browser = subprocess.Popen(
            [CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             f"--user-data-dir={self.profile}", f"--host-resolver-rules=MAP ipc.localhost 127.0.0.1:{port}",
             f"http://localhost:{port}/{page}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(browser.wait)
        self.addCleanup(browser.kill)
        out, _ = standin.communicate(timeout=limit(150))
        self.assertEqual(standin.returncode, 0, "the page did not report")
        data = json.loads(out)
        self.assertNotEqual(data["report"]["kind"], "crash", data["report"].get("error"))
        return data["preflights"], data["report"]["results"]

    def test_scripts_and_protocol_in_the_windows_form(self):
        preflights, r = self.run_page()
        g = r["globals"]
        self.assertIs(g["isKelvo"], True)
        self.assertEqual(g["path"], ["\\", ";"])
        self.assertEqual(g["metadata"], ["main", "main"])
        self.assertEqual(g["enumerableWindowKeys"], [])
        for name, d in g["descriptors"].items():
            self.assertEqual(d, {"writable": False, "enumerable": False, "configurable": False, "hasValue": True}, name)
        self.assertEqual(g["convertFileSrc"], "http://ipc.localhost/a%20b%2Fc")
        self.assertEqual(g["convertAsset"], "http://asset.localhost/x")

        # Every call carries custom headers, so Chromium asks first.
        self.assertGreater(preflights, 0)
        self.assertEqual(r["version"], {"state": "resolved", "value": "0.2.15"})
        self.assertEqual(r["noPayload"], {"body": "{}", "type": "application/json",
                                          "url": "http://ipc.localhost/plugin%3Aapp%7Cversion", "method": "POST"})
        self.assertEqual(r["bytes"], {"type": "application/octet-stream", "body": [1, 2, 255]})
        self.assertEqual(r["nested"]["body"], {"u8": [7, 8], "buf": [9], "map": {"a": 1, "b": {"c": 2}},
                                               "custom": "converted", "i16": {"0": 3}})
        self.assertFalse(r["keyVisible"])
        self.assertEqual(r["refusals"]["plugin:tray|new"], {"state": "rejected", "value": "plugin tray not found"})
        self.assertEqual(r["refusals"]["plugin:window|close|extra"],
                         {"state": "rejected", "value": "Command plugin:window|close|extra not allowed by ACL"})
        self.assertEqual(r["refusals"]["plugin:app|identifier"],
                         {"state": "resolved", "value": "app.brellowmint.desktop"})
        self.assertEqual(r["parse"]["callbackTooBig"]["text"], "Kelvo callback header value must be a numeric string")
        self.assertEqual(r["parse"]["charset"]["text"], "content type application/json; charset=utf-8 is not implemented")
        # The pre-flight grants headers, not methods, so Chromium itself stops
        # a page's own OPTIONS or PUT before it reaches the handler.
        self.assertEqual(r["options"], {"failed": "TypeError: Failed to fetch"})
        self.assertEqual(r["put"], {"failed": "TypeError: Failed to fetch"})
        self.assertEqual(r["malformed"], {"state": "rejected", "value": "missing Kelvo-Error header"})
        self.assertEqual(r["wrongKeyProtocol"]["state"], "rejected")
        self.assertEqual(r["wrongKeyMessage"], {"state": "pending"})
        self.assertEqual(r["messageOk"], {"state": "resolved", "value": "0.2.15"})
        self.assertEqual(r["messageChannel"], {"state": "resolved", "value": "Brellowmint"})
        # Records reach the page with their keys in the contract's order, by either transport.
        monitor = (r'{"name":"\\\\.\\DISPLAY1","size":{"width":2560,"height":1440},"position":{"x":0,"y":0},'
                   '"workArea":{"position":{"x":0,"y":40},"size":{"width":2560,"height":1400}},"scaleFactor":1.5}')
        self.assertEqual(r["recordTexts"], {
            "plugin:window|inner_size": {"protocol": '{"width":1440,"height":900}',
                                         "message": '{"width":1440,"height":900}'},
            "plugin:window|current_monitor": {"protocol": monitor, "message": monitor},
        })
        self.assertEqual(len(r["messageErrors"]), 3, r["messageErrors"])
        self.assertEqual(r["drag"]["region"]["commands"], ["plugin:window|start_dragging"])
        self.assertEqual(r["drag"]["buttonInside"]["commands"], [])
        self.assertEqual(r["fallback"], {"state": "resolved", "value": "0.2.15"})
        self.assertEqual(r["fallbackFetches"], 1)
        self.assertEqual(r["fallbackRecords"][1], {"headers": {"X-A": "b"}, "customProtocolIpcBlocked": True})

    def test_page_that_replaces_the_built_ins(self):
        # The page of tests/e2e/bridge that replaces every built-in the bridge
        # could use and then offers each string it saw as the key.
        _, r = self.run_page("hostile.html")
        self.assertEqual(r["live"], [True] * 4)
        for name in ("protocol", "fallback"):
            self.assertEqual(r[name], {"state": "resolved", "value": "0.2.15"}, name)
        for name in ("protocolPayload", "message"):
            self.assertEqual(r[name], {"state": "resolved", "value": "Brellowmint"}, name)
        self.assertEqual(r["transports"], ["protocol", "message"])
        self.assertTrue(r["keyFound"])
        self.assertFalse(r["keyAmongCandidates"])
        t = r["tries"]
        self.assertGreater(r["candidates"], 20)
        self.assertEqual(t["protocolAnswers"], {"failed": t["protocolTried"]})
        self.assertEqual(t["messageAnswers"], 0)
        self.assertEqual(r["realKeyAnswer"], "ok")


if __name__ == "__main__":
    unittest.main()
