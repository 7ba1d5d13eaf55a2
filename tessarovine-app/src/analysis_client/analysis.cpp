/*
 * Turns a decoded model request into a report page. With no endpoint it wraps a built-in sample
 * page in a banner quoting the file's own counts. With one it posts the request as JSON to the
 * service and wraps the returned page in a banner stating how much was sent. The result records
 * the schema version and whether the page is live; the sample always claims version 1.
 */
#include "tessarovine/app/analysis.hpp"

#include <fmt/format.h>

#include "live_transport.hpp"
#include "tessarovine/app/banners.hpp"
#include "tessarovine/app/sample_report.hpp"

namespace tessarovine::app {
namespace {

// Nothing is sent here; the counts come from the request, so the banner describes the user's file
// while the page below stays the reference sample.
AnalysisReport sample_report(const pbix::AnalysisRequest& request) {
  const SampleFacts facts{
      .file_name = request.source.file_name,
      .file_bytes = request.source.byte_len,
      .parts = request.parts.size(),
      .tables = request.model.tables.size(),
      .columns = request.model.column_count(),
      .measures = request.model.measures.size(),
      .relationships = request.model.relationships.size(),
  };
  // Version 1 and live=false mark the sample; summarize later turns live into the "sample" origin.
  return AnalysisReport{inject_after_body(kSampleReportPage, sample_banner(facts)), 1, false};
}

std::expected<AnalysisReport, AnalysisError> live_report(const std::string& endpoint,
                                                         const pbix::AnalysisRequest& request,
                                                         const std::atomic<bool>& cancel) {
  std::string body;
  body.reserve(128);
  // The live banner quotes body.size(), the exact number of JSON bytes posted, not the file's
  // size.
  pbix::append_json(body, request);
  auto answer = post_to_service(endpoint, body, request.schema_version, cancel);
  // A failed or cancelled exchange passes its error through unchanged, and no banner is built.
  if (!answer) return std::unexpected(std::move(answer.error()));
  const std::string banner =
      live_banner(request.source.file_name, body.size(), request.source.byte_len);
  return AnalysisReport{inject_after_body(answer->page, banner), answer->schema_version, true};
}

}  // namespace

std::string AnalysisError::to_string() const {
  switch (kind) {
    case Kind::SerializePayload:
      return fmt::format("serialize payload: {}", detail);
    case Kind::Transport:
      break;
  }
  return fmt::format("analysis transport: {}", detail);
}

std::expected<AnalysisReport, AnalysisError> run_analysis(
    const std::optional<std::string>& endpoint, const pbix::AnalysisRequest& request,
    const std::atomic<bool>& cancel) {
  // Only an absent endpoint selects the sample; an empty string still goes to live_report.
  if (!endpoint) return sample_report(request);
  return live_report(*endpoint, request, cancel);
}

}  // namespace tessarovine::app
