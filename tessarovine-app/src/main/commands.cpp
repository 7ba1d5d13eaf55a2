#include "tessarovine/app/commands.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "tessarovine/app/audit.hpp"
#include "tessarovine/app/config.hpp"
#include "tessarovine/app/format_command.hpp"
#include "tessarovine/core/tools.hpp"
#include "tessarovine/platform/json.hpp"
#include "tessarovine/platform/text.hpp"

namespace tessarovine::app {

namespace json = platform::json;

namespace {

// What the commands are bound to.
struct Bound {
  std::shared_ptr<SharedState> state;
  AuditStepObserver observe_steps;
};

void app_status(shell::AppHandle, const Bound& bound, shell::Invocation& call) {
  call.resolve(app_status_json(*bound.state));
}

void list_tools(shell::AppHandle, const Bound&, shell::Invocation& call) {
  call.resolve(core::catalogue_json(core::tool_catalogue()));
}

void pbix_cancel(shell::AppHandle, const Bound& bound, shell::Invocation& call) {
  bound.state->running_audits.cancel_all();
  call.resolve("null");
}

// The dialog stands over the window but is not modal to it, and the main loop keeps running while
// it is open: the call is answered when the user closes it. A pick while it is open brings it to
// the front and is answered null, as a cancelled pick is.
void pbix_pick_file(shell::AppHandle app, const Bound&, shell::Invocation& call) {
  app.pick_file(pbix_file_filters(),
                [call = std::move(call)](std::optional<std::string> path) mutable {
                  std::string reply;
                  json::append_optional_string(reply, path);
                  call.resolve(std::move(reply));
                });
}

// One command of the page: its name, compared byte for byte, and what runs it. Each runner takes
// the arguments it needs from the invocation and answers it, now or later.
struct Command {
  std::string_view name;
  void (*run)(shell::AppHandle, const Bound&, shell::Invocation&);
};

constexpr std::array kCommands{
    Command{"app_status", app_status},
    Command{"list_tools", list_tools},
    Command{"format_code", [](shell::AppHandle app, const Bound& bound,
                              shell::Invocation& call) { format_code(app, bound.state, call); }},
    Command{"pbix_cancel", pbix_cancel},
    Command{"pbix_analyze",
            [](shell::AppHandle app, const Bound& bound, shell::Invocation& call) {
              pbix_analyze(app, bound.state, bound.observe_steps, call);
            }},
    Command{"pbix_pick_file", pbix_pick_file},
};

}  // namespace

std::string app_status_json(const SharedState& state) {
  std::optional<std::string> downloads;
  if (auto folder = state.env.downloads_folder()) downloads = platform::display_text(*folder);
  std::string out;
  json::ObjectWriter status(out);
  status.string("product", kProductName);
  status.string("version", kVersion);
  status.string("frontend_embed", "real");
  status.string("analysis_transport", state.analysis_endpoint ? "live" : "sample");
  json::append_optional_string(status.key("analysis_endpoint"), state.analysis_endpoint);
  json::append_optional_string(status.key("downloads_dir"), downloads);
  status.close();
  return out;
}

std::vector<shell::FileFilter> pbix_file_filters() {
  return {{"Power BI files", {"*.pbix", "*.pbit"}}, {"All files", {"*.*"}}};
}

shell::InvokeHandler command_handler(std::shared_ptr<SharedState> state,
                                     AuditStepObserver observe_steps) {
  return [bound = Bound{std::move(state), std::move(observe_steps)}](shell::AppHandle app,
                                                                     shell::Invocation& call) {
    const auto command = std::ranges::find(kCommands, call.command(), &Command::name);
    if (command == kCommands.end()) return false;
    command->run(app, bound, call);
    return true;
  };
}

}  // namespace tessarovine::app
