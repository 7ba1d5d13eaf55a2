// The page's behaviour in a real browser, with the native side played by the scripted fake.
import { describe, expect, it } from "vitest";
import {
  analyzeResult,
  booting,
  CATALOGUE,
  COPY,
  copyPlan,
  ORIGINAL,
  STATUS,
  workingCopy,
} from "./fixtures";
import { sharedHarness, type AppPage, type OpenOptions } from "./harness";

const harness = sharedHarness();

const REPORT = "<!doctype html><title>r</title><h1>Unreached measures</h1>";

/** A booted page whose report frame can load report pages, as the report host serves them. */
async function open(options: OpenOptions = {}): Promise<AppPage> {
  const app = await harness().open({ ...options, native: options.native ?? booting() });
  await app.page.route("http://report.localhost/**", (route) =>
    route.fulfill({ status: 200, contentType: "text/html", body: REPORT }),
  );
  return app;
}

function text(app: AppPage, selector: string): Promise<string | null> {
  return app.page.locator(selector).textContent();
}

function visible(app: AppPage, selector: string): Promise<boolean> {
  return app.page.locator(selector).isVisible();
}

function status(app: AppPage, selector = "#pbix-status"): Promise<[string | null, string | null]> {
  return app.page.evaluate((s) => {
    const line = document.querySelector(s);
    return [line?.textContent ?? null, line?.getAttribute("class") ?? null];
  }, selector);
}

async function commands(app: AppPage): Promise<string[]> {
  return (await app.native.calls()).map((c) => c.cmd);
}

/** Starts an audit from the open button with the dialog answering the given path. */
async function pickAndHold(app: AppPage, path = ORIGINAL): Promise<void> {
  await app.native.script("pbix_pick_file", { resolve: path });
  await app.native.script("pbix_analyze", "hold");
  await app.page.click("#pbix-pick");
  await expect.poll(() => commands(app)).toContain("pbix_analyze");
}

