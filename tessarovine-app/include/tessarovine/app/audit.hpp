#pragma once
// Model Audit: the `pbix_analyze` command and the audit worker behind it. One audit plans a
// working copy of the user's file, copies and verifies it while the page hears the `copy:`
// events, decodes the copy, has it analysed, publishes the report page and records the run.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessarovine/app/shared_state.hpp"
#include "tessarovine/core/workcopy.hpp"
#include "tessarovine/pbix/request.hpp"
#include "tessarovine/platform/env.hpp"
#include "tessarovine/shell/app.hpp"

namespace tessarovine::app {

// Where the working copy goes.
enum class Destination { Downloads, SameFolder };

// "downloads" or "same-folder", compared exactly; else the reader's text
// "unknown variant `{text}`, expected `downloads` or `same-folder`".
[[nodiscard]] std::expected<Destination, std::string> parse_destination(std::string_view text);

// The planned working copy; payload of copy:start. Paths are display text.
struct CopyPlan {
  std::string source_path;
  std::string source_name;
  std::string copy_path;
  std::string copy_dir;
  std::uint64_t source_bytes = 0;
  bool needs_hydration = false;
  std::optional<std::string> redirected;
  friend bool operator==(const CopyPlan&, const CopyPlan&) = default;
};

// One progress report; payload of copy:progress.
struct CopyProgress {
  std::uint64_t copied = 0;
  std::uint64_t total = 0;
  friend bool operator==(const CopyProgress&, const CopyProgress&) = default;
};

// What the page shows about one audit.
struct AuditSummary {
  std::string report_url;
  std::string file_name;
  std::string original_path;
  core::WorkingCopy working_copy;
  bool hydrated = false;
  std::optional<std::string> redirected;
  std::uint64_t source_bytes = 0;
  std::uint64_t tables = 0;
  std::uint64_t columns = 0;
  std::uint64_t measures = 0;
  std::uint64_t relationships = 0;
  std::uint64_t parts = 0;
  std::string origin;  // "live" or "sample"
  std::uint32_t understood_schema = 0;
  // Why the model's counts are empty when it was not read from DataModelSchema (model_note).
  std::optional<std::string> model_note;
  friend bool operator==(const AuditSummary&, const AuditSummary&) = default;
};

// The reply of pbix_analyze; its `ad` is always null.
struct AnalyzeResult {
  AuditSummary report;
  friend bool operator==(const AnalyzeResult&, const AnalyzeResult&) = default;
};

// Compact JSON, keys in field order, a missing optional written as null.
[[nodiscard]] std::string to_json(const CopyPlan& plan);
[[nodiscard]] std::string to_json(const CopyProgress& progress);
[[nodiscard]] std::string to_json(const core::WorkingCopy& copy);
[[nodiscard]] std::string to_json(const AnalyzeResult& result);

// Null when the model was read from the file's DataModelSchema; otherwise the sentence that says
// why it was not: the model is only stored compressed (a DataModel part; the advice to save a
// template is left out when the file's name ends in ".pbit", in any case), the file holds no
// model, or its DataModelSchema is not JSON (with the JSON reader's text).
[[nodiscard]] std::optional<std::string> model_note(const pbix::AnalysisRequest& request);

// Room kept free beside the copy.
inline constexpr std::uint64_t kFreeSpaceMargin = 64ull * 1024 * 1024;

// The source's size plus kFreeSpaceMargin, saturating at the largest 64-bit value.
[[nodiscard]] std::uint64_t required_free_space(std::uint64_t source_bytes);

// The copy:status sentence for a source named `name`.
[[nodiscard]] std::string copy_status_sentence(std::string_view name, bool needs_hydration);

// Minimum time between two copy:progress events, except the first and the last.
inline constexpr std::chrono::milliseconds kProgressInterval{120};

// The progress sink of one audit: relays the copier's progress to `emit`, the first and the last
// report always, those between at most once per kProgressInterval on env's monotonic clock,
// measured from the last report relayed. The clock starts when the relay is made.
class CopyProgressRelay {
 public:
  using Emit = std::function<void(const CopyProgress&)>;
  CopyProgressRelay(platform::Env& env, Emit emit);

  // One report of the copier, `copied` bytes of `total`: the relay is the copy's ProgressSink.
  void operator()(std::uint64_t copied, std::uint64_t total);

 private:
  platform::Env* env_;
  Emit emit_;
  std::chrono::steady_clock::time_point last_emitted_;
};

// One whole audit of the file at `path` (the path's bytes as the file system takes them), on the
// calling thread, through the Env of `state`, where it publishes the report page and records the
// run. The error is the text the page shows. `cancel` is looked at at every AuditStep, by the
// copier and by the live exchange; once it is set the audit ends with the Cancelled sentence,
// deletes the copy it made, and neither publishes nor records anything. `observe_steps`, when
// set, is told of every AuditStep.
[[nodiscard]] std::expected<AnalyzeResult, std::string> run_audit(
    shell::AppHandle app, SharedState& state, std::string_view path, Destination destination,
    const std::atomic<bool>& cancel, const AuditStepObserver& observe_steps = {});

// The command: reads `path`, then `destination`, takes the file that `path` names (see
// AppHandle::path_from_page, whose refusal of a text that stood for two files is the command's
// rejection), gives the audit its cancel flag among the running audits of
// `state`, hands run_audit to the blocking pool and answers the call when it ends, while the main
// thread goes on with other commands. The audit's thread holds `state` and `observe_steps` until
// it ends. An audit thread that ends without a result rejects with "the audit thread failed: {}".
void pbix_analyze(shell::AppHandle app, const std::shared_ptr<SharedState>& state,
                  AuditStepObserver observe_steps, shell::Invocation& call);

// The handler of the window's close, bound to the process's shared state, which it keeps alive:
// closing the window cancels every running audit, as pbix_cancel does.
[[nodiscard]] shell::CloseHandler cancel_audits_on_close(std::shared_ptr<SharedState> state);

}  // namespace tessarovine::app
