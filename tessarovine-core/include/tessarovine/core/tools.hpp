#pragma once
// The tool catalogue: the fixed list of tools the window's tool rail shows, in rail order, and
// its JSON form for the page. Tool ids are the names the rest of the program uses for tools
// (formatting requests, usage records).

#include <string>
#include <string_view>
#include <vector>

namespace tessarovine::core {

// The group a tool belongs to. The page groups the rail by the written names, so they are part
// of the page's contract.
enum class ToolTier {
  FreeOffline,     // "free-offline": formatters that run on the machine, sending nothing
  OnDeviceDecode,  // "on-device-decode": the audit, which decodes the user's file on the machine
  ApiTools,        // "api-tools": tools that call an outside API
};

// The written name of a tier, as above.
[[nodiscard]] std::string_view tier_name(ToolTier tier);

struct Tool {
  std::string id;     // lower-case words joined by hyphens, unique in the catalogue
  std::string label;  // the rail button's text and the pane's title
  std::string blurb;  // one or two sentences under the pane's title
  ToolTier tier = ToolTier::FreeOffline;
  bool implemented = false;  // false: shown disabled, as coming later

  // A tool holding copies of the texts.
  [[nodiscard]] static Tool make(std::string_view id, std::string_view label,
                                 std::string_view blurb, ToolTier tier, bool implemented);

  friend bool operator==(const Tool&, const Tool&) = default;
};

// A fresh list of the six tools, in rail order; the caller owns it.
[[nodiscard]] std::vector<Tool> tool_catalogue();

// A tool's JSON object, compact: {"id":..,"label":..,"blurb":..,"tier":..,"implemented":..}.
void append_tool_json(std::string& out, const Tool& tool);
[[nodiscard]] std::string tool_json(const Tool& tool);

// A compact JSON array of the tools' objects, in list order.
[[nodiscard]] std::string catalogue_json(const std::vector<Tool>& tools);

}  // namespace tessarovine::core
