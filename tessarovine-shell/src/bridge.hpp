#pragma once
// The page channel's message and payload forms, independent of any webview.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tessarovine/platform/json.hpp"

namespace tessarovine::shell {

struct BridgeMessage {
  std::string command;
  platform::json::Value args;  // an object
};

// A message of the page: {"cmd": "<name>", "args": {...}}; other members are ignored.
// Failure: the rejection text for a malformed message.
[[nodiscard]] std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view json);

// {"paths":[...]} for drag enter and drop; the paths as given (already display text).
[[nodiscard]] std::string drag_paths_payload(const std::vector<std::string>& paths);

// The body of the function the backend calls with the arguments event and payload (JSON text):
// the payload is parsed as data, never evaluated.
inline constexpr std::string_view kDispatchFunctionBody =
    "window.__tessarovine_dispatch(event, JSON.parse(payload));";

// The name of the page's script-message handler.
inline constexpr std::string_view kMessageHandlerName = "tessarovine";

}  // namespace tessarovine::shell
