// The program as it ships, with one report page published before the window opens: the page
// tries to run script in every way a report could, so the end-to-end tests can show none runs.
// With TESSAROVINE_E2E_CONTEXT_MENU_LOG naming a file, every context menu of the page is
// appended to it as one JSON line {"offered":[...],"shown":[...]} of its items' action names.
//
// The menus are watched from outside the shell, through GLib's signal emission:
// - an emission hook on the webview's "context-menu" runs before any handler of the view, so
//   it sees the menu as the webview offered it;
// - a handler connected after the shell's to each view runs once the shell has trimmed the
//   menu, and only when the menu is shown: the shell's TRUE (no menu) stops the emission;
// - an idle callback, after the emission, writes the line: nothing shown when that handler
//   did not run.

#include <webkit/webkit.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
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

std::string item_name(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return "separator";
  const auto action = webkit_context_menu_item_get_stock_action(item);
  auto* actions = static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
  const GEnumValue* value = g_enum_get_value(actions, action);
  std::string name = value != nullptr ? value->value_nick : std::to_string(action);
  g_type_class_unref(actions);
  return name;
}

json::Value item_names(WebKitContextMenu* menu) {
  json::Array names;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    names.emplace_back(item_name(WEBKIT_CONTEXT_MENU_ITEM(item->data)));
  }
  return json::Value(std::move(names));
}

// The menus of the emissions not yet written, and the file they go to. Main thread only.
class ContextMenuLog {
 public:
  explicit ContextMenuLog(std::string path) : path_(std::move(path)) {}

  [[nodiscard]] bool wanted() const { return !path_.empty(); }

  // Needs the webview's type set up, as it is once the shell has built its view.
  void install() {
    g_signal_add_emission_hook(g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), 0, on_offered,
                               this, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, on_realized, this,
                               nullptr);
  }

 private:
  struct Menu {
    json::Value offered;
    json::Value shown = json::Value(json::Array{});
  };

  static gboolean on_offered(GSignalInvocationHint*, guint, const GValue* params, gpointer self) {
    auto& log = *static_cast<ContextMenuLog*>(self);
    if (log.pending_.empty()) g_idle_add(write_pending, self);
    log.pending_.push_back(Menu{item_names(WEBKIT_CONTEXT_MENU(g_value_get_object(&params[1])))});
    return TRUE;
  }

  // A view takes no click before it is realized, so its first menu is seen too.
  static gboolean on_realized(GSignalInvocationHint*, guint, const GValue* params, gpointer self) {
    gpointer widget = g_value_get_object(&params[0]);
    const auto shown = reinterpret_cast<gpointer>(on_shown);
    if (WEBKIT_IS_WEB_VIEW(widget) &&
        g_signal_handler_find(widget, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, shown, nullptr) == 0) {
      g_signal_connect_after(widget, "context-menu", G_CALLBACK(on_shown), self);
    }
    return TRUE;
  }

  static gboolean on_shown(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                           gpointer self) {
    auto& log = *static_cast<ContextMenuLog*>(self);
    if (!log.pending_.empty()) log.pending_.back().shown = item_names(menu);
    return FALSE;
  }

  static gboolean write_pending(gpointer self) {
    auto& log = *static_cast<ContextMenuLog*>(self);
    if (std::FILE* file = std::fopen(log.path_.c_str(), "a")) {
      for (const auto& menu : log.pending_) {
        fmt::print(file, "{}\n",
                   json::to_compact(json::Value(
                       json::Object{{"offered", menu.offered}, {"shown", menu.shown}})));
      }
      std::fclose(file);
    }
    log.pending_.clear();
    return G_SOURCE_REMOVE;
  }

  std::string path_;
  std::vector<Menu> pending_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const char* menu_log = std::getenv("TESSAROVINE_E2E_CONTEXT_MENU_LOG");
  ContextMenuLog log(menu_log != nullptr ? menu_log : "");
  // Runs once the shell has built its view, before it shows the window.
  const auto before_run = [&log](tessarovine::app::SharedState& state) {
    state.last_report.with_lock(
        [](std::optional<std::string>& latest) { latest = std::string(kScriptedReport); });
    if (log.wanted()) log.install();
  };
  return tessarovine::app::run_program(args, tessarovine::platform::Env::system(),
                                       tessarovine::app::frontend_assets(), before_run);
}
