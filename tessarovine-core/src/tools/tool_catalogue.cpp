/*
 * Builds the fixed list of tools the program offers and maps each tool tier to the text name used
 * when tools are written out. Each tool has an id, a display label, a short description, a tier
 * and whether it works yet. Tool::make only turns the views into owned strings.
 */
#include "tessarovine/core/tools.hpp"

namespace tessarovine::core {

std::string_view tier_name(ToolTier tier) {
  switch (tier) {
    case ToolTier::FreeOffline:
      return "free-offline";
    case ToolTier::OnDeviceDecode:
      return "on-device-decode";
    case ToolTier::ApiTools:
      // ApiTools breaks out of the switch so that it shares the final return with any value
      // outside the enumerators, and such values also read as "api-tools".
      break;
  }
  return "api-tools";
}

Tool Tool::make(std::string_view id, std::string_view label, std::string_view blurb, ToolTier tier,
                bool implemented) {
  return Tool{std::string(id), std::string(label), std::string(blurb), tier, implemented};
}

std::vector<Tool> tool_catalogue() {
  std::vector<Tool> tools;
  // Six entries follow, so the pushes below never reallocate; keep the count in step when a tool
  // is added.
  tools.reserve(6);
  // This order is the order in which the catalogue is returned and serialised; only the first two
  // entries are marked implemented.
  tools.push_back(Tool::make("pbix-audit", "Model Audit",
                             "Open a .pbix and find every measure and column nothing reaches. "
                             "Decoded on your machine; only the model structure is analysed.",
                             ToolTier::OnDeviceDecode, true));
  tools.push_back(Tool::make("dax", "DAX Formatter",
                             "Format DAX offline. Nothing leaves your machine.",
                             ToolTier::FreeOffline, true));
  tools.push_back(Tool::make("m", "Power Query (M) Formatter", "Format M offline. Coming soon.",
                             ToolTier::FreeOffline, false));
  tools.push_back(Tool::make("sql", "SQL Formatter", "Format SQL offline. Coming soon.",
                             ToolTier::FreeOffline, false));
  tools.push_back(Tool::make("pdf-read", "PDF Reader", "Extract tables and text from PDFs.",
                             ToolTier::ApiTools, false));
  tools.push_back(Tool::make("estate-cost", "Data-Estate Cost Review",
                             "Review your data-estate spend.", ToolTier::ApiTools, false));
  return tools;
}

}  // namespace tessarovine::core
