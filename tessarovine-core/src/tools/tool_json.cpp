#include "tessarovine/core/tools.hpp"
#include "tessarovine/platform/json.hpp"

namespace tessarovine::core {

namespace json = platform::json;

void append_tool_json(std::string& out, const Tool& tool) {
  out += "{\"id\":";
  json::append_string(out, tool.id);
  out += ",\"label\":";
  json::append_string(out, tool.label);
  out += ",\"blurb\":";
  json::append_string(out, tool.blurb);
  out += ",\"tier\":";
  json::append_string(out, tier_name(tool.tier));
  out += ",\"implemented\":";
  json::append_bool(out, tool.implemented);
  out += '}';
}

std::string tool_json(const Tool& tool) {
  std::string out;
  append_tool_json(out, tool);
  return out;
}

std::string catalogue_json(const std::vector<Tool>& tools) {
  std::string out = "[";
  for (std::size_t i = 0; i < tools.size(); ++i) {
    if (i > 0) out += ',';
    append_tool_json(out, tools[i]);
  }
  out += ']';
  return out;
}

}  // namespace tessarovine::core
