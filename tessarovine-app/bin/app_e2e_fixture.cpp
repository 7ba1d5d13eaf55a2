// The program as it ships, with one report page published before the window opens: the page
// tries to run script in every way a report could, so the end-to-end tests can show none runs.
// With TESSAROVINE_E2E_CONTEXT_MENU_LOG naming a file, every context menu of the page is
// appended to it as one JSON line {"offered":[...],"shown":[...]} of its items' action names.

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tessarovine/app/startup.hpp"
#include "tessarovine/platform/json.hpp"

namespace tessarovine::app {
shell::AssetTable frontend_assets();
}

namespace {

namespace json = tessarovine::platform::json;

constexpr std::string_view kScriptedReport = R"html(<!doctype html>
<html><head><title>Fixture report</title>
<style>body { font-family: sans-serif; color: #1b222c; }</style></head>
<body><h1 id="fixture-heading">Fixture report</h1>
<script>parent.postMessage("report-inline-script-ran", "*");</script>
<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" onload="parent.postMessage('report-handler-ran', '*')">
</body></html>)html";

json::Value names(const std::vector<std::string>& items) {
  json::Array out;
  for (const auto& item : items) out.emplace_back(item);
  return json::Value(std::move(out));
}

void log_context_menu(const std::string& log, const tessarovine::shell::ContextMenuItems& menu) {
  const std::string line = json::to_compact(
      json::Value(json::Object{{"offered", names(menu.offered)}, {"shown", names(menu.shown)}}));
  if (std::FILE* file = std::fopen(log.c_str(), "a")) {
    fmt::print(file, "{}\n", line);
    std::fclose(file);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const char* menu_log = std::getenv("TESSAROVINE_E2E_CONTEXT_MENU_LOG");
  return tessarovine::app::run_program(
      args, tessarovine::platform::Env::system(), tessarovine::app::frontend_assets(),
      [](tessarovine::app::SharedState& shell) {
        std::lock_guard lock(shell.last_report.mutex);
        shell.last_report.value = std::string(kScriptedReport);
      },
      [log = std::string(menu_log != nullptr ? menu_log : "")](
          tessarovine::shell::AppConfig& config) {
        if (log.empty()) return;
        config.context_menu_observer = [log](const tessarovine::shell::ContextMenuItems& menu) {
          log_context_menu(log, menu);
        };
      });
}
