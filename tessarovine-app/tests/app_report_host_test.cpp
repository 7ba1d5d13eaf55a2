/*
 * Drives the report host through a headless program. Before any page is published it must answer
 * 404 with a fixed text. After that, every path under the report origin must return the most
 * recently published page with one fixed header set. report_url must render numbers up to the
 * 64-bit maximum. Both answers carry the same restrictive policy, kept here as kPolicy.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "tessarovine/app/report_host.hpp"

namespace tessarovine::app {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The policy on both the 404 and the 200 answers: scripts and connections are forbidden, and only
// the page's own origin may frame the report.
constexpr std::string_view kPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; script-src 'none'; "
    "connect-src 'none'; form-action 'none'; base-uri 'none'; frame-ancestors 'self'";

TEST(ReportHost, BeforeAnyPageAnswers404WithTheFixedText) {
  testing::ProgramUnderTest program;
  const auto response = program.app.request(report_url(1));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(*response,
            (shell::SchemeResponse{404,
                                   Headers{{"content-type", "text/plain; charset=utf-8"},
                                           {"content-security-policy", std::string(kPolicy)}},
                                   "no report has been published in this session"}));
  // The message has 44 bytes, so the body carries no trailing newline or padding.
  EXPECT_EQ(response->body.size(), 44u);
}

TEST(ReportHost, EveryPathGetsTheLatestPageWithItsHeaders) {
  testing::ProgramUnderTest program;
  // Two publishes in a row: the second must replace the first, not be appended to it.
  program.publish("<p>first</p>");
  program.publish("<p>second \xE2\x9C\x93</p>");
  const shell::SchemeResponse expected{200,
                                       Headers{{"content-type", "text/html; charset=utf-8"},
                                               {"cache-control", "no-store"},
                                               {"content-security-policy", std::string(kPolicy)},
                                               {"referrer-policy", "no-referrer"},
                                               {"x-content-type-options", "nosniff"}},
                                       "<p>second \xE2\x9C\x93</p>"};
  // A numbered path, another number, the bare root and a query string all get the second page,
  // because the host ignores the path and the query.
  for (const char* uri : {"report://localhost/r/1", "report://localhost/r/7", "report://localhost/",
                          "report://localhost/r/1?reload=2"}) {
    EXPECT_THAT(program.app.request(uri), ::testing::Optional(expected)) << uri;
  }
}

TEST(ReportHost, UrlOfReportNumber) {
  EXPECT_EQ(report_url(1), "report://localhost/r/1");
  // The largest std::uint64_t is printed in full decimal, with no wrap and no sign.
  EXPECT_EQ(report_url(18446744073709551615u), "report://localhost/r/18446744073709551615");
}

}  // namespace
}  // namespace tessarovine::app
