#pragma once
// The program's dispatcher and report host on the shell's headless backend, over an Env whose
// local data folder and Downloads folder lie in a fresh temporary folder.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tessarovine/app/commands.hpp"
#include "tessarovine/app/config.hpp"
#include "tessarovine/app/report_host.hpp"
#include "tessarovine/app/shared_state.hpp"
#include "tessarovine/platform/testing/env_wrapper.hpp"
#include "tessarovine/shell/headless.hpp"

namespace tessarovine::app::testing {

// A temporary folder removed with its content at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An Env with LOCALAPPDATA in the temporary folder, no analysis service and no synced folders.
struct TestEnv {
  TestEnv();
  TempDir dir;
  platform::testing::EnvWrapper env;
  [[nodiscard]] std::filesystem::path state_file() const;
};

// The program's dispatcher, report host and close handler over `state`, without a window; every
// audit's steps are told to `observe_steps`.
[[nodiscard]] shell::HeadlessApp headless_program(const std::shared_ptr<SharedState>& state,
                                                  AuditStepObserver observe_steps = {});

// The reply of a command that failed with `message`: the message as a JSON string.
[[nodiscard]] shell::Reply rejected(std::string_view message);

struct ProgramUnderTest {
  explicit ProgramUnderTest(std::optional<std::string> endpoint = std::nullopt,
                            bool persist_store = true);
  // Publishes a page as the audit worker does.
  void publish(std::string page);

  TestEnv test_env;
  std::shared_ptr<SharedState> state;
  // Told of every audit's steps; set before the audit starts, to act at a chosen step.
  AuditStepObserver at_audit_step;
  shell::HeadlessApp app;
};

}  // namespace tessarovine::app::testing
