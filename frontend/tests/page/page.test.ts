import { describe, expect, it } from "vitest";
import { builtPaths, sharedHarness, type AppPage } from "./harness";
import { booting, STATUS } from "./fixtures";
import { APP_POLICY } from "./policy";

const harness = sharedHarness();

function computed(app: AppPage, selector: string, property: string): Promise<string> {
  return app.page.evaluate(
    ([s, p]) => {
      const element = document.querySelector(s);
      if (element === null) throw new Error(`no element matches ${s}`);
      return getComputedStyle(element).getPropertyValue(p).trim();
    },
    [selector, property] as const,
  );
}

// Shows the parts of the page that only the page script reveals (and fills texts it would
// write), to check how they are laid out.
async function reveal(app: AppPage, ids: string[], hide: string[] = [], texts: Record<string, string> = {}) {
  await app.page.evaluate(
    ([show, conceal, fill]) => {
      for (const id of show) document.getElementById(id)?.removeAttribute("hidden");
      for (const id of conceal) document.getElementById(id)?.setAttribute("hidden", "");
      for (const [id, text] of Object.entries(fill)) {
        const element = document.getElementById(id);
        if (element !== null) element.textContent = text;
      }
    },
    [ids, hide, texts] as const,
  );
}

describe("the built page", () => {
  it("is tested under the window's 290-character policy", () => {
    expect(APP_POLICY).toHaveLength(290);
  });

  it("renders its brand, heading and footer with its styles and no error", async () => {
    const app = await harness().open({ native: booting() });
    const { page } = app;

    await expect(page.title()).resolves.toBe("Tessarovine");
    await expect(page.locator("#brand-name").textContent()).resolves.toBe("Tessarovine");
    await expect(page.locator("#brand-sub").innerText()).resolves.toBe("POWER BI MODEL AUDIT");
    await expect(page.getByRole("heading", { level: 1 }).textContent()).resolves.toBe("Model Audit");
    await expect(page.locator("#foot-line").textContent()).resolves.toBe(`on-device · nothing leaves · v${STATUS.version}`);
    await expect(page.getByRole("navigation", { name: "Tools" }).count()).resolves.toBe(1);
    await expect(page.locator('input[name="dest"]:checked').getAttribute("value")).resolves.toBe("downloads");

    // The page's module script ran: the bridge is waiting for the native side's events.
    await expect(page.evaluate(() => typeof window.__tessarovine_dispatch)).resolves.toBe("function");

    const box = await page.locator("#rail").boundingBox();
    expect(box?.width).toBe(244);
    await expect(computed(app, "#rail", "background-color")).resolves.toBe("rgb(244, 246, 248)");
    await expect(computed(app, ":root", "--tv-accent")).resolves.toBe("#2d7dd2");

    for (const id of ["pane-format", "pbix-result", "copy-progress", "pbix-stop", "drop-veil"]) {
      await expect(page.locator(`#${id}`).isVisible(), id).resolves.toBe(false);
    }

    expect([...app.requested].sort()).toEqual(await builtPaths());
    await expect(app.native.calls()).resolves.toEqual([
      { cmd: "app_status", args: {} },
      { cmd: "list_tools", args: {} },
    ]);
    await expect(app.problems()).resolves.toEqual([]);
    await app.screenshot("frontend-page");
  });

  it("refuses inline script and foreign frames, and the test sees the refusal", async () => {
    const app = await harness().open({ native: booting() });
    await app.page.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = "window.inlineRan = true";
      document.body.append(script);
      document.getElementById("report-frame")?.setAttribute("src", "https://elsewhere.invalid/r/1");
    });
    await app.page.waitForFunction(() => window.__fakeNative.noticed.length >= 2);

    await expect(app.page.evaluate(() => "inlineRan" in window)).resolves.toBe(false);
    const problems = await app.problems();
    expect(problems).toContain("policy: script-src-elem refused inline");
    expect(problems).toContain("policy: frame-src refused https://elsewhere.invalid");
  });

  it("runs against a fake native side that answers every message once, as the webview does", async () => {
    // Without the page's script, so that only the test's messages reach the fake.
    const app = await harness().open({
      native: { app_status: { resolve: { version: STATUS.version } }, pbix_pick_file: "hold", pbix_cancel: { reject: "no" } },
      blockScript: true,
    });
    const post = (message: unknown) =>
      app.page.evaluate(
        (m) =>
          window.webkit?.messageHandlers?.tessarovine?.postMessage(m as never).then(
            (value) => ({ value }),
            (error: DOMException) => ({ error: `${error.name}: ${error.message}` }),
          ),
        message,
      );

    await expect(post({ cmd: "app_status", args: {} })).resolves.toEqual({ value: JSON.stringify({ version: STATUS.version }) });
    await expect(post({ cmd: "pbix_cancel", args: {} })).resolves.toEqual({ error: "UnknownError: no" });
    await expect(post({ cmd: "list_tools", args: {} })).resolves.toEqual({
      error: "UnknownError: unknown command: list_tools",
    });
    await expect(post({ cmd: "app_status" })).resolves.toEqual({ error: "UnknownError: malformed message" });

    const held = post({ cmd: "pbix_pick_file", args: {} });
    await app.native.settle("pbix_pick_file", { resolve: "/home/u/Model.pbix" });
    await expect(held).resolves.toEqual({ value: '"/home/u/Model.pbix"' });
    await expect(app.native.settle("pbix_pick_file", { resolve: null })).rejects.toThrow("no held call");

    await app.native.script("list_tools", { resolve: [] });
    await expect(post({ cmd: "list_tools", args: {} })).resolves.toEqual({ value: "[]" });
    await expect(app.native.calls()).resolves.toHaveLength(6);
  });

  it("without its script shows only the brand, the footer and the heading", async () => {
    const app = await harness().open({ blockScript: true });
    const { page } = app;

    await expect(page.evaluate(() => typeof window.__tessarovine_dispatch)).resolves.toBe("undefined");
    for (const id of ["brand", "foot-line", "tool-title"]) {
      await expect(page.locator(`#${id}`).isVisible(), id).resolves.toBe(true);
    }
    for (const id of ["pane-pbix", "pane-format", "drop-veil"]) {
      await expect(page.locator(`#${id}`).isVisible(), id).resolves.toBe(false);
    }
  });
});

