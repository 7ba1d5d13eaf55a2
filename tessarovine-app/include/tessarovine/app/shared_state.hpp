#pragma once
// tessarovine::app::SharedState: the one shared state of the process, bound to the command
// handler, the report host and the window's close handler when they are registered with the shell.
//
// Locks: `store` and `last_report` are held only for an in-memory change or copy, and no thread
// takes one while holding the other. `analysis_endpoint` and `persist_store` are fixed before
// the state is shared and read without a lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tessarovine/app/audit_cancel.hpp"
#include "tessarovine/core/store.hpp"
#include "tessarovine/platform/env.hpp"

namespace tessarovine::app {

// What taking a poisoned lock throws: the thread that takes it fails as the holder did, an audit
// thread as a failed audit, a main-thread handler as an internal error.
class PoisonedLock : public std::runtime_error {
 public:
  explicit PoisonedLock(std::string_view name);
};

// A value reached only under its own lock, through with_lock. A holder that fails (its function
// throws) poisons the lock for good, since the value may be half changed: every later with_lock,
// on any thread, throws PoisonedLock instead of running its function, so nothing reads or saves
// that value again.
template <class T>
class Guarded {
 public:
  // `name` says which lock it is when it is found poisoned.
  Guarded(std::string_view name, T value) : name_(name), value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs `fn` with the value under the lock and gives what it gives, which must not be a
  // reference: nothing of the value leaves the lock but copies.
  template <class Fn>
  std::invoke_result_t<Fn, T&> with_lock(Fn&& fn) {
    return locked(value_, std::forward<Fn>(fn));
  }
  template <class Fn>
  std::invoke_result_t<Fn, const T&> with_lock(Fn&& fn) const {
    return locked(value_, std::forward<Fn>(fn));
  }

 private:
  template <class Value, class Fn>
  std::invoke_result_t<Fn, Value&> locked(Value& value, Fn&& fn) const {
    static_assert(!std::is_reference_v<std::invoke_result_t<Fn, Value&>>,
                  "a reference would reach the value outside its lock");
    std::lock_guard lock(mutex_);
    if (poisoned_) throw PoisonedLock(name_);
    try {
      return std::invoke(std::forward<Fn>(fn), value);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  std::string_view name_;
  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;
  T value_;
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
  // overlap, and the later one writes the later state. A poisoned store lock throws PoisonedLock
  // and writes nothing.
  void save();

 private:
  std::mutex save_mutex_;
};

}  // namespace tessarovine::app
