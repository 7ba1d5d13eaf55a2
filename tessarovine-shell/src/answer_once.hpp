#pragma once
// The rule behind every responder of the shell: the first answer wins and is delivered on the
// main loop; later answers are refused.

#include <atomic>
#include <functional>
#include <utility>

#include "tessarovine/shell/task.hpp"

namespace tessarovine::shell {

template <class Value>
struct AnswerOnce {
  std::move_only_function<void(Value)> deliver;
  std::function<void(Task)> post;
  std::atomic<bool> answered{false};

  // Any thread. False when an answer was given before.
  bool answer(Value value) {
    if (answered.exchange(true)) return false;
    post([deliver = std::move(deliver), value = std::move(value)]() mutable {
      deliver(std::move(value));
    });
    return true;
  }
};

}  // namespace tessarovine::shell