describe("boot", () => {
  it("builds the rail in catalogue order under its tier headings and shows Model Audit", async () => {
    const app = await open();
    const { page } = app;

    const rail = await page.locator("#tool-list > *").evaluateAll((items) =>
      items.map((item) => ({
        kind: item.className,
        text: item.classList.contains("tool-item") ? item.querySelector(".ti-label")?.textContent : item.textContent,
        id: (item as HTMLElement).dataset["id"] ?? null,
        disabled: (item as HTMLButtonElement).disabled ?? null,
        soon: item.querySelector(".ti-soon")?.textContent ?? null,
      })),
    );
    const tool = (id: string, label: string, implemented: boolean, active = false) => ({
      kind: active ? "tool-item active" : "tool-item",
      text: label,
      id,
      disabled: !implemented,
      soon: implemented ? null : "soon",
    });
    const heading = (t: string) => ({ kind: "rail-group", text: t, id: null, disabled: null, soon: null });
    expect(rail).toEqual([
      heading("Audit"),
      tool("pbix-audit", "Model Audit", true, true),
      heading("Free · offline"),
      tool("dax", "DAX Formatter", true),
      tool("m", "Power Query (M) Formatter", false),
      tool("sql", "SQL Formatter", false),
      heading("API tools"),
      tool("pdf-read", "PDF Reader", false),
      tool("estate-cost", "Data-Estate Cost Review", false),
    ]);

    await expect(text(app, "#tool-title")).resolves.toBe("Model Audit");
    await expect(text(app, "#tool-blurb")).resolves.toBe(CATALOGUE[0]?.blurb);
    await expect(visible(app, "#pane-pbix")).resolves.toBe(true);
    await expect(visible(app, "#pane-format")).resolves.toBe(false);
    await expect(text(app, "#foot-line")).resolves.toBe(`on-device · nothing leaves · v${STATUS.version}`);
    await expect(text(app, "#dest-downloads-path")).resolves.toBe("/home/analyst/Downloads");
    await expect(status(app)).resolves.toEqual(["", "status"]);
    await expect(commands(app)).resolves.toEqual(["app_status", "list_tools"]);
    await expect(app.problems()).resolves.toEqual([]);
    await app.screenshot("frontend-audit-idle");
  });

  it("names the connected service in the footer and leaves an empty Downloads line alone", async () => {
    const live = { ...STATUS, analysis_transport: "live", analysis_endpoint: "https://a.example/", version: "0.3.0" };
    for (const downloads of [null, ""]) {
      const app = await open({ native: booting({ app_status: { resolve: { ...live, downloads_dir: downloads } } }) });
      await expect(text(app, "#foot-line")).resolves.toBe("analysis service connected · v0.3.0");
      await expect(text(app, "#dest-downloads-path")).resolves.toBe("");
    }
  });

  const catalogues: [string, unknown[], string | null, string[]][] = [
    ["an empty catalogue", [], null, []],
    ["a catalogue without the audit", CATALOGUE.slice(1), "DAX Formatter", ["pane-format"]],
    ["a catalogue led by an API tool", CATALOGUE.slice(4), "PDF Reader", []],
  ];

  it.each(catalogues)("with %s selects the first tool, or nothing", async (_, tools, title, bodies) => {
    const app = await open({ native: booting({ list_tools: { resolve: tools } }) });
    await expect(text(app, "#tool-title")).resolves.toBe(title ?? "Model Audit");
    for (const body of ["pane-pbix", "pane-format"]) {
      await expect(visible(app, `#${body}`), body).resolves.toBe(bodies.includes(body));
    }
    await expect(app.page.locator(".tool-item.active").count()).resolves.toBe(title === null ? 0 : 1);
    await expect(app.problems()).resolves.toEqual([]);
  });

  it("heads a tier again where it returns later in the list", async () => {
    const [audit, dax] = CATALOGUE;
    const app = await open({ native: booting({ list_tools: { resolve: [dax, audit, { ...dax, id: "dax2" }] } }) });
    await expect(app.page.locator("#tool-list > *").evaluateAll((items) => items.map((i) => i.textContent))).resolves.toEqual([
      "Free · offline",
      "DAX Formatter",
      "Audit",
      "Model Audit",
      "Free · offline",
      "DAX Formatter",
    ]);
  });

  it("asks for the status and the tools at once and builds the rail once both have answered", async () => {
    const app = await open({ native: booting({ app_status: "hold" }) });
    await expect.poll(() => commands(app)).toEqual(["app_status", "list_tools"]);
    await expect(app.page.locator(".tool-item").count()).resolves.toBe(0);
    await app.native.settle("app_status", { resolve: STATUS });
    await expect.poll(() => app.page.locator(".tool-item").count()).toBe(6);
    await expect(text(app, "#foot-line")).resolves.toBe(`on-device · nothing leaves · v${STATUS.version}`);
    await expect(app.problems()).resolves.toEqual([]);
  });

  const failures: [string, OpenOptions, string, string[]][] = [
    [
      "a rejected status",
      { native: { app_status: { reject: "Command app_status not found" } } },
      "boot failed: Command app_status not found",
      ["app_status", "list_tools"],
    ],
    [
      "a rejected catalogue whose text looks like markup",
      { native: booting({ list_tools: { reject: "io: <b>disk</b> & gone" } }) },
      "boot failed: io: <b>disk</b> & gone",
      ["app_status", "list_tools"],
    ],
    ["a missing element", { native: booting(), remove: ["rh-note"] }, "boot failed: missing element #rh-note", []],
  ];

  it.each(failures)("replaces the whole page with the failure after %s", async (_, options, failure, asked) => {
    const app = await harness().open(options);
    const { page } = app;
    await page.locator("pre.boot-failure").waitFor();

    const body = await page.evaluate(() =>
      [...document.body.children].map((child) => ({ tag: child.tagName, text: child.textContent, children: child.children.length })),
    );
    expect(body).toEqual([{ tag: "PRE", text: failure, children: 0 }]);
    const look = await page.locator("pre").evaluate((pre) => {
      const style = getComputedStyle(pre);
      return [style.color, style.padding];
    });
    expect(look).toEqual(["rgb(238, 102, 102)", "32px"]);
    await expect(commands(app)).resolves.toEqual(asked);
    await expect(app.problems()).resolves.toEqual([]);
  });
});

describe("the rail", () => {
  it("switches bodies, title and blurb, and puts the focus into the formatter's input", async () => {
    const app = await open();
    const { page } = app;
    await page.click('.tool-item[data-id="dax"]');

    await expect(text(app, "#tool-title")).resolves.toBe("DAX Formatter");
    await expect(text(app, "#tool-blurb")).resolves.toBe("Format DAX offline. Nothing leaves your machine.");
    await expect(visible(app, "#pane-pbix")).resolves.toBe(false);
    await expect(visible(app, "#pane-format")).resolves.toBe(true);
    await expect(page.evaluate(() => document.activeElement?.id)).resolves.toBe("fmt-input");
    await expect(page.locator(".tool-item.active").getAttribute("data-id")).resolves.toBe("dax");

    await page.click('.tool-item[data-id="pbix-audit"]');
    await expect(visible(app, "#pane-pbix")).resolves.toBe(true);
    await expect(visible(app, "#pane-format")).resolves.toBe(false);
    await expect(page.locator(".tool-item.active").getAttribute("data-id")).resolves.toBe("pbix-audit");
  });

  it("does not select a tool that is coming later", async () => {
    const app = await open();
    for (const id of ["sql", "estate-cost"]) {
      await app.page.click(`.tool-item[data-id="${id}"]`, { force: true });
      await expect(text(app, "#tool-title")).resolves.toBe("Model Audit");
      await expect(app.page.locator(".tool-item.active").getAttribute("data-id")).resolves.toBe("pbix-audit");
    }
    await expect(app.page.locator('.tool-item[data-id="sql"]').evaluate((b) => getComputedStyle(b).cursor)).resolves.toBe(
      "default",
    );
  });
});

