/*
 * Parses the page's channel messages into a command name and an argument object, and builds the
 * JSON payload of drag events.
 */
#include "bridge.hpp"

namespace tessarovine::shell {

namespace json = platform::json;

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
  auto parsed = json::parse(text);
  // Each rejection starts with "malformed message:" and, once the command name is known, names it.
  if (!parsed) return std::unexpected("malformed message: " + parsed.error().to_string());
  const json::Value* cmd = parsed->find("cmd");
  if (cmd == nullptr || !cmd->is_string()) {
    return std::unexpected(std::string("malformed message: no command name"));
  }
  const json::Value* args = parsed->find("args");
  if (args == nullptr || !args->is_object()) {
    return std::unexpected("malformed message: the arguments of " + cmd->as_string() +
                           " are not an object");
  }
  return BridgeMessage{cmd->as_string(), *args};
}

std::string drag_paths_payload(const std::vector<std::string>& paths) {
  json::Array items;
  items.reserve(paths.size());
  // The texts become JSON strings in the given order, as in {"paths":["a","b"]}.
  for (const auto& path : paths) items.emplace_back(path);
  return json::to_compact(json::Value(json::Object{{"paths", json::Value(std::move(items))}}));
}

}  // namespace tessarovine::shell
