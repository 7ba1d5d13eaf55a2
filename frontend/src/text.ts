// The texts the page shows, and the pure helpers that build them from the native side's replies.
import { TIER_API, TIER_AUDIT, TIER_FREE_OFFLINE, type AppStatus, type AuditSummary } from "./replies";

export const TEXT = {
  soon: "soon",
  cancelled: "Cancelled.",
  preparing: "Preparing…",
  stopping: "Stopping…",
  notPowerBi: "That is not a .pbix file.",
  copyChip: "Working copy",
  sampleChip: "Sample findings",
  sampleTip:
    "Your file was copied and decoded here, but the analysis service is not connected in this build, so the findings shown are a reference model's.",
  liveChip: "Your model",
  liveTip: "Findings computed for this model by the analysis service.",
  formatted: "Formatted.",
  alreadyFormatted: "Already formatted.",
  copied: "Copied.",
} as const;

const RAIL_HEADINGS: Record<string, string> = {
  [TIER_AUDIT]: "Audit",
  [TIER_FREE_OFFLINE]: "Free · offline",
  [TIER_API]: "API tools",
};

/** The rail's group heading of a tier; a tier the page does not know is headed by its own name. */
export function railHeading(tier: string): string {
  return RAIL_HEADINGS[tier] ?? tier;
}

/** A whole number's decimal digits with a comma before every group of three from the right. */
export function thousands(n: number): string {
  return String(n).replace(/\B(?=(\d{3})+$)/g, ",");
}

/** Makes a text safe to place as markup between tags. */
export function escape(text: string): string {
  return text.replaceAll("&", "&amp;").replaceAll("<", "&lt;").replaceAll(">", "&gt;");
}

/**
 * The share of total that copied is, in whole percent with halves rounded up, at most 100; 0 of
 * nothing is 0. Worked in integers, so 1 of 200 is exactly half a percent and rounds to 1.
 */
export function percentage(copied: number, total: number): number {
  if (total <= 0) return 0;
  return Math.min(100, Math.floor((copied * 200 + total) / (total * 2)));
}

/** The first path whose whole text ends in ".pbix" or ".pbit", in any letter case. */
export function firstPowerBiPath(paths: readonly string[]): string | undefined {
  return paths.find((path) => /\.pbi[xt]$/i.test(path));
}

export function footerText(status: AppStatus): string {
  return status.analysis_transport === "live"
    ? `analysis service connected · v${status.version}`
    : `on-device · nothing leaves · v${status.version}`;
}

export function progressFigure(copied: number, total: number): string {
  return `${thousands(copied)} of ${thousands(total)} bytes (${percentage(copied, total)}%)`;
}

export function copyVerifiedText(path: string): string {
  return `Copy verified. Reading ${path}`;
}

export function factsText(s: AuditSummary): string {
  return (
    `${thousands(s.source_bytes)} bytes read from the working copy · ${s.tables} tables, ` +
    `${s.columns} columns, ${s.measures} measures, ${s.relationships} relationships, ` +
    `${s.parts} container parts`
  );
}

export function noteText(s: AuditSummary): string {
  const sentences = [
    `Your original at ${s.original_path} was opened read-only and never modified.`,
    `Work on the copy: ${s.working_copy.path} (${thousands(s.working_copy.bytes)} bytes, verified identical).`,
  ];
  if (s.hydrated === true) {
    sentences.push("It was stored online in OneDrive, so it was downloaded first. The copy is a real local file.");
  }
  if (typeof s.redirected === "string" && s.redirected !== "") sentences.push(s.redirected);
  return sentences.join(" ");
}

export function declinedText(declined: string): string {
  return `Could not format: ${declined}. Your text was left unchanged.`;
}

export function bootFailureText(error: string): string {
  return `boot failed: ${error}`;
}
