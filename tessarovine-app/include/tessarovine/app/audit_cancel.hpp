#pragma once
// How an audit is stopped. Each audit has a cancel flag of its own, made on the main thread when
// pbix_analyze arrives, so that a cancel sent before the audit's thread has started is not lost.
// pbix_cancel and a closed window set the flags of the audits running; an audit looks at its flag
// at every step from the plan to the publish.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tessarovine::app {

// One audit's cancel flag, shared by the main thread and the audit's thread. Loaded and stored
// with relaxed order: it carries no other data.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The steps at which the audit itself looks at its flag. The copier also looks before every read
// of the source and of the copy, and the live exchange while it runs.
enum class AuditStep { BeforeCopy, AfterCopy, BeforeDecode, BeforeAnalysis, BeforePublish };

// Told of each AuditStep on the audit's thread, just before the audit looks at its flag there.
// The program passes none; a test acts at a chosen step with one, and the audit benchmark times
// the steps.
using AuditStepObserver = std::function<void(AuditStep)>;

// The cancel flags of the audits that are running. Any thread.
class RunningAudits {
 public:
  // A new audit's flag, not set, counted as running until finished() is called with it.
  [[nodiscard]] CancelFlag started();
  void finished(const CancelFlag& flag);
  // Sets the flag of every audit that is running; when none is, nothing happens.
  void cancel_all();

 private:
  std::mutex mutex_;
  std::vector<CancelFlag> flags_;
};

}  // namespace tessarovine::app
