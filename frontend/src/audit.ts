// The Model Audit body: a picked or dropped file becomes an audit, whose copy progress the
// native side reports by events and whose result replaces the drop zone.
import { invoke, rejectionText, type DragDropEvent } from "./bridge";
import { setStatus, type PageElements, type StatusKind } from "./elements";
import type { AnalyzeResult, AuditSummary, CopyPlan, CopyProgress, WorkingCopy } from "./replies";
import { droppable, type PageState } from "./state";
import { copyVerifiedText, factsText, firstPowerBiPath, noteText, percentage, progressFigure, TEXT } from "./text";

export class AuditBody {
  /** Counts the audits started, so a late answer can tell whether its audit still runs. */
  private started = 0;
  /** The running audit's redirect notice, kept in the status line beside what follows it. */
  private notice = "";
  /** The shown result's note on the working copy. */
  private note = "";

  constructor(
    private readonly page: PageElements,
    private readonly state: PageState,
  ) {}

  async pick(): Promise<void> {
    if (this.state.busy) return;
    try {
      const path = await invoke<string | null>("pbix_pick_file");
      if (path === null || path === "") this.status(TEXT.cancelled);
      else await this.audit(path);
    } catch (error) {
      this.status(rejectionText(error), "err");
    }
  }

  onDragDrop(e: DragDropEvent): void {
    if (e.type === "enter" || e.type === "over") {
      this.page.dropVeil.hidden = !droppable(this.state);
      return;
    }
    this.page.dropVeil.hidden = true;
    if (e.type !== "drop" || !droppable(this.state)) return;
    const path = firstPowerBiPath(e.paths);
    if (path !== undefined) void this.audit(path);
    // Over a result the drop zone and its status line are hidden, and a file that is not taken
    // is no reason to take the report away: the refusal heads the result's note instead.
    else if (this.page.pbixResult.hidden) this.status(TEXT.notPowerBi, "err");
    else this.showNote(TEXT.notPowerBi);
  }

  async audit(path: string): Promise<void> {
    const { page, state } = this;
    if (state.busy) return;
    state.busy = true;
    this.started += 1;
    this.notice = "";
    // A drop while a result is shown: its status, progress and Cancel live in the drop zone.
    if (!page.pbixResult.hidden) this.again();
    page.pbixPick.disabled = true;
    page.pbixStop.hidden = false;
    this.status(TEXT.preparing);
    try {
      const checked = document.querySelector<HTMLInputElement>('input[name="dest"]:checked');
      const destination = checked?.value ?? "downloads";
      const reply = await invoke<AnalyzeResult>("pbix_analyze", { path, destination });
      this.render(reply.report);
      this.status("");
    } catch (error) {
      this.auditStatus(rejectionText(error), "err");
    } finally {
      this.notice = "";
      state.busy = false;
      page.pbixPick.disabled = false;
      page.pbixStop.hidden = true;
      page.copyProgress.hidden = true;
    }
  }

  async cancel(): Promise<void> {
    const audit = this.started;
    try {
      await invoke("pbix_cancel");
      // The audit may have ended while the cancel was on its way; its outcome stays on screen.
      if (this.state.busy && this.started === audit) this.auditStatus(TEXT.stopping);
    } catch (error) {
      this.status(rejectionText(error), "err");
    }
  }

  again(): void {
    const { page } = this;
    page.reportFrame.src = "about:blank";
    page.pbixResult.hidden = true;
    page.pbixIntro.hidden = false;
    this.status("");
  }

  onCopyStart(plan: CopyPlan): void {
    this.progress(0, plan.source_bytes);
    if (typeof plan.redirected === "string" && plan.redirected !== "") {
      this.notice = plan.redirected;
      this.status(plan.redirected);
    }
  }

  onCopyStatus(sentence: string): void {
    this.auditStatus(sentence);
  }

  onCopyProgress(p: CopyProgress): void {
    this.progress(p.copied, p.total);
  }

  onCopyDone(copy: WorkingCopy): void {
    this.page.copyProgress.hidden = true;
    this.auditStatus(copyVerifiedText(copy.path), "ok");
  }

  private progress(copied: number, total: number): void {
    const { page } = this;
    page.copyProgress.hidden = false;
    page.copyBar.style.width = `${percentage(copied, total)}%`;
    page.copyFigure.textContent = progressFigure(copied, total);
  }

  private render(s: AuditSummary): void {
    const { page } = this;
    page.rhName.textContent = s.file_name;
    page.rhFacts.textContent = factsText(s);
    const modelNote = typeof s.model_note === "string" ? s.model_note : "";
    page.rhModelNote.textContent = modelNote;
    page.rhModelNote.hidden = modelNote === "";
    page.rhCopy.textContent = TEXT.copyChip;
    page.rhCopy.title = s.working_copy.path;
    this.note = noteText(s);
    this.showNote();
    const sample = s.origin === "sample";
    page.rhOrigin.className = sample ? "chip sample" : "chip live";
    page.rhOrigin.textContent = sample ? TEXT.sampleChip : TEXT.liveChip;
    page.rhOrigin.title = sample ? TEXT.sampleTip : TEXT.liveTip;
    page.reportFrame.src = s.report_url;
    page.pbixIntro.hidden = true;
    page.pbixResult.hidden = false;
  }

  /** The result's note, headed by the text of a refused drop when there is one. */
  private showNote(refusal = ""): void {
    const { rhNote } = this.page;
    if (refusal === "") {
      rhNote.textContent = this.note;
      return;
    }
    const refused = document.createElement("strong");
    refused.className = "rh-refusal";
    refused.textContent = refusal;
    rhNote.replaceChildren(refused, ` ${this.note}`);
  }

  private status(text: string, kind: StatusKind = "plain"): void {
    setStatus(this.page.pbixStatus, text, kind);
  }

  /** A status of the running audit, shown beside its redirect notice when it has one. */
  private auditStatus(text: string, kind: StatusKind = "plain"): void {
    this.status(this.notice === "" ? text : `${this.notice} ${text}`, kind);
  }
}
