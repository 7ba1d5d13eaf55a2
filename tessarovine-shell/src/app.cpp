#include "tessarovine/shell/app.hpp"

#include <fmt/format.h>

#include "app_core.hpp"
#include "webkit_backend.hpp"

namespace tessarovine::shell {

std::expected<void, ShellError> AppHandle::emit(std::string_view event,
                                                std::string payload_json) const {
  if (auto parsed = platform::json::parse(payload_json); !parsed) {
    return std::unexpected(ShellError{
        fmt::format("payload of {} is not JSON: {}", event, parsed.error().to_string())});
  }
  core_->backend->poster()(
      [core = core_, event = std::string(event), payload = std::move(payload_json)] {
        core->backend->deliver_event(event, payload);
      });
  return {};
}

void AppHandle::run_on_main(Task task) const { core_->backend->poster()(std::move(task)); }

void AppHandle::spawn_blocking(Task task) const { core_->pool->spawn(std::move(task)); }

void AppHandle::pick_file(std::vector<FileFilter> filters,
                          std::move_only_function<void(std::optional<std::string>)> done) const {
  core_->backend->show_open_dialog(
      std::move(filters),
      [core = core_, done = std::move(done)](std::optional<std::filesystem::path> path) mutable {
        done(path ? std::optional(core->page_paths.hand_out(*path)) : std::nullopt);
      });
}

std::filesystem::path AppHandle::path_from_page(std::string_view text) const {
  return core_->page_paths.resolve(text);
}

App::App(std::unique_ptr<AppCore> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() { return AppHandle(*core_); }
int App::run() { return core_->backend->run(); }

Builder::Builder() : core_(std::make_unique<AppCore>()) {}
Builder::Builder(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::register_uri_scheme(std::string scheme, SchemeHandler handler) {
  core_->schemes.insert_or_assign(std::move(scheme), std::move(handler));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  core_->invoke = std::move(handler);
  return *this;
}

Builder& Builder::on_window_closed(CloseHandler handler) {
  core_->on_closed = std::move(handler);
  return *this;
}

std::expected<App, ShellError> Builder::build(AppConfig config) {
  core_->config = std::move(config);
  auto backend = make_webkit_backend(*core_);
  if (!backend) return std::unexpected(backend.error());
  core_->backend = std::move(*backend);
  return App(std::move(core_));
}

}  // namespace tessarovine::shell
