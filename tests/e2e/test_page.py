"""The page at work in the real program: its tools, the DAX formatter, the audit of a real file
with its report, and a cancelled copy, driven through WebKitWebDriver under a display.

The WebKitGTK 6 build that the WebDriver drives offers no simulated pointer or keyboard, so a
press is the button's own click in the page, given only when a user could press it: the button
is enabled, shown and not covered. Screenshots of the idle audit, a result and the formatter go
to artifacts/.
"""

import json
import os
import re
import shutil
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
from test_window import ARTIFACTS, BUILD, VERSION, program_env  # noqa: E402
from webdriver import Driver, WebDriverError  # noqa: E402

# Copies and audits run on a machine that may be busy; every wait polls up to this long.
AUDIT_LIMIT = 180.0

PRESS = """
const el = document.querySelector(arguments[0]);
if (el === null) return 'missing';
if (el.disabled) return 'disabled';
const box = el.getBoundingClientRect();
if (box.width === 0 || box.height === 0) return 'not shown';
const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
if (top === null || !(el === top || el.contains(top) || top.contains(el))) return 'covered';
el.click();
return 'pressed';
"""

# Keeps every text an element shows, in order, in window[name].
RECORD = """
const [id, name] = arguments;
const el = document.getElementById(id);
const seen = window[name] = [];
new MutationObserver(() => seen.push(el.textContent))
  .observe(el, {childList: true, characterData: true, subtree: true});
"""

# What the audit body shows once it is back at rest.
AUDIT_BODY = """
const $ = id => document.getElementById(id);
return {
  status: $('pbix-status').textContent, statusClass: $('pbix-status').className,
  pickEnabled: !$('pbix-pick').disabled, stopHidden: $('pbix-stop').hidden,
  progressHidden: $('copy-progress').hidden, introHidden: $('pbix-intro').hidden,
  resultHidden: $('pbix-result').hidden, veilHidden: $('drop-veil').hidden,
  frame: $('report-frame').getAttribute('src'),
};
"""

DROP = """
const paths = arguments[0];
window.__tessarovine_dispatch('drag:enter', {paths});
window.__tessarovine_dispatch('drag:over', {});
const veilShown = !document.getElementById('drop-veil').hidden;
window.__tessarovine_dispatch('drag:drop', {paths});
return veilShown;
"""

FIGURE = re.compile(r"^([\d,]+) of ([\d,]+) bytes \((\d+)%\)$")

SAMPLE_TIP = ("Your file was copied and decoded here, but the analysis service is not connected"
              " in this build, so the findings shown are a reference model's.")


def thousands(n):
    return f"{n:,}"


def write_model(path, visuals=0):
    """A small Power BI template as Power BI writes one: its layout and model schema in UTF-16 LE
    without a byte-order mark. Three tables (five columns), three measures, two relationships,
    four container parts. `visuals` alike visuals make the layout, and the request posted for
    it, as large as wanted while the file stays small."""
    layout = {"id": 0, "sections": [{"name": "ReportSection1", "displayName": "Summary",
                                     "visualContainers": [{"x": 0, "y": 0}] * visuals}]}
    schema = {"name": "Quarterly", "model": {
        "tables": [
            {"name": "Orders",
             "columns": [{"name": "Amount", "dataType": "decimal"},
                         {"name": "DateKey", "dataType": "int64"},
                         {"name": "StoreKey", "dataType": "int64"}],
             "measures": [{"name": "Revenue", "expression": "SUM(Orders[Amount])"},
                          {"name": "Orders", "expression": ["COUNTROWS(", "    Orders", ")"]}]},
            {"name": "Date", "columns": [{"name": "DateKey", "dataType": "int64"}],
             "measures": [{"name": "Days", "expression": "COUNTROWS('Date')"}]},
            {"name": "Store", "isHidden": True,
             "columns": [{"name": "StoreKey", "dataType": "int64"}]},
        ],
        "relationships": [
            {"fromTable": "Orders", "fromColumn": "DateKey",
             "toTable": "Date", "toColumn": "DateKey"},
            {"fromTable": "Orders", "fromColumn": "StoreKey", "toTable": "Store",
             "toColumn": "StoreKey", "isActive": False},
        ]}}
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Version", "1.28".encode("utf-16-le"))
        z.writestr("[Content_Types].xml", '<?xml version="1.0" encoding="utf-8"?><Types/>')
        z.writestr("Report/Layout", json.dumps(layout).encode("utf-16-le"))
        z.writestr("DataModelSchema", json.dumps(schema).encode("utf-16-le"))


