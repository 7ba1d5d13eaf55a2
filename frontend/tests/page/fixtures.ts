// Replies of the native side as the program sends them, for the fake to answer with.
import { version } from "../../package.json";
import type { NativeScript } from "./harness";

export const STATUS = {
  product: "Tessarovine",
  version,
  frontend_embed: "real",
  analysis_transport: "sample",
  analysis_endpoint: null,
  downloads_dir: "/home/analyst/Downloads",
};

export const CATALOGUE = [
  {
    id: "pbix-audit",
    label: "Model Audit",
    blurb:
      "Open a .pbix and find every measure and column nothing reaches. Decoded on your machine; only the model structure is analysed.",
    tier: "on-device-decode",
    implemented: true,
  },
  {
    id: "dax",
    label: "DAX Formatter",
    blurb: "Format DAX offline. Nothing leaves your machine.",
    tier: "free-offline",
    implemented: true,
  },
  {
    id: "m",
    label: "Power Query (M) Formatter",
    blurb: "Format M offline. Coming soon.",
    tier: "free-offline",
    implemented: false,
  },
  {
    id: "sql",
    label: "SQL Formatter",
    blurb: "Format SQL offline. Coming soon.",
    tier: "free-offline",
    implemented: false,
  },
  { id: "pdf-read", label: "PDF Reader", blurb: "Extract tables and text from PDFs.", tier: "api-tools", implemented: false },
  {
    id: "estate-cost",
    label: "Data-Estate Cost Review",
    blurb: "Review your data-estate spend.",
    tier: "api-tools",
    implemented: false,
  },
];

/** A native side that boots the page, plus whatever a test adds or overrides. */
export function booting(more: NativeScript = {}): NativeScript {
  return { app_status: { resolve: STATUS }, list_tools: { resolve: CATALOGUE }, ...more };
}

export const ORIGINAL = "/home/analyst/OneDrive/Sales & margin <2024>.pbix";
export const COPY = "/home/analyst/Downloads/Sales & margin <2024> (Tessarovine).pbix";

export function workingCopy(bytes = 1500000) {
  return { path: COPY, bytes, sha256: "ab".repeat(32), elapsed_ms: 41, hydrated: false };
}

export function copyPlan(bytes = 1500000, redirected: string | null = null) {
  return {
    source_path: ORIGINAL,
    source_name: "Sales & margin <2024>.pbix",
    copy_path: COPY,
    copy_dir: "/home/analyst/Downloads",
    source_bytes: bytes,
    needs_hydration: false,
    redirected,
  };
}

export function analyzeResult(report: Record<string, unknown> = {}) {
  return {
    report: {
      report_url: "http://report.localhost/r/1",
      file_name: "Sales & margin <2024>.pbix",
      original_path: ORIGINAL,
      working_copy: workingCopy(),
      hydrated: false,
      redirected: null,
      source_bytes: 1500000,
      tables: 31,
      columns: 412,
      measures: 187,
      relationships: 44,
      parts: 23,
      origin: "sample",
      understood_schema: 1,
      model_note: null,
      ...report,
    },
    ad: null,
  };
}
