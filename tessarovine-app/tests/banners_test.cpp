/*
 * Pins the exact HTML of the banners placed at the top of a report: the shared inline style, where
 * a fragment goes relative to the first lower-case body tag, how names are escaped and numbers
 * grouped, and the sample, live and working-copy banners. Every expected banner is built from the
 * local kStyle copy, so a change to kBannerStyle fails the first test rather than only surfacing
 * inside each banner comparison. The last test shows the order of calls: inserting the transport
 * banner first and the working-copy banner second leaves the working-copy banner nearest the body
 * tag.
 */
#include "tessarovine/app/banners.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace tessarovine::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Local copy of the style, compared in full by the first test and reused by every expected banner
// below; each banner appends its own border-left colour after it.
const std::string kStyle =
    "margin:0 0 1.25rem;padding:.85rem 1.1rem;border-radius:8px;font:14px/1.5 'Segoe "
    "UI',system-ui,sans-serif;color:var(--ink,#12161A);background:var(--raised,#F6F8F9);"
    "border:1px solid var(--rule,#E2E6EA)";

TEST(BannerStyle, IsTheSharedInlineStyle) {
  EXPECT_EQ(kBannerStyle, kStyle);
  // The length is checked alongside the text, so a change such as a dropped space or quote also
  // shows up as a size mismatch.
  EXPECT_EQ(kBannerStyle.size(), 199u);
}

// One row of the table test: name labels a failure, page is the input and expected is the page
// once the fragment is inserted.
struct InjectCase {
  const char* name;
  std::string page;
  std::string expected;
};