def write_large_file(path, size):
    """A file of `size` bytes that is all data (no holes), so copying it reads and writes it all."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for i in range(size // len(block)):
            # Each block differs from the others, so no layer below can share or skip them.
            f.write(i.to_bytes(8, "little") + block[8:])


class Program:
    """The real program as a fresh user starts it: its own home, Downloads folder and local
    application data (where the store lives), and no analysis service unless one is named."""

    def __init__(self, analysis_url=None):
        self.home = tempfile.mkdtemp(prefix="tessarovine-page-")
        env = program_env(self.home)
        self.app_data = os.path.join(self.home, "AppData", "Local")
        os.makedirs(self.app_data)
        env["LOCALAPPDATA"] = self.app_data
        if analysis_url is not None:
            env["TESSAROVINE_API_URL"] = analysis_url
        self.downloads = os.path.join(self.home, "Downloads")
        self.driver = Driver(os.path.join(BUILD, "tessarovine-app", "tessarovine"),
                             ["--automation"], env=env)
        try:
            # Booted: the rail is built and a tool is selected.
            self.driver.wait_for(
                "return document.querySelector('#tool-list .tool-item.active') !== null", 60.0)
        except Exception:
            self.close()
            raise

    def store(self):
        with open(os.path.join(self.app_data, "Tessarovine", "state.json"), encoding="utf-8") as f:
            return json.load(f)

    def dax_runs(self):
        """The runs of the DAX formatter in the store file, or None before it holds any."""
        try:
            return self.store()["usage"]["dax"]["runs"]
        except (OSError, ValueError, KeyError):
            return None

    def dax_runs_saved(self, runs, limit=30.0):
        """Waits until the store file holds `runs` runs of the DAX formatter: it is saved off
        the window's thread, after the reply. Gives the runs it last saw."""
        deadline = time.monotonic() + limit
        while (seen := self.dax_runs()) != runs and time.monotonic() < deadline:
            time.sleep(0.05)
        return seen

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.home, ignore_errors=True)


class PageTest(unittest.TestCase):
    """One launch of the program shared by the tests of the class."""

    @classmethod
    def setUpClass(cls):
        cls.program = Program()
        cls.d = cls.program.driver

    @classmethod
    def tearDownClass(cls):
        cls.program.close()

    def press(self, css):
        self.assertEqual(self.d.execute(PRESS, css), "pressed", css)

    def text(self, element_id):
        return self.d.execute("return document.getElementById(arguments[0]).textContent;",
                              element_id)

    def screenshot(self, name):
        self.d.wait_for_paint()
        self.assertGreater(self.d.screenshot(os.path.join(ARTIFACTS, f"{name}.png")), 1000)

    def wait_for_audit_to_end(self):
        self.d.wait_for("return document.getElementById('pbix-stop').hidden"
                        " && !document.getElementById('pbix-pick').disabled", AUDIT_LIMIT)
        return self.d.execute(AUDIT_BODY)


class Boot(PageTest):

    def test_rail_shows_the_six_tools_and_model_audit_is_open(self):
        rail = self.d.execute(
            "return [...document.getElementById('tool-list').children].map(e =>"
            " e.classList.contains('rail-group') ? ['heading', e.textContent]"
            " : [e.dataset.id, e.querySelector('.ti-label').textContent,"
            "    e.querySelector('.ti-soon')?.textContent ?? null, e.disabled,"
            "    e.classList.contains('active')]);")
        self.assertEqual(rail, [
            ["heading", "Audit"],
            ["pbix-audit", "Model Audit", None, False, True],
            ["heading", "Free · offline"],
            ["dax", "DAX Formatter", None, False, False],
            ["m", "Power Query (M) Formatter", "soon", True, False],
            ["sql", "SQL Formatter", "soon", True, False],
            ["heading", "API tools"],
            ["pdf-read", "PDF Reader", "soon", True, False],
            ["estate-cost", "Data-Estate Cost Review", "soon", True, False],
        ])
        self.assertEqual(self.text("tool-title"), "Model Audit")
        self.assertEqual(self.text("tool-blurb"),
                         "Open a .pbix and find every measure and column nothing reaches. "
                         "Decoded on your machine; only the model structure is analysed.")
        self.assertEqual(self.text("foot-line"), f"on-device · nothing leaves · v{VERSION}")
        self.assertEqual(self.text("dest-downloads-path"), self.program.downloads)
        shown = self.d.execute(
            "const $ = id => document.getElementById(id);"
            "return [$('pane-pbix').hidden, $('pane-format').hidden,"
            " document.querySelector('input[name=dest]:checked').value];")
        self.assertEqual(shown, [False, True, "downloads"])
        self.assertEqual(self.d.execute(AUDIT_BODY), {
            "status": "", "statusClass": "status", "pickEnabled": True, "stopHidden": True,
            "progressHidden": True, "introHidden": False, "resultHidden": True,
            "veilHidden": True, "frame": None})
        self.screenshot("audit-idle")

    def test_tool_that_is_not_ready_cannot_be_opened(self):
        self.assertEqual(self.d.execute(PRESS, ".tool-item[data-id=m]"), "disabled")
        self.assertEqual(self.text("tool-title"), "Model Audit")


