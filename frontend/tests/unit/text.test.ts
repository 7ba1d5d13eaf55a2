import { describe, expect, it } from "vitest";
import { version } from "../../package.json";
import type { AuditSummary } from "../../src/replies";
import {
  escape,
  factsText,
  firstPowerBiPath,
  footerText,
  noteText,
  percentage,
  progressFigure,
  railHeading,
  thousands,
} from "../../src/text";

describe("thousands", () => {
  it.each([
    [0, "0"],
    [7, "7"],
    [999, "999"],
    [1000, "1,000"],
    [1234567, "1,234,567"],
    [100000, "100,000"],
    [1500000, "1,500,000"],
    [Number.MAX_SAFE_INTEGER, "9,007,199,254,740,991"],
  ])("writes %d as %s", (n, text) => {
    expect(thousands(n)).toBe(text);
  });
});

describe("escape", () => {
  it.each([
    ["plain text", "plain text"],
    ["a < b > c", "a &lt; b &gt; c"],
    ["<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"],
    // The ampersand goes first, so an escape that is already there is escaped once more, not lost.
    ["&lt;", "&amp;lt;"],
    ["Tom & Jerry's \"model\"", "Tom &amp; Jerry's \"model\""],
  ])("makes %j safe as %j", (text, markup) => {
    expect(escape(text)).toBe(markup);
  });
});

describe("percentage", () => {
  it.each([
    [0, 0, 0],
    [5, 0, 0],
    [0, 1500000, 0],
    [999999, 1500000, 67],
    [1, 200, 1],
    [1, 201, 0],
    [3, 8, 38],
    [1, 3, 33],
    [2, 3, 67],
    [1499999, 1500000, 100],
    [1500000, 1500000, 100],
    [1600000, 1500000, 100],
  ])("of %d copied out of %d is %d", (copied, total, p) => {
    expect(percentage(copied, total)).toBe(p);
  });
});

describe("progressFigure", () => {
  it("writes both counts in thousands form with the percentage", () => {
    expect(progressFigure(999999, 1500000)).toBe("999,999 of 1,500,000 bytes (67%)");
    expect(progressFigure(0, 0)).toBe("0 of 0 bytes (0%)");
  });
});

describe("firstPowerBiPath", () => {
  it.each([
    ["a .pbix", ["/m/Model.pbix"], "/m/Model.pbix"],
    ["a template in capitals among others", ["/m/notes.txt", "/m/Model.PBIT", "/m/b.pbix"], "/m/Model.PBIT"],
    ["a mixed-case ending", ["/m/x.PbIx"], "/m/x.PbIx"],
    ["a backup whose name holds .pbix", ["/m/notes.pbix.bak"], undefined],
    ["a folder named like a model", ["/m/old.pbix/readme.txt"], undefined],
    ["a bare ending", [".pbix"], ".pbix"],
    ["a near miss", ["/m/Model.pbi", "/m/Model.pbixx", "/m/Modelpbix"], undefined],
    ["nothing", [], undefined],
  ])("finds in %s: %j", (_, paths, found) => {
    expect(firstPowerBiPath(paths)).toBe(found);
  });
});

describe("railHeading", () => {
  it.each([
    ["on-device-decode", "Audit"],
    ["free-offline", "Free · offline"],
    ["api-tools", "API tools"],
    ["something-new", "something-new"],
  ])("heads %s as %s", (tier, heading) => {
    expect(railHeading(tier)).toBe(heading);
  });
});

describe("footerText", () => {
  it("names the service when the transport is live, and the privacy otherwise", () => {
    const status = { version, downloads_dir: null };
    expect(footerText({ ...status, analysis_transport: "live" })).toBe(`analysis service connected · v${version}`);
    expect(footerText({ ...status, analysis_transport: "sample" })).toBe(`on-device · nothing leaves · v${version}`);
  });
});

const summary: AuditSummary = {
  report_url: "report://localhost/r/1",
  file_name: "Sales.pbix",
  original_path: "/home/u/OneDrive/Sales.pbix",
  working_copy: { path: "/home/u/Downloads/Sales (Tessarovine).pbix", bytes: 48211907 },
  hydrated: false,
  redirected: null,
  source_bytes: 48211907,
  tables: 31,
  columns: 1412,
  measures: 187,
  relationships: 44,
  parts: 23,
  origin: "sample",
  model_note: null,
};

describe("factsText", () => {
  it("writes the size in thousands form and the counts as they are", () => {
    expect(factsText(summary)).toBe(
      "48,211,907 bytes read from the working copy · 31 tables, 1412 columns, 187 measures, 44 relationships, 23 container parts",
    );
  });
});

describe("noteText", () => {
  const first = "Your original at /home/u/OneDrive/Sales.pbix was opened read-only and never modified.";
  const second = "Work on the copy: /home/u/Downloads/Sales (Tessarovine).pbix (48,211,907 bytes, verified identical).";
  const cloud = "It was stored online in OneDrive, so it was downloaded first. The copy is a real local file.";
  const moved = "Your Downloads folder could not be resolved, so the working copy went to /w instead.";

  it.each([
    ["a plain copy", {}, `${first} ${second}`],
    ["a copy downloaded from the cloud", { hydrated: true }, `${first} ${second} ${cloud}`],
    ["a redirected copy", { redirected: moved }, `${first} ${second} ${moved}`],
    ["both", { hydrated: true, redirected: moved }, `${first} ${second} ${cloud} ${moved}`],
    ["an empty notice", { redirected: "" }, `${first} ${second}`],
  ])("joins the sentences of %s", (_, change, note) => {
    expect(noteText({ ...summary, ...change })).toBe(note);
  });
});
