/*
 * Checks the built-in sample report page as text. It must be one valid UTF-8 HTML document with a
 * single bare body tag and a script at its end, and it may refer to no outside resource or URL
 * except the SVG namespace. Its row and group counts must agree with the figures it prints, and
 * every view control must be a radio input placed before the panes. The last test runs the
 * analysis with no service and adds the working-copy banner, showing that both banners land
 * between the body tag and the page div.
 */
#include "tessarovine/app/sample_report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>

#include "tessarovine/app/analysis.hpp"
#include "tessarovine/app/banners.hpp"
#include "tessarovine/platform/utf8.hpp"

namespace tessarovine::app {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Overlapping matches count, since each search restarts one byte past the last match: "aa" in
// "aaa" counts 2.
std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// Held as a view so count, find and rfind work on the page without copying it.
const std::string_view kPage = kSampleReportPage;

TEST(SampleReportPage, IsOneStaticUtf8Document) {
  EXPECT_TRUE(platform::utf8::is_valid(kPage));
  EXPECT_THAT(std::string(kPage), StartsWith("<!DOCTYPE html>\n<html lang=\"en\">"));
  EXPECT_THAT(std::string(kPage), EndsWith("</html>"));
  EXPECT_THAT(std::string(kPage), HasSubstr("<meta charset=\"utf-8\">"));
  EXPECT_THAT(std::string(kPage), HasSubstr("content=\"width=device-width, initial-scale=1\""));
  EXPECT_THAT(std::string(kPage),
              HasSubstr("<title>Tessarovine · Larkspur Wholesale.pbix</title>"));
  EXPECT_EQ(count(kPage, "<style"), 1u);
  // A single "<body" that is also the bare "<body>", so banners inserted after the body tag can
  // only land in one place.
  EXPECT_EQ(count(kPage, "<body"), 1u);
  EXPECT_EQ(count(kPage, "<body>"), 1u);
  EXPECT_EQ(count(kPage, "<script"), 1u);
  // The script is the last thing in the body.
  const auto script_end = kPage.rfind("</script>");
  EXPECT_EQ(kPage.substr(script_end), "</script>\n</body>\n</html>");
}

TEST(SampleReportPage, NamesNoResourceAndNoUrlButTheSvgNamespace) {
  const std::string text(kPage);
  for (const char* forbidden : {"<link", "<img", "<iframe", "<object", "<embed", "src=", "href=",
                                "url(", "@import", "fetch(", "XMLHttpRequest", "srcset"}) {
    EXPECT_THAT(text, ::testing::Not(HasSubstr(forbidden))) << forbidden;
  }
  // Matches "//" with or without a scheme before it, so scheme-relative references are caught too;
  // every match must be the SVG namespace.
  const std::regex url(R"(([a-z][a-z0-9+.-]*:)?//[^\s"'<>)]+)", std::regex::icase);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), url); it != std::sregex_iterator();
       ++it) {
    EXPECT_EQ(it->str(), "http://www.w3.org/2000/svg");
  }
  // Exactly two places declare that namespace.
  EXPECT_EQ(count(kPage, "xmlns=\"http://www.w3.org/2000/svg\""), 2u);
}

TEST(SampleReportPage, FiguresAgreeAcrossRowsAndGroups) {
  // The row classes split the measures: 64 + 9 + 181 = 254, the total the page prints.
  EXPECT_EQ(count(kPage, "<tr class=\"q-"), 254u);
  EXPECT_EQ(count(kPage, "<tr class=\"q-deletable "), 64u);
  EXPECT_EQ(count(kPage, "<tr class=\"q-review "), 9u);
  EXPECT_EQ(count(kPage, "<tr class=\"q-live "), 181u);
  // The 16 plain groups match the printed 16 tables; function groups k0, k1 and k2 give 10 + 8 + 2
  // = 20, the proposed-function count.
  EXPECT_EQ(count(kPage, "<details class=\"grp\">"), 16u);
  EXPECT_EQ(count(kPage, "<details class=\"grp fn "), 20u);
  EXPECT_EQ(count(kPage, "<details class=\"grp fn k0 "), 10u);
  EXPECT_EQ(count(kPage, "<details class=\"grp fn k1 "), 8u);
  EXPECT_EQ(count(kPage, "<details class=\"grp fn k2 "), 2u);
  const std::string text(kPage);
  // The two page-only scan figures add up as 310 + 304 = 614, the printed reference total.
  for (const char* figure :
       {"<span class=\"n-a\">254 measures</span>", "<span class=\"n-d\">64 deletable</span>",
        "<span class=\"n-r\">9 needing a look</span>", "<span class=\"n-l\">181 kept</span>",
        "<span class=\"n-t\">, narrowed to one table</span>", ">174 dead columns across 16 tables<",
        "<span class=\"c-a-a\">20 proposed functions</span>",
        "<span class=\"c-0-a\">10 of 20 proposed functions</span>", "<b>34</b><span>Pages scanned",
        "<span class=\"total\">254 measures</span>", "<span class=\"total\">614 references</span>",
        "A page-only scan would MISS these · 310 · 50%",
        "A page-only scan would find these · 304 · 50%"}) {
    EXPECT_THAT(text, HasSubstr(figure));
  }
}

TEST(SampleReportPage, EveryControlIsARadioBeforeThePanes) {
  const std::string text(kPage);
  const auto first_pane = text.find("<div class=\"pane ");
  // Each id must come before the first pane, and the nearest "<input" before it must be a radio of
  // class ctl, so the id belongs to that radio.
  for (const char* id : {"v-m", "v-c", "v-p", "fm-a", "fm-d", "fm-r", "fm-l", "tm-a", "tm-0",
                         "tm-9", "fp-a", "fp-0", "fp-2", "tp-a", "tp-0", "tp-1"}) {
    const auto at = text.find(std::string("id=\"") + id + "\"");
    ASSERT_NE(at, std::string::npos) << id;
    EXPECT_LT(at, first_pane) << id;
    EXPECT_EQ(text.rfind("<input type=\"radio\" class=\"ctl\"", at), text.rfind("<input", at))
        << id;
  }
  // 3 + 4 + 11 + 4 + 3 = 25 radios in all; the ids listed above are only some of them.
  EXPECT_EQ(count(kPage, "<input type=\"radio\""), 3u + 4u + 11u + 4u + 3u);
}

TEST(SampleReport, BannersStandDirectlyAfterTheOnlyBodyTag) {
  pbix::AnalysisRequest request;
  // A request that names only the source, with a digest of 64 'a' characters.
  request.source = {"mine.pbix", 1234567, std::string(64, 'a')};
  const std::atomic<bool> never_cancelled{false};
  const auto report = run_analysis(std::nullopt, request, never_cancelled);
  ASSERT_TRUE(report.has_value());
  const core::WorkingCopy copy{"/tmp/mine (Tessarovine).pbix", 1234567, std::string(64, 'a'), 1,
                               false};
  const std::string both =
      add_working_copy_banner(report->html, "/tmp/mine.pbix", copy, std::nullopt, false);
  EXPECT_EQ(count(both, "<body"), 1u);
  // Adding 6 skips the six characters of "<body>", so banners holds just the text between the body
  // tag and the page div.
  const auto body_end = both.find("<body>") + 6;
  const auto page_div = both.find("<div class=\"page\">");
  const std::string_view banners = std::string_view(both).substr(body_end, page_div - body_end);
  // The working-copy banner comes first, with its accent border after the shared style; the sample
  // banner closes the run, followed by a newline.
  EXPECT_THAT(std::string(banners), StartsWith("<aside style=\"" + std::string(kBannerStyle) +
                                               ";border-left:4px solid var(--accent"));
  EXPECT_THAT(std::string(banners), HasSubstr("</aside><aside style="));
  EXPECT_THAT(std::string(banners), EndsWith("<strong>not yours</strong>.</aside>\n"));
}

}  // namespace
}  // namespace tessarovine::app