class Formatter(PageTest):

    def type_into_input(self, text):
        """Types into the focused input box, emptied first: the text arrives as the browser's
        input events carry it."""
        self.d.execute(
            "const box = document.activeElement;"
            "box.setRangeText('', 0, box.value.length, 'end');"
            "for (const ch of arguments[0]) {"
            "  box.setRangeText(ch, box.selectionEnd, box.selectionEnd, 'end');"
            "  box.dispatchEvent(new InputEvent('input', {data: ch, inputType: 'insertText'}));"
            "}", text)

    def wait_for_status(self):
        """The formatter's status line and its class, once the pressed Format has answered."""
        return self.d.wait_for(
            "const s = document.getElementById('fmt-status');"
            "return s.textContent !== '' && [s.textContent, s.className];", AUDIT_LIMIT)

    def test_dax_typed_into_the_formatter_is_formatted(self):
        d = self.d
        self.press(".tool-item[data-id=dax]")
        opened = d.execute(
            "const $ = id => document.getElementById(id);"
            "return [$('tool-title').textContent, $('pane-pbix').hidden, $('pane-format').hidden,"
            " document.activeElement.id];")
        self.assertEqual(opened, ["DAX Formatter", True, False, "fmt-input"])
        self.type_into_input(
            "CALCULATE(SUM(Orders[Amount]), FILTER(ALL(Orders), Orders[Year] = 2024"
            " && Orders[Region] = \"North\" && Orders[Channel] = \"Online\"))")
        self.press("#fmt-run")
        self.assertEqual(self.wait_for_status(), ["Formatted.", "status ok"])
        # A text box holds its lines with LF, whatever line ends it was given.
        self.assertEqual(d.execute("return document.getElementById('fmt-output').value;"),
                         "CALCULATE (\n"
                         "    SUM ( Orders[Amount] ),\n"
                         "    FILTER (\n"
                         "        ALL ( Orders ),\n"
                         "        Orders[Year] = 2024 && Orders[Region] = \"North\""
                         " && Orders[Channel] = \"Online\"\n"
                         "    )\n"
                         ")\n")
        self.screenshot("formatter")
        self.assertEqual(self.program.dax_runs_saved(1), 1)

    def test_text_it_cannot_read_is_refused_in_the_error_style(self):
        d = self.d
        runs = self.program.dax_runs() or 0
        self.press(".tool-item[data-id=dax]")
        d.execute("document.getElementById('fmt-status').textContent = '';")
        self.type_into_input("SUM(")
        self.press("#fmt-run")
        self.assertEqual(self.wait_for_status(), [
            "Could not format: unclosed '(' at line 1, column 4. Your text was left unchanged.",
            "status err"])
        shown = d.execute(
            "const style = getComputedStyle(document.getElementById('fmt-status'));"
            "return [document.getElementById('fmt-output').value, style.fontWeight, style.color];")
        self.assertEqual(shown, ["SUM(", "600", "rgb(27, 34, 44)"])
        self.screenshot("formatter-declined")
        # A refusal still counts as a run of the tool.
        self.assertEqual(self.program.dax_runs_saved(runs + 1), runs + 1)


