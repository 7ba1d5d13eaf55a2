#include "tessarovine/app/format_command.hpp"

#include <fmt/format.h>

#include "tessarovine/formatters/format.hpp"
#include "tessarovine/platform/json.hpp"

namespace tessarovine::app {

void format_code(Shell& shell, shell::Invocation& call) {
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
  const auto formatted = formatters::format_code_dispatch(*language, *source);
  if (!formatted) {
    call.reject(formatted.error());
    return;
  }
  const bool changed = *formatted != *source;

  const std::int64_t now = platform::unix_seconds(shell.env);
  {
    std::lock_guard lock(shell.store.mutex);
    core::record_tool_run(shell.store.value, *tool_id, now);
  }
  // After the lock is released: the save takes it again for its copy.
  shell.save();

  std::string reply;
  platform::json::ObjectWriter w(reply);
  w.string("formatted", *formatted);
  w.boolean("changed", changed);
  w.key("ad") += "null";
  w.close();
  call.resolve(std::move(reply));
}

}  // namespace tessarovine::app
