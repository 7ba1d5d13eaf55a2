import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { version } from "../../package.json";

type Bridge = typeof import("../../src/bridge");

interface FakeWindow {
  webkit?: { messageHandlers: { tessarovine?: { postMessage: (message: unknown) => Promise<unknown> } } };
  __tessarovine_dispatch?: (event: string, payload: unknown) => void;
}

let fakeWindow: FakeWindow;
let reported: unknown[];

// A fresh module per test: its listener table is module state, and it installs the dispatch
// function on whatever window exists when it loads.
async function loadBridge(): Promise<Bridge> {
  vi.resetModules();
  return import("../../src/bridge");
}

function withNative(postMessage: (message: unknown) => Promise<unknown>): void {
  fakeWindow.webkit = { messageHandlers: { tessarovine: { postMessage } } };
}

// What the native side does for an event: call the dispatch function with the parsed payload.
function emit(event: string, payloadJson: string): void {
  const dispatch = fakeWindow.__tessarovine_dispatch;
  if (dispatch === undefined) throw new Error("the bridge installed no dispatch function");
  dispatch(event, JSON.parse(payloadJson));
}

beforeEach(() => {
  fakeWindow = {};
  reported = [];
  vi.stubGlobal("window", fakeWindow);
  vi.stubGlobal("reportError", (error: unknown) => reported.push(error));
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("invoke", () => {
  it("posts the command with its arguments and resolves with the reply's parsed JSON", async () => {
    const messages: unknown[] = [];
    withNative(async (message) => {
      messages.push(message);
      return '{"product":"Tessarovine"}';
    });
    const { invoke } = await loadBridge();

    await expect(invoke("app_status")).resolves.toEqual({ product: "Tessarovine" });
    await expect(invoke("format_code", { toolId: "dax", source: "x" })).resolves.toEqual({
      product: "Tessarovine",
    });
    expect(messages).toEqual([
      { cmd: "app_status", args: {} },
      { cmd: "format_code", args: { toolId: "dax", source: "x" } },
    ]);
  });

  it("keeps the reply's members in the order the native side wrote them", async () => {
    const text =
      `{"product":"Tessarovine","version":${JSON.stringify(version)},"frontend_embed":"real",` +
      '"analysis_transport":"sample","analysis_endpoint":null,"downloads_dir":"/home/u/Downloads",' +
      '"report":{"report_url":"report://localhost/r/1","ad":null}}';
    withNative(async () => text);
    const { invoke } = await loadBridge();
    const reply = await invoke<Record<string, unknown>>("app_status");
    expect(Object.keys(reply)).toEqual([
      "product",
      "version",
      "frontend_embed",
      "analysis_transport",
      "analysis_endpoint",
      "downloads_dir",
      "report",
    ]);
    expect(Object.keys(reply.report as object)).toEqual(["report_url", "ad"]);
    expect(JSON.stringify(reply)).toBe(text);
  });

  it.each([
    ["null", null],
    ['"/home/u/Model.pbix"', "/home/u/Model.pbix"],
    ["[]", []],
  ])("resolves with the JSON reply %s as its value", async (text, value) => {
    withNative(async () => text);
    const { invoke } = await loadBridge();
    await expect(invoke("pbix_pick_file")).resolves.toEqual(value);
  });

  it.each([
    ["an object instead of its text", { a: 1 }, "the native side's reply is not JSON text but object"],
    ["no value", undefined, "the native side's reply is not JSON text but undefined"],
    ["text that is not JSON", "alert(1)", "the native side's reply is not JSON: "],
  ])("rejects with a text when the native side answers %s", async (_, reply, text) => {
    withNative(async () => reply);
    const { invoke } = await loadBridge();
    const failure = await invoke("app_status").then(
      () => "resolved",
      (reason: unknown) => reason,
    );
    expect(typeof failure).toBe("string");
    expect(failure as string).toContain(text);
  });

  it.each([
    ["a plain string", "no Report/Layout part in the pbix", "no Report/Layout part in the pbix"],
    ["a WebKit exception", new DOMException("io: disk gone", "UnknownError"), "io: disk gone"],
    ["an Error", new Error("json: bad"), "json: bad"],
    ["an object without a message", { code: 7 }, "[object Object]"],
    ["a number", 42, "42"],
  ])("rejects with the plain text when the native side rejects with %s", async (_, reason, text) => {
    withNative(() => Promise.reject(reason));
    const { invoke } = await loadBridge();
    await expect(invoke("pbix_analyze", { path: "/m.pbix" })).rejects.toBe(text);
  });

  it("rejects with a text when posting throws before any promise exists", async () => {
    withNative(() => {
      throw new DOMException("The object can not be cloned.", "DataCloneError");
    });
    const { invoke } = await loadBridge();
    await expect(invoke("format_code")).rejects.toBe("The object can not be cloned.");
  });

  it("rejects with a text outside the webview, where no native handler exists", async () => {
    const { invoke, NO_NATIVE_SIDE } = await loadBridge();
    await expect(invoke("app_status")).rejects.toBe(NO_NATIVE_SIDE);
  });

  it("finds a native handler that appeared after the module loaded", async () => {
    const { invoke } = await loadBridge();
    withNative(async () => '"late"');
    await expect(invoke("app_status")).resolves.toBe("late");
  });
});

describe("listen", () => {
  it("delivers each event's payload to the listeners of that event only, in order", async () => {
    const { listen } = await loadBridge();
    const heard: string[] = [];
    listen<{ copied: number }>("copy:progress", (p) => heard.push(`a${p.copied}`));
    listen<{ copied: number }>("copy:progress", (p) => heard.push(`b${p.copied}`));
    listen<string>("copy:status", (p) => heard.push(`status ${p}`));

    emit("copy:progress", '{"copied":5,"total":10}');
    emit("copy:status", '"Copying"');
    emit("copy:done", "{}");

    expect(heard).toEqual(["a5", "b5", "status Copying"]);
  });

  it("stops delivering to an unlistened handler and keeps the others", async () => {
    const { listen } = await loadBridge();
    const heard: string[] = [];
    const handler = (p: number) => heard.push(`h${p}`);
    const first = listen("tick", handler);
    listen("tick", handler);
    listen<number>("tick", (p) => heard.push(`k${p}`));

    emit("tick", "1");
    first();
    first();
    emit("tick", "2");

    expect(heard).toEqual(["h1", "h1", "k1", "h2", "k2"]);
  });

  it("reports a throwing handler and still calls the rest", async () => {
    const { listen } = await loadBridge();
    const heard: unknown[] = [];
    const failure = new Error("handler broke");
    listen("copy:done", () => {
      throw failure;
    });
    listen("copy:done", (p) => heard.push(p));

    emit("copy:done", '{"path":"/tmp/m (Tessarovine).pbix"}');

    expect(heard).toEqual([{ path: "/tmp/m (Tessarovine).pbix" }]);
    expect(reported).toEqual([failure]);
  });

  it("lets a handler unlisten during dispatch without skipping the next handler", async () => {
    const { listen } = await loadBridge();
    const heard: string[] = [];
    const stop = listen("once", () => {
      heard.push("first");
      stop();
    });
    listen("once", () => heard.push("second"));

    emit("once", "null");
    emit("once", "null");

    expect(heard).toEqual(["first", "second", "second"]);
  });

  it("ignores an event that nobody listens to", async () => {
    await loadBridge();
    expect(() => emit("copy:start", "{}")).not.toThrow();
    expect(reported).toEqual([]);
  });

  it("installs a dispatch function that page code cannot replace", async () => {
    await loadBridge();
    const original = fakeWindow.__tessarovine_dispatch;
    expect(() => {
      fakeWindow.__tessarovine_dispatch = () => undefined;
    }).toThrow(TypeError);
    expect(fakeWindow.__tessarovine_dispatch).toBe(original);
  });
});

describe("onDragDrop", () => {
  it("turns the four drag events into one stream with paths", async () => {
    const { onDragDrop } = await loadBridge();
    const seen: unknown[] = [];
    onDragDrop((e) => seen.push(e));

    emit("drag:enter", '{"paths":["/home/u/Model.PBIT","/home/u/notes.txt"]}');
    emit("drag:over", "{}");
    emit("drag:drop", '{"paths":["/home/u/Model.PBIT","/home/u/notes.txt"]}');
    emit("drag:leave", "{}");

    expect(seen).toEqual([
      { type: "enter", paths: ["/home/u/Model.PBIT", "/home/u/notes.txt"] },
      { type: "over", paths: [] },
      { type: "drop", paths: ["/home/u/Model.PBIT", "/home/u/notes.txt"] },
      { type: "leave", paths: [] },
    ]);
  });

  it.each([
    ["no paths member", "{}", []],
    ["paths that is not a list", '{"paths":"/a.pbix"}', []],
    ["entries that are not texts", '{"paths":["/a.pbix",3,null,"/b.pbit"]}', ["/a.pbix", "/b.pbit"]],
    ["a payload that is not an object", "null", []],
  ])("keeps only text paths from a drop with %s", async (_, payload, paths) => {
    const { onDragDrop } = await loadBridge();
    const seen: unknown[] = [];
    onDragDrop((e) => seen.push(e));
    emit("drag:drop", payload);
    expect(seen).toEqual([{ type: "drop", paths }]);
  });

  it("stops all four notifications when unlistened", async () => {
    const { onDragDrop } = await loadBridge();
    const seen: unknown[] = [];
    const stop = onDragDrop((e) => seen.push(e.type));
    emit("drag:enter", '{"paths":[]}');
    stop();
    for (const event of ["drag:enter", "drag:over", "drag:drop", "drag:leave"]) emit(event, "{}");
    expect(seen).toEqual(["enter"]);
  });
});
