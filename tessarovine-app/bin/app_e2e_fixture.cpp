// The program as it ships, with one report page published before the window opens: the page
// tries to run script in every way a report could, so the end-to-end tests can show none runs.

#include <string_view>
#include <vector>

#include "tessarovine/app/startup.hpp"

namespace tessarovine::app {
shell::AssetTable frontend_assets();
}

namespace {

constexpr std::string_view kScriptedReport = R"html(<!doctype html>
<html><head><title>Fixture report</title>
<style>body { font-family: sans-serif; color: #1b222c; }</style></head>
<body><h1 id="fixture-heading">Fixture report</h1>
<script>parent.postMessage("report-inline-script-ran", "*");</script>
<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" onload="parent.postMessage('report-handler-ran', '*')">
</body></html>)html";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tessarovine::app::run_program(args, tessarovine::platform::Env::system(),
                                       tessarovine::app::frontend_assets(),
                                       [](tessarovine::Shell& shell) {
                                         std::lock_guard lock(shell.last_report.mutex);
                                         shell.last_report.value = std::string(kScriptedReport);
                                       });
}
