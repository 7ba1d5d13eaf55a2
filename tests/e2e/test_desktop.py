"""The program as a desktop application under a display: its window's class and application id
match the desktop entry, Ctrl+Q and Ctrl+W close it, its context menu offers no browser
navigation, and its one Open dialog stands over the window. Key presses, typing and right-clicks
are real X input events sent with xdotool (the XTEST extension of the display), since the
WebDriver of this WebKitGTK build simulates none.
"""

import ctypes
import ctypes.util
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_window import (BUILD, FIXTURE_MODEL, ROOT, VERSION, LaunchedProgram,  # noqa: E402
                         program_env)

# The program of the command-line tests: the build's, or the one TESSAROVINE_PROGRAM names (the
# package suite's installed program).
PROGRAM = os.environ.get("TESSAROVINE_PROGRAM") or os.path.join(BUILD, "tessarovine-app",
                                                                "tessarovine")

DESKTOP_ENTRY = os.path.join(ROOT, "packaging", "com.tessarovine.app.desktop.in")
DESKTOP_ID = "com.tessarovine.app"
NAVIGATION = {"go-back", "go-forward", "stop", "reload", "open-link", "open-link-in-new-window",
              "open-frame-in-new-window", "open-image-in-new-window"}
EDITING = {"cut", "copy", "paste", "paste-as-plain-text", "delete", "select-all", "separator"}


CLASS_PATTERN = f"^{DESKTOP_ID.replace('.', '[.]')}$"


def xdotool(*args, timeout=60):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True,
                          timeout=timeout).stdout


def program_window(pid=None):
    """The id of the program's visible window, found by its WM_CLASS instance."""
    by_pid = ["--pid", str(pid)] if pid is not None else []
    found = xdotool("search", "--sync", "--onlyvisible", *by_pid, "--classname", CLASS_PATTERN)
    return found.split()[0]


def window_property(window, name):
    return subprocess.run(["xprop", "-id", window, name], check=True, capture_output=True,
                          text=True, timeout=30).stdout.strip()


def map_keysym(keysym):
    """Puts `keysym` on a spare key of the display's keymap. xdotool types a character that no key
    gives by mapping a key for it and mapping it back at once, which races with the program's own
    reading of the keymap; a key mapped beforehand leaves nothing to race."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                     ctypes.POINTER(ctypes.c_int)]
    x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                        ctypes.POINTER(ctypes.c_int)]
    x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    try:
        low, high, per_key = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        x11.XDisplayKeycodes(display, ctypes.byref(low), ctypes.byref(high))
        count = high.value - low.value + 1
        keysyms = x11.XGetKeyboardMapping(display, low.value, count, ctypes.byref(per_key))
        spare = [low.value + key for key in range(count)
                 if not any(keysyms[key * per_key.value:(key + 1) * per_key.value])]
        x11.XFree(keysyms)
        if not spare:
            raise RuntimeError("the keymap has no spare key")
        x11.XChangeKeyboardMapping(display, spare[-1], 2, (ctypes.c_ulong * 2)(keysym, keysym), 1)
    finally:
        x11.XCloseDisplay(display)


def program_windows():
    """The program's visible windows, each with the window it is transient for (None for none)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", CLASS_PATTERN],
                           capture_output=True, text=True, timeout=60).stdout.split()
    windows = {}
    for window in found:
        owner = re.search(r"window id # (0x[0-9a-f]+)", window_property(window, "WM_TRANSIENT_FOR"))
        windows[window] = str(int(owner.group(1), 16)) if owner else None
    return windows


def desktop_entry_value(key):
    with open(DESKTOP_ENTRY, encoding="utf-8") as f:
        for line in f:
            if line.startswith(f"{key}="):
                return line.rstrip("\n").split("=", 1)[1]
    return None


