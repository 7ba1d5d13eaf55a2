#pragma once
// The banners that head every report page, and the small text helpers that build them. A banner
// is one `aside` with an inline style only, so it renders under the report frame's policy (inline
// styles, no scripts), and it takes the page's own colour variables where the page defines them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessarovine/core/workcopy.hpp"

namespace tessarovine::app {

// The style every banner starts from; each banner appends its own left border.
inline constexpr std::string_view kBannerStyle =
    "margin:0 0 1.25rem;padding:.85rem 1.1rem;border-radius:8px;font:14px/1.5 'Segoe "
    "UI',system-ui,sans-serif;color:var(--ink,#12161A);background:var(--raised,#F6F8F9);border:"
    "1px solid var(--rule,#E2E6EA)";

// The page with the fragment inserted right after the first "<body" tag's closing ">", or in
// front of the whole page when there is no such tag.
[[nodiscard]] std::string inject_after_body(std::string_view page, std::string_view fragment);

// "&", "<", ">" and the quotation mark as entities; the apostrophe and all else unchanged.
[[nodiscard]] std::string html_escape(std::string_view text);

// Decimal with a comma before every group of three digits: 1234567 gives "1,234,567".
[[nodiscard]] std::string format_thousands(std::uint64_t value);

// What the sample transport read from the file; shown above the built-in sample report.
struct SampleFacts {
  std::string_view file_name;  // raw; escaped by the banner
  std::uint64_t file_bytes = 0;
  std::uint64_t parts = 0;
  std::uint64_t tables = 0;
  std::uint64_t columns = 0;
  std::uint64_t measures = 0;
  std::uint64_t relationships = 0;
};

[[nodiscard]] std::string sample_banner(const SampleFacts& facts);

// The banner of a page the analysis service returned: how much was sent, and that the rows stayed.
[[nodiscard]] std::string live_banner(std::string_view file_name, std::uint64_t sent_bytes,
                                      std::uint64_t file_bytes);

// The page with the banner naming the user's file, the verified working copy that was read, and
// the optional note (the copy plan's redirect notice) inserted after the body start tag. Over the
// findings of the analysis service (`live`) it ends by telling the user to act on them in the
// copy; over the sample report, which is not about the user's model, it does not.
[[nodiscard]] std::string add_working_copy_banner(std::string_view page,
                                                  std::string_view source_path,
                                                  const core::WorkingCopy& copy,
                                                  const std::optional<std::string>& note,
                                                  bool live);

}  // namespace tessarovine::app
