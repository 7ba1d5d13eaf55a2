#include "tessarovine/app/shared_state.hpp"

#include <fmt/format.h>

namespace tessarovine::app {

PoisonedLock::PoisonedLock(std::string_view name)
    : std::runtime_error(
          fmt::format("the {} lock is poisoned: a thread failed while it held the lock", name)) {}

SharedState::SharedState(platform::Env& env_, std::optional<std::string> endpoint,
                         core::AppState state, bool persist)
    : env(env_),
      analysis_endpoint(std::move(endpoint)),
      store("store", std::move(state)),
      persist_store(persist),
      last_report("last_report", std::nullopt) {}

void SharedState::save() {
  if (!persist_store) return;
  // Held across the copy and the write, so that a later save also writes a later state.
  std::lock_guard saving(save_mutex_);
  const core::AppState copy = store.with_lock([](const core::AppState& state) { return state; });
  if (auto saved = core::save_state(env, copy); !saved) {
    fmt::print(stderr, "tessarovine: store save failed: {}\n", saved.error().to_string());
  }
}

}  // namespace tessarovine::app
