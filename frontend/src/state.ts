// What the page knows, all of it from the native side and lost when the page reloads.
import type { AppStatus, Tool } from "./replies";
import { TIER_AUDIT } from "./replies";

export interface PageState {
  tools: Tool[];
  current: Tool | undefined;
  status: AppStatus | undefined;
  /** An audit started by this page is running. */
  busy: boolean;
}

export function initialState(): PageState {
  return { tools: [], current: undefined, status: undefined, busy: false };
}

/** A dropped file would be audited now. */
export function droppable(state: PageState): boolean {
  return !state.busy && state.current?.tier === TIER_AUDIT;
}
