#pragma once
// The part of the application that every backend shares: registrations, the page scheme, the
// message channel's rules, the paths handed to the page and the blocking pool. A backend
// supplies only the platform's means: reaching the main loop, delivering an event, showing the
// open-file dialog, running.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "page_paths.hpp"
#include "tessarovine/shell/app.hpp"
#include "tessarovine/shell/blocking_pool.hpp"

namespace tessarovine::shell {

class Backend {
 public:
  using Post = std::function<void(Task)>;
  virtual ~Backend() = default;
  // Queues work for the main loop, in call order. The function is safe to call from any thread
  // and at any time, also after the backend is gone (the work is then dropped).
  [[nodiscard]] virtual Post poster() = 0;
  // Main thread. Calls the page's dispatch function with the event and its JSON payload.
  virtual void deliver_event(const std::string& event, const std::string& payload_json) = 0;
  // Main thread. `done` gets the chosen file, or none, on the main loop.
  virtual void show_open_dialog(
      std::vector<FileFilter> filters,
      std::move_only_function<void(std::optional<std::filesystem::path>)> done) = 0;
  // Main thread. Shows the window and runs the loop until it closes.
  virtual int run() = 0;
};

// The notifications of a file drag, as the page gets them.
enum class DragStage { Enter, Over, Drop, Leave };

// What a Builder registers, handed whole to the application it builds.
struct Registrations {
  std::map<std::string, SchemeHandler, std::less<>> schemes;
  InvokeHandler invoke;
  CloseHandler on_closed;
};

class AppCore {
 public:
  AppCore(AppConfig config, Registrations registrations);
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  // Once, before anything runs: the backend, made for this core.
  void attach(std::unique_ptr<Backend> backend);

  // What the backends call.
  [[nodiscard]] const AppConfig& config() const { return config_; }
  // The page's URL.
  [[nodiscard]] std::string page_url() const;
  // Every custom scheme the webview must know: the page scheme, then the registered ones.
  [[nodiscard]] std::vector<std::string> scheme_names() const;
  // Main thread: a message of the page's channel (its JSON text). Every message is answered
  // through `deliver`: by the invoke handler, or rejected as malformed or not found.
  void on_message(std::string_view message_json, Invocation::Deliver deliver);
  // Main thread: a request of `scheme`. The page scheme is served from the assets; a registered
  // scheme goes to its handler; any other is answered 404.
  void on_scheme_request(std::string_view scheme, SchemeRequest request,
                         SchemeResponder::Deliver deliver);
  // Any thread: a drag notification for the page. Enter and Drop carry the dragged files, handed
  // out as their display texts; Over and Leave carry none.
  void emit_drag(DragStage stage, std::span<const std::filesystem::path> paths = {});
  // Main thread, once: the window has closed.
  void window_closed();

  // What AppHandle and App offer, as they document it.
  [[nodiscard]] std::expected<void, ShellError> emit(std::string_view event,
                                                     std::string payload_json);
  void run_on_main(Task task);
  void spawn_blocking(Task task);
  void pick_file(std::vector<FileFilter> filters,
                 std::move_only_function<void(std::optional<std::string>)> done);
  [[nodiscard]] std::expected<std::filesystem::path, ShellError> path_from_page(
      std::string_view text) const;
  int run();

 private:
  [[nodiscard]] SchemeResponse serve_page_file(const SchemeRequest& request) const;
  // Any thread: the event reaches the page on the main loop.
  void post_event(std::string event, std::string payload_json);

  AppConfig config_;
  Registrations registrations_;
  // Every path handed to the page, by its display text.
  PagePaths page_paths_;
  std::unique_ptr<Backend> backend_;
  // Declared last so that it is joined first, while the backend still takes posted work.
  std::unique_ptr<BlockingPool> pool_;
};

}  // namespace tessarovine::shell
