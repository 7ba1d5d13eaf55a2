/*
 * Builds the HTML banners placed at the top of report pages. Each is an aside that shares
 * kBannerStyle and adds its own coloured left border, and each is spliced in just after the
 * opening body tag by inject_after_body. File names, paths and notes pass through html_escape, and
 * byte counts through format_thousands, before they reach the markup. The sample, live and
 * working-copy banners differ only in border and wording.
 */
#include "tessarovine/app/banners.hpp"

#include <fmt/format.h>

namespace tessarovine::app {
namespace {

// Each border starts with ';' so that it extends kBannerStyle inside one style attribute; the
// colour after the comma is the fallback when the page defines no such CSS variable.
constexpr std::string_view kSampleBorder = ";border-left:4px solid var(--review,#8A5A00)";
constexpr std::string_view kLiveBorder = ";border-left:4px solid var(--safe,#0B6B4F)";
constexpr std::string_view kWorkingCopyBorder = ";border-left:4px solid var(--accent,#2D7DD2)";

// Appended only when the copy was hydrated; its leading space separates it from the sentence
// before it.
constexpr std::string_view kHydrationSentence =
    " It was stored online in OneDrive, so it was downloaded first; the copy is a real local file "
    "that Storage Sense cannot turn back into a placeholder.";

constexpr std::string_view kActOnTheCopySentence =
    " Open the copy in Power BI Desktop and delete what is named below.";

// border goes into the attribute unescaped, and only the three border constants above are ever
// passed for it.
std::string aside(std::string_view border, std::string_view content) {
  return fmt::format("<aside style=\"{}{}\">{}</aside>", kBannerStyle, border, content);
}

}  // namespace

// Finds the first "<body" and the '>' that closes it, then splices the fragment right after that
// '>'. With no such tag, or a "<body" that is never closed, the fragment goes before the whole
// page. For "<html><body class=x>hi", the fragment lands between '>' and "hi".
std::string inject_after_body(std::string_view page, std::string_view fragment) {
  std::string out;
  out.reserve(page.size() + fragment.size());
  const auto body = page.find("<body");
  // npos carries through to close, so the single test below covers both a missing tag and an
  // unclosed one.
  const auto close = body == std::string_view::npos ? body : page.find('>', body);
  if (close == std::string_view::npos) {
    out.append(fragment).append(page);
  } else {
    out.append(page.substr(0, close + 1)).append(fragment).append(page.substr(close + 1));
  }
  return out;
}

// Only these four characters change; single quotes and every other byte are copied as they are.
std::string html_escape(std::string_view text) {
  // One pass gives the same result as the four replacements in turn, "&" first.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Groups digits in threes from the right. A comma goes before index i when the number of digits
// from i to the end is a multiple of three. For 1234567 (seven digits), commas fall before i=1 and
// i=4, giving 1,234,567.
std::string format_thousands(std::uint64_t value) {
  const std::string digits = fmt::format("{}", value);
  std::string out;
  // One extra character per three digits is at least as many as the commas inserted.
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string sample_banner(const SampleFacts& facts) {
  return aside(
      kSampleBorder,
      fmt::format("<strong>Sample findings.</strong> Tessarovine read <strong>{}</strong> "
                  "on this machine ({} bytes, {} container parts, {} tables, {} columns, "
                  "{} measures, {} relationships) and sent nothing anywhere. The analysis "
                  "service is not connected in this build, so the report below is a "
                  "reference model, <strong>not yours</strong>.",
                  html_escape(facts.file_name), format_thousands(facts.file_bytes), facts.parts,
                  facts.tables, facts.columns, facts.measures, facts.relationships));
}

// sent_bytes is the size of the posted JSON and file_bytes the decoded file's size.
std::string live_banner(std::string_view file_name, std::uint64_t sent_bytes,
                        std::uint64_t file_bytes) {
  return aside(kLiveBorder,
               fmt::format("<strong>{}</strong> was decoded on this machine. {} bytes of model "
                           "structure were sent for analysis; the {}-byte file and every row in "
                           "it stayed here.",
                           html_escape(file_name), format_thousands(sent_bytes),
                           format_thousands(file_bytes)));
}

std::string add_working_copy_banner(std::string_view page, std::string_view source_path,
                                    const core::WorkingCopy& copy,
                                    const std::optional<std::string>& note, bool live) {
  // Only the first 16 characters of the digest are shown; substr clamps if the digest is shorter.
  const std::string_view digest = std::string_view(copy.sha256).substr(0, 16);
  // A present note gets a leading space so it reads as a further sentence. It is escaped because
  // it can hold folder paths.
  const std::string note_text = note ? fmt::format(" {}", html_escape(*note)) : std::string();
  const std::string banner = aside(
      kWorkingCopyBorder,
      fmt::format("<strong>Work on this copy, not your original.</strong> Tessarovine copied "
                  "<code>{}</code> to <code>{}</code> ({} bytes, verified identical, sha256 {}) "
                  "and read the copy. Your original was opened read-only and was never "
                  "modified.{}{}{}",
                  html_escape(source_path), html_escape(copy.path), format_thousands(copy.bytes),
                  digest, copy.hydrated ? kHydrationSentence : std::string_view(), note_text,
                  live ? kActOnTheCopySentence : std::string_view()));
  // Because it also goes directly after the body tag, this banner sits above the sample or live
  // banner that is already there.
  return inject_after_body(page, banner);
}

}  // namespace tessarovine::app
