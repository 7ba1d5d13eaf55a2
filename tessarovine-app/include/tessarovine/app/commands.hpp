#pragma once
// The command dispatcher of the page and the simple commands.

#include <memory>
#include <string>
#include <vector>

#include "tessarovine/app/audit_cancel.hpp"
#include "tessarovine/app/shared_state.hpp"
#include "tessarovine/shell/app.hpp"

namespace tessarovine::app {

// The handler of every command of the page, bound to the process's one shared state, which it
// keeps alive, and to the observer of every audit's steps. Names are compared exactly; false for
// a name that is no command (the shell then rejects it as not found).
[[nodiscard]] shell::InvokeHandler command_handler(std::shared_ptr<SharedState> state,
                                                   AuditStepObserver observe_steps = {});

// The reply of app_status: product, version, frontend_embed, analysis_transport,
// analysis_endpoint and downloads_dir (resolved afresh, null when there is none).
[[nodiscard]] std::string app_status_json(const SharedState& state);

// The filters of the open-file dialog, as the Windows filter string gives them: "Power BI files"
// with "*.pbix" and "*.pbit", then "All files" with "*.*".
[[nodiscard]] std::vector<shell::FileFilter> pbix_file_filters();

}  // namespace tessarovine::app