class Audit(PageTest):

    def test_dropped_template_is_audited_with_its_progress_and_report(self):
        d = self.d
        source = os.path.join(self.program.home, "Models", "Quarterly Model.PBIT")
        write_model(source)
        size = os.path.getsize(source)
        copy = os.path.join(self.program.home, "Models", "Quarterly Model (tessarovine).PBIT")

        self.press("input[name=dest][value=same-folder]")
        d.execute(RECORD, "pbix-status", "__status")
        d.execute(RECORD, "copy-figure", "__figures")
        notes = os.path.join(self.program.home, "Models", "notes.txt")
        self.assertTrue(d.execute(DROP, [notes, source]), "the veil showed while dragging")
        body = self.wait_for_audit_to_end()

        self.assertEqual(body, {
            "status": "", "statusClass": "status", "pickEnabled": True, "stopHidden": True,
            "progressHidden": True, "introHidden": True, "resultHidden": False,
            "veilHidden": True, "frame": "report://localhost/r/1"})
        self.assertEqual(d.execute("return window.__status;"), [
            "Preparing…",
            "Copying Quarterly Model.PBIT locally so your original is never modified.",
            f"Copy verified. Reading {copy}",
            "",
        ])
        figures = d.execute("return window.__figures;")
        self.assertEqual(figures[0], f"0 of {thousands(size)} bytes (0%)")
        self.assertEqual(figures[-1], f"{thousands(size)} of {thousands(size)} bytes (100%)")

        result = d.execute(
            "const $ = id => document.getElementById(id);"
            "return {name: $('rh-name').textContent, facts: $('rh-facts').textContent,"
            " copy: [$('rh-copy').textContent, $('rh-copy').title], note: $('rh-note').textContent,"
            " origin: [$('rh-origin').className, $('rh-origin').textContent,"
            "  $('rh-origin').title]};")
        self.assertEqual(result, {
            "name": "Quarterly Model.PBIT",
            "facts": f"{thousands(size)} bytes read from the working copy · 3 tables, 5 columns, "
                     "3 measures, 2 relationships, 4 container parts",
            "copy": ["Working copy", copy],
            "note": f"Your original at {source} was opened read-only and never modified. "
                    f"Work on the copy: {copy} ({thousands(size)} bytes, verified identical).",
            "origin": ["chip sample", "Sample findings", SAMPLE_TIP],
        })
        with open(source, "rb") as original, open(copy, "rb") as made:
            self.assertEqual(made.read(), original.read())

        d.switch_to_frame(d.find("#report-frame"))
        try:
            report = d.wait_for(
                "const banners = [...document.querySelectorAll('body > aside strong')];"
                "return banners.length >= 2 && document.readyState === 'complete' &&"
                " {href: location.href, banners: banners.map(b => b.textContent),"
                "  text: document.body.innerText, content: document.body.textContent};",
                AUDIT_LIMIT)
        finally:
            d.switch_to_top()
        self.assertEqual(report["href"], "report://localhost/r/1")
        self.assertIn("Work on this copy, not your original.", report["banners"])
        self.assertIn("Sample findings.", report["banners"])
        self.assertIn(copy, report["text"])
        # Below the banners, the sample transport's reference report.
        self.assertIn("Tessarovine · deterministic model audit", report["content"])
        self.screenshot("audit-result")
        self.assertEqual(self.program.store()["usage"]["pbix-audit"]["runs"], 1)

        # Audit another: the drop zone returns and the frame lets the report go.
        self.press("#pbix-again")
        self.assertEqual(d.execute(AUDIT_BODY), {
            "status": "", "statusClass": "status", "pickEnabled": True, "stopHidden": True,
            "progressHidden": True, "introHidden": False, "resultHidden": True,
            "veilHidden": True, "frame": "about:blank"})


SUMMARY_KEYS = ["report_url", "file_name", "original_path", "working_copy", "hydrated",
                "redirected", "source_bytes", "tables", "columns", "measures", "relationships",
                "parts", "origin", "understood_schema", "model_note"]


