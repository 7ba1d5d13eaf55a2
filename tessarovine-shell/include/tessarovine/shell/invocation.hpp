#pragma once
// One call of a command from the page: its name, its JSON arguments, and the means to answer it
// exactly once, from any thread. A moved-from Invocation holds nothing: its name is empty, its
// arguments an empty object, it counts as answered and refuses every answer.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tessarovine/platform/json.hpp"
#include "tessarovine/shell/task.hpp"

namespace tessarovine::shell {

// An answer on its way to the page. A rejection's message stays text until the backend hands it
// to its page channel.
struct Answer {
  bool ok = false;
  // The reply's JSON text when ok, else the rejection's message.
  std::string text;
};

// The shell's rejection texts.
[[nodiscard]] std::string command_not_found_text(std::string_view command);
// An argument that is missing or has the wrong type: names the key, the command and the problem.
[[nodiscard]] std::string invalid_argument_text(std::string_view command, std::string_view key,
                                                std::string_view problem);
// A command whose handler threw `what` (see describe_current_exception) before answering.
[[nodiscard]] std::string internal_error_text(std::string_view what);
// A command that ended without answering its call.
inline constexpr std::string_view kUnansweredText = "the command ended without answering";

class Invocation {
 public:
  using Deliver = std::move_only_function<void(Answer)>;
  using Post = std::function<void(Task)>;

  // `args` must be a JSON object. `deliver` runs on the main loop, reached through `post`.
  Invocation(std::string command, platform::json::Value args, Deliver deliver, Post post);
  Invocation(Invocation&&) noexcept;
  Invocation& operator=(Invocation&&) noexcept;
  // An invocation dropped unanswered is rejected with kUnansweredText.
  ~Invocation();

  [[nodiscard]] const std::string& command() const;
  [[nodiscard]] const platform::json::Value& args() const;

  // The member `key` of the arguments as text, unchanged; else the invalid-argument text
  // ("missing required key ..." or "invalid type: ..., expected a string").
  [[nodiscard]] std::expected<std::string, std::string> string_arg(std::string_view key) const;

  // Answer with JSON text. Text that is not JSON is never delivered as a reply: the call is
  // rejected with the parser's description instead. False when the call was already answered
  // or this object was moved from.
  bool resolve(std::string json_text);
  // Answer with a rejection carrying `message`. False when the call was already answered or this
  // object was moved from.
  bool reject(std::string_view message);
  // True once this object can no longer answer: it answered, or it was moved from.
  [[nodiscard]] bool answered() const;

 private:
  struct Channel;
  std::unique_ptr<Channel> channel_;
};

}  // namespace tessarovine::shell
