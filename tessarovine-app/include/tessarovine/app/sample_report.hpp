#pragma once
// The built-in sample report: a complete static audit of a fictitious wholesale model, shown when
// no analysis service is configured. It runs without scripts and requests nothing.

#include <string_view>

namespace tessarovine::app {

// Generated at build time from assets/sample-report; UTF-8, one "<body>" start tag.
extern const std::string_view kSampleReportPage;

}  // namespace tessarovine::app
