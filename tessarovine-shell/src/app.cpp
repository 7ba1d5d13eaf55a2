/*
 * Forwards each AppHandle call to the AppCore it points at, gives App sole ownership of that core,
 * and lets Builder collect handlers that build() then moves into a new core. The core is made
 * before the WebKit backend because the backend is built against it, and attach comes last. Until
 * then the core has no backend and nothing may post through it.
 */
#include "tessarovine/shell/app.hpp"

#include "app_core.hpp"
#include "webkit_backend.hpp"

namespace tessarovine::shell {

std::expected<void, ShellError> AppHandle::emit(std::string_view event,
                                                std::string payload_json) const {
  return core_->emit(event, std::move(payload_json));
}

void AppHandle::run_on_main(Task task) const { core_->run_on_main(std::move(task)); }

void AppHandle::spawn_blocking(Task task) const { core_->spawn_blocking(std::move(task)); }

void AppHandle::pick_file(std::vector<FileFilter> filters,
                          std::move_only_function<void(std::optional<std::string>)> done) const {
  core_->pick_file(std::move(filters), std::move(done));
}

std::expected<std::filesystem::path, ShellError> AppHandle::path_from_page(
    std::string_view text) const {
  return core_->path_from_page(text);
}

App::App(std::unique_ptr<AppCore> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() { return AppHandle(*core_); }
int App::run() { return core_->run(); }

Builder::Builder() : registrations_(std::make_unique<Registrations>()) {}
Builder::Builder(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::register_uri_scheme(std::string scheme, SchemeHandler handler) {
  // A second registration of the same scheme replaces the first handler. A handler registered
  // under kPageScheme is stored but never called, because AppCore serves that scheme from the
  // asset table before it looks here.
  registrations_->schemes.insert_or_assign(std::move(scheme), std::move(handler));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  // Only one invoke handler is kept; a later call replaces the earlier one.
  registrations_->invoke = std::move(handler);
  return *this;
}

Builder& Builder::on_window_closed(CloseHandler handler) {
  registrations_->on_closed = std::move(handler);
  return *this;
}

std::expected<App, ShellError> Builder::build(AppConfig config) {
  // The registrations are moved into the core, so this Builder's own handlers are used up by the
  // first build.
  auto core = std::make_unique<AppCore>(std::move(config), std::move(*registrations_));
  auto backend = make_webkit_backend(*core);
  // On failure the new core, and the handlers moved into it, are destroyed here with no App
  // returned.
  if (!backend) return std::unexpected(backend.error());
  core->attach(std::move(*backend));
  return App(std::move(core));
}

}  // namespace tessarovine::shell