describe("pick", () => {
  it.each([null, ""])("with the dialog closed without a file (%j) says Cancelled. and starts nothing", async (reply) => {
    const app = await open({ native: booting({ pbix_pick_file: { resolve: reply } }) });
    await app.page.click("#pbix-pick");
    await expect.poll(() => status(app)).toEqual(["Cancelled.", "status"]);
    await expect(commands(app)).resolves.toEqual(["app_status", "list_tools", "pbix_pick_file"]);
    await expect(app.page.locator("#pbix-pick").isEnabled()).resolves.toBe(true);
  });

  it("shows a rejected dialog as an error", async () => {
    const app = await open({ native: booting({ pbix_pick_file: { reject: "the file chooser failed" } }) });
    await app.page.click("#pbix-pick");
    await expect.poll(() => status(app)).toEqual(["the file chooser failed", "status err"]);
  });
});

describe("an audit", () => {
  it("is busy, follows the copy's events, and renders its result", async () => {
    const app = await open();
    const { page } = app;
    await page.check('input[name="dest"][value="same-folder"]');
    await pickAndHold(app);

    const calls = await app.native.calls();
    expect(calls.at(-1)).toEqual({ cmd: "pbix_analyze", args: { path: ORIGINAL, destination: "same-folder" } });
    await expect(status(app)).resolves.toEqual(["Preparing…", "status"]);
    await expect(page.locator("#pbix-pick").isDisabled()).resolves.toBe(true);
    await expect(visible(app, "#pbix-stop")).resolves.toBe(true);
    await expect(visible(app, "#copy-progress")).resolves.toBe(false);

    const bar = () => page.locator("#copy-bar").evaluate((b) => (b as HTMLElement).style.width);
    await app.native.emit("copy:start", copyPlan());
    await expect(text(app, "#copy-figure")).resolves.toBe("0 of 1,500,000 bytes (0%)");
    await expect(visible(app, "#copy-progress")).resolves.toBe(true);
    await expect(status(app)).resolves.toEqual(["Preparing…", "status"]);

    const sentence = "Copying Sales & margin <2024>.pbix locally so your original is never modified.";
    await app.native.emit("copy:status", sentence);
    await expect(status(app)).resolves.toEqual([sentence, "status"]);

    await app.native.emit("copy:progress", { copied: 999999, total: 1500000 });
    await expect(text(app, "#copy-figure")).resolves.toBe("999,999 of 1,500,000 bytes (67%)");
    await expect(bar()).resolves.toBe("67%");
    await app.screenshot("frontend-audit-copying");

    await app.native.emit("copy:progress", { copied: 1500000, total: 1500000 });
    await expect(text(app, "#copy-figure")).resolves.toBe("1,500,000 of 1,500,000 bytes (100%)");
    await app.native.emit("copy:done", workingCopy());
    await expect(visible(app, "#copy-progress")).resolves.toBe(false);
    await expect(status(app)).resolves.toEqual([`Copy verified. Reading ${COPY}`, "status ok"]);

    await app.native.settle("pbix_analyze", { resolve: analyzeResult() });
    await page.locator("#pbix-result").waitFor();
    await expect(visible(app, "#pbix-intro")).resolves.toBe(false);
    await expect(text(app, "#rh-name")).resolves.toBe("Sales & margin <2024>.pbix");
    await expect(text(app, "#rh-facts")).resolves.toBe(
      "1,500,000 bytes read from the working copy · 31 tables, 412 columns, 187 measures, 44 relationships, 23 container parts",
    );
    await expect(visible(app, "#rh-model-note")).resolves.toBe(false);
    await expect(text(app, "#rh-copy")).resolves.toBe("Working copy");
    await expect(page.locator("#rh-copy").getAttribute("title")).resolves.toBe(COPY);
    await expect(text(app, "#rh-note")).resolves.toBe(
      `Your original at ${ORIGINAL} was opened read-only and never modified. ` +
        `Work on the copy: ${COPY} (1,500,000 bytes, verified identical).`,
    );
    await expect(page.locator("#rh-origin").getAttribute("class")).resolves.toBe("chip sample");
    await expect(text(app, "#rh-origin")).resolves.toBe("Sample findings");
    await expect(page.locator("#rh-origin").getAttribute("title")).resolves.toBe(
      "Your file was copied and decoded here, but the analysis service is not connected in this build, so the findings shown are a reference model's.",
    );
    await expect(page.locator("#report-frame").getAttribute("src")).resolves.toBe("http://report.localhost/r/1");
    await expect(page.frameLocator("#report-frame").locator("h1").textContent()).resolves.toBe("Unreached measures");
    // Texts from the native side are shown as text: the file name made no element.
    await expect(page.locator("#rh-name *").count()).resolves.toBe(0);

    await expect(status(app)).resolves.toEqual(["", "status"]);
    await expect(page.locator("#pbix-pick").isEnabled()).resolves.toBe(true);
    await expect(visible(app, "#pbix-stop")).resolves.toBe(false);
    await expect(app.problems()).resolves.toEqual([]);
    await app.screenshot("frontend-audit-result");
  });

  it("shows an empty copy at 0%", async () => {
    const app = await open();
    await pickAndHold(app);
    await app.native.emit("copy:start", copyPlan(0));
    await expect(text(app, "#copy-figure")).resolves.toBe("0 of 0 bytes (0%)");
    await expect(app.page.locator("#copy-bar").evaluate((b) => (b as HTMLElement).style.width)).resolves.toBe("0%");
  });

  it("keeps the redirect notice in the status line beside the copy's status, through a failure", async () => {
    const app = await open();
    await pickAndHold(app);
    const notice = "Your Downloads folder could not be resolved, so the working copy went to /w instead.";
    await app.native.emit("copy:start", copyPlan(1500000, notice));
    await expect(status(app)).resolves.toEqual([notice, "status"]);
    const sentence = "Copying Sales & margin <2024>.pbix locally so your original is never modified.";
    await app.native.emit("copy:status", sentence);
    await expect(status(app)).resolves.toEqual([`${notice} ${sentence}`, "status"]);
    await app.native.emit("copy:done", workingCopy());
    await expect(status(app)).resolves.toEqual([`${notice} Copy verified. Reading ${COPY}`, "status ok"]);

    await app.native.settle("pbix_analyze", { reject: "no Report/Layout part in the pbix" });
    await expect.poll(() => status(app)).toEqual([`${notice} no Report/Layout part in the pbix`, "status err"]);

    // The next audit starts without it.
    await pickAndHold(app);
    await app.native.emit("copy:status", sentence);
    await expect(status(app)).resolves.toEqual([sentence, "status"]);
  });

  it("shows the model note under the facts in the warning style", async () => {
    const note =
      "The model in this file is stored compressed and was not read: only its report layout and its parts were decoded. " +
      "To audit the model too, save the report as a Power BI template (.pbit) in Power BI Desktop.";
    const app = await open();
    await pickAndHold(app);
    await app.native.settle("pbix_analyze", { resolve: analyzeResult({ tables: 0, columns: 0, measures: 0, relationships: 0, model_note: note }) });
    await app.page.locator("#pbix-result").waitFor();
    await expect(text(app, "#rh-model-note")).resolves.toBe(note);
    await expect(visible(app, "#rh-model-note")).resolves.toBe(true);
    const placed = await app.page.evaluate(() => {
      const facts = document.getElementById("rh-facts");
      const note = document.getElementById("rh-model-note");
      const style = note === null ? null : getComputedStyle(note);
      return {
        afterFacts: facts?.nextElementSibling === note,
        below: (note?.getBoundingClientRect().top ?? 0) >= (facts?.getBoundingClientRect().bottom ?? 1),
        colour: style?.color,
        weight: style?.fontWeight,
      };
    });
    expect(placed).toEqual({ afterFacts: true, below: true, colour: "rgb(138, 90, 0)", weight: "600" });
    await expect(app.page.locator("#rh-model-note *").count()).resolves.toBe(0);
    await app.screenshot("frontend-audit-model-note");

    // Again, then a file whose model was read: no note is left over.
    await app.page.click("#pbix-again");
    await app.native.script("pbix_pick_file", { resolve: ORIGINAL });
    await app.native.script("pbix_analyze", { resolve: analyzeResult() });
    await app.page.click("#pbix-pick");
    await expect.poll(() => visible(app, "#pbix-result")).toBe(true);
    await expect(visible(app, "#rh-model-note")).resolves.toBe(false);
    await expect(app.problems()).resolves.toEqual([]);
  });

  it("marks a live result as the user's model and adds the cloud and redirect sentences", async () => {
    const app = await open();
    await pickAndHold(app);
    const notice = "/home/analyst/OneDrive is inside the synced folder /home/analyst/OneDrive, so the working copy went to /w instead.";
    await app.native.settle("pbix_analyze", {
      resolve: analyzeResult({ origin: "live", hydrated: true, redirected: notice, working_copy: workingCopy(2048) }),
    });
    await app.page.locator("#pbix-result").waitFor();
    await expect(app.page.locator("#rh-origin").getAttribute("class")).resolves.toBe("chip live");
    await expect(text(app, "#rh-origin")).resolves.toBe("Your model");
    await expect(app.page.locator("#rh-origin").getAttribute("title")).resolves.toBe(
      "Findings computed for this model by the analysis service.",
    );
    await expect(text(app, "#rh-note")).resolves.toBe(
      `Your original at ${ORIGINAL} was opened read-only and never modified. ` +
        `Work on the copy: ${COPY} (2,048 bytes, verified identical). ` +
        "It was stored online in OneDrive, so it was downloaded first. The copy is a real local file. " +
        notice,
    );
  });

  it("shows a rejection as an error and keeps the drop zone", async () => {
    const app = await open();
    await pickAndHold(app);
    await app.native.emit("copy:start", copyPlan());
    await app.native.settle("pbix_analyze", { reject: "no Report/Layout part in the pbix" });

    await expect.poll(() => status(app)).toEqual(["no Report/Layout part in the pbix", "status err"]);
    await expect(visible(app, "#pbix-intro")).resolves.toBe(true);
    await expect(visible(app, "#pbix-result")).resolves.toBe(false);
    await expect(visible(app, "#copy-progress")).resolves.toBe(false);
    await expect(visible(app, "#pbix-stop")).resolves.toBe(false);
    await expect(app.page.locator("#pbix-pick").isEnabled()).resolves.toBe(true);
    await expect(app.problems()).resolves.toEqual([]);
  });

  it("is stopped by Cancel and ends with the copier's text", async () => {
    const app = await open({ native: booting({ pbix_cancel: { resolve: null } }) });
    await pickAndHold(app);
    await app.native.emit("copy:progress", { copied: 10, total: 100 });
    await app.page.click("#pbix-stop");
    await expect.poll(() => status(app)).toEqual(["Stopping…", "status"]);
    expect((await app.native.calls()).at(-1)).toEqual({ cmd: "pbix_cancel", args: {} });

    await app.native.settle("pbix_analyze", { reject: "Cancelled. No working copy was kept." });
    await expect.poll(() => status(app)).toEqual(["Cancelled. No working copy was kept.", "status err"]);
    await expect(visible(app, "#pbix-stop")).resolves.toBe(false);
    await expect(visible(app, "#copy-progress")).resolves.toBe(false);
  });

  it("keeps the audit's outcome when the cancel is answered after the audit ended", async () => {
    const app = await open({ native: booting({ pbix_cancel: "hold" }) });
    await pickAndHold(app);
    await app.page.click("#pbix-stop");
    await expect.poll(() => commands(app)).toContain("pbix_cancel");
    await app.native.settle("pbix_analyze", { reject: "Cancelled. No working copy was kept." });
    await expect.poll(() => status(app)).toEqual(["Cancelled. No working copy was kept.", "status err"]);

    await app.native.settle("pbix_cancel", { resolve: null });
    await app.page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
    await expect(status(app)).resolves.toEqual(["Cancelled. No working copy was kept.", "status err"]);
  });

  it("goes back to the drop zone with Again", async () => {
    const app = await open({ native: booting({ pbix_pick_file: { resolve: ORIGINAL }, pbix_analyze: { resolve: analyzeResult() } }) });
    await app.page.click("#pbix-pick");
    await app.page.frameLocator("#report-frame").locator("h1").waitFor();
    await app.page.click("#pbix-again");

    await expect(visible(app, "#pbix-result")).resolves.toBe(false);
    await expect(visible(app, "#pbix-intro")).resolves.toBe(true);
    await expect(app.page.locator("#report-frame").getAttribute("src")).resolves.toBe("about:blank");
    await expect(status(app)).resolves.toEqual(["", "status"]);
    await expect(app.problems()).resolves.toEqual([]);
  });
});

