#include "tessarovine/app/format_command.hpp"

#include <fmt/format.h>

#include "tessarovine/formatters/format.hpp"
#include "tessarovine/platform/json.hpp"

namespace tessarovine::app {

namespace {

// The next character of `text` from `i`, a CR LF read as one LF; moves `i` past it.
char next_reading_crlf_as_lf(std::string_view text, std::size_t& i) {
  if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
  return text[i++];
}

// Whether a formatter's output differs from its source, every CR LF in either read as LF: a text
// box holds its lines with LF alone, and the formatter ends them with CR LF.
bool differs_beyond_line_ends(std::string_view output, std::string_view source) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < output.size() && j < source.size()) {
    if (next_reading_crlf_as_lf(output, i) != next_reading_crlf_as_lf(source, j)) return true;
  }
  return i < output.size() || j < source.size();
}

}  // namespace

void format_code(shell::AppHandle app, const std::shared_ptr<SharedState>& state,
                 shell::Invocation& call) {
  const auto tool_id = call.string_arg("toolId");
  if (!tool_id) {
    call.reject(tool_id.error());
    return;
  }
  const auto source = call.string_arg("source");
  if (!source) {
    call.reject(source.error());
    return;
  }
  const auto language = formatters::parse_language(*tool_id);
  if (!language) {
    call.reject(fmt::format("unknown tool: {}", *tool_id));
    return;
  }
  const auto output = formatters::format_code_dispatch(*language, *source);
  if (!output) {
    call.reject(output.error());
    return;
  }
  const bool changed = differs_beyond_line_ends(output->text, *source);

  const std::int64_t now = platform::unix_seconds(state->env);
  state->store.with_lock(
      [&](core::AppState& stored) { core::record_tool_run(stored, *tool_id, now); });
  // The save takes the lock again for its copy, so whichever save runs last writes the latest
  // state, whatever order the pool runs them in.
  app.spawn_blocking([state] { state->save(); });

  std::optional<std::string> declined;
  if (output->declined) declined = output->declined->to_string();
  std::string reply;
  platform::json::ObjectWriter w(reply);
  w.string("formatted", output->text);
  w.boolean("changed", changed);
  w.key("ad") += "null";
  platform::json::append_optional_string(w.key("declined"), declined);
  w.close();
  call.resolve(std::move(reply));
}

}  // namespace tessarovine::app
