#include "app_core.hpp"

#include <fmt/format.h>

#include <utility>

#include "bridge.hpp"

namespace tessarovine::shell {

namespace {

// Enough for several audits at once without letting a runaway page start thousands.
constexpr std::size_t kMaxBlockingThreads = 64;

SchemeResponse not_found(std::string_view what) {
  return SchemeResponse{404, {{"content-type", "text/plain; charset=utf-8"}}, std::string(what)};
}

}  // namespace

AppCore::AppCore()
    : pool(std::make_unique<BlockingPool>(kMaxBlockingThreads, [](const std::string& failure) {
        fmt::print(stderr, "tessarovine-shell: a blocking task failed: {}\n", failure);
      })) {}

void AppCore::on_message(std::string_view message_json, Invocation::Deliver deliver) {
  auto message = parse_bridge_message(message_json);
  if (!message) {
    Invocation(std::string(), platform::json::Object{}, std::move(deliver), backend->poster())
        .reject(message.error());
    return;
  }
  config.marks("command", message->command);
  Invocation invocation(std::move(message->command), std::move(message->args), std::move(deliver),
                        backend->poster());
  const bool known = invoke && invoke(AppHandle(*this), invocation);
  if (!known && !invocation.answered()) {
    invocation.reject(command_not_found_text(invocation.command()));
  }
}

void AppCore::on_scheme_request(std::string_view scheme, SchemeRequest request,
                                SchemeResponder::Deliver deliver) {
  SchemeResponder responder(std::move(deliver), backend->poster());
  if (scheme == kPageScheme) {
    responder.respond(serve_page_file(request));
    return;
  }
  const auto it = schemes.find(scheme);
  if (it == schemes.end()) {
    responder.respond(not_found("no such scheme"));
    return;
  }
  it->second(AppHandle(*this), request, std::move(responder));
}

SchemeResponse AppCore::serve_page_file(const SchemeRequest& request) const {
  config.marks("request", request.path);
  const auto file = find_asset(config.assets, request.path);
  if (!file) return not_found("not found");
  auto body = decompress_asset(*file);
  if (!body) {
    return SchemeResponse{
        500, {{"content-type", "text/plain; charset=utf-8"}}, body.error().message};
  }
  config.marks("served", request.path);
  return SchemeResponse{200,
                        {{"content-type", std::string(content_type_for(file->path))},
                         {"content-security-policy", config.content_security_policy}},
                        std::move(*body)};
}

void AppCore::emit_drag(std::string_view kind, const std::vector<std::filesystem::path>* paths) {
  const std::string event = fmt::format("drag:{}", kind);
  std::string payload = "{}";
  if (paths != nullptr) {
    std::vector<std::string> texts;
    texts.reserve(paths->size());
    for (const auto& path : *paths) texts.push_back(page_paths.hand_out(path));
    payload = drag_paths_payload(texts);
  }
  backend->poster()(
      [this, event, payload = std::move(payload)] { backend->deliver_event(event, payload); });
}

void AppCore::window_closed() {
  if (on_closed) std::exchange(on_closed, nullptr)(AppHandle(*this));
}

std::string AppCore::page_url() const { return custom_scheme_url(kPageScheme, config.window.url); }

std::vector<std::string> AppCore::scheme_names() const {
  std::vector<std::string> names{std::string(kPageScheme)};
  for (const auto& [name, handler] : schemes) names.push_back(name);
  return names;
}

}  // namespace tessarovine::shell
