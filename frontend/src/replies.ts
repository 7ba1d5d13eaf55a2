// The members of the native side's replies and event payloads that the page reads; everything
// else they carry is ignored.

export interface AppStatus {
  analysis_transport: string;
  version: string;
  downloads_dir: string | null;
}

export interface Tool {
  id: string;
  label: string;
  blurb: string;
  tier: string;
  implemented: boolean;
}

export interface WorkingCopy {
  path: string;
  bytes: number;
}

export interface AuditSummary {
  report_url: string;
  file_name: string;
  original_path: string;
  working_copy: WorkingCopy;
  hydrated: boolean;
  redirected: string | null;
  source_bytes: number;
  tables: number;
  columns: number;
  measures: number;
  relationships: number;
  parts: number;
  origin: string;
  /** Why the model's counts are empty when it could not be read; null when it was. */
  model_note: string | null;
}

export interface AnalyzeResult {
  report: AuditSummary;
}

export interface FormatResult {
  formatted: string;
  changed: boolean;
  /** Why and where the formatter handed the source back unchanged; null when it gave a result. */
  declined: string | null;
}

export interface CopyPlan {
  source_bytes: number;
  redirected: string | null;
}

export interface CopyProgress {
  copied: number;
  total: number;
}

export const TIER_AUDIT = "on-device-decode";
export const TIER_FREE_OFFLINE = "free-offline";
export const TIER_API = "api-tools";