describe("drag and drop", () => {
  const others = ["/home/analyst/notes.txt", "/home/analyst/Model.PBIT", "/home/analyst/b.pbix"];

  it("veils the window over an idle audit and audits the first Power BI file of a drop", async () => {
    const app = await open({ native: booting({ pbix_analyze: "hold" }) });
    await app.native.emit("drag:enter", { paths: others });
    await expect(visible(app, "#drop-veil")).resolves.toBe(true);
    await expect(text(app, "#drop-veil")).resolves.toBe("Release to audit");
    await app.native.emit("drag:over", {});
    await expect(visible(app, "#drop-veil")).resolves.toBe(true);
    await app.screenshot("frontend-drop-veil");

    await app.native.emit("drag:drop", { paths: others });
    await expect(visible(app, "#drop-veil")).resolves.toBe(false);
    await expect.poll(async () => (await app.native.calls()).at(-1)).toEqual({
      cmd: "pbix_analyze",
      args: { path: "/home/analyst/Model.PBIT", destination: "downloads" },
    });
    await expect(status(app)).resolves.toEqual(["Preparing…", "status"]);
  });

  it.each([[["/home/analyst/notes.txt"]], [["/home/analyst/notes.pbix.bak"]], [[]]])(
    "refuses a drop of %j with the not-a-pbix text",
    async (paths) => {
      const app = await open();
      await app.native.emit("drag:enter", { paths });
      await expect(visible(app, "#drop-veil")).resolves.toBe(true);
      await app.native.emit("drag:drop", { paths });
      await expect(visible(app, "#drop-veil")).resolves.toBe(false);
      await expect(status(app)).resolves.toEqual(["That is not a .pbix file.", "status err"]);
      await expect(commands(app)).resolves.toEqual(["app_status", "list_tools"]);
    },
  );

  it("hides the veil when the drag leaves", async () => {
    const app = await open();
    await app.native.emit("drag:enter", { paths: others });
    await app.native.emit("drag:leave", {});
    await expect(visible(app, "#drop-veil")).resolves.toBe(false);
    await expect(status(app)).resolves.toEqual(["", "status"]);
  });

  it("ignores drags and drops while an audit runs", async () => {
    const app = await open();
    await pickAndHold(app);
    await app.native.emit("drag:enter", { paths: others });
    await expect(visible(app, "#drop-veil")).resolves.toBe(false);
    await app.native.emit("drag:drop", { paths: others });
    await app.native.emit("drag:drop", { paths: ["/home/analyst/notes.txt"] });
    await expect(status(app)).resolves.toEqual(["Preparing…", "status"]);
    await expect(commands(app)).resolves.toEqual(["app_status", "list_tools", "pbix_pick_file", "pbix_analyze"]);
  });

  it("ignores drags and drops over the formatter", async () => {
    const app = await open();
    await app.page.click('.tool-item[data-id="dax"]');
    await app.native.emit("drag:enter", { paths: others });
    await expect(visible(app, "#drop-veil")).resolves.toBe(false);
    await app.native.emit("drag:drop", { paths: ["/home/analyst/notes.txt"] });
    await expect(status(app)).resolves.toEqual(["", "status"]);
    await expect(commands(app)).resolves.toEqual(["app_status", "list_tools"]);
  });

  it("brings back the drop zone for a file dropped over a result, and shows the new result", async () => {
    const app = await open({ native: booting({ pbix_pick_file: { resolve: ORIGINAL }, pbix_analyze: { resolve: analyzeResult() } }) });
    await app.page.click("#pbix-pick");
    await app.page.locator("#pbix-result").waitFor();

    await app.native.script("pbix_analyze", "hold");
    await app.native.emit("drag:drop", { paths: ["/home/analyst/b.pbix"] });
    await expect.poll(() => commands(app)).toEqual(["app_status", "list_tools", "pbix_pick_file", "pbix_analyze", "pbix_analyze"]);
    // The audit's status, progress and Cancel are in sight, as after Again.
    await expect(visible(app, "#pbix-intro")).resolves.toBe(true);
    await expect(visible(app, "#pbix-result")).resolves.toBe(false);
    await expect(app.page.locator("#report-frame").getAttribute("src")).resolves.toBe("about:blank");
    await expect(status(app)).resolves.toEqual(["Preparing…", "status"]);
    await expect(visible(app, "#pbix-status")).resolves.toBe(true);
    await expect(visible(app, "#pbix-stop")).resolves.toBe(true);
    await app.native.emit("copy:progress", { copied: 10, total: 100 });
    await expect(visible(app, "#copy-progress")).resolves.toBe(true);

    await app.native.settle("pbix_analyze", {
      resolve: analyzeResult({ file_name: "b.pbix", report_url: "http://report.localhost/r/2" }),
    });
    await expect.poll(() => text(app, "#rh-name")).toBe("b.pbix");
    await expect(visible(app, "#pbix-intro")).resolves.toBe(false);
    await expect(app.page.locator("#report-frame").getAttribute("src")).resolves.toBe("http://report.localhost/r/2");
  });

  it("tells a file that is not a Power BI file dropped over a result at the head of its note, and keeps the report", async () => {
    const app = await open({ native: booting({ pbix_pick_file: { resolve: ORIGINAL }, pbix_analyze: { resolve: analyzeResult() } }) });
    await app.page.click("#pbix-pick");
    await app.page.frameLocator("#report-frame").locator("h1").waitFor();
    const note =
      `Your original at ${ORIGINAL} was opened read-only and never modified. ` +
      `Work on the copy: ${COPY} (1,500,000 bytes, verified identical).`;

    // Dropped twice: the refusal is told once.
    for (let drop = 0; drop < 2; drop++) {
      await app.native.emit("drag:enter", { paths: ["/home/analyst/notes.txt"] });
      await expect(visible(app, "#drop-veil")).resolves.toBe(true);
      await app.native.emit("drag:drop", { paths: ["/home/analyst/notes.txt"] });
    }
    await expect(visible(app, "#drop-veil")).resolves.toBe(false);
    await expect(visible(app, ".rh-refusal")).resolves.toBe(true);
    await expect(app.page.locator("#rh-note .rh-refusal").count()).resolves.toBe(1);
    await expect(text(app, "#rh-note .rh-refusal")).resolves.toBe("That is not a .pbix file.");
    await expect(text(app, "#rh-note")).resolves.toBe(`That is not a .pbix file. ${note}`);
    const seen = await app.page.evaluate(() => {
      const refusal = document.querySelector("#rh-note .rh-refusal") as HTMLElement;
      const box = refusal.getBoundingClientRect();
      const style = getComputedStyle(refusal);
      return {
        inWindow: box.top >= 0 && box.bottom <= window.innerHeight && box.width > 0,
        colour: style.color,
        weight: style.fontWeight,
      };
    });
    expect(seen).toEqual({ inWindow: true, colour: "rgb(27, 34, 44)", weight: "600" });
    // The result and its report stay; nothing was asked of the native side.
    await expect(visible(app, "#pbix-result")).resolves.toBe(true);
    await expect(visible(app, "#pbix-intro")).resolves.toBe(false);
    await expect(app.page.locator("#report-frame").getAttribute("src")).resolves.toBe("http://report.localhost/r/1");
    await expect(app.page.frameLocator("#report-frame").locator("h1").textContent()).resolves.toBe("Unreached measures");
    await expect(commands(app)).resolves.toEqual(["app_status", "list_tools", "pbix_pick_file", "pbix_analyze"]);
    await app.screenshot("frontend-drop-refused-over-result");

    // A Power BI file dropped next gives a result whose note holds no refusal.
    await app.native.script("pbix_analyze", {
      resolve: analyzeResult({ file_name: "b.pbix", report_url: "http://report.localhost/r/2" }),
    });
    await app.native.emit("drag:drop", { paths: ["/home/analyst/b.pbix"] });
    await expect.poll(() => text(app, "#rh-name")).toBe("b.pbix");
    await expect(text(app, "#rh-note")).resolves.toBe(note);
    await expect(app.page.locator("#rh-note .rh-refusal").count()).resolves.toBe(0);
    await expect(app.problems()).resolves.toEqual([]);
  });

  it("shows the failure of a file dropped over a result in the drop zone", async () => {
    const app = await open({ native: booting({ pbix_pick_file: { resolve: ORIGINAL }, pbix_analyze: { resolve: analyzeResult() } }) });
    await app.page.click("#pbix-pick");
    await app.page.locator("#pbix-result").waitFor();

    await app.native.script("pbix_analyze", { reject: "b.pbix could not be read: it is not a regular file" });
    await app.native.emit("drag:drop", { paths: ["/home/analyst/b.pbix"] });
    await expect.poll(() => status(app)).toEqual(["b.pbix could not be read: it is not a regular file", "status err"]);
    await expect(visible(app, "#pbix-status")).resolves.toBe(true);
    await expect(visible(app, "#pbix-intro")).resolves.toBe(true);
    await expect(visible(app, "#pbix-result")).resolves.toBe(false);
  });
});

