/*
 * Serializes the audit's plan, copy progress, working copy and final result to JSON for the page,
 * and implements the pbix_analyze command that starts one audit. The command checks its arguments
 * on the main thread and registers a cancel flag with the shared set of running audits. It then
 * runs run_audit as a blocking task and settles the call on the main loop once that task ends,
 * unregistering the flag first. cancel_audits_on_close sets every registered flag when the app
 * closes.
 */
#include <fmt/format.h>

#include <filesystem>

#include "tessarovine/app/audit.hpp"
#include "tessarovine/platform/json.hpp"

namespace tessarovine::app {

namespace json = platform::json;

namespace {

// Shared by to_json(WorkingCopy) and append_summary, so the working copy has one JSON shape in
// both places.
void append_working_copy(std::string& out, const core::WorkingCopy& copy) {
  json::ObjectWriter w(out);
  w.string("path", copy.path);
  w.uint64("bytes", copy.bytes);
  w.string("sha256", copy.sha256);
  w.uint64("elapsed_ms", copy.elapsed_ms);
  w.boolean("hydrated", copy.hydrated);
  w.close();
}

void append_summary(std::string& out, const AuditSummary& s) {
  json::ObjectWriter w(out);
  w.string("report_url", s.report_url);
  w.string("file_name", s.file_name);
  w.string("original_path", s.original_path);
  // w.key writes the key and hands back the output string, so the nested object is written as that
  // key's value.
  append_working_copy(w.key("working_copy"), s.working_copy);
  w.boolean("hydrated", s.hydrated);
  json::append_optional_string(w.key("redirected"), s.redirected);
  w.uint64("source_bytes", s.source_bytes);
  w.uint64("tables", s.tables);
  w.uint64("columns", s.columns);
  w.uint64("measures", s.measures);
  w.uint64("relationships", s.relationships);
  w.uint64("parts", s.parts);
  w.string("origin", s.origin);
  // 1 for the sample; for a live report, the version the service answered, or the request's own
  // version when it gave none.
  w.uint64("understood_schema", s.understood_schema);
  json::append_optional_string(w.key("model_note"), s.model_note);
  w.close();
}

}  // namespace

std::string to_json(const CopyPlan& plan) {
  std::string out;
  json::ObjectWriter w(out);
  w.string("source_path", plan.source_path);
  w.string("source_name", plan.source_name);
  w.string("copy_path", plan.copy_path);
  w.string("copy_dir", plan.copy_dir);
  w.uint64("source_bytes", plan.source_bytes);
  w.boolean("needs_hydration", plan.needs_hydration);
  json::append_optional_string(w.key("redirected"), plan.redirected);
  w.close();
  return out;
}

std::string to_json(const CopyProgress& progress) {
  std::string out;
  json::ObjectWriter w(out);
  w.uint64("copied", progress.copied);
  w.uint64("total", progress.total);
  w.close();
  return out;
}

std::string to_json(const core::WorkingCopy& copy) {
  std::string out;
  append_working_copy(out, copy);
  return out;
}

std::string to_json(const AnalyzeResult& result) {
  std::string out;
  json::ObjectWriter w(out);
  append_summary(w.key("report"), result.report);
  // The "ad" key is always written as a literal null.
  w.key("ad") += "null";
  w.close();
  return out;
}

void pbix_analyze(shell::AppHandle app, const std::shared_ptr<SharedState>& state,
                  AuditStepObserver observe_steps, shell::Invocation& call) {
  // Each argument failure rejects the call and returns before any cancel flag is registered or any
  // thread is started.
  auto path = call.string_arg("path");
  if (!path) {
    call.reject(path.error());
    return;
  }
  auto destination_text = call.string_arg("destination");
  if (!destination_text) {
    call.reject(destination_text.error());
    return;
  }
  // Only "downloads" and "same-folder" parse; any other text is rejected with the argument named.
  const auto destination = parse_destination(*destination_text);
  if (!destination) {
    call.reject(shell::invalid_argument_text(call.command(), "destination", destination.error()));
    return;
  }
  // The page shows paths as display text; a path the dialog or a drop handed out goes to the
  // file system as the bytes it had, and a text that stood for two files is refused.
  auto file = app.path_from_page(*path);
  if (!file) {
    call.reject(file.error().to_string());
    return;
  }
  // Made here, on the main thread, so that a pbix_cancel arriving before the audit's thread runs
  // already finds it.
  const CancelFlag cancel = state->running_audits.started();
  // Answered on the main loop once the audit's thread has ended; both sides hold the state.
  app.run_blocking<std::expected<AnalyzeResult, std::string>>(
      [app, state, file = std::move(*file), destination = *destination, cancel,
       observe_steps = std::move(observe_steps)] {
        // The worker holds its own shared_ptr to the state, so the state outlives this handler.
        // Its cancel flag is the registered one, so pbix_cancel can set it while the audit runs.
        return run_audit(app, *state, file.native(), destination, *cancel, observe_steps);
      },
      [call = std::move(call), state,
       cancel](std::expected<std::expected<AnalyzeResult, std::string>, shell::TaskFailure>
                   ended) mutable {
        // The flag leaves the running set before the call is settled, on every path, so a later
        // cancel_all no longer touches it.
        state->running_audits.finished(cancel);
        // An empty outer result means the task itself failed; an empty inner result carries the
        // audit's own error text.
        if (!ended) {
          call.reject(fmt::format("the audit thread failed: {}", ended.error().to_string()));
        } else if (!*ended) {
          call.reject(ended->error());
        } else {
          call.resolve(to_json(**ended));
        }
      });
}

shell::CloseHandler cancel_audits_on_close(std::shared_ptr<SharedState> state) {
  // This only sets the flags; each audit sees its flag at its next cancel check and still ends its
  // call through its own thread.
  return [state = std::move(state)](shell::AppHandle) { state->running_audits.cancel_all(); };
}

}  // namespace tessarovine::app
