/*
 * Routes traffic between the backend and the registered handlers. Page messages become Invocations
 * for the invoke handler, and scheme requests go to the embedded assets or to a registered scheme
 * handler. Events, drag stages, dialog answers and main-loop tasks are posted through the
 * backend's poster. Each handler call is wrapped by failure_of, so a throw becomes a rejection, a
 * 500 response or a line on standard error. Blocking work goes to a pool bounded at 64 threads.
 * Display texts of paths are handed out and resolved through page_paths_. attach must run before
 * any method that reaches backend_.
 */
#include "app_core.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "bridge.hpp"

namespace tessarovine::shell {

namespace {

// The page's event of each DragStage, in the enumeration's order.
constexpr std::array<std::string_view, 4> kDragEvents{"drag:enter", "drag:over", "drag:drop",
                                                      "drag:leave"};

// Enough for several audits at once without letting a runaway page start thousands.
constexpr std::size_t kMaxBlockingThreads = 64;

SchemeResponse plain_text(int status, std::string text) {
  return SchemeResponse{status, {{"content-type", "text/plain; charset=utf-8"}}, std::move(text)};
}

// A 404 whose plain-text body is `what`, such as "no such scheme".
SchemeResponse not_found(std::string_view what) { return plain_text(404, std::string(what)); }

// Runs `fn` on the main thread, where nothing it throws may reach the event loop: gives the
// description of what it threw, or none.
template <class Fn>
std::optional<std::string> failure_of(Fn&& fn) {
  try {
    std::forward<Fn>(fn)();
  } catch (...) {
    return describe_current_exception();
  }
  return std::nullopt;
}

// For example "tessarovine-shell: command save failed: boom".
void report_failure(std::string_view what, std::string_view failure) {
  fmt::print(stderr, "tessarovine-shell: {} failed: {}\n", what, failure);
}

}  // namespace

AppCore::AppCore(AppConfig config, Registrations registrations)
    : config_(std::move(config)),
      registrations_(std::move(registrations)),
      pool_(std::make_unique<BlockingPool>(kMaxBlockingThreads, [](const std::string& failure) {
        fmt::print(stderr, "tessarovine-shell: a blocking task failed: {}\n", failure);
      })) {}

void AppCore::attach(std::unique_ptr<Backend> backend) { backend_ = std::move(backend); }

std::string AppCore::page_url() const { return custom_scheme_url(kPageScheme, config_.window.url); }

std::vector<std::string> AppCore::scheme_names() const {
  std::vector<std::string> names{std::string(kPageScheme)};
  for (const auto& [name, handler] : registrations_.schemes) names.push_back(name);
  return names;
}

void AppCore::on_message(std::string_view message_json, Invocation::Deliver deliver) {
  auto message = parse_bridge_message(message_json);
  // An unparsable message is still answered: a throwaway Invocation with an empty command rejects
  // it with the parser's text, so the page's call does not hang.
  if (!message) {
    Invocation(std::string(), platform::json::Object{}, std::move(deliver), backend_->poster())
        .reject(message.error());
    return;
  }
  config_.marks("command", message->command);
  // Kept for a failure's report: a handler may move the invocation on before it throws.
  const std::string command = message->command;
  Invocation invocation(std::move(message->command), std::move(message->args), std::move(deliver),
                        backend_->poster());
  bool known = false;
  const auto failed = failure_of([&] {
    // With no invoke handler, `known` stays false and the call is rejected as not found.
    known = registrations_.invoke && registrations_.invoke(AppHandle(*this), invocation);
  });
  if (failed) {
    report_failure(fmt::format("command {}", command), *failed);
    // If the handler answered before it threw, this reject returns false and the earlier answer
    // stands.
    invocation.reject(internal_error_text(*failed));
  } else if (!known && !invocation.answered()) {
    invocation.reject(command_not_found_text(command));
  }
}

void AppCore::on_scheme_request(std::string_view scheme, SchemeRequest request,
                                SchemeResponder::Deliver deliver) {
  SchemeResponder responder(std::move(deliver), backend_->poster());
  // The page scheme is checked first, so no registered handler can shadow the embedded page.
  if (scheme == kPageScheme) {
    responder.respond(serve_page_file(request));
    return;
  }
  const auto it = registrations_.schemes.find(scheme);
  if (it == registrations_.schemes.end()) {
    responder.respond(not_found("no such scheme"));
    return;
  }
  // The handler gets the responder by reference and may move it on. If it responded before
  // throwing, this 500 is refused. A responder left unanswered answers 500 when it is dropped.
  if (const auto failed = failure_of([&] { it->second(AppHandle(*this), request, responder); })) {
    report_failure(fmt::format("request {}", request.uri), *failed);
    responder.respond(plain_text(500, internal_error_text(*failed)));
  }
}

SchemeResponse AppCore::serve_page_file(const SchemeRequest& request) const {
  // "request" is marked before the lookup, but "served" only after a successful decompression, so
  // a missing or corrupt file leaves no "served" mark.
  config_.marks("request", request.path);
  const auto file = find_asset(config_.assets, request.path);
  if (!file) return not_found("not found");
  auto body = decompress_asset(*file);
  if (!body) return plain_text(500, body.error().message);
  config_.marks("served", request.path);
  return SchemeResponse{200,
                        {{"content-type", std::string(content_type_for(file->path))},
                         {"content-security-policy", config_.content_security_policy}},
                        std::move(*body)};
}

void AppCore::emit_drag(DragStage stage, std::span<const std::filesystem::path> paths) {
  // Over and Leave carry no paths, only "{}".
  std::string payload = "{}";
  if (stage == DragStage::Enter || stage == DragStage::Drop) {
    // A drag that has only entered may never be dropped: it is no drop of the page's.
    const auto handing =
        stage == DragStage::Drop ? PagePaths::Handing::Drop : PagePaths::Handing::Drag;
    // The hand-out records what each display text stood for, so path_from_page can map the page's
    // text back to the real file.
    payload = drag_paths_payload(page_paths_.hand_out(paths, handing));
  }
  // The cast relies on DragStage listing Enter, Over, Drop and Leave in that order. For example,
  // Drop is index 2, which gives "drag:drop".
  post_event(std::string(kDragEvents[static_cast<std::size_t>(stage)]), std::move(payload));
}

void AppCore::window_closed() {
  if (!registrations_.on_closed) return;
  // The handler is taken out before it runs, so a second window_closed does nothing and the
  // handler runs at most once.
  auto on_closed = std::exchange(registrations_.on_closed, nullptr);
  if (const auto failed = failure_of([&] { on_closed(AppHandle(*this)); })) {
    report_failure("the close handler", *failed);
  }
}

std::expected<void, ShellError> AppCore::emit(std::string_view event, std::string payload_json) {
  // The payload is parsed only to check it; the page gets the caller's text unchanged.
  if (auto parsed = platform::json::parse(payload_json); !parsed) {
    return std::unexpected(ShellError{
        fmt::format("payload of {} is not JSON: {}", event, parsed.error().to_string())});
  }
  post_event(std::string(event), std::move(payload_json));
  return {};
}

void AppCore::post_event(std::string event, std::string payload_json) {
  // The posted task uses `this`, so it relies on the core still existing when the main loop runs
  // it.
  backend_->poster()([this, event = std::move(event), payload = std::move(payload_json)] {
    backend_->deliver_event(event, payload);
  });
}

void AppCore::run_on_main(Task task) {
  backend_->poster()([task = std::move(task)]() mutable {
    if (const auto failed = failure_of(task)) report_failure("work on the main loop", *failed);
  });
}

void AppCore::spawn_blocking(Task task) { pool_->spawn(std::move(task)); }

void AppCore::pick_file(std::vector<FileFilter> filters,
                        std::move_only_function<void(std::optional<std::string>)> done) {
  backend_->show_open_dialog(
      std::move(filters),
      [this, done = std::move(done)](std::optional<std::filesystem::path> path) mutable {
        const auto failed = failure_of([&] {
          std::optional<std::string> shown;
          // A one-element span holds the chosen path, and [0] is its display text, remembered as
          // the latest dialog answer.
          if (path) shown = page_paths_.hand_out({&*path, 1}, PagePaths::Handing::DialogAnswer)[0];
          done(std::move(shown));
        });
        // A throw from `done` is reported here, because this callback runs on the main loop where
        // it must not escape.
        if (failed) report_failure("the open-file dialog's answer", *failed);
      });
}

std::expected<std::filesystem::path, ShellError> AppCore::path_from_page(
    std::string_view text) const {
  return page_paths_.resolve(text);
}

int AppCore::run() { return backend_->run(); }

}  // namespace tessarovine::shell
