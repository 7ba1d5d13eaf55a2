// The formatter body: the current tool's formatter over the input text, and a copy of the output.
import { invoke, rejectionText } from "./bridge";
import { setStatus, type PageElements } from "./elements";
import type { FormatResult } from "./replies";
import type { PageState } from "./state";
import { declinedText, TEXT } from "./text";

export class FormatterBody {
  constructor(
    private readonly page: PageElements,
    private readonly state: PageState,
  ) {}

  // No guard against a second click: each reply fills the output as it arrives.
  async format(): Promise<void> {
    const tool = this.state.current;
    if (tool === undefined) return;
    const { fmtInput, fmtOutput, fmtStatus } = this.page;
    try {
      const reply = await invoke<FormatResult>("format_code", { toolId: tool.id, source: fmtInput.value });
      fmtOutput.value = reply.formatted;
      if (typeof reply.declined === "string") {
        setStatus(fmtStatus, declinedText(reply.declined), "err");
      } else {
        setStatus(fmtStatus, reply.changed ? TEXT.formatted : TEXT.alreadyFormatted, "ok");
      }
    } catch (error) {
      setStatus(fmtStatus, rejectionText(error), "err");
    }
  }

  async copy(): Promise<void> {
    try {
      await navigator.clipboard.writeText(this.page.fmtOutput.value);
    } catch {
      // A refused write changes nothing on screen; the status keeps what it said.
      return;
    }
    setStatus(this.page.fmtStatus, TEXT.copied, "ok");
  }
}
