// Start-up: ask the native side who it is and which tools exist, build the rail, wire the
// bodies, and show the audit. Any failure on the way replaces the page with its text. The steps
// leave marks on the page's performance timeline, where the start-up benchmark reads them.
import { invoke, listen, onDragDrop, rejectionText } from "./bridge";
import { AuditBody } from "./audit";
import { pageElements } from "./elements";
import { FormatterBody } from "./formatter";
import { buildRail, selectTool } from "./rail";
import type { AppStatus, CopyPlan, CopyProgress, Tool, WorkingCopy } from "./replies";
import { initialState } from "./state";
import { bootFailureText, escape, footerText } from "./text";

export async function boot(): Promise<void> {
  performance.mark("boot:start");
  try {
    const page = pageElements();
    const state = initialState();
    // Both questions go out at once, so that the second does not wait behind the first frame the
    // native side draws; the answers are taken in order, so the status's failure still comes first
    // (and a failure of the tools behind it is not left unhandled).
    const status = invoke<AppStatus | null>("app_status");
    const tools = invoke<Tool[]>("list_tools");
    tools.catch(() => undefined);
    state.status = (await status) ?? undefined;
    performance.mark("boot:app_status");
    state.tools = await tools;
    performance.mark("boot:list_tools");
    const select = (id: string) => selectTool(page, state, id);
    buildRail(page.toolList, state.tools, select);
    if (state.status !== undefined) page.footLine.textContent = footerText(state.status);

    const audit = new AuditBody(page, state);
    const formatter = new FormatterBody(page, state);
    page.pbixPick.addEventListener("click", () => void audit.pick());
    page.pbixStop.addEventListener("click", () => void audit.cancel());
    page.pbixAgain.addEventListener("click", () => audit.again());
    page.fmtRun.addEventListener("click", () => void formatter.format());
    page.fmtCopy.addEventListener("click", () => void formatter.copy());

    const downloads = state.status?.downloads_dir;
    if (typeof downloads === "string" && downloads !== "") page.destDownloadsPath.textContent = downloads;

    listen<CopyPlan>("copy:start", (plan) => audit.onCopyStart(plan));
    listen<string>("copy:status", (sentence) => audit.onCopyStatus(sentence));
    listen<CopyProgress>("copy:progress", (p) => audit.onCopyProgress(p));
    listen<WorkingCopy>("copy:done", (copy) => audit.onCopyDone(copy));
    onDragDrop((e) => audit.onDragDrop(e));

    const first = state.tools.find((t) => t.id === "pbix-audit") ?? state.tools[0];
    if (first !== undefined) select(first.id);
  } catch (error) {
    document.body.innerHTML = `<pre class="boot-failure">${escape(bootFailureText(rejectionText(error)))}</pre>`;
  }
  performance.mark("boot:done");
  // The frame that first shows the booted page, and the next one, which starts once that frame
  // has been drawn: the benchmark's end.
  requestAnimationFrame(() => {
    performance.mark("boot:frame");
    requestAnimationFrame(() => performance.mark("boot:painted"));
  });
}
