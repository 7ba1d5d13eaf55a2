// The page's elements that the script works on. They are all looked up once, at boot, so a page
// that lacks one fails there, visibly, instead of halfway through an audit.

export function element<T extends HTMLElement>(id: string, kind: new () => T): T {
  const found = document.getElementById(id);
  if (!(found instanceof kind)) throw new Error(`missing element #${id}`);
  return found;
}

export function pageElements() {
  return {
    toolList: element("tool-list", HTMLElement),
    footLine: element("foot-line", HTMLElement),
    toolTitle: element("tool-title", HTMLElement),
    toolBlurb: element("tool-blurb", HTMLElement),
    panePbix: element("pane-pbix", HTMLElement),
    pbixIntro: element("pbix-intro", HTMLElement),
    pbixPick: element("pbix-pick", HTMLButtonElement),
    pbixStop: element("pbix-stop", HTMLButtonElement),
    pbixStatus: element("pbix-status", HTMLElement),
    copyProgress: element("copy-progress", HTMLElement),
    copyBar: element("copy-bar", HTMLElement),
    copyFigure: element("copy-figure", HTMLElement),
    destDownloadsPath: element("dest-downloads-path", HTMLElement),
    pbixResult: element("pbix-result", HTMLElement),
    rhName: element("rh-name", HTMLElement),
    rhFacts: element("rh-facts", HTMLElement),
    rhModelNote: element("rh-model-note", HTMLElement),
    rhCopy: element("rh-copy", HTMLElement),
    rhOrigin: element("rh-origin", HTMLElement),
    pbixAgain: element("pbix-again", HTMLButtonElement),
    rhNote: element("rh-note", HTMLElement),
    reportFrame: element("report-frame", HTMLIFrameElement),
    paneFormat: element("pane-format", HTMLElement),
    fmtInput: element("fmt-input", HTMLTextAreaElement),
    fmtOutput: element("fmt-output", HTMLTextAreaElement),
    fmtRun: element("fmt-run", HTMLButtonElement),
    fmtCopy: element("fmt-copy", HTMLButtonElement),
    fmtStatus: element("fmt-status", HTMLElement),
    dropVeil: element("drop-veil", HTMLElement),
  };
}

export type PageElements = ReturnType<typeof pageElements>;

export type StatusKind = "plain" | "ok" | "err";

/** Writes a status line: its text, and the class that marks its kind. */
export function setStatus(line: HTMLElement, text: string, kind: StatusKind = "plain"): void {
  line.textContent = text;
  line.className = kind === "plain" ? "status" : `status ${kind}`;
}