// The cases show the rule: the fragment goes just after the first '>' that follows the first
// "<body" match, even when that '>' sits inside an attribute value or ends a comment. Matching is
// case-sensitive and ignores where the tag name ends, so "<bodyguard>" counts. With no match, or
// no '>' after it, the fragment is prepended, and an empty page becomes just the fragment.
TEST(InjectAfterBody, PlacesTheFragmentAfterTheFirstBodyTag) {
  const std::string f = "<aside>F</aside>";
  const InjectCase cases[] = {
      {"plain body tag", "<html><body><p>x</p></body></html>",
       "<html><body>" + f + "<p>x</p></body></html>"},
      {"body tag with attributes", "<body class=\"a\" data-x='>'>text",
       "<body class=\"a\" data-x='>" + f + "'>text"},
      {"upper-case tag only", "<!DOCTYPE html><BODY>x", f + "<!DOCTYPE html><BODY>x"},
      {"no closing bracket after it", "<p>a</p><body", f + "<p>a</p><body"},
      {"no body at all", "not html", f + "not html"},
      {"empty page", "", f},
      {"inside a comment in the head", "<head><!-- <body --></head><body>x",
       "<head><!-- <body -->" + f + "</head><body>x"},
      {"longer tag name", "<bodyguard>x<body>y", "<bodyguard>" + f + "x<body>y"},
      {"only the first of two", "<body>a<body>b", "<body>" + f + "a<body>b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inject_after_body(c.page, f), c.expected) << c.name;
  }
}

// &, <, > and the double quote are escaped but the apostrophe is kept, so output suits text and
// double-quoted attributes; an existing entity is escaped again ("&lt;" becomes "&amp;lt;") and
// non-ASCII UTF-8 passes through unchanged.
TEST(HtmlEscape, EscapesMarkupButNotTheApostrophe) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain.pbix", "plain.pbix"},
      {"<a> & \"b\" it's.pbix", "&lt;a&gt; &amp; &quot;b&quot; it's.pbix"},
      {"&lt;", "&amp;lt;"},
      {"Ünïcödé ✓", "Ünïcödé ✓"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(html_escape(in), out) << in;
}

// Commas go every three digits from the right: 999 stays bare, 1000 gets its first comma, and the
// largest uint64_t value gives seven groups.
TEST(FormatThousands, GroupsDigitsInThrees) {
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {65536, "65,536"},
      {100000, "100,000"},
      {1234567, "1,234,567"},
      {std::numeric_limits<std::uint64_t>::max(), "18,446,744,073,709,551,615"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(format_thousands(in), out) << in;
}

// The file name is HTML-escaped and the byte count grouped, but the part, table, column, measure
// and relationship counts print plainly: 1234 columns has no comma while 1,234,567 bytes does.
TEST(SampleBanner, NamesWhatWasReadWithSizeGroupedAndCountsPlain) {
  const SampleFacts facts{.file_name = "Q<1> & \"Co\".pbix",
                          .file_bytes = 1234567,
                          .parts = 11,
                          .tables = 12,
                          .columns = 1234,
                          .measures = 5000,
                          .relationships = 0};
  EXPECT_EQ(sample_banner(facts),
            "<aside style=\"" + kStyle +
                ";border-left:4px solid var(--review,#8A5A00)\"><strong>Sample findings.</strong> "
                "Tessarovine read <strong>Q&lt;1&gt; &amp; &quot;Co&quot;.pbix</strong> on this "
                "machine (1,234,567 bytes, 11 container parts, 12 tables, 1234 columns, 5000 "
                "measures, 0 relationships) and sent nothing anywhere. The analysis service is not "
                "connected in this build, so the report below is a reference model, <strong>not "
                "yours</strong>.</aside>");
}

// Arguments are the file name, the bytes sent and the file size; both byte counts are grouped, and
// the apostrophe in the name survives because html_escape keeps it.
TEST(LiveBanner, CountsTheBytesSentAndTheFileSize) {
  EXPECT_EQ(live_banner("it's.pbix", 4321, 10485760),
            "<aside style=\"" + kStyle +
                ";border-left:4px solid var(--safe,#0B6B4F)\"><strong>it's.pbix</strong> was "
                "decoded on this machine. 4,321 bytes of model structure were sent for analysis; "
                "the 10,485,760-byte file and every row in it stayed here.</aside>");
}

// A 64-character hex digest; the expected banner shows only its first 16 characters.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

constexpr std::string_view kActOnTheCopy =
    " Open the copy in Power BI Desktop and delete what is named below.";

// Builds the expected working-copy banner around a fixed source path, copy path, size and short
// digest, with & in the paths escaped: middle carries any hydration sentence and escaped note, and
// end is the closing instruction, made empty for the sample report.
std::string working_copy_banner(const std::string& middle, std::string_view end = kActOnTheCopy) {
  return "<aside style=\"" + kStyle +
         ";border-left:4px solid var(--accent,#2D7DD2)\"><strong>Work on this copy, not your "
         "original.</strong> Tessarovine copied <code>/home/u/A&amp;B.pbix</code> to "
         "<code>/home/u/Downloads/A&amp;B (Tessarovine).pbix</code> (2,048 bytes, verified "
         "identical, sha256 0123456789abcdef) and read the copy. Your original was opened "
         "read-only and was never modified." +
         middle + std::string(end) + "</aside>";
}

// With the copy's last field false, no note and a final true argument, nothing stands between the
// fixed text and the closing instruction.
TEST(WorkingCopyBanner, ShowsBothPathsSizeAndShortDigest) {
  const core::WorkingCopy copy{"/home/u/Downloads/A&B (Tessarovine).pbix", 2048, kDigest, 9, false};
  EXPECT_EQ(add_working_copy_banner("<body>page", "/home/u/A&B.pbix", copy, std::nullopt, true),
            "<body>" + working_copy_banner("") + "page");
}

TEST(WorkingCopyBanner, OverTheSampleReportItEndsAfterItsNotes) {
  // The sample's findings are a reference model's: there is nothing in the copy to delete.
  const core::WorkingCopy copy{"/home/u/Downloads/A&B (Tessarovine).pbix", 2048, kDigest, 9, true};
  // Written when the copy's last field is true, and placed before any note.
  const std::string hydration =
      " It was stored online in OneDrive, so it was downloaded first; the copy is a real local "
      "file that Storage Sense cannot turn back into a placeholder.";
  // A final false drops the closing instruction, while the note still follows the hydration
  // sentence.
  EXPECT_EQ(add_working_copy_banner("<body>page", "/home/u/A&B.pbix", copy, "Moved.", false),
            "<body>" + working_copy_banner(hydration + " Moved.", "") + "page");
  // A page that is only "<body>" gets the banner with nothing after it.
  EXPECT_EQ(add_working_copy_banner("<body>", "/home/u/A&B.pbix", copy, std::nullopt, false),
            "<body>" + working_copy_banner(hydration, ""));
}

TEST(WorkingCopyBanner, AddsHydrationSentenceThenEscapedNote) {
  const core::WorkingCopy copy{"/home/u/Downloads/A&B (Tessarovine).pbix", 2048, kDigest, 9, true};
  const std::string hydration =
      " It was stored online in OneDrive, so it was downloaded first; the copy is a real local "
      "file that Storage Sense cannot turn back into a placeholder.";
  // Fixing the sentence's length keeps the expected text from drifting from what the banner
  // writes.
  ASSERT_EQ(hydration.size(), 148u);
  // A page with no body tag gets the banner prepended, and the note is escaped the same way as a
  // file name.
  EXPECT_EQ(add_working_copy_banner("x", "/home/u/A&B.pbix", copy, "Moved <here> & there", true),
            working_copy_banner(hydration + " Moved &lt;here&gt; &amp; there") + "x");
}

// A digest shorter than the shown prefix is printed whole, directly before the closing
// parenthesis.
TEST(WorkingCopyBanner, ShortDigestIsShownWhole) {
  const core::WorkingCopy copy{"c", 1, "abc", 0, false};
  EXPECT_THAT(add_working_copy_banner("", "s", copy, std::nullopt, true), HasSubstr("sha256 abc)"));
}

// Each banner is inserted right after the body tag, so a banner added later lands nearer it: added
// second, the working-copy banner precedes the transport banner, which still ends exactly where
// the page div begins.
TEST(Banners, WorkingCopyBannerStandsBeforeTheTransportBanner) {
  const std::string page = "<!DOCTYPE html><html><body><div class=\"page\"></div></body></html>";
  const std::string transport = live_banner("m.pbix", 10, 20);
  const core::WorkingCopy copy{"c", 1, kDigest, 0, false};
  const std::string both =
      add_working_copy_banner(inject_after_body(page, transport), "s", copy, std::nullopt, true);
  const auto wc = both.find("Work on this copy");
  const auto live = both.find(transport);
  ASSERT_NE(wc, std::string::npos);
  ASSERT_NE(live, std::string::npos);
  EXPECT_THAT(both, StartsWith("<!DOCTYPE html><html><body><aside"));
  EXPECT_LT(wc, live);
  EXPECT_EQ(both.find("<div class=\"page\">"), live + transport.size());
}

}  // namespace
}  // namespace tessarovine::app
