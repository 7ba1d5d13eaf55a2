#pragma once
// The webview application shell: a Builder that registers URI-scheme handlers, one invoke
// handler and a close handler, each holding whatever state it needs, and builds an App on
// WebKitGTK (or a HeadlessApp for tests, see headless.hpp) that serves the embedded page from
// kPageScheme, answers every command of the page exactly once, delivers events and reports file
// drops.
//
// Threads: handlers run on the main thread. Invocation, SchemeResponder and AppHandle::emit may
// be used from any thread; what they deliver reaches the page on the main loop, in call order.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessarovine/shell/assets.hpp"
#include "tessarovine/shell/blocking_pool.hpp"
#include "tessarovine/shell/error.hpp"
#include "tessarovine/shell/invocation.hpp"
#include "tessarovine/shell/scheme.hpp"
#include "tessarovine/shell/startup_marks.hpp"

namespace tessarovine::shell {

class AppCore;
class HeadlessApp;
struct Registrations;

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a path of the page scheme
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
};

// Everything the shell builds the application from.
struct AppConfig {
  // Reverse-DNS, e.g. "com.example.app": the GTK application id and the program name, so the
  // window's WM_CLASS and application id match a desktop entry of that name.
  std::string identifier;
  std::string product_name;  // the application name
  std::string version;
  WindowConfig window;
  // Sent as the content-security-policy header with every file of the page scheme.
  std::string content_security_policy;
  AssetTable assets;
  // The window icon: an icon name, looked up in the icon theme and under icon_resource_path, a
  // GResource folder laid out like an icon theme ("16x16/apps/{icon_name}.png"). Empty for none.
  std::string icon_name;
  std::string icon_resource_path;
  // Let WebKitWebDriver drive the window (the program was started with --automation).
  bool allow_automation = false;
  // Where the shell marks its start-up steps: the window built, the page requested, each page
  // file served, each command received.
  StartupMarks marks;
};

// One filter of the open-file dialog: its name and the file name patterns it lets through, written
// as the Windows dialog takes them: "*.pbix" is every name ending in ".pbix" in any letter case,
// "*.*" and "*" are every file; any other pattern is a glob matched as it stands.
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

// Describes why a blocking task gave no result.
struct TaskFailure {
  std::string message;
  [[nodiscard]] const std::string& to_string() const { return message; }
};

// A handle on the running application, cheap to copy, valid while the App lives.
class AppHandle {
 public:
  explicit AppHandle(AppCore& core) : core_(&core) {}

  // Sends an event to the page. Any thread. Payload text that is not JSON is refused.
  [[nodiscard]] std::expected<void, ShellError> emit(std::string_view event,
                                                     std::string payload_json) const;

  // Runs `task` on the main loop. Any thread. What it throws is written to standard error.
  void run_on_main(Task task) const;

  // Runs `task` on a blocking-pool thread. Any thread.
  void spawn_blocking(Task task) const;

  // Runs `work` on a blocking-pool thread, then `done` on the main loop with its result, or
  // with the failure when an exception escaped `work`.
  template <class R>
  void run_blocking(std::move_only_function<R()> work,
                    std::move_only_function<void(std::expected<R, TaskFailure>)> done) const {
    spawn_blocking([self = *this, work = std::move(work), done = std::move(done)]() mutable {
      auto result = std::make_shared<std::expected<R, TaskFailure>>(capture(work));
      self.run_on_main([done = std::move(done), result]() mutable { done(std::move(*result)); });
    });
  }

  // Shows the open-file dialog with `filters` (the first preselected), over the window but not
  // modal to it; `done` gets the chosen path as its display text, or none on cancel, on the main
  // loop. There is one dialog at a time: while it is open, a call brings it to the front and its
  // `done` gets none. Main thread.
  void pick_file(std::vector<FileFilter> filters,
                 std::move_only_function<void(std::optional<std::string>)> done) const;

  // The file that a path of the page names. The dialog and drops hand the page display texts,
  // which lose the bytes that are not UTF-8; a text handed out that way gives the path it stood
  // for in the latest dialog answer, drop or drag that handed it out, any other text gives itself
  // as a path. The latest dialog answer and the latest drop are remembered whole; of earlier
  // ones, the most recent texts. Failure: in that latest one the text stood for two or more
  // files, and which the page chose cannot be told; the error is a whole sentence for the user,
  // naming the text. Any thread.
  [[nodiscard]] std::expected<std::filesystem::path, ShellError> path_from_page(
      std::string_view text) const;

 private:
  template <class R>
  static std::expected<R, TaskFailure> capture(std::move_only_function<R()>& work);

  AppCore* core_;
};

// What a handler throws on the main thread stops at the shell, never reaching the event loop:
// a command it has not answered is rejected with internal_error_text of what it threw, a scheme
// request it has not answered gets 500 with that text, and anything else it threw is written to
// standard error. An answer given before the throw stands.

// Called once per command from the page, on the main thread. Returns false when it does not
// know the command; the shell then rejects the call with command_not_found_text. It may answer
// at once or move the invocation on and answer later.
using InvokeHandler = std::function<bool(AppHandle, Invocation&)>;
// Called once per request of a registered scheme, on the main thread. It may respond at once or
// move the responder on and respond later.
using SchemeHandler = std::function<void(AppHandle, const SchemeRequest&, SchemeResponder&)>;
// Called once when the window has closed, on the main thread, before the event loop stops. Work
// still running on the blocking pool is waited for before the process ends, so this is where it
// is told to stop.
using CloseHandler = std::function<void(AppHandle)>;

// The windowed application.
class App {
 public:
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  [[nodiscard]] AppHandle handle();
  // Shows the window and runs the event loop until the window closes; gives the exit code.
  int run();

 private:
  friend class Builder;
  explicit App(std::unique_ptr<AppCore> core);
  std::unique_ptr<AppCore> core_;
};

class Builder {
 public:
  Builder();
  Builder(Builder&&) noexcept;
  ~Builder();

  Builder& register_uri_scheme(std::string scheme, SchemeHandler handler);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& on_window_closed(CloseHandler handler);

  // The application on WebKitGTK: window, webview, page, channel, drops. Failure: no display,
  // or the webview cannot be made.
  [[nodiscard]] std::expected<App, ShellError> build(AppConfig config);
  // The same application without a window, for tests.
  [[nodiscard]] HeadlessApp build_headless(AppConfig config);

 private:
  std::unique_ptr<Registrations> registrations_;
};

template <class R>
std::expected<R, TaskFailure> AppHandle::capture(std::move_only_function<R()>& work) {
  try {
    return work();
  } catch (...) {
    return std::unexpected(TaskFailure{describe_current_exception()});
  }
}

}  // namespace tessarovine::shell
