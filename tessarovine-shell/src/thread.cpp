/*
 * Runs a callable on a new pthread with a chosen stack size and waits for it, reporting a failure
 * to create the thread or an exception escaping the callable as a ThreadError. A Job on the
 * caller's stack carries the work in and the failure text out, and joining before returning keeps
 * it alive for the whole thread.
 */
#include "tessarovine/shell/thread.hpp"

#include <pthread.h>

#include <optional>

#include "tessarovine/platform/os_error.hpp"
#include "tessarovine/shell/blocking_pool.hpp"

namespace tessarovine::shell {

namespace {

struct Job {
  const std::function<void()>* work;
  std::optional<std::string> failure;
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    (*job->work)();
  } catch (...) {
    job->failure = describe_current_exception();
  }
  return nullptr;
}

// pthread functions return their error code rather than setting errno.
std::string system_error_text(int code) { return platform::os_error_from_errno(code).to_string(); }

}  // namespace

std::expected<void, ThreadError> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (const int rc = pthread_attr_init(&attributes); rc != 0) {
    return std::unexpected(ThreadError{ThreadError::Kind::CannotCreate, system_error_text(rc)});
  }
  Job job{&work, std::nullopt};
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attributes, stack_bytes);
  // The thread is created only if the stack size was accepted; either failure comes back as
  // CannotCreate, and the attributes are destroyed on both paths.
  if (rc == 0) rc = pthread_create(&thread, &attributes, run_job, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    return std::unexpected(ThreadError{ThreadError::Kind::CannotCreate, system_error_text(rc)});
  }
  pthread_join(thread, nullptr);
  if (job.failure) return std::unexpected(ThreadError{ThreadError::Kind::Failed, *job.failure});
  return {};
}

}  // namespace tessarovine::shell
