/*
 * Carries one call from the page to a command handler and makes sure an unanswered call is still
 * rejected. The command, its arguments and the delivery functions live in a heap channel, so
 * moving an Invocation moves only the pointer. resolve and reject answer through that channel, and
 * an Invocation destroyed or overwritten while it still holds one rejects with kUnansweredText.
 */
#include "tessarovine/shell/invocation.hpp"

#include <fmt/format.h>
#include <utility>

#include "answer_once.hpp"

namespace tessarovine::shell {

namespace json = platform::json;

namespace {

Answer failure(std::string_view message) { return Answer{false, std::string(message)}; }

}  // namespace

std::string command_not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

std::string internal_error_text(std::string_view what) {
  return fmt::format("internal error: {}", what);
}

std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view problem) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, problem);
}

struct Invocation::Channel : AnswerOnce<Answer> {
  std::string command;
  json::Value args;
};

Invocation::Invocation(std::string command, json::Value args, Deliver deliver, Post post)
    : channel_(std::make_unique<Channel>()) {
  channel_->command = std::move(command);
  channel_->args = std::move(args);
  channel_->deliver = std::move(deliver);
  channel_->post = std::move(post);
}

Invocation::Invocation(Invocation&&) noexcept = default;
Invocation& Invocation::operator=(Invocation&& other) noexcept {
  if (this != &other) {
    if (channel_) channel_->answer(failure(kUnansweredText));
    channel_ = std::move(other.channel_);
  }
  return *this;
}

Invocation::~Invocation() {
  if (channel_) channel_->answer(failure(kUnansweredText));
}

const std::string& Invocation::command() const {
  // A moved-from Invocation has no channel; its command then reads as an empty string and its args
  // as an empty object instead of dereferencing null.
  static const std::string kNone;
  return channel_ ? channel_->command : kNone;
}

const json::Value& Invocation::args() const {
  static const json::Value kNone{json::Object{}};
  return channel_ ? channel_->args : kNone;
}

std::expected<std::string, std::string> Invocation::string_arg(std::string_view key) const {
  const std::string& name = command();
  const json::Value* value = args().find(key);
  if (value == nullptr) {
    // Example: command "open" without key "path" is refused with "invalid args `path` for command
    // `open`: command open missing required key path".
    return std::unexpected(invalid_argument_text(
        name, key, fmt::format("command {} missing required key {}", name, key)));
  }
  if (!value->is_string()) {
    return std::unexpected(invalid_argument_text(
        name, key, fmt::format("invalid type: {}, expected a string", json::describe(*value))));
  }
  return value->as_string();
}

bool Invocation::resolve(std::string json_text) {
  if (!channel_) return false;
  // A reply that does not parse becomes a rejection naming the parse error, so the page never
  // receives invalid JSON as a result.
  if (auto parsed = json::parse(json_text); !parsed) {
    return channel_->answer(
        failure(fmt::format("reply is not JSON: {}", parsed.error().to_string())));
  }
  return channel_->answer(Answer{true, std::move(json_text)});
}

bool Invocation::reject(std::string_view message) {
  return channel_ && channel_->answer(failure(message));
}

// A moved-from Invocation counts as answered, since nothing can answer through it any more.
bool Invocation::answered() const { return !channel_ || channel_->answered.load(); }

}  // namespace tessarovine::shell
