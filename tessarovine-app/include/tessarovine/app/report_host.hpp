#pragma once
// The report host: the `report` scheme, which serves the latest published report page.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tessarovine/app/shared_state.hpp"
#include "tessarovine/shell/app.hpp"

namespace tessarovine::app {

inline constexpr std::string_view kReportScheme = "report";

// Sent with every response of the scheme: no script, nothing loaded, inline styles and data
// images only, framed only by the program's page.
inline constexpr std::string_view kReportPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; script-src 'none'; "
    "connect-src 'none'; form-action 'none'; base-uri 'none'; frame-ancestors 'self'";

inline constexpr std::string_view kNoReportText = "no report has been published in this session";

// The URL of report number `n` (from 1).
[[nodiscard]] std::string report_url(std::uint64_t n);

// The answer to every request of the scheme: the latest page (200), or 404 before any.
[[nodiscard]] shell::SchemeResponse report_response(SharedState& state);

// The scheme's handler, bound to the process's shared state, which it keeps alive: it answers
// every request with report_response.
[[nodiscard]] shell::SchemeHandler report_protocol_handler(std::shared_ptr<SharedState> state);

}  // namespace tessarovine::app
