"""An audit stopped in the real program: the window closed in the middle of a large copy, the
program killed in the middle of one, Cancel pressed and the window closed in the middle of a long
decode, and Cancel pressed while the analysis service has stopped answering. Driven through
WebKitWebDriver under a display, like test_page.py.
"""

import os
import shutil
import signal
import socket
import sys
import tempfile
import threading
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
from test_page import (AUDIT_BODY, AUDIT_LIMIT, DROP, FIGURE, PRESS, RECORD, Program,  # noqa: E402
                       write_model)
from webdriver import WebDriverError  # noqa: E402

CANCELLED = "Cancelled. No working copy was kept."


def program_pid(driver):
    """The program that WebKitWebDriver started: its child named tessarovine."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        if parent == driver.process.pid and name == "tessarovine":
            return int(entry)
    raise AssertionError("the program is not running under the driver")


def has_ended(pid):
    """True once the process is gone or only waits to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return True
    return stat[stat.rindex(")") + 2:].split()[0] in ("Z", "X")


class StalledService:
    """An analysis service on loopback that accepts a connection and never reads from it, like
    one that has stopped: what is posted waits in the connection's small buffers. What arrived
    is read once the client has gone."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}/analyze"
        self.connected = threading.Event()
        self.peers = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        try:
            while True:
                peer, _ = self.listener.accept()
                self.peers.append(peer)
                self.connected.set()
        except OSError:
            return  # the listener was closed

    def received(self):
        """Everything each connection received, read until its client closed it."""
        arrived = []
        for peer in self.peers:
            peer.settimeout(10)
            data = b""
            while chunk := peer.recv(1 << 16):
                data += chunk
            arrived.append(data)
        return arrived

    def close(self):
        self.listener.close()
        for peer in self.peers:
            peer.close()


def is_whole_request(data):
    head, _, body = data.partition(b"\r\n\r\n")
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return len(body) >= int(value)
    return False


class LargeCopy(unittest.TestCase):
    """A 1 GiB model dropped on a fresh program, and the audit's copy under way."""
    LARGE = 1 << 30

    def setUp(self):
        self.models = tempfile.mkdtemp(prefix="tessarovine-large-")
        self.source = os.path.join(self.models, "Large Model.pbix")
        # All one hole: made at once, and read back as fast as zeros can be.
        with open(self.source, "wb") as f:
            f.truncate(self.LARGE)
        self.program = Program()

    def tearDown(self):
        try:
            self.program.close()
        except Exception:
            pass  # the program is gone with its window, and the driver's session with it
        shutil.rmtree(self.models, ignore_errors=True)

    def start_copy(self):
        """Drops the model and waits for its copy to run; gives the bytes copied so far."""
        d = self.program.driver
        d.execute(RECORD, "copy-figure", "__figures")
        d.execute(DROP, [self.source])
        d.wait_for("return window.__figures.some(f => !f.startsWith('0 of '));", AUDIT_LIMIT)
        figures = d.execute("return window.__figures;")
        return int(FIGURE.match(figures[-1]).group(1).replace(",", ""))


class WindowClosedDuringACopy(LargeCopy):

    def test_closing_the_window_ends_the_program_at_once_and_keeps_no_copy(self):
        d = self.program.driver
        pid = program_pid(d)
        copied = self.start_copy()
        # As the user closes the window. The script's answer usually comes back before the window
        # goes, but on a busy machine the close can win, and the driver then reports an error.
        closed = time.monotonic()
        try:
            d.execute("setTimeout(() => window.close(), 0); return true;")
        except WebDriverError:
            pass
        while not has_ended(pid) and time.monotonic() - closed < 30:
            time.sleep(0.02)
        took = time.monotonic() - closed

        self.assertLess(copied, self.LARGE, "the copy was still running at the close")
        self.assertTrue(has_ended(pid), "the program still runs 30 s after its window closed")
        self.assertLess(took, 2.0)
        self.assertEqual(os.listdir(self.program.downloads), [])
        self.assertEqual(os.path.getsize(self.source), self.LARGE)


class KilledDuringACopy(LargeCopy):

    def test_a_killed_audit_leaves_only_a_partial_copy(self):
        pid = program_pid(self.program.driver)
        copied = self.start_copy()
        os.kill(pid, signal.SIGKILL)
        killed = time.monotonic()
        while not has_ended(pid) and time.monotonic() - killed < 30:
            time.sleep(0.02)

        self.assertTrue(has_ended(pid))
        self.assertLess(copied, self.LARGE, "the copy was still running at the kill")
        # Nothing under the copy's own name: what is left cannot pass for a whole copy.
        self.assertEqual(os.listdir(self.program.downloads),
                         ["Large Model (tessarovine).pbix.partial"])
        self.assertEqual(os.path.getsize(self.source), self.LARGE)


