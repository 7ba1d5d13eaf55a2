#pragma once
// tessarovine::app::SharedState: the one shared state of the process, bound to the command
// handler, the report host and the window's close handler when they are registered with the shell.
//
// Locks: `store` and `last_report` are held only for an in-memory change or copy, and no thread
// takes one while holding the other. `analysis_endpoint` and `persist_store` are fixed before
// the state is shared and read without a lock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "tessarovine/app/audit_cancel.hpp"
#include "tessarovine/core/store.hpp"
#include "tessarovine/platform/env.hpp"

namespace tessarovine::app {

// A value behind its own mutex.
template <class T>
struct Guarded {
  std::mutex mutex;
  T value;
};

struct SharedState {
  SharedState(platform::Env& env, std::optional<std::string> endpoint, core::AppState state,
              bool persist);

  // The OS seam that the store, the Downloads folder and the copies go through.
  platform::Env& env;
  const std::optional<std::string> analysis_endpoint;
  Guarded<core::AppState> store;
  // False when the store file was unreadable at start-up: then nothing writes it this launch.
  const bool persist_store;
  Guarded<std::optional<std::string>> last_report;
  std::atomic<std::uint64_t> report_seq{0};
  // The cancel flags of the audits running now, for pbix_cancel and the window's close.
  app::RunningAudits running_audits;

  // Writes a copy of the store to state.json unless persist_store is false. A failure prints
  // "tessarovine: store save failed: {}" and goes no further. Any thread; two saves never
  // overlap, and the later one writes the later state.
  void save();

 private:
  std::mutex save_mutex_;
};

}  // namespace tessarovine::app
