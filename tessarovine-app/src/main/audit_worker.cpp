/*
 * Runs one audit end to end on a worker thread. It plans where a working copy of the user's model
 * goes, then copies and verifies it. It decodes the held bytes into an analysis request, runs the
 * sample or live analysis, adds the working-copy banner and publishes the page into the shared
 * state. The copy:start, copy:status, copy:progress and copy:done events keep the page informed.
 * Cancel is checked between steps, and once the copy exists a cancel deletes it. Helpers for
 * destination parsing, the model note, the free-space rule and throttled progress live here too.
 */
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <vector>

#include "tessarovine/app/analysis.hpp"
#include "tessarovine/app/audit.hpp"
#include "tessarovine/app/banners.hpp"
#include "tessarovine/app/report_host.hpp"
#include "tessarovine/core/placement.hpp"
#include "tessarovine/core/store.hpp"
#include "tessarovine/pbix/decoder.hpp"
#include "tessarovine/platform/json.hpp"
#include "tessarovine/platform/text.hpp"
#include "tessarovine/platform/windows_files_and_registry.hpp"

namespace tessarovine::app {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

// The id under which each audit run is recorded in the stored app state, together with its start
// time.
constexpr std::string_view kAuditToolId = "pbix-audit";

using core::WorkcopyError;

// Turns a workcopy error kind into the unexpected string that every step here returns.
std::unexpected<std::string> fail(const WorkcopyError::Kind& kind) {
  return std::unexpected(WorkcopyError{kind}.to_string());
}

// Where the copy goes, and the notice when that is not the folder the user chose.
struct Placement {
  fs::path dir;
  std::optional<std::string> redirected;
};

// Downloads uses the environment's folder, which may be unknown. Same-folder takes the source's
// parent. A path with no relative part, or with no parent, gives nullopt, which place_copy turns
// into the fallback folder.
std::optional<fs::path> chosen_folder(platform::Env& env, const fs::path& source,
                                      Destination destination) {
  if (destination == Destination::Downloads) return env.downloads_folder();
  if (!source.has_relative_path()) return std::nullopt;
  fs::path parent = source.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

// Three outcomes. No chosen folder sends the copy to the working-copies folder, with a notice
// naming what was unresolved. A chosen folder inside a OneDrive root also goes there, with a
// notice naming the root. Any other chosen folder is used as it is, with no notice. The only
// failure is needing the working-copies folder when it cannot be resolved.
std::expected<Placement, std::string> place_copy(platform::Env& env,
                                                 const std::optional<fs::path>& chosen,
                                                 Destination destination) {
  const auto roots = core::onedrive_roots(env);
  if (!chosen) {
    auto fallback = core::working_copies_dir(env);
    if (!fallback) {
      return fail(WorkcopyError::WriteFailed{"the chosen folder", "it could not be resolved"});
    }
    const std::string_view unresolved = destination == Destination::Downloads
                                            ? "Your Downloads folder"
                                            : "The folder that holds your file";
    return Placement{
        *fallback, fmt::format("{} could not be resolved, so the working copy went to {} instead.",
                               unresolved, platform::display_text(*fallback))};
  }
  const fs::path* root = core::synced_root_containing(*chosen, roots);
  // A null root means the folder lies inside none of the synced roots.
  if (root == nullptr) return Placement{*chosen, std::nullopt};
  auto fallback = core::working_copies_dir(env);
  if (!fallback) {
    return fail(WorkcopyError::WriteFailed{
        platform::display_text(*chosen),
        "it is inside a synced folder and no local folder could be resolved to use instead"});
  }
  return Placement{
      *fallback,
      fmt::format("{} is inside the synced folder {}, so the working copy went to {} instead. "
                  "Writing it there would have uploaded a second copy of your model.",
                  platform::display_text(*chosen), platform::display_text(*root),
                  platform::display_text(*fallback))};
}

// The plan up to the copy: metadata, placement, folder, free space, copy name. The source and
// copy paths are kept beside their display texts so that the copier gets the paths themselves,
// with the names that follow the copy's, for when its name is taken by the time it is created.
struct PlannedCopy {
  CopyPlan plan;
  fs::path source;
  fs::path copy;
  std::vector<fs::path> alternatives;
};

// Every check here runs before any byte is copied: an unreadable or non-regular source, an
// unplaceable or uncreatable folder and too little space all fail early.
std::expected<PlannedCopy, std::string> plan_copy(platform::Env& env, std::string_view path_text,
                                                  Destination destination, std::int64_t now) {
  const fs::path source(path_text);
  std::string source_name = core::source_display_name(source);

  const auto metadata = env.metadata(source);
  if (!metadata) {
    return fail(WorkcopyError::Unreadable{std::move(source_name), metadata.error().to_string()});
  }
  // A folder, a named pipe or a device is no model, and a pipe or a device could hold the copy
  // for ever.
  if (!metadata->is_regular_file) {
    return fail(WorkcopyError::Unreadable{std::move(source_name), "it is not a regular file"});
  }
  // Placeholder status decides hydration; it is recorded in the plan and passed to the copier.
  const bool hydrate = env.is_cloud_placeholder(source);

  auto placement = place_copy(env, chosen_folder(env, source, destination), destination);
  if (!placement) return std::unexpected(std::move(placement.error()));
  const fs::path& dir = placement->dir;
  const std::string dir_text = platform::display_text(dir);

  if (auto made = env.create_directories(dir); !made) {
    return fail(WorkcopyError::WriteFailed{dir_text, made.error().to_string()});
  }
  // Space is only checked when the environment can report it; an unknown amount does not block the
  // copy.
  if (const auto free = env.free_space(dir)) {
    const std::uint64_t required = required_free_space(metadata->size);
    if (*free < required) return fail(WorkcopyError::NotEnoughSpace{required, *free, dir_text});
  }
  // A name is taken too while another audit's copy of it, running or killed, is still partial.
  const auto path_exists = [&env](const fs::path& p) {
    return env.metadata(p).has_value() || env.metadata(core::partial_copy_path(p)).has_value();
  };
  // The same unsigned fallback goes to both naming calls, so the candidate list and the chosen
  // name come from the same inputs.
  const auto fallback = static_cast<std::uint64_t>(now);
  fs::path copy = core::unique_copy_path(dir, source_name, fallback, path_exists);
  auto candidates = core::copy_path_candidates(dir, source_name, fallback);
  // alternatives are the candidates after the chosen path; if the chosen path is not among them,
  // the constructor gets end twice and alternatives is empty.
  const auto chosen = std::find(candidates.begin(), candidates.end(), copy);
  std::vector<fs::path> alternatives(chosen == candidates.end() ? chosen : std::next(chosen),
                                     candidates.end());

  // The plan carries display texts for the page; the real paths travel beside it in PlannedCopy.
  CopyPlan plan{
      .source_path = platform::display_text(source),
      .source_name = std::move(source_name),
      .copy_path = platform::display_text(copy),
      .copy_dir = dir_text,
      .source_bytes = metadata->size,
      .needs_hydration = hydrate,
      .redirected = std::move(placement->redirected),
  };
  return PlannedCopy{std::move(plan), source, std::move(copy), std::move(alternatives)};
}

// The copy under its canonical path, whose display text the page, the decoder and the banner see.
void clean_copy_path(platform::Env& env, core::WorkingCopy& copy) {
  // If canonicalisation fails, the copy keeps its earlier path and file. Otherwise the display
  // path drops the extended-length prefix, while file keeps the canonical path itself.
  auto canonical = env.canonicalize(copy.file);
  if (!canonical) return;
  copy.path = platform::strip_extended_length_prefix(platform::display_text(*canonical));
  copy.file = std::move(*canonical);
}

void emit_event(shell::AppHandle app, std::string_view event, std::string payload) {
  // The page missing an event never ends the audit.
  (void)app.emit(event, std::move(payload));
}

// The working copy decoded from the bytes its verification read back and digested, so that it is
// neither read nor hashed again; the bytes live only within this call. A cancel stops the decode.
std::expected<pbix::AnalysisRequest, std::string> decode_copy(const core::WorkingCopy& copy,
                                                              std::optional<core::CopyBytes> bytes,
                                                              const std::atomic<bool>& cancel) {
  // An empty optional means the verified bytes were not kept; it is reported as a memory shortage
  // for the copy's size rather than read again.
  if (!bytes) {
    return std::unexpected(
        fmt::format("the working copy at {} could not be read: not enough memory for its {} bytes",
                    copy.path, copy.bytes));
  }
  // The cancel flag is passed through, so a cancel mid-decode surfaces as a decode error that
  // run_audit then checks against the flag.
  auto request = pbix::decode_pbix(copy.path, bytes->span(), copy.sha256, &cancel);
  if (!request) return std::unexpected(request.error().to_string());
  return std::move(*request);
}

AuditSummary summarize(const CopyPlan& plan, const core::WorkingCopy& copy,
                       const pbix::AnalysisRequest& request, const AnalysisReport& report,
                       std::string url) {
  // Model counts come from the decoded request, the byte count from the plan (the original's
  // size), and the origin from report.live.
  return AuditSummary{
      .report_url = std::move(url),
      .file_name = plan.source_name,
      .original_path = plan.source_path,
      .working_copy = copy,
      .hydrated = copy.hydrated,
      .redirected = plan.redirected,
      .source_bytes = plan.source_bytes,
      .tables = request.model.tables.size(),
      .columns = request.model.column_count(),
      .measures = request.model.measures.size(),
      .relationships = request.model.relationships.size(),
      .parts = request.parts.size(),
      .origin = report.live ? "live" : "sample",
      .understood_schema = report.schema_version,
      .model_note = model_note(request),
  };
}

bool has_part(const pbix::AnalysisRequest& request, std::string_view name) {
  return std::ranges::any_of(request.parts,
                             [name](const pbix::Part& part) { return part.name == name; });
}

// The copy keeps the extension of the user's file, so its name tells a template from a report.
bool is_template(std::string_view file_name) {
  // The comparison ignores ASCII case, so "Model.PBIT" counts; a name shorter than the extension
  // is never a template.
  constexpr std::string_view kExtension = ".pbit";
  return file_name.size() >= kExtension.size() &&
         platform::equals_ignoring_ascii_case(
             file_name.substr(file_name.size() - kExtension.size()), kExtension);
}

}  // namespace

// Exact, case-sensitive match; the error text lists the two accepted words.
std::expected<Destination, std::string> parse_destination(std::string_view text) {
  if (text == "downloads") return Destination::Downloads;
  if (text == "same-folder") return Destination::SameFolder;
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected `downloads` or `same-folder`", text));
}

// Order matters. A schema error wins; then a DataModelSchema part means no note; then a DataModel
// part alone gets the compressed-model note; and a file with neither gets the no-model note.
std::optional<std::string> model_note(const pbix::AnalysisRequest& request) {
  if (request.schema_error) {
    return fmt::format(
        "The model schema in this file could not be read ({}), so no tables, columns, measures "
        "or relationships are shown.",
        *request.schema_error);
  }
  if (has_part(request, "DataModelSchema")) return std::nullopt;
  if (has_part(request, "DataModel")) {
    std::string note =
        "The model in this file is stored compressed and was not read: only its report layout and "
        "its parts were decoded.";
    // A template already is what the advice asks for.
    if (!is_template(request.source.file_name)) {
      note +=
          " To audit the model too, save the report as a Power BI template (.pbit) in Power BI "
          "Desktop.";
    }
    return note;
  }
  return "This file holds no model of its own: only its report layout and its parts were "
         "decoded.";
}

// Saturates instead of wrapping: when source_bytes exceeds the maximum minus kFreeSpaceMargin, the
// requirement is the maximum itself, so a huge size never wraps to a small one.
std::uint64_t required_free_space(std::uint64_t source_bytes) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return source_bytes > kMax - kFreeSpaceMargin ? kMax : source_bytes + kFreeSpaceMargin;
}