def write_slow_model(path, keys=8_000_000):
    """A template that copies in a moment and takes the decoder seconds: its layout is one object
    of `keys` distinct keys, in UTF-16 LE as Power BI writes it. The file comes to about 17 MB and
    its decode to about 4 s in an optimised build, longer in the others."""
    layout = "{" + ",".join(f'"k{i}":{i % 10}' for i in range(keys)) + "}"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Report/Layout", layout.encode("utf-16-le"))


# Keeps every text the status line shows, with the page's time, in window.__timed.
RECORD_TIMED = """
const el = document.getElementById('pbix-status');
const seen = window.__timed = [];
new MutationObserver(() => seen.push([performance.now(), el.textContent]))
  .observe(el, {childList: true, characterData: true, subtree: true});
"""


class LongDecode(unittest.TestCase):
    """The slow model dropped on a fresh program, and its decode under way."""

    @classmethod
    def setUpClass(cls):
        cls.models = tempfile.mkdtemp(prefix="tessarovine-decode-")
        cls.source = os.path.join(cls.models, "Many Keys.pbit")
        write_slow_model(cls.source)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.models, ignore_errors=True)

    def setUp(self):
        self.program = Program()

    def tearDown(self):
        try:
            self.program.close()
        except Exception:
            pass  # the program is gone with its window, and the driver's session with it

    def start_decode(self):
        """Drops the model, waits for its verified copy, and gives the decode half a second to be
        well under way: the steps between the copy and the decode take a moment."""
        d = self.program.driver
        d.execute(RECORD_TIMED)
        d.execute(DROP, [self.source])
        d.wait_for("return window.__timed.some(([, s]) => s.startsWith('Copy verified.'));",
                   AUDIT_LIMIT)
        time.sleep(0.5)


class CancelDuringADecode(LongDecode):

    def test_cancel_is_answered_within_two_seconds_and_keeps_no_copy(self):
        d = self.program.driver
        self.start_decode()
        pressed = d.execute("return performance.now();")
        self.assertEqual(d.execute(PRESS, "#pbix-stop"), "pressed")
        d.wait_for("return document.getElementById('pbix-stop').hidden", AUDIT_LIMIT)

        body = d.execute(AUDIT_BODY)
        self.assertEqual((body["status"], body["statusClass"]), (CANCELLED, "status err"))
        answered = next(t for t, s in d.execute("return window.__timed;") if s == CANCELLED)
        self.assertLess((answered - pressed) / 1000, 2.0)
        self.assertEqual(os.listdir(self.program.downloads), [])


class WindowClosedDuringADecode(LongDecode):

    def test_closing_the_window_ends_the_program_within_two_seconds(self):
        d = self.program.driver
        pid = program_pid(d)
        self.start_decode()
        closed = time.monotonic()
        try:
            d.execute("setTimeout(() => window.close(), 0); return true;")
        except WebDriverError:
            pass  # the close won the race with the script's answer
        while not has_ended(pid) and time.monotonic() - closed < 30:
            time.sleep(0.02)
        took = time.monotonic() - closed

        self.assertTrue(has_ended(pid), "the program still runs 30 s after its window closed")
        self.assertLess(took, 2.0)
        self.assertEqual(os.listdir(self.program.downloads), [])


class CancelWhileTheServiceStalls(unittest.TestCase):

    def setUp(self):
        self.service = StalledService()
        self.program = Program(analysis_url=self.service.url)

    def tearDown(self):
        try:
            self.program.close()
        finally:
            self.service.close()

    def test_cancel_ends_the_exchange_with_the_cancellation_text(self):
        d = self.program.driver
        source = os.path.join(self.program.home, "Models", "Board Model.pbit")
        # A layout large enough that its request cannot fit the connection's buffers.
        write_model(source, visuals=200000)
        d.execute(RECORD, "pbix-status", "__status")
        d.execute(DROP, [source])
        self.assertTrue(self.service.connected.wait(AUDIT_LIMIT),
                        "the audit never reached the service")
        self.assertEqual(d.execute(PRESS, "#pbix-stop"), "pressed")
        d.wait_for("return document.getElementById('pbix-stop').hidden", AUDIT_LIMIT)

        body = d.execute(AUDIT_BODY)
        self.assertEqual((body["status"], body["statusClass"]), (CANCELLED, "status err"))
        self.assertEqual((body["introHidden"], body["resultHidden"]), (False, True))
        status = d.execute("return window.__status;")
        self.assertEqual(status[-2:], ["Stopping…", CANCELLED])
        arrived = self.service.received()
        self.assertEqual(len(arrived), 1)
        self.assertTrue(arrived[0].startswith(b"POST /analyze HTTP/1.1\r\n"), arrived[0][:80])
        self.assertFalse(is_whole_request(arrived[0]), f"{len(arrived[0])} bytes arrived")
        self.assertEqual(os.listdir(self.program.downloads), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
