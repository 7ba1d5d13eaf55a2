#pragma once
// The analysis client: turns the request of one audit into its report page, by the built-in sample
// report when no analysis service is configured, or by one POST to the service.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "tessarovine/pbix/request.hpp"

namespace tessarovine::app {

struct AnalysisReport {
  std::string html;                  // the whole page, transport banner included
  std::uint32_t schema_version = 1;  // the payload schema the page answers; 1 for the sample
  bool live = false;                 // true when the page came from the analysis service
};

struct AnalysisError {
  enum class Kind { SerializePayload, Transport };
  Kind kind = Kind::Transport;
  std::string detail;

  // "serialize payload: {}" or "analysis transport: {}".
  [[nodiscard]] std::string to_string() const;
};

// Without an endpoint: the sample report under a banner of what was read; nothing is sent.
// With one: the request's compact JSON posted to the endpoint exactly as given, and the returned
// page under a banner of how much was sent. Blocks the calling thread for the whole exchange,
// which is abandoned, with a Transport error, within about a second of `cancel` being set.
[[nodiscard]] std::expected<AnalysisReport, AnalysisError> run_analysis(
    const std::optional<std::string>& endpoint, const pbix::AnalysisRequest& request,
    const std::atomic<bool>& cancel);

}  // namespace tessarovine::app
