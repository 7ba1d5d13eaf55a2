// Runs the built page (the folder TESSAROVINE_FRONTEND_DIST names) in headless Chromium, served
// over loopback HTTP under the window's content security policy, with the native side replaced
// by a scripted fake that answers commands the way the webview's script-message handler does.
import { mkdir, mkdtemp, readFile, readdir, rm } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll } from "vitest";
import { APP_POLICY } from "./policy";

export const FRONTEND_DIR = resolve(fileURLToPath(new URL("../..", import.meta.url)));
export const DIST_DIR = builtPage();
export const ARTIFACTS_DIR = resolve(FRONTEND_DIR, "..", "artifacts");
const CHROMIUM = "/usr/bin/chromium";

/** How the fake native side answers one command. "hold" keeps the call open until settle(). */
export type Reply = { resolve: unknown } | { reject: string } | "hold";
export type NativeScript = Record<string, Reply>;

export interface NativeMessage {
  cmd: string;
  args: Record<string, unknown>;
}

export interface OpenOptions {
  /** Replies of the fake native side, by command name. */
  native?: NativeScript;
  viewport?: { width: number; height: number };
  /** Refuse the page's module script, as if it could not run. */
  blockScript?: boolean;
  /** Ids of elements taken out of the markup as it is parsed, before the page's script runs. */
  remove?: string[];
}

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

/** The folder of the built page, which the native build writes into its build folder. */
function builtPage(): string {
  const dir = process.env["TESSAROVINE_FRONTEND_DIST"];
  if (dir === undefined || dir === "") {
    throw new Error(
      "TESSAROVINE_FRONTEND_DIST must name the built page, e.g. build/dev/tessarovine-app/frontend " +
        "after `cmake --build build/dev --target tessarovine-frontend` (scripts/tests.d/10-frontend does both)",
    );
  }
  return resolve(dir);
}

/** The paths of the built page the way the page names them: "/index.html", "/assets/...". */
export async function builtPaths(): Promise<string[]> {
  const assets = await readdir(join(DIST_DIR, "assets"));
  return ["/index.html", ...assets.map((name) => `/assets/${name}`)].sort();
}

function startServer(root: string, policy: string): Promise<Server> {
  const server = createServer((request, response) => {
    const url = new URL(request.url ?? "/", "http://localhost");
    const path = url.pathname === "/" ? "/index.html" : url.pathname;
    // The browser asks for a favicon on its own (the webview does not); answer it with nothing.
    if (path === "/favicon.ico") {
      response.writeHead(204, { "content-security-policy": policy }).end();
      return;
    }
    const file = normalize(join(root, path));
    const type = CONTENT_TYPES[extname(file)];
    if (!file.startsWith(root + sep) || type === undefined) {
      response.writeHead(404, { "content-security-policy": policy }).end();
      return;
    }
    readFile(file).then(
      (body) => response.writeHead(200, { "content-type": type, "content-security-policy": policy }).end(body),
      () => response.writeHead(404, { "content-security-policy": policy }).end(),
    );
  });
  return new Promise((ready, fail) => {
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => ready(server));
  });
}

interface Preparation {
  native: NativeScript;
  remove: string[];
}

