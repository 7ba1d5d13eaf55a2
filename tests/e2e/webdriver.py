"""A small WebDriver client for WebKitWebDriver, on the standard library alone."""

import base64
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request


class WebDriverError(Exception):
    pass


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """Starts WebKitWebDriver, and through it the program, with the given arguments."""

    def __init__(self, binary, args=(), env=None, startup_limit=30.0):
        self.port = _free_port()
        self.process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            env=env,
        )
        self.base = f"http://127.0.0.1:{self.port}"
        deadline = time.monotonic() + startup_limit
        while True:
            try:
                self._call("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > deadline or self.process.poll() is not None:
                    self.process.kill()
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.05)
        capabilities = {
            "capabilities": {
                "alwaysMatch": {
                    "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}
                }
            }
        }
        try:
            self.session = self._call("POST", "/session", capabilities)["sessionId"]
        except Exception:
            self.process.kill()
            self.process.wait()
            raise

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(
            self.base + path, data=data, method=method,
            headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            payload = error.read().decode(errors="replace")
            raise WebDriverError(f"{method} {path}: {error.code} {payload}") from None

    def command(self, method, path, body=None):
        return self._call(method, f"/session/{self.session}{path}", body)

    def execute(self, script, *args):
        return self.command("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.command("POST", "/execute/async", {"script": script, "args": list(args)})

    def wait_for(self, script, limit=20.0, *args):
        """Polls a script until it returns a truthy value; gives that value."""
        deadline = time.monotonic() + limit
        while True:
            value = self.execute(script, *args)
            if value:
                return value
            if time.monotonic() > deadline:
                raise WebDriverError(f"timed out waiting for: {script}")
            time.sleep(0.05)

    def wait_for_paint(self):
        """Waits until the page has loaded and drawn a frame of what it shows now."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"
            "if (document.readyState === 'complete') painted();"
            "else addEventListener('load', painted, {once: true});")

    def invoke(self, cmd, args=None):
        """Calls a command of the program through the page's real channel; gives {"ok": reply}
        or {"err": rejection text}. The reply is parsed in the page, as the page's bridge parses
        it, and comes back as that value's JSON text, which keeps its members' order (the
        WebDriver's own result objects do not)."""
        answer = self.invoke_text(cmd, args, in_page=True)
        return {"ok": json.loads(answer["ok"])} if "ok" in answer else answer

    def invoke_text(self, cmd, args=None, in_page=False):
        """Calls a command; gives {"ok": text} with the reply's text as the channel delivered it
        (with `in_page`, as the page's parse of it writes it again), or {"err": rejection text}."""
        return self.execute_async(
            "const [cmd, args, inPage, done] = arguments;"
            "window.webkit.messageHandlers.tessarovine.postMessage({cmd, args})"
            ".then(v => done({ok: inPage ? JSON.stringify(JSON.parse(v)) : v}),"
            " e => done({err: String(e && e.message !== undefined ? e.message : e)}));",
            cmd, {} if args is None else args, in_page)

    def find(self, css):
        return self.command("POST", "/element", {"using": "css selector", "value": css})

    def switch_to_frame(self, element):
        self.command("POST", "/frame", {"id": element})

    def switch_to_top(self):
        self.command("POST", "/frame", {"id": None})

    def window_rect(self):
        return self.command("GET", "/window/rect")

    def set_window_rect(self, width, height):
        return self.command("POST", "/window/rect", {"width": width, "height": height})

    def screenshot(self, path):
        png = base64.b64decode(self.command("GET", "/screenshot"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(png)
        return len(png)

    def quit(self):
        try:
            self._call("DELETE", f"/session/{self.session}")
        finally:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