describe("the layout at the smallest window", () => {
  const smallest = { width: 940, height: 620 };
  const longPath = "/home/analyst/Downloads/Quarterly sales and margin model, regional (Tessarovine 2).pbix";
  const bodies: [string, string[], string[], Record<string, string>][] = [
    [
      "audit intro",
      ["pane-pbix", "pbix-stop", "copy-progress"],
      [],
      { "copy-figure": "999,999 of 1,500,000 bytes (67%)", "dest-downloads-path": "/home/analyst/Downloads" },
    ],
    [
      "audit result",
      ["pane-pbix", "pbix-result"],
      ["pbix-intro"],
      {
        "rh-name": "Quarterly sales and margin model, regional.pbix",
        "rh-facts":
          "48,211,907 bytes read from the working copy · 31 tables, 412 columns, 187 measures, 44 relationships, 23 container parts",
        "rh-copy": "Working copy",
        "rh-origin": "Sample findings",
        "rh-note": `Your original at ${longPath} was opened read-only and never modified.`,
      },
    ],
    ["formatter", ["pane-format"], ["pane-pbix"], { "fmt-status": "Already formatted." }],
  ];

  it.each(bodies)("keeps the %s inside the window without scrolling it", async (name, show, hide, texts) => {
    const app = await harness().open({ native: booting(), viewport: smallest });
    await reveal(app, show, hide, texts);

    const overflow = await app.page.evaluate(() => {
      const root = document.documentElement;
      return { x: root.scrollWidth - root.clientWidth, y: root.scrollHeight - root.clientHeight };
    });
    expect(overflow).toEqual({ x: 0, y: 0 });
    expect((await app.page.locator("#rail").boundingBox())?.width).toBe(244);
    const body = show[0] ?? "";
    const box = await app.page.locator(`#${body}`).boundingBox();
    expect(box).not.toBeNull();
    expect((box?.y ?? 0) + (box?.height ?? 0)).toBeLessThanOrEqual(smallest.height - 24);
    await expect(app.problems()).resolves.toEqual([]);
    await app.screenshot(`frontend-${name.replace(" ", "-")}-940x620`);
  });

  it("gives the report frame and the text areas the room that is left", async () => {
    const app = await harness().open({ native: booting(), viewport: smallest });
    await reveal(app, ["pane-pbix", "pbix-result"], ["pbix-intro"]);
    const frame = await app.page.locator("#report-frame").boundingBox();
    expect(frame?.height).toBeGreaterThan(300);

    await reveal(app, ["pane-format"], ["pane-pbix"]);
    const input = await app.page.locator("#fmt-input").boundingBox();
    expect(input?.height).toBeGreaterThanOrEqual(200);
  });
});

