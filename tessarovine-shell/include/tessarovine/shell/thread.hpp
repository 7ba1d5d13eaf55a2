#pragma once
// Running a piece of start-up work on a thread of its own with a chosen stack size.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace tessarovine::shell {

struct ThreadError {
  enum class Kind { CannotCreate, Failed };
  Kind kind = Kind::Failed;
  std::string message;  // the system's error, or the description of the escaped exception
  [[nodiscard]] const std::string& to_string() const { return message; }
};

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it to end.
// CannotCreate: the thread could not be started (the system's error text); Failed: an exception
// escaped `work`.
[[nodiscard]] std::expected<void, ThreadError> run_on_thread_with_stack(
    std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace tessarovine::shell
