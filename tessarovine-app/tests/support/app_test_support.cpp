/*
 * Test support for the app: a uniquely named temporary folder that is deleted with its contents on
 * destruction, an environment whose local data and downloads folders lie inside it, and a headless
 * program built around one SharedState. ProgramUnderTest hands that state to every handler it
 * registers. A test can then inspect the state, store a page in its last_report with publish, and
 * watch audit steps through at_audit_step.
 */
#include "app_test_support.hpp"

#include <random>

#include <fmt/format.h>

#include "tessarovine/app/audit.hpp"

namespace tessarovine::app::testing {

TempDir::TempDir() {
  std::random_device seed;
  // Two 32-bit draws form one 64-bit value, written as 16 hexadecimal digits, so that folder names
  // differ between runs.
  path_ = std::filesystem::temp_directory_path() /
          fmt::format("tessarovine-app-{:016x}", std::uint64_t{seed()} << 32 | seed());
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // Errors are discarded so that the destructor never throws; a folder that cannot be removed is
  // left behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

TestEnv::TestEnv() : env(platform::Env::system()) {
  env.set_env("LOCALAPPDATA", dir.path().string());
  env.set_env("TESSAROVINE_API_URL", std::nullopt);
  env.set_downloads_folder(dir.path() / "Downloads");
}

std::filesystem::path TestEnv::state_file() const {
  // The same layout core::state_path builds under the local data folder: Tessarovine, then
  // state.json.
  return dir.path() / "Tessarovine" / "state.json";
}

shell::Reply rejected(std::string_view message) {
  shell::Reply reply{false, {}};
  platform::json::append_string(reply.json, message);
  return reply;
}

shell::HeadlessApp headless_program(const std::shared_ptr<SharedState>& state,
                                    AuditStepObserver observe_steps) {
  return shell::Builder()
      .register_uri_scheme(std::string(kReportScheme), report_protocol_handler(state))
      .invoke_handler(command_handler(state, std::move(observe_steps)))
      .on_window_closed(cancel_audits_on_close(state))
      .build_headless(build_context({}, false));
}

ProgramUnderTest::ProgramUnderTest(std::optional<std::string> endpoint, bool persist_store)
    : state(std::make_shared<SharedState>(test_env.env, std::move(endpoint), core::fresh_state(),
                                          persist_store)),
      app(headless_program(state, [this](AuditStep step) {
        // at_audit_step is checked at each step, so a test may set it after construction.
        if (at_audit_step) at_audit_step(step);
      })) {}

void ProgramUnderTest::publish(std::string page) {
  state->last_report.with_lock(
      [&page](std::optional<std::string>& latest) { latest = std::move(page); });
}

}  // namespace tessarovine::app::testing