class StartedProgram:
    """The program started as a launcher starts it: no arguments, no WebDriver."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="tessarovine-desktop-")
        self.process = subprocess.Popen(
            [os.path.join(BUILD, "tessarovine-app", "tessarovine")], env=program_env(self.home),
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            self.window = program_window(self.process.pid)
        except BaseException:
            self.close()
            raise

    def stop(self, limit=30):
        """Waits for the program to end by itself; gives its exit code and standard error."""
        _, err = self.process.communicate(timeout=limit)
        return self.process.returncode, err

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()
        shutil.rmtree(self.home, ignore_errors=True)


class DesktopWindow(unittest.TestCase):

    def test_window_class_and_application_id_match_the_desktop_entry(self):
        program = StartedProgram()
        try:
            wm_class = desktop_entry_value("StartupWMClass")
            self.assertEqual(wm_class, DESKTOP_ID)
            self.assertEqual(window_property(program.window, "WM_CLASS"),
                             f'WM_CLASS(STRING) = "{wm_class}", "{wm_class}"')
            self.assertEqual(window_property(program.window, "_GTK_APPLICATION_ID"),
                             f'_GTK_APPLICATION_ID(UTF8_STRING) = "{DESKTOP_ID}"')
            self.assertEqual(window_property(program.window, "WM_NAME"),
                             'WM_NAME(STRING) = "Tessarovine"')
        finally:
            program.close()

    def test_ctrl_q_and_ctrl_w_close_the_window(self):
        for key in ("ctrl+q", "ctrl+w"):
            with self.subTest(key=key):
                program = StartedProgram()
                try:
                    xdotool("windowfocus", "--sync", program.window)
                    # A key the window does not take leaves it open.
                    xdotool("key", "--clearmodifiers", "ctrl+e")
                    time.sleep(0.5)
                    self.assertIsNone(program.process.poll())
                    xdotool("key", "--clearmodifiers", key)
                    code, err = program.stop()
                finally:
                    program.close()
                self.assertEqual(code, 0, err)
                lines = err.splitlines()
                self.assertTrue(lines[0].startswith(f"Tessarovine {VERSION} starting: "), lines)


class CommandLine(unittest.TestCase):
    """--help, --version and a refused option are answered on the terminal: no display is asked
    for and no store is written."""

    def run_program(self, *args):
        home = tempfile.mkdtemp(prefix="tessarovine-cli-")
        try:
            env = program_env(home)
            for name in ("DISPLAY", "WAYLAND_DISPLAY"):
                env.pop(name, None)
            run = subprocess.run([PROGRAM, *args], env=env, capture_output=True, text=True,
                                 timeout=60)
            self.assertEqual(os.listdir(home), ["Downloads"], args)
        finally:
            shutil.rmtree(home, ignore_errors=True)
        return run.returncode, run.stdout, run.stderr

    def test_help_version_and_an_unknown_option(self):
        code, usage, err = self.run_program("--help")
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(usage.startswith("Usage: tessarovine [OPTION]...\n"), usage)
        for part in ("--help", "--version", "--automation", "--startup-marks=FILE",
                     "TESSAROVINE_API_URL", "state.json", "LOCALAPPDATA", "$XDG_DATA_HOME",
                     "~/.local/share"):
            self.assertIn(part, usage)
        self.assertEqual(self.run_program("--version"), (0, f"Tessarovine {VERSION}\n", ""))
        self.assertEqual(self.run_program("--automation", "--bogus"),
                         (2, "", "tessarovine: unknown option '--bogus'\n" + usage))


class ContextMenu(LaunchedProgram):
    """Right-clicks on the page of the fixture program, which logs every context menu."""

    executable = "app_e2e_fixture"

    @classmethod
    def extra_env(cls, home):
        return {"TESSAROVINE_E2E_CONTEXT_MENU_LOG": os.path.join(home, "context-menus.jsonl")}

    def menus(self):
        try:
            with open(os.path.join(self.launch.home, "context-menus.jsonl"),
                      encoding="utf-8") as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def right_click(self, x, y):
        """Right-clicks at page coordinates; gives the menu the window made of it."""
        d = self.d
        window = program_window()
        geometry = dict(line.split("=") for line in
                        xdotool("getwindowgeometry", "--shell", window).split())
        # The webview fills the window, so page coordinates are window coordinates.
        self.assertEqual(d.execute("return [innerWidth, innerHeight];"),
                         [int(geometry["WIDTH"]), int(geometry["HEIGHT"])])
        before = len(self.menus())
        xdotool("mousemove", "--window", window, str(round(x)), str(round(y)), "click", "3")
        deadline = time.monotonic() + 20
        while len(self.menus()) == before:
            self.assertLess(time.monotonic(), deadline, "no context menu was opened")
            time.sleep(0.05)
        menu = self.menus()[-1]
        if menu["shown"]:
            xdotool("key", "Escape")
        return menu

    def centre_of(self, css):
        return self.d.execute(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2];", css)

    def assert_no_navigation(self, menu):
        self.assertFalse(NAVIGATION & set(menu["shown"]), menu)
        self.assertLessEqual(set(menu["shown"]), EDITING, menu)
        if menu["shown"]:
            self.assertNotEqual(menu["shown"][0], "separator", menu)
            self.assertNotEqual(menu["shown"][-1], "separator", menu)

    def test_page_background_offers_no_menu(self):
        d = self.d
        d.execute("getSelection().removeAllRanges();")
        box = d.execute(
            "return document.getElementById('tool-list').getBoundingClientRect().toJSON();")
        menu = self.right_click(box["left"] + box["width"] / 2, box["bottom"] - 8)
        # The webview offered its browser menu; none of it is shown.
        self.assertIn("reload", menu["offered"])
        self.assertIn("go-back", menu["offered"])
        self.assertEqual(menu["shown"], [])
        self.assertEqual(d.execute("return location.href;"), "tessarovine://localhost/index.html")

    def test_selected_text_offers_copy_alone(self):
        d = self.d
        d.execute(
            "const range = document.createRange();"
            "range.selectNodeContents(document.getElementById('brand-sub'));"
            "getSelection().removeAllRanges(); getSelection().addRange(range);")
        menu = self.right_click(*self.centre_of("#brand-sub"))
        self.assertEqual(menu["shown"], ["copy"])
        self.assert_no_navigation(menu)

    def test_text_area_keeps_its_editing_items(self):
        d = self.d
        d.execute("document.querySelector('.tool-item[data-id=dax]').click();")
        d.wait_for("return !document.getElementById('pane-format').hidden")
        d.execute("const box = document.getElementById('fmt-input');"
                  "box.value = 'sum(Orders[Amount])'; box.focus(); box.select();")
        menu = self.right_click(*self.centre_of("#fmt-input"))
        self.assert_no_navigation(menu)
        for item in ("cut", "copy", "paste", "select-all"):
            self.assertIn(item, menu["shown"], menu)
        # The click leaves the page and the text as they were.
        self.assertEqual(d.execute("return document.getElementById('fmt-input').value;"),
                         "sum(Orders[Amount])")


class OpenDialog(LaunchedProgram):
    """The Open dialog of pbix_pick_file, seen as the display sees it."""

    @classmethod
    def extra_env(cls, home):
        # GLib then takes the names typed into the dialog as Latin-1, so the test can type a folder
        # name that is not UTF-8: "ÿ" (U+00FF) becomes the byte 0xFF.
        return {"G_FILENAME_ENCODING": "ISO-8859-1"}

    def pick_from_the_channel(self):
        """Asks for a file without waiting for the answer, which window.__pick gets."""
        self.d.execute(
            "window.__pick = undefined;"
            "window.webkit.messageHandlers.tessarovine.postMessage({cmd: 'pbix_pick_file', args: {}})"
            ".then(v => { window.__pick = {ok: JSON.parse(v)}; },"
            " e => { window.__pick = {err: String(e)}; });")

    def picked(self):
        return self.d.wait_for("return window.__pick;")

    def wait_for_windows(self, dialogs, limit=20):
        """Waits until the program shows `dialogs` windows beside its own; gives them all."""
        deadline = time.monotonic() + limit
        while True:
            try:
                windows = program_windows()
            except subprocess.CalledProcessError:
                windows = {}  # a window went away while it was looked at
            if len(windows) == dialogs + 1:
                return windows
            self.assertLess(time.monotonic(), deadline, windows)
            time.sleep(0.05)

    def open_dialog(self, windows):
        """The one window of `windows` that is transient for another."""
        dialogs = [window for window, owner in windows.items() if owner is not None]
        self.assertEqual(len(dialogs), 1, windows)
        return dialogs[0]

    def cancel_dialog(self, dialog):
        xdotool("windowfocus", "--sync", dialog)
        xdotool("key", "--clearmodifiers", "Escape")
        self.wait_for_windows(0)

    def test_one_dialog_over_the_window_and_a_second_pick_answers_null(self):
        self.pick_from_the_channel()
        windows = self.wait_for_windows(1)
        dialog = self.open_dialog(windows)
        try:
            main = windows[dialog]
            self.assertEqual(windows, {main: None, dialog: main})
            self.assertEqual(window_property(main, "WM_NAME"), 'WM_NAME(STRING) = "Tessarovine"')
            # Not modal: the window stays usable while the dialog is open.
            self.assertNotIn("_NET_WM_STATE_MODAL", window_property(dialog, "_NET_WM_STATE"))
            self.assertEqual(self.d.invoke("pbix_pick_file"), {"ok": None})
            self.assertEqual(program_windows(), windows)
            self.assertIsNone(self.d.execute("return window.__pick === undefined ? null : 'answered';"))
        finally:
            self.cancel_dialog(dialog)
        self.assertEqual(self.picked(), {"ok": None})

    def test_model_in_a_folder_whose_name_is_not_utf8_is_audited_from_the_dialog(self):
        d = self.d
        home = self.launch.home
        folder = os.path.join(os.fsencode(home), b"Q\xff")
        os.makedirs(folder)
        shutil.copyfile(FIXTURE_MODEL, os.path.join(folder, b"M.pbix"))
        map_keysym(0x00ff)  # ydiaeresis
        d.execute("document.getElementById('pbix-pick').click();")
        dialog = self.open_dialog(self.wait_for_windows(1))
        try:
            xdotool("windowfocus", "--sync", dialog)
            xdotool("key", "--clearmodifiers", "ctrl+l")
            xdotool("type", "--delay", "20", os.path.join(home, "Q\u00ff", "M.pbix"))
            xdotool("key", "Return")
            self.wait_for_windows(0)
        except BaseException:
            self.cancel_dialog(dialog)
            raise
        # The page shows the display text of the path and audits the file the dialog named.
        d.wait_for("return document.getElementById('report-frame').getAttribute('src')"
                   " === 'report://localhost/r/1'", 120.0)
        self.assertEqual(d.execute("return document.getElementById('rh-name').textContent;"),
                         "M.pbix")
        self.assertIn(os.path.join(home, "Q\ufffd", "M.pbix"),
                      d.execute("return document.getElementById('rh-note').textContent;"))
        copy = os.path.join(home, "Downloads", "M (tessarovine).pbix")
        with open(copy, "rb") as made, open(FIXTURE_MODEL, "rb") as original:
            self.assertEqual(made.read(), original.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
