#include "tessarovine/app/shared_state.hpp"

#include <fmt/format.h>

namespace tessarovine::app {

SharedState::SharedState(platform::Env& env_, std::optional<std::string> endpoint,
                         core::AppState state, bool persist)
    : env(env_), analysis_endpoint(std::move(endpoint)), persist_store(persist) {
  store.value = std::move(state);
}

void SharedState::save() {
  if (!persist_store) return;
  // Held across the copy and the write, so that a later save also writes a later state.
  std::lock_guard saving(save_mutex_);
  core::AppState copy;
  {
    std::lock_guard lock(store.mutex);
    copy = store.value;
  }
  if (auto saved = core::save_state(env, copy); !saved) {
    fmt::print(stderr, "tessarovine: store save failed: {}\n", saved.error().to_string());
  }
}

}  // namespace tessarovine::app
