#pragma once
// One exchange with the analysis service over libcurl.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tessarovine/app/analysis.hpp"

namespace tessarovine::app {

// The most of a report page that is read; a longer answer is refused.
inline constexpr std::size_t kMaxReportBytes = 10'485'760;

// The service is outside our control: these keep one that stops answering from holding an audit
// for ever, while a slow but steady large answer still arrives (there is no total limit).
struct LiveLimits {
  std::chrono::seconds connect_timeout{30};
  // The exchange ends when fewer than one byte a second arrives for this long.
  std::chrono::seconds low_speed_time{120};
};

struct LiveAnswer {
  std::string page;  // valid UTF-8
  std::uint32_t schema_version = 0;
};

// The most redirects followed in one exchange.
inline constexpr int kMaxRedirects = 5;

// POSTs `body` to `endpoint` with the content type and the request's schema version as headers.
// Redirects are followed only within the endpoint's origin, at most kMaxRedirects of them, each
// hop as redirect_target gives it; one to any other origin gives `Transport` before anything is
// sent there. A final status outside 200-299, a failed exchange or an over-long body gives
// `Transport` too. No error text shows a user or password. The exchange is abandoned, with
// `Transport` too, once `cancel` is set: libcurl looks at it while it sends and waits, at least
// about once a second.
[[nodiscard]] std::expected<LiveAnswer, AnalysisError> post_to_service(
    std::string_view endpoint, std::string_view body, std::uint32_t request_schema_version,
    const std::atomic<bool>& cancel, const LiveLimits& limits = {});

// The URL of the request that follows a redirect from `asked` to `location` (a relative Location
// resolves against `asked`), when it stays within the origin of `endpoint`: its scheme, its host
// (with the zone of an IPv6 address) and its port in effect. The request carries the user and
// password of `endpoint`, or none when it names none, whatever the Location names: the service
// may not choose the credentials sent, and the user's go nowhere but to the origin they were
// written for. `Transport`, whose text names the origins without credentials, when the Location
// is not a URL or leads to another origin.
[[nodiscard]] std::expected<std::string, AnalysisError> redirect_target(std::string_view endpoint,
                                                                        std::string_view asked,
                                                                        std::string_view location);

// The value of `x-schema-version` when it is an optional "+" and decimal digits that fit 32 bits.
[[nodiscard]] std::optional<std::uint32_t> read_schema_version(std::string_view header_value);

}  // namespace tessarovine::app
