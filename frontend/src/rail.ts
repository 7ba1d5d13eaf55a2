// The tool rail and the choice of the tool whose body the pane shows.
import type { PageElements } from "./elements";
import { TIER_AUDIT, TIER_FREE_OFFLINE, type Tool } from "./replies";
import type { PageState } from "./state";
import { railHeading, TEXT } from "./text";

/** Fills the rail: a heading wherever the tier changes, then one button per tool. */
export function buildRail(list: HTMLElement, tools: readonly Tool[], select: (id: string) => void): void {
  list.replaceChildren();
  tools.forEach((tool, index) => {
    if (index === 0 || tool.tier !== tools[index - 1]?.tier) {
      const heading = document.createElement("div");
      heading.className = "rail-group";
      heading.textContent = railHeading(tool.tier);
      list.append(heading);
    }
    const button = document.createElement("button");
    button.type = "button";
    button.className = "tool-item";
    button.dataset["id"] = tool.id;
    button.disabled = !tool.implemented;
    const label = document.createElement("span");
    label.className = "ti-label";
    label.textContent = tool.label;
    button.append(label);
    if (!tool.implemented) {
      const soon = document.createElement("span");
      soon.className = "ti-soon";
      soon.textContent = TEXT.soon;
      button.append(soon);
    }
    button.addEventListener("click", () => select(tool.id));
    list.append(button);
  });
}

export function selectTool(page: PageElements, state: PageState, id: string): void {
  const tool = state.tools.find((t) => t.id === id);
  if (tool === undefined) return;
  state.current = tool;
  for (const item of page.toolList.querySelectorAll<HTMLElement>(".tool-item")) {
    item.classList.toggle("active", item.dataset["id"] === id);
  }
  page.toolTitle.textContent = tool.label;
  page.toolBlurb.textContent = tool.blurb;
  page.panePbix.hidden = tool.tier !== TIER_AUDIT;
  page.paneFormat.hidden = tool.tier !== TIER_FREE_OFFLINE;
  if (tool.tier === TIER_FREE_OFFLINE) page.fmtInput.focus();
}