class LinuxOneDriveFolder(PageTest):
    """A model inside the folder that the OneDrive client for Linux syncs: its working copy goes
    to the program's own folder, and the user is told why."""

    def setUp(self):
        home = self.program.home
        self.synced = os.path.join(home, "Cloud Drive")
        self.models = os.path.join(self.synced, "Models")
        self.working_copies = os.path.join(self.program.app_data, "Tessarovine", "Working copies")
        os.makedirs(os.path.join(home, ".config", "onedrive"), exist_ok=True)
        with open(os.path.join(home, ".config", "onedrive", "config"), "w", encoding="utf-8") as f:
            f.write('# written by the client\nsync_dir = "~/Cloud Drive"\n')

    def notice(self):
        return (f"{self.models} is inside the synced folder {self.synced}, so the working copy "
                f"went to {self.working_copies} instead. Writing it there would have uploaded a "
                "second copy of your model.")

    def test_model_in_the_synced_folder_is_copied_elsewhere_with_a_notice(self):
        d = self.d
        source = os.path.join(self.models, "Budget.pbit")
        write_model(source)
        self.press("input[name=dest][value=same-folder]")
        d.execute(RECORD, "pbix-status", "__status")
        d.execute(DROP, [source])
        body = self.wait_for_audit_to_end()

        self.assertFalse(body["resultHidden"], body)
        self.assertIn(self.notice(), d.execute("return window.__status;"))
        self.assertTrue(self.text("rh-note").endswith(" " + self.notice()), self.text("rh-note"))
        copy = os.path.join(self.working_copies, "Budget (tessarovine).pbit")
        self.assertEqual(d.execute("return document.getElementById('rh-copy').title;"), copy)
        self.assertTrue(os.path.isfile(copy))
        self.assertEqual([n for n in os.listdir(self.models) if "tessarovine" in n], [])
        self.screenshot("audit-redirected")

    def test_audit_reply_keeps_its_member_order(self):
        source = os.path.join(self.models, "Forecast.pbit")
        write_model(source)
        reply = self.d.invoke("pbix_analyze", {"path": source, "destination": "same-folder"})
        self.assertIn("ok", reply, reply)
        result = reply["ok"]
        self.assertEqual(list(result), ["report", "ad"])
        self.assertEqual(list(result["report"]), SUMMARY_KEYS)
        self.assertEqual(list(result["report"]["working_copy"]),
                         ["path", "bytes", "sha256", "elapsed_ms", "hydrated"])
        self.assertEqual(result["report"]["redirected"], self.notice())
        self.assertEqual(os.path.dirname(result["report"]["working_copy"]["path"]),
                         self.working_copies)


class CancelledCopy(PageTest):
    LARGE = 1 << 30

    def test_cancel_during_a_slow_copy_keeps_no_copy(self):
        d = self.d
        source = os.path.join(self.program.home, "Models", "Large Model.pbix")
        write_large_file(source, self.LARGE)
        d.execute(RECORD, "pbix-status", "__status")
        d.execute(RECORD, "copy-figure", "__figures")
        d.execute(DROP, [source])

        # Cancel as soon as the page shows the copy under way.
        try:
            d.wait_for(
                "return window.__figures.some(f => {"
                "  const m = f.match(/^([\\d,]+) of /);"
                "  return m !== null && m[1] !== '0';"
                "});", AUDIT_LIMIT)
        except WebDriverError:
            self.fail(f"no progress shown: {d.execute('return window.__figures;')}")
        self.press("#pbix-stop")
        body = self.wait_for_audit_to_end()

        self.assertEqual(body, {
            "status": "Cancelled. No working copy was kept.", "statusClass": "status err",
            "pickEnabled": True, "stopHidden": True, "progressHidden": True,
            "introHidden": False, "resultHidden": True, "veilHidden": True, "frame": None})
        status = d.execute("return window.__status;")
        self.assertEqual(status[:2], [
            "Preparing…", "Copying Large Model.pbix locally so your original is never modified."])
        self.assertEqual(status[-2:], ["Stopping…", "Cancelled. No working copy was kept."])
        # The copy was under way, neither at its start nor at its end, when Cancel was pressed.
        copied = []
        for figure in d.execute("return window.__figures;"):
            match = FIGURE.match(figure)
            self.assertIsNotNone(match, figure)
            self.assertEqual(match.group(2), thousands(self.LARGE))
            copied.append(int(match.group(1).replace(",", "")))
        self.assertTrue(any(0 < c < self.LARGE for c in copied), copied)
        self.assertEqual(copied, sorted(copied))
        self.assertEqual(os.listdir(self.program.downloads), [])
        self.assertEqual(os.path.getsize(source), self.LARGE)


if __name__ == "__main__":
    unittest.main(verbosity=2)
