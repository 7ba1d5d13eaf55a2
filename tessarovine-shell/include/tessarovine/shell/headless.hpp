#pragma once
// The headless backend: the same application without a window, for integration tests. The
// calling thread plays the main thread: invoke() and request() run the handlers on it and pump
// the main loop's queue until the answer arrives; events are captured in memory; the open-file
// dialog answers what the test set.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessarovine/shell/app.hpp"

namespace tessarovine::shell {

// What the page receives: ok with the reply's JSON text, or a rejection whose JSON text is a
// string holding the rejection's message.
struct Reply {
  bool ok = false;
  std::string json;
  friend bool operator==(const Reply&, const Reply&) = default;
};

struct CapturedEvent {
  std::string event;
  std::string payload_json;
  friend bool operator==(const CapturedEvent&, const CapturedEvent&) = default;
};

class HeadlessApp {
 public:
  HeadlessApp(HeadlessApp&&) noexcept;
  ~HeadlessApp();

  [[nodiscard]] AppHandle handle();

  // Sends the page's message {cmd, args} as the bridge receives it (message_json is the whole
  // message) and waits for the reply, running main-loop work meanwhile. A reply that does not
  // come within `limit` gives none.
  [[nodiscard]] std::optional<Reply> post_message(
      std::string_view message_json, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // invoke(cmd, args) is post_message of {"cmd": cmd, "args": args}.
  [[nodiscard]] std::optional<Reply> invoke(
      std::string_view command, std::string_view args_json = "{}",
      std::chrono::milliseconds limit = std::chrono::seconds(30));

  // A request of a custom scheme (the page scheme or a registered one), answered in memory.
  [[nodiscard]] std::optional<SchemeResponse> request(
      std::string_view uri, std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Runs main-loop work until `count` events have been captured or `limit` passes; then gives
  // every captured event and forgets them.
  [[nodiscard]] std::vector<CapturedEvent> take_events(
      std::size_t count = 0, std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Reports a file drag to the page as the window would: enter, over, drop, leave.
  void drag_enter(const std::vector<std::filesystem::path>& paths);
  void drag_over();
  void drag_drop(const std::vector<std::filesystem::path>& paths);
  void drag_leave();

  // Closes the window as the user would: the close handler runs on the calling thread.
  void close_window();

  // What the next open-file dialogs answer (none: cancelled), and the filters they were shown.
  void set_file_dialog_answer(std::optional<std::filesystem::path> path);
  [[nodiscard]] std::vector<std::vector<FileFilter>> file_dialogs_shown() const;

 private:
  friend class Builder;
  class Backend;
  HeadlessApp(std::unique_ptr<AppCore> core, Backend& backend);
  std::unique_ptr<AppCore> core_;
  Backend* backend_;
};

}  // namespace tessarovine::shell