describe("the style decisions after the cascade", () => {
  const decisions: [string, string, string][] = [
    ["body", "font-size", "14px"],
    ["body", "line-height", "21px"],
    ["body", "overflow", "hidden"],
    ["#pbix-pick", "background-color", "rgb(45, 125, 210)"],
    ["#pbix-pick", "color", "rgb(255, 255, 255)"],
    ["#pbix-pick", "border-radius", "7px"],
    ["#pbix-stop", "font-size", "12.5px"],
    ["#fmt-input", "font-size", "13px"],
    ["#fmt-input", "tab-size", "4"],
    ["#fmt-input", "resize", "none"],
    ["#fmt-output", "background-color", "rgb(237, 240, 243)"],
    ["#report-frame", "background-color", "rgb(255, 255, 255)"],
    ["#report-frame", "border-bottom-left-radius", "9px"],
    ["#drop-veil", "background-color", "rgba(237, 240, 243, 0.9)"],
    ["#drop-veil", "pointer-events", "none"],
    ["#drop-veil", "position", "fixed"],
    ["#brand-mark .mark-raised", "stroke", "rgb(45, 125, 210)"],
    ["#brand-mark .mark-raised", "fill", "none"],
    ["#brand-mark rect", "fill", "rgb(27, 34, 44)"],
    [".dz-lead strong", "color", "rgb(45, 125, 210)"],
    ["#pbix-status", "font-size", "12.5px"],
  ];

  it("holds every checked decision", async () => {
    const app = await harness().open({ native: booting() });
    const actual = await Promise.all(decisions.map(([s, p]) => computed(app, s, p)));
    expect(decisions.map(([s, p], i) => [s, p, actual[i]])).toEqual(decisions);
  });

  it("marks disabled primary buttons and the status kinds apart", async () => {
    const app = await harness().open({ native: booting() });
    await app.page.evaluate(() => {
      (document.getElementById("pbix-pick") as HTMLButtonElement).disabled = true;
      document.getElementById("pbix-status")?.classList.add("err");
      document.getElementById("fmt-status")?.classList.add("ok");
    });
    await expect(computed(app, "#pbix-pick", "background-color")).resolves.toBe("rgb(221, 226, 232)");
    await expect(computed(app, "#pbix-pick", "color")).resolves.toBe("rgb(90, 100, 114)");
    await expect(computed(app, "#pbix-status", "font-weight")).resolves.toBe("600");
    await expect(computed(app, "#pbix-status", "color")).resolves.toBe("rgb(27, 34, 44)");
    await expect(computed(app, "#fmt-status", "color")).resolves.toBe("rgb(45, 125, 210)");
  });
});