std::string copy_status_sentence(std::string_view name, bool hydrate) {
  if (hydrate) {
    return fmt::format(
        "{} is stored online in OneDrive. Downloading it and copying it locally so your original "
        "is never modified. This can take a few minutes on a large model.",
        name);
  }
  return fmt::format("Copying {} locally so your original is never modified.", name);
}

// last_emitted_ starts at construction, so a mid-copy call arriving within the first interval is
// dropped.
CopyProgressRelay::CopyProgressRelay(platform::Env& env, Emit emit)
    : env_(&env), emit_(std::move(emit)), last_emitted_(env.steady_now()) {}

void CopyProgressRelay::operator()(std::uint64_t copied, std::uint64_t total) {
  const auto now = env_->steady_now();
  // The first call (copied 0) and the last (copied == total) always emit; others emit only once
  // kProgressInterval has passed since the previous emit. For an empty file, copied 0 equals total
  // and emits once.
  if (copied != 0 && copied != total &&
      std::chrono::duration_cast<std::chrono::milliseconds>(now - last_emitted_) <
          kProgressInterval) {
    return;
  }
  last_emitted_ = now;
  emit_(CopyProgress{copied, total});
}

// Steps run in a fixed order: plan, announce, copy, canonicalise, decode, analyse, add the banner,
// publish. Any failure returns its text and stops. A cancel before the copy simply fails; after
// it, cancelled() deletes the copy first.
std::expected<AnalyzeResult, std::string> run_audit(shell::AppHandle app, SharedState& state,
                                                    std::string_view path, Destination destination,
                                                    const std::atomic<bool>& cancel,
                                                    const AuditStepObserver& observe_steps) {
  platform::Env& env = state.env;
  const std::int64_t now = platform::unix_seconds(env);
  // The observer is told the step before the flag is read, so an observer that sets cancel stops
  // the audit at that very step.
  const auto cancelled_at = [&](AuditStep step) {
    if (observe_steps) observe_steps(step);
    return cancel.load(std::memory_order_relaxed);
  };

  auto planned = plan_copy(env, path, destination, now);
  if (!planned) return std::unexpected(std::move(planned.error()));
  const CopyPlan& plan = planned->plan;

  emit_event(app, "copy:start", to_json(plan));
  std::string status;
  json::append_string(status, copy_status_sentence(plan.source_name, plan.needs_hydration));
  emit_event(app, "copy:status", std::move(status));

  CopyProgressRelay relay(env, [app](const CopyProgress& progress) {
    emit_event(app, "copy:progress", to_json(progress));
  });
  if (cancelled_at(AuditStep::BeforeCopy)) return fail(WorkcopyError::Cancelled{});
  auto held =
      core::copy_verified_and_held(env, planned->source, planned->copy, plan.needs_hydration,
                                   cancel, std::ref(relay), planned->alternatives);
  if (!held) return std::unexpected(held.error().to_string());
  // copy points into held, which lives until the function returns, so the lambdas and steps below
  // may use it.
  core::WorkingCopy* copy = &held->copy;
  // A cancel from here on deletes the verified copy, so that the Cancelled sentence holds.
  const auto cancelled = [&] {
    return std::unexpected(
        core::discard_copy(env, copy->file, {WorkcopyError::Cancelled{}}).to_string());
  };
  if (cancelled_at(AuditStep::AfterCopy)) return cancelled();
  clean_copy_path(env, *copy);
  emit_event(app, "copy:done", to_json(*copy));

  if (cancelled_at(AuditStep::BeforeDecode)) return cancelled();
  auto request = decode_copy(*copy, std::move(held->bytes), cancel);
  if (!request) {
    // A decode error while cancel is set counts as the cancel, so the copy is deleted and the
    // Cancelled text replaces the decoder's.
    if (cancel.load(std::memory_order_relaxed)) return cancelled();
    return std::unexpected(std::move(request.error()));
  }

  if (cancelled_at(AuditStep::BeforeAnalysis)) return cancelled();
  auto report = run_analysis(state.analysis_endpoint, *request, cancel);
  if (!report) {
    // The same holds for analysis: a transport error caused by the cancel becomes the Cancelled
    // outcome.
    if (cancel.load(std::memory_order_relaxed)) return cancelled();
    return std::unexpected(report.error().to_string());
  }
  // Both sample and live pages get the working-copy banner; only live ones add the sentence about
  // acting on the copy.
  std::string page =
      add_working_copy_banner(report->html, plan.source_path, *copy, plan.redirected, report->live);

  if (cancelled_at(AuditStep::BeforePublish)) return cancelled();
  // fetch_add returns the old value, so the first report gets n=1, and concurrent audits never
  // share a number.
  const std::uint64_t n = state.report_seq.fetch_add(1) + 1;
  // Only the latest page is kept; each publish replaces the previous one.
  state.last_report.with_lock(
      [&page](std::optional<std::string>& latest) { latest = std::move(page); });
  // The run is recorded under kAuditToolId with the time taken when the audit began, then the
  // state is saved.
  state.store.with_lock(
      [now](core::AppState& stored) { core::record_tool_run(stored, kAuditToolId, now); });
  state.save();

  // The report URL is built from the same sequence number under which this page was published.
  return AnalyzeResult{summarize(plan, *copy, *request, *report, report_url(n))};
}

}  // namespace tessarovine::app
