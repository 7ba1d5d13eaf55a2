#pragma once
// The format_code command behind the formatter tools of the page.

#include <memory>

#include "tessarovine/app/shared_state.hpp"
#include "tessarovine/shell/app.hpp"
#include "tessarovine/shell/invocation.hpp"

namespace tessarovine::app {

// Reads `toolId`, then `source`; formats the source in the tool's language, records a run of the
// tool and replies {"formatted", "changed", "ad": null, "declined"}. `changed` compares the two
// texts with every CR LF read as LF, as a text box holds them. `declined` is null, or, when
// the formatter handed the source back unchanged, why and where ("unclosed '(' at line 1,
// column 4"). Rejects with "unknown tool: {}" for an id that names no formatter, and with the
// formatter's own text for a language it does not format yet; neither records a run.
//
// Main thread. The run is in the store before the reply; the store is saved on a blocking-pool
// thread, so a press never waits on the disk (saves write the latest state; see SharedState::save).
void format_code(shell::AppHandle app, const std::shared_ptr<SharedState>& state,
                 shell::Invocation& call);

}  // namespace tessarovine::app
