"""End-to-end tests of the real program in a real window, driven through WebKitWebDriver.

Run under a display (scripts/tests.d/30-window uses xvfb-run and dbus-run-session). The build
folder comes from TESSAROVINE_BUILD (default build/dev); screenshots go to artifacts/.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Driver  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(ROOT, os.environ.get("TESSAROVINE_BUILD", "build/dev"))
ARTIFACTS = os.path.join(ROOT, "artifacts")


def built_version():
    """The version the program was built with, from the header that its build generates."""
    with open(os.path.join(BUILD, "generated", "include", "tessarovine", "version.hpp")) as header:
        return re.search(r'#define TESSAROVINE_VERSION "([^"]+)"', header.read()).group(1)


# A suite that runs a program from elsewhere (the package suite, the installed one) names its
# version in TESSAROVINE_VERSION.
VERSION = os.environ.get("TESSAROVINE_VERSION") or built_version()


def program_env(home):
    """A fresh user: its own home with a Downloads folder, no store, no analysis service."""
    env = dict(os.environ)
    for name in ("LOCALAPPDATA", "TESSAROVINE_API_URL", "XDG_DATA_HOME", "XDG_CONFIG_HOME"):
        env.pop(name, None)
    env["HOME"] = home
    os.makedirs(os.path.join(home, "Downloads"), exist_ok=True)
    return env


class Launch:
    def __init__(self, executable, extra_env=None):
        self.home = tempfile.mkdtemp(prefix="tessarovine-e2e-")
        env = program_env(self.home)
        env.update(extra_env(self.home) if extra_env else {})
        self.driver = Driver(os.path.join(BUILD, "tessarovine-app", executable),
                             ["--automation"], env=env)
        self.driver.wait_for("return document.readyState === 'complete'")

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.home, ignore_errors=True)


class LaunchedProgram(unittest.TestCase):
    """One launch of `executable` shared by the tests of the class."""

    executable = "tessarovine"

    @classmethod
    def extra_env(cls, home):
        """Variables of the launch beyond those of a fresh user, given its home."""
        return {}

    @classmethod
    def setUpClass(cls):
        cls.launch = Launch(cls.executable, cls.extra_env)
        cls.d = cls.launch.driver

    @classmethod
    def tearDownClass(cls):
        cls.launch.close()


class Window(LaunchedProgram):

    def test_page_renders_brand_heading_and_footer(self):
        d = self.d
        self.assertEqual(d.command("GET", "/title"), "Tessarovine")
        self.assertEqual(d.execute("return location.href"), "tessarovine://localhost/index.html")
        texts = d.execute(
            "const t = id => document.getElementById(id).innerText.trim();"
            "return {brand: t('brand-name'), sub: t('brand-sub'), heading: t('tool-title'),"
            " footer: document.getElementById('rail-foot').getBoundingClientRect().height > 0};")
        self.assertEqual(texts["brand"], "Tessarovine")
        self.assertEqual(texts["heading"], "Model Audit")
        self.assertTrue(texts["footer"])
        # The page's own script and style sheet loaded from the embedded assets.
        styled = d.execute(
            "return getComputedStyle(document.getElementById('rail')).width;")
        self.assertEqual(styled, "244px")
        # The page script has asked for the tools and built the rail from them.
        d.wait_for("return document.querySelectorAll('#tool-list .tool-item').length === 6")
        d.wait_for_paint()
        size = d.screenshot(os.path.join(ARTIFACTS, "window.png"))
        self.assertGreater(size, 1000)

    def test_commands_answer_through_the_real_channel(self):
        d = self.d
        status = d.invoke("app_status")
        self.assertEqual(status, {"ok": {
            "product": "Tessarovine",
            "version": VERSION,
            "frontend_embed": "real",
            "analysis_transport": "sample",
            "analysis_endpoint": None,
            "downloads_dir": os.path.join(self.launch.home, "Downloads"),
        }})
        tools = d.invoke("list_tools")["ok"]
        self.assertEqual([t["id"] for t in tools],
                         ["pbix-audit", "dax", "m", "sql", "pdf-read", "estate-cost"])
        self.assertEqual(d.invoke("pbix_cancel"), {"ok": None})
        self.assertEqual(d.invoke("App_status"), {"err": "Command App_status not found"})
        self.assertEqual(d.invoke("format_code", {"toolId": "dax", "source": "sum(x)"}),
                         {"ok": {"formatted": "SUM ( x )\r\n", "changed": True, "ad": None,
                                 "declined": None}})
        self.assertEqual(d.invoke("format_code", {"toolId": "m", "source": "x"}),
                         {"err": "m-formatter-not-implemented"})

    def test_replies_reach_the_page_as_json_text_in_member_order(self):
        d = self.d
        status = {
            "product": "Tessarovine",
            "version": VERSION,
            "frontend_embed": "real",
            "analysis_transport": "sample",
            "analysis_endpoint": None,
            "downloads_dir": os.path.join(self.launch.home, "Downloads"),
        }
        # The channel carries the reply's text as written; parsed in the page, as the page's
        # bridge parses it, its members keep that order on every call.
        self.assertEqual(d.invoke_text("app_status"),
                         {"ok": json.dumps(status, separators=(",", ":"))})
        for _ in range(5):
            self.assertEqual(list(d.invoke("app_status")["ok"]), list(status))

    def test_inline_script_added_to_the_page_does_not_run(self):
        result = self.d.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__inlineRan = false;"
            "document.addEventListener('securitypolicyviolation',"
            "  e => done({ran: window.__inlineRan, directive: e.effectiveDirective}), {once: true});"
            "const s = document.createElement('script');"
            "s.textContent = 'window.__inlineRan = true;';"
            "document.body.appendChild(s);")
        self.assertEqual(result, {"ran": False, "directive": "script-src-elem"})

    def test_frame_to_a_foreign_origin_is_refused(self):
        result = self.d.execute_async(
            "const done = arguments[arguments.length - 1];"
            "document.addEventListener('securitypolicyviolation',"
            "  e => done({directive: e.effectiveDirective, blocked: e.blockedURI}), {once: true});"
            "const f = document.createElement('iframe');"
            "f.src = 'https://example.invalid/';"
            "document.body.appendChild(f);")
        self.assertEqual(result["directive"], "frame-src")

    def test_window_cannot_be_made_smaller_than_its_minimum(self):
        d = self.d
        d.set_window_rect(600, 400)
        rect = d.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (940, 620))
        d.set_window_rect(1000, 700)
        rect = d.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1000, 700))
        # The page itself never scrolls as a whole at the minimum size.
        d.set_window_rect(940, 620)
        overflow = d.execute(
            "const e = document.scrollingElement;"
            "return [e.scrollWidth - e.clientWidth, e.scrollHeight - e.clientHeight];")
        self.assertEqual(overflow, [0, 0])
        d.wait_for_paint()
        d.screenshot(os.path.join(ARTIFACTS, "window-minimum.png"))
        d.set_window_rect(1180, 820)


class ReportFrame(LaunchedProgram):
    """The fixture program publishes a report page that tries to run script."""

    executable = "app_e2e_fixture"

    def load_report(self, frame_id, sandboxed):
        """Points a frame at the published report; gives the messages the page received."""
        d = self.d
        messages = d.execute_async(
            "const [id, sandboxed, done] = arguments;"
            "const messages = [];"
            "addEventListener('message', e => messages.push(e.data));"
            "let f = document.getElementById(id);"
            "if (!f) { f = document.createElement('iframe'); f.id = id; document.body.appendChild(f); }"
            "if (sandboxed) f.setAttribute('sandbox', ''); else f.removeAttribute('sandbox');"
            "f.onload = () => { postMessage('control', '*');"
            "  setTimeout(() => done(messages), 0); };"
            "f.src = 'report://localhost/r/1';", frame_id, sandboxed)
        d.switch_to_frame(d.find(f"#{frame_id}"))
        try:
            shown = d.execute(
                "return [location.href, document.getElementById('fixture-heading').textContent];")
        finally:
            d.switch_to_top()
        self.assertEqual(shown, ["report://localhost/r/1", "Fixture report"])
        return messages

    def test_report_in_the_page_frame_runs_no_script(self):
        # The page's own report frame, sandboxed with every restriction.
        sandbox = self.d.execute(
            "return document.getElementById('report-frame').getAttribute('sandbox');")
        self.assertEqual(sandbox, "")
        self.assertEqual(self.load_report("report-frame", sandboxed=True), ["control"])

    def test_report_policy_alone_blocks_its_script(self):
        self.assertEqual(self.load_report("policy-frame", sandboxed=False), ["control"])


FIXTURE_MODEL = os.path.join(ROOT, "tessarovine-app", "tests", "data", "audit", "model.pbix")


class ModelAudit(LaunchedProgram):
    """A real file audited from the page: its drop reaches the page as the window reports drops,
    and the page runs the audit through pbix_analyze and shows the report in its frame."""

    def test_dropped_file_is_audited_and_its_report_framed(self):
        d = self.d
        source = os.path.join(self.launch.home, "models", "Sales Model.pbix")
        os.makedirs(os.path.dirname(source))
        shutil.copyfile(FIXTURE_MODEL, source)
        d.execute(
            "window.__statusLines = [];"
            "const status = document.getElementById('pbix-status');"
            "new MutationObserver(() => window.__statusLines.push(status.textContent))"
            "  .observe(status, {childList: true, characterData: true, subtree: true});"
            "window.__tessarovine_dispatch('drag:enter', {paths: [arguments[0]]});"
            "window.__tessarovine_dispatch('drag:drop', {paths: [arguments[0]]});"
            "window.__tessarovine_dispatch('drag:leave', {});", source)
        # An audit on a busy machine may take longer than the default wait.
        d.wait_for("return document.getElementById('report-frame').getAttribute('src')"
                   " === 'report://localhost/r/1'", 120.0)
        copy = os.path.join(self.launch.home, "Downloads", "Sales Model (tessarovine).pbix")
        # What the copy: events told the page, as its status line showed it.
        lines = d.execute("return window.__statusLines;")
        self.assertIn("Copying Sales Model.pbix locally so your original is never modified.", lines)
        self.assertTrue(any(copy in line for line in lines), lines)
        self.assertEqual(d.execute("return document.getElementById('rh-name').textContent;"),
                         "Sales Model.pbix")
        with open(copy, "rb") as made, open(FIXTURE_MODEL, "rb") as original:
            self.assertEqual(made.read(), original.read())

        d.switch_to_frame(d.find("#report-frame"))
        try:
            shown = d.wait_for(
                "const asides = [...document.querySelectorAll('body > aside')];"
                "return asides.length >= 2 && {href: location.href,"
                " banners: asides.map(a => a.querySelector('strong').textContent),"
                " text: document.body.innerText};")
        finally:
            d.switch_to_top()
        self.assertEqual(shown["href"], "report://localhost/r/1")
        self.assertIn("Work on this copy, not your original.", shown["banners"])
        self.assertIn("Sample findings.", shown["banners"])
        self.assertIn(copy, shown["text"])
        d.screenshot(os.path.join(ARTIFACTS, "model-audit.png"))


class WithoutDisplay(unittest.TestCase):
    def test_program_stops_with_exit_code_101(self):
        home = tempfile.mkdtemp(prefix="tessarovine-e2e-")
        try:
            env = program_env(home)
            for name in ("DISPLAY", "WAYLAND_DISPLAY"):
                env.pop(name, None)
            run = subprocess.run([os.path.join(BUILD, "tessarovine-app", "tessarovine")],
                                 env=env, capture_output=True, text=True, timeout=60)
        finally:
            shutil.rmtree(home, ignore_errors=True)
        self.assertEqual(run.returncode, 101)
        lines = run.stderr.splitlines()
        self.assertEqual(lines[0], f"Tessarovine {VERSION} starting: frontend=real, "
                         "analysis=sample, model audit is free and unlimited, working copies "
                         "default to " + os.path.join(home, "Downloads"))
        self.assertTrue(lines[-1].startswith("error while running Tessarovine: "), lines[-1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