// Runs inside the page before any of its scripts. Only JSON crosses, as with the real handler:
// a reply is its JSON text, which the page parses; every message is answered once, a rejection
// being the exception object WebKit rejects with.
// The elements named in remove are taken away as the parser adds them, so the module script
// (which runs after parsing) never sees them.
function preparePage({ native: script, remove }: Preparation): void {
  type Held = { resolve: (value: unknown) => void; reject: (reason: unknown) => void };
  const replies = new Map<string, Reply>(Object.entries(script));
  const calls: unknown[] = [];
  const held = new Map<string, Held[]>();
  const noticed: string[] = [];
  const answer = (reply: Exclude<Reply, "hold">, call: Held) => {
    if ("reject" in reply) call.reject(new DOMException(reply.reject, "UnknownError"));
    else call.resolve(JSON.stringify(reply.resolve ?? null));
  };
  const postMessage = (message: unknown): Promise<unknown> => {
    const copy: unknown = JSON.parse(JSON.stringify(message));
    calls.push(copy);
    return new Promise((resolve, reject) => {
      const call = { resolve, reject };
      const cmd = (copy as { cmd?: unknown } | null)?.cmd;
      const args = (copy as { args?: unknown } | null)?.args;
      if (typeof cmd !== "string" || typeof args !== "object" || args === null || Array.isArray(args)) {
        answer({ reject: "malformed message" }, call);
        return;
      }
      const reply = replies.get(cmd);
      if (reply === undefined) answer({ reject: `unknown command: ${cmd}` }, call);
      else if (reply === "hold") held.set(cmd, [...(held.get(cmd) ?? []), call]);
      else answer(reply, call);
    });
  };
  Object.assign(window, { webkit: { messageHandlers: { tessarovine: { postMessage } } } });
  Object.defineProperty(window, "__fakeNative", {
    value: {
      calls,
      noticed,
      script: (cmd: string, reply: Reply) => replies.set(cmd, reply),
      settle: (cmd: string, reply: Exclude<Reply, "hold">) => {
        const call = held.get(cmd)?.shift();
        if (call === undefined) return false;
        answer(reply, call);
        return true;
      },
    },
  });
  document.addEventListener("securitypolicyviolation", (e) => {
    noticed.push(`policy: ${e.effectiveDirective} refused ${e.blockedURI || "inline"}`);
  });
  window.addEventListener("unhandledrejection", (e) => {
    noticed.push(`unhandled rejection: ${String(e.reason)}`);
  });
  if (remove.length > 0) {
    const observer = new MutationObserver(() => {
      for (const id of remove) document.getElementById(id)?.remove();
    });
    observer.observe(document, { childList: true, subtree: true });
    document.addEventListener("DOMContentLoaded", () => observer.disconnect());
  }
}

interface FakeNativeInPage {
  calls: NativeMessage[];
  noticed: string[];
  script(cmd: string, reply: Reply): void;
  settle(cmd: string, reply: Exclude<Reply, "hold">): boolean;
}

declare global {
  interface Window {
    __fakeNative: FakeNativeInPage;
  }
}

/** The test's handle on the fake native side of one page. */
export class FakeNative {
  constructor(private readonly page: Page) {}

  /** Every message the page posted, in order. */
  calls(): Promise<NativeMessage[]> {
    return this.page.evaluate(() => window.__fakeNative.calls);
  }

  /** Changes how later calls of a command are answered. */
  async script(cmd: string, reply: Reply): Promise<void> {
    await this.page.evaluate(([c, r]) => window.__fakeNative.script(c, r), [cmd, reply] as const);
  }

  /** Answers the oldest held call of a command. */
  async settle(cmd: string, reply: Exclude<Reply, "hold">): Promise<void> {
    const settled = await this.page.evaluate(([c, r]) => window.__fakeNative.settle(c, r), [cmd, reply] as const);
    if (!settled) throw new Error(`no held call of ${cmd} to settle`);
  }

  /** Emits an event the way the native side does: the payload travels as JSON text. */
  async emit(event: string, payload: unknown): Promise<void> {
    await this.page.evaluate(
      ([e, json]) => {
        const dispatch = window.__tessarovine_dispatch;
        if (dispatch === undefined) throw new Error("the page installed no dispatch function");
        dispatch(e, JSON.parse(json));
      },
      [event, JSON.stringify(payload)] as const,
    );
  }
}

export interface AppPage {
  page: Page;
  native: FakeNative;
  /** Paths the page requested from the server, in order. */
  requested: string[];
  /** Console errors, uncaught exceptions and rejections, policy violations and failed requests so far. */
  problems(): Promise<string[]>;
  /** Saves a screenshot of the page as artifacts/<name>.png. */
  screenshot(name: string): Promise<string>;
}

