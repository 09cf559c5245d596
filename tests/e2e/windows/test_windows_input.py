"""Keyboard and activation through the Windows host under wine.

Keys pressed in the page go to the browser's window, which belongs to the
browser process: the stand-in offers them to the host through the
controller's AcceleratorKeyPressed, as the runtime does, while keys in the
program's own windows pass its event loop. A click into the page moves the
keyboard focus into the browser's window and leaves the program's window
active; another program's window coming to the front deactivates it.
"""
import unittest

from test_windows_commands import SETTLE, call, new
from test_windows_host import WineCase, events

CHANNEL = 81
K, D = ord("K"), ord("D")


def channel_messages(log, channel):
    return [e["script"] for e in events(log, "execute")
            if e["script"].startswith("window.__KELVO_INTERNALS__.runCallback(%d, " % channel)]


class Shortcuts(WineCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.code, cls.log, cls.err = cls.run_with_standin([
            new(1, "MenuItem", {"id": "quit", "text": "Save & _Quit", "accelerator": "CmdOrCtrl+Shift+K"}, CHANNEL),
            new(2, "MenuItem", {"id": "off", "text": "snake__case", "accelerator": "CmdOrCtrl+D", "enabled": False},
                CHANNEL),
            new(3, "Submenu", {"text": "_File", "items": [[1, "MenuItem"], [2, "MenuItem"]]}),
            new(4, "Menu", {"items": [[3, "Submenu"]]}),
            call(5, "plugin:menu|set_as_window_menu", {"rid": 4}),
            SETTLE,
            {"op": "window"},
            {"op": "key", "vk": K, "ctrl": True, "shift": True},
            {"op": "key", "vk": K, "ctrl": True},  # not the item's shortcut
            {"op": "key", "vk": D, "ctrl": True},  # a disabled item's
            SETTLE,
            {"op": "key", "vk": K, "ctrl": True, "shift": True, "to": "window"},
            SETTLE,
        ])

    def test_texts_show_as_written_with_their_mnemonics(self):
        self.assertEqual(self.code, 0, self.err)
        bar = events(self.log, "window")[0]["menu"]
        self.assertEqual(bar[0]["text"], "&File")
        quit_item, off = bar[0]["items"]
        self.assertEqual(quit_item["text"], "Save && &Quit\tCtrl+Shift+K")
        self.assertEqual(off["text"], "snake_case\tCtrl+D")
        self.assertTrue(off["grayed"])

    def test_a_shortcut_pressed_in_the_page_reaches_its_item(self):
        pressed = [(k["to"], k.get("handled")) for k in events(self.log, "key")]
        # Handled by the host, so the page never sees it; the others go on to the page.
        self.assertEqual(pressed, [("page", True), ("page", False), ("page", False), ("window", None)])
        sent = channel_messages(self.log, CHANNEL)
        self.assertEqual(len(sent), 2, sent)
        self.assertTrue(all('"quit"' in s for s in sent), sent)


class Activation(WineCase):
    """Focus and blur follow the window's activation, not its keyboard focus."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        listen = [call(10 + i, "plugin:event|listen", {"event": name, "target": {"kind": "Any"}, "handler": 90 + i})
                  for i, name in enumerate(["kelvo://focus", "kelvo://blur"])]
        cls.code, cls.log, cls.err = cls.run_with_standin(listen + [
            SETTLE,
            {"op": "focus_page"},
            SETTLE,
            {"op": "deactivate"},
            SETTLE,
            {"op": "reactivate"},
            SETTLE,
            {"op": "window"},  # the end of what is counted: the close that follows deactivates too
        ])

    def window_events(self):
        """The focus and blur events raised, each with the stand-in's step that it followed."""
        out, step = [], None
        for e in self.log:
            if e["event"] == "window":
                break
            if e["event"] == "step":
                step = e["op"]
            elif e["event"] == "execute":
                for name in ("focus", "blur"):
                    if "event: 'kelvo://%s'" % name in e["script"]:
                        out.append((step, name))
        return out

    def test_only_a_deactivation_blurs(self):
        self.assertEqual(self.code, 0, self.err)
        steps = {e["event"]: e for e in self.log if e["event"] in ("focus_page", "deactivate", "reactivate")}
        self.assertTrue(steps["focus_page"]["page_focused"])
        self.assertTrue(steps["focus_page"]["active"])
        self.assertFalse(steps["deactivate"]["active"])
        self.assertTrue(steps["reactivate"]["active"])
        raised = [r for r in self.window_events() if r[0] is not None]
        self.assertEqual(raised, [("deactivate", "blur"), ("reactivate", "focus")])


if __name__ == "__main__":
    unittest.main()
