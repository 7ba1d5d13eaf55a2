#include "tessarovine/app/report_host.hpp"

#include <fmt/format.h>

namespace tessarovine::app {

std::string report_url(std::uint64_t n) {
  return shell::custom_scheme_url(kReportScheme, fmt::format("r/{}", n));
}

shell::SchemeResponse report_response(SharedState& state) {
  std::optional<std::string> page =
      state.last_report.with_lock([](const std::optional<std::string>& latest) { return latest; });
  const std::string policy(kReportPolicy);
  if (!page) {
    return shell::SchemeResponse{
        404,
        {{"content-type", "text/plain; charset=utf-8"}, {"content-security-policy", policy}},
        std::string(kNoReportText)};
  }
  return shell::SchemeResponse{200,
                               {{"content-type", "text/html; charset=utf-8"},
                                {"cache-control", "no-store"},
                                {"content-security-policy", policy},
                                {"referrer-policy", "no-referrer"},
                                {"x-content-type-options", "nosniff"}},
                               std::move(*page)};
}

shell::SchemeHandler report_protocol_handler(std::shared_ptr<SharedState> state) {
  return [state = std::move(state)](shell::AppHandle, const shell::SchemeRequest&,
                                    shell::SchemeResponder& responder) {
    responder.respond(report_response(*state));
  };
}

}  // namespace tessarovine::app
