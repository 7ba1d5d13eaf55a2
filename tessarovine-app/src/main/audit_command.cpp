#include <fmt/format.h>

#include "tessarovine/app/audit.hpp"
#include "tessarovine/platform/json.hpp"

namespace tessarovine::app {

namespace json = platform::json;

namespace {

void append_key(std::string& out, std::string_view key) {
  out += out.back() == '{' ? "\"" : ",\"";
  out += key;
  out += "\":";
}

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    json::append_string(out, *text);
  } else {
    out += "null";
  }
}

void append_working_copy(std::string& out, const core::WorkingCopy& copy) {
  out += '{';
  append_key(out, "path");
  json::append_string(out, copy.path);
  append_key(out, "bytes");
  json::append_uint(out, copy.bytes);
  append_key(out, "sha256");
  json::append_string(out, copy.sha256);
  append_key(out, "elapsed_ms");
  json::append_uint(out, copy.elapsed_ms);
  append_key(out, "hydrated");
  json::append_bool(out, copy.hydrated);
  out += '}';
}

void append_summary(std::string& out, const AuditSummary& s) {
  out += '{';
  append_key(out, "report_url");
  json::append_string(out, s.report_url);
  append_key(out, "file_name");
  json::append_string(out, s.file_name);
  append_key(out, "original_path");
  json::append_string(out, s.original_path);
  append_key(out, "working_copy");
  append_working_copy(out, s.working_copy);
  append_key(out, "hydrated");
  json::append_bool(out, s.hydrated);
  append_key(out, "redirected");
  append_optional_string(out, s.redirected);
  for (const auto& [key, count] : {std::pair{"source_bytes", s.source_bytes},
                                   {"tables", s.tables},
                                   {"columns", s.columns},
                                   {"measures", s.measures},
                                   {"relationships", s.relationships},
                                   {"parts", s.parts}}) {
    append_key(out, key);
    json::append_uint(out, count);
  }
  append_key(out, "origin");
  json::append_string(out, s.origin);
  append_key(out, "understood_schema");
  json::append_uint(out, s.understood_schema);
  out += '}';
}

}  // namespace

std::string to_json(const CopyPlan& plan) {
  std::string out = "{";
  append_key(out, "source_path");
  json::append_string(out, plan.source_path);
  append_key(out, "source_name");
  json::append_string(out, plan.source_name);
  append_key(out, "copy_path");
  json::append_string(out, plan.copy_path);
  append_key(out, "copy_dir");
  json::append_string(out, plan.copy_dir);
  append_key(out, "source_bytes");
  json::append_uint(out, plan.source_bytes);
  append_key(out, "needs_hydration");
  json::append_bool(out, plan.needs_hydration);
  append_key(out, "redirected");
  append_optional_string(out, plan.redirected);
  out += '}';
  return out;
}

std::string to_json(const CopyProgress& progress) {
  return fmt::format(R"({{"copied":{},"total":{}}})", progress.copied, progress.total);
}

std::string to_json(const core::WorkingCopy& copy) {
  std::string out;
  append_working_copy(out, copy);
  return out;
}

std::string to_json(const AnalyzeResult& result) {
  std::string out = R"({"report":)";
  append_summary(out, result.report);
  out += R"(,"ad":null})";
  return out;
}

void pbix_analyze(shell::AppHandle app, shell::Invocation& call) {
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
  const auto destination = parse_destination(*destination_text);
  if (!destination) {
    call.reject(shell::invalid_argument_text(call.command(), "destination", destination.error()));
    return;
  }
  // Answered on the main loop once the audit's thread has ended.
  app.run_blocking<std::expected<AnalyzeResult, std::string>>(
      [app, path = std::move(*path), destination = *destination] {
        return run_audit(app, path, destination);
      },
      [call = std::move(call)](
          std::expected<std::expected<AnalyzeResult, std::string>, shell::TaskFailure>
              ended) mutable {
        if (!ended) {
          call.reject(fmt::format("the audit thread failed: {}", ended.error().to_string()));
        } else if (!*ended) {
          call.reject(ended->error());
        } else {
          call.resolve(to_json(**ended));
        }
      });
}

}  // namespace tessarovine::app
