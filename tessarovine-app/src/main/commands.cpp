#include "tessarovine/app/commands.hpp"

#include <fmt/format.h>

#include "tessarovine/app/audit.hpp"
#include "tessarovine/app/config.hpp"
#include "tessarovine/app/format_command.hpp"
#include "tessarovine/core/tools.hpp"
#include "tessarovine/platform/json.hpp"
#include "tessarovine/platform/text.hpp"

namespace tessarovine::app {

namespace json = platform::json;

namespace {

std::string state_missing_text(std::string_view command) {
  return fmt::format("state not managed for field `shell` on command `{}`", command);
}

void app_status(SharedState& shell, shell::Invocation& call) {
  call.resolve(app_status_json(shell));
}

void list_tools(shell::Invocation& call) {
  call.resolve(core::catalogue_json(core::tool_catalogue()));
}

void pbix_cancel(SharedState& shell, shell::Invocation& call) {
  shell.running_audits.cancel_all();
  call.resolve("null");
}

// The dialog is not modal to the window, and the main loop keeps running while it is open: the
// call is answered when the user closes it.
void pbix_pick_file(shell::AppHandle app, shell::Invocation& call) {
  app.pick_file(pbix_file_filters(),
                [call = std::move(call)](std::optional<std::string> path) mutable {
                  std::string reply;
                  json::append_optional_string(reply, path);
                  call.resolve(std::move(reply));
                });
}

}  // namespace

std::string app_status_json(SharedState& shell) {
  std::optional<std::string> downloads;
  if (auto folder = shell.env.downloads_folder()) downloads = platform::display_text(*folder);
  std::string out;
  json::ObjectWriter status(out);
  status.string("product", kProductName);
  status.string("version", kVersion);
  status.string("frontend_embed", "real");
  status.string("analysis_transport", shell.analysis_endpoint ? "live" : "sample");
  json::append_optional_string(status.key("analysis_endpoint"), shell.analysis_endpoint);
  json::append_optional_string(status.key("downloads_dir"), downloads);
  status.close();
  return out;
}

std::vector<shell::FileFilter> pbix_file_filters() {
  return {{"Power BI files", {"*.pbix", "*.pbit"}}, {"All files", {"*.*"}}};
}

bool invoke_handler(shell::AppHandle app, shell::Invocation& call) {
  const std::string& name = call.command();
  if (name == "pbix_analyze") {
    pbix_analyze(app, call);
    return true;
  }
  const bool needs_shell = name == "app_status" || name == "pbix_cancel" || name == "format_code";
  if (!needs_shell && name != "list_tools" && name != "pbix_pick_file") return false;
  SharedState* shell = app.state<SharedState>();
  if (needs_shell && shell == nullptr) {
    call.reject(state_missing_text(name));
    return true;
  }
  if (name == "app_status") {
    app_status(*shell, call);
  } else if (name == "list_tools") {
    list_tools(call);
  } else if (name == "pbix_cancel") {
    pbix_cancel(*shell, call);
  } else if (name == "format_code") {
    format_code(app, *shell, call);
  } else {
    pbix_pick_file(app, call);
  }
  return true;
}

}  // namespace tessarovine::app
