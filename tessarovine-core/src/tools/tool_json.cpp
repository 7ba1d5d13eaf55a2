/*
 * Serialises tools to JSON text through the platform object writer: one object per tool with its
 * id, label, blurb, tier name and implemented flag, and an array of them for a whole catalogue.
 * append_tool_json writes into the caller's string, so the array is built in one string with no
 * temporary per tool.
 */
#include "tessarovine/core/tools.hpp"
#include "tessarovine/platform/json.hpp"

namespace tessarovine::core {

namespace json = platform::json;

void append_tool_json(std::string& out, const Tool& tool) {
  json::ObjectWriter record(out);
  record.string("id", tool.id);
  record.string("label", tool.label);
  record.string("blurb", tool.blurb);
  record.string("tier", tier_name(tool.tier));
  record.boolean("implemented", tool.implemented);
  // Ends this tool's object before a comma or the closing bracket is appended after it.
  record.close();
}

std::string tool_json(const Tool& tool) {
  std::string out;
  append_tool_json(out, tool);
  return out;
}

std::string catalogue_json(const std::vector<Tool>& tools) {
  std::string out = "[";
  for (std::size_t i = 0; i < tools.size(); ++i) {
    // Commas go only between records: three tools give "[a,b,c]", an empty list gives "[]".
    if (i > 0) out += ',';
    append_tool_json(out, tools[i]);
  }
  out += ']';
  return out;
}

}  // namespace tessarovine::core