describe("the formatter", () => {
  const source = "EVALUATE filter(Sales, Sales[Qty] > 1)";
  const formatted = "EVALUATE\r\nFILTER ( Sales, Sales[Qty] > 1 )\r\n";
  // A text area holds its lines with line feeds alone, whatever the formatter ended them with.
  const shown = formatted.replaceAll("\r\n", "\n");

  async function formatter(more: OpenOptions["native"] = {}): Promise<AppPage> {
    const app = await open({ native: booting(more) });
    await app.page.click('.tool-item[data-id="dax"]');
    await app.page.fill("#fmt-input", source);
    return app;
  }

  it("formats the input with the current tool and says Formatted.", async () => {
    const app = await formatter({ format_code: { resolve: { formatted, changed: true, ad: null, declined: null } } });
    await app.page.click("#fmt-run");
    await expect.poll(() => status(app, "#fmt-status")).toEqual(["Formatted.", "status ok"]);
    await expect(app.page.inputValue("#fmt-output")).resolves.toBe(shown);
    expect((await app.native.calls()).at(-1)).toEqual({ cmd: "format_code", args: { toolId: "dax", source } });
    await expect(app.problems()).resolves.toEqual([]);
    await app.screenshot("frontend-formatter");
  });

  it("fills the output of an unchanged text and says Already formatted.", async () => {
    const app = await formatter({ format_code: { resolve: { formatted: source, changed: false, ad: null, declined: null } } });
    await app.page.click("#fmt-run");
    await expect.poll(() => status(app, "#fmt-status")).toEqual(["Already formatted.", "status ok"]);
    await expect(app.page.inputValue("#fmt-output")).resolves.toBe(source);
  });

  it("says why it could not format, in the error style, and shows the text unchanged", async () => {
    const refused = "SUM(";
    const app = await formatter({
      format_code: {
        resolve: { formatted: refused, changed: false, ad: null, declined: "unclosed '(' at line 1, column 4" },
      },
    });
    await app.page.fill("#fmt-input", refused);
    await app.page.click("#fmt-run");
    await expect
      .poll(() => status(app, "#fmt-status"))
      .toEqual(["Could not format: unclosed '(' at line 1, column 4. Your text was left unchanged.", "status err"]);
    await expect(app.page.inputValue("#fmt-output")).resolves.toBe(refused);
    const look = await app.page.evaluate(() => {
      const style = getComputedStyle(document.getElementById("fmt-status") as HTMLElement);
      return [style.color, style.fontWeight];
    });
    expect(look).toEqual(["rgb(27, 34, 44)", "600"]);
    await app.screenshot("frontend-formatter-declined");

    // The next reply that formats says so again, in the success style.
    await app.native.script("format_code", { resolve: { formatted, changed: true, ad: null, declined: null } });
    await app.page.click("#fmt-run");
    await expect.poll(() => status(app, "#fmt-status")).toEqual(["Formatted.", "status ok"]);
    await expect(app.page.inputValue("#fmt-output")).resolves.toBe(shown);
  });

  it("keeps a long output line on one line, scrolled sideways, while the input wraps", async () => {
    const long = `RETURN ${Array.from({ length: 40 }, (_, i) => `[Measure ${i}]`).join(" + ")}`;
    const app = await formatter({
      format_code: { resolve: { formatted: `VAR a = 1\r\n${long}\r\n`, changed: true, ad: null, declined: null } },
    });
    await app.page.fill("#fmt-input", long);
    await app.page.click("#fmt-run");
    await expect.poll(() => status(app, "#fmt-status")).toEqual(["Formatted.", "status ok"]);
    // A pane scrolls sideways only when a line is wider than the pane: the output keeps its long
    // line whole, the input wraps the same text onto several rows.
    const sideways = await app.page.evaluate(() =>
      ["fmt-output", "fmt-input"].map((id) => {
        const area = document.getElementById(id) as HTMLTextAreaElement;
        return area.scrollWidth > area.clientWidth;
      }),
    );
    expect(sideways).toEqual([true, false]);
    await app.screenshot("frontend-formatter-long-line");
  });

  /** The formatter after one successful run, its output filled. */
  async function formattedOnce(): Promise<AppPage> {
    const app = await formatter({ format_code: { resolve: { formatted, changed: true, ad: null, declined: null } } });
    await app.page.click("#fmt-run");
    await expect.poll(() => status(app, "#fmt-status")).toEqual(["Formatted.", "status ok"]);
    return app;
  }

  it("shows a rejection and keeps the last output", async () => {
    const app = await formattedOnce();
    await app.native.script("format_code", { reject: "unknown tool: dax" });
    await app.page.click("#fmt-run");
    await expect.poll(() => status(app, "#fmt-status")).toEqual(["unknown tool: dax", "status err"]);
    await expect(app.page.inputValue("#fmt-output")).resolves.toBe(shown);
  });

  it("copies the output to the system clipboard and says Copied.", async () => {
    const app = await formattedOnce();
    await app.page.click("#fmt-copy");
    await expect.poll(() => status(app, "#fmt-status")).toEqual(["Copied.", "status ok"]);
    await expect(app.page.evaluate(() => navigator.clipboard.readText())).resolves.toBe(shown);
  });

  it("leaves the status alone when the clipboard refuses the text", async () => {
    const app = await formattedOnce();
    await app.page.evaluate(() => {
      Object.defineProperty(navigator.clipboard, "writeText", {
        value: () => Promise.reject(new DOMException("Write permission denied.", "NotAllowedError")),
      });
    });
    await app.page.click("#fmt-copy");
    await app.page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
    await expect(status(app, "#fmt-status")).resolves.toEqual(["Formatted.", "status ok"]);
    await expect(app.problems()).resolves.toEqual([]);
  });
});