export class PageHarness {
  private constructor(
    private readonly server: Server,
    private readonly context: BrowserContext,
    private readonly profile: string,
    readonly origin: string,
  ) {}

  static async start(policy: string = APP_POLICY): Promise<PageHarness> {
    const server = await startServer(DIST_DIR, policy);
    const profile = await mkdtemp(join(tmpdir(), "tessarovine-chromium-"));
    try {
      const context = await chromium.launchPersistentContext(profile, {
        executablePath: CHROMIUM,
        headless: true,
        chromiumSandbox: false,
        // The formatter's Copy writes to the system clipboard, and the tests read it back.
        permissions: ["clipboard-read", "clipboard-write"],
        args: [
          "--disable-gpu",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--no-first-run",
        ],
      });
      const { port } = server.address() as AddressInfo;
      return new PageHarness(server, context, profile, `http://127.0.0.1:${port}`);
    } catch (error) {
      server.close();
      await rm(profile, { recursive: true, force: true });
      throw error;
    }
  }

  /** Closes every page opened so far; the browser stays up for the next test. */
  async closePages(): Promise<void> {
    await Promise.all(this.context.pages().map((page) => page.close()));
  }

  async open(options: OpenOptions = {}): Promise<AppPage> {
    const page = await this.context.newPage();
    await page.setViewportSize(options.viewport ?? { width: 1180, height: 820 });
    await page.addInitScript(preparePage, { native: options.native ?? {}, remove: options.remove ?? [] });

    const requested: string[] = [];
    const logged: string[] = [];
    page.on("console", (message) => {
      // The browser may try the harness's own preparation in the report frame's first empty
      // document, which the frame's sandbox refuses; the page puts no script there.
      if (message.location().url === "about:blank" && message.text().startsWith("Blocked script execution")) return;
      if (message.type() === "error") logged.push(`console: ${message.text()} (${message.location().url})`);
    });
    page.on("pageerror", (error) => logged.push(`uncaught: ${error.message}`));
    page.on("request", (request) => {
      const url = new URL(request.url());
      // The favicon is the browser's own request, not the page's.
      if (url.origin === this.origin && url.pathname !== "/favicon.ico") requested.push(url.pathname);
    });
    page.on("requestfailed", (request) => logged.push(`request failed: ${request.url()}`));
    page.on("response", (response) => {
      if (response.status() >= 400) logged.push(`http ${response.status()}: ${response.url()}`);
    });
    if (options.blockScript) await page.route("**/*.js", (route) => route.abort("blockedbyclient"));

    await page.goto(`${this.origin}/index.html`, { waitUntil: "load" });

    return {
      page,
      native: new FakeNative(page),
      requested,
      problems: async () => {
        const noticed = await page.evaluate(() => window.__fakeNative.noticed);
        return [...logged, ...noticed];
      },
      screenshot: async (name) => {
        await mkdir(ARTIFACTS_DIR, { recursive: true });
        const path = join(ARTIFACTS_DIR, `${name}.png`);
        await page.screenshot({ path });
        return path;
      },
    };
  }

  async close(): Promise<void> {
    await this.context.close();
    await new Promise<void>((done) => this.server.close(() => done()));
    await rm(this.profile, { recursive: true, force: true });
  }
}

/**
 * One browser for a test file: started before its first test, each test's pages closed after
 * it, and closed after the last. Call at the top of the file; the result gives the harness.
 */
export function sharedHarness(): () => PageHarness {
  let harness: PageHarness | undefined;
  beforeAll(async () => {
    harness = await PageHarness.start();
  });
  afterEach(async () => {
    await harness?.closePages();
  });
  afterAll(async () => {
    await harness?.close();
  });
  return () => {
    if (harness === undefined) throw new Error("the browser has not started");
    return harness;
  };
}
