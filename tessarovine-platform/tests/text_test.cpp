/*
 * Checks the text converters built on the utf8 codec. utf16_to_utf8 joins surrogate pairs and
 * turns each unpaired surrogate into U+FFFD, and lossy_utf8 replaces each maximal ill-formed
 * subpart of its bytes with one U+FFFD. display_text shows path bytes through that same lossy
 * reading.
 */
#include "tessarovine/platform/text.hpp"

#include <gtest/gtest.h>

#include "tessarovine/platform/utf8.hpp"

namespace tessarovine::platform {
namespace {

// U+FFFD in UTF-8, the replacement that both converters write.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf16ToUtf8, PairsSurrogatesAndReplacesUnpairedOnes) {
  struct Case {
    std::u16string units;
    std::string utf8;
  };
  // Two high surrogates followed by a low one give one replacement for the first high surrogate
  // and a pair from the last two; a low surrogate before a high one leaves both unpaired, so each
  // is replaced.
  const Case cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"caf\u00e9 \u65e5\u672c", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string{u'a', 0xD83D}, "a" + kFffd},
      {std::u16string{0xDE00, u'b'}, kFffd + "b"},
      {std::u16string{0xD83D, u'x'}, kFffd + "x"},
      {std::u16string{0xD83D, 0xD83D, 0xDE00}, kFffd + "\xF0\x9F\x98\x80"},
      {std::u16string{0xDE00, 0xD83D}, kFffd + kFffd},
      {std::u16string{0x0000, 0x007F, 0x0080, 0x07FF, 0x0800, 0xFFFF},
       std::string("\0\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", 12)},
  };
  for (const Case& c : cases) EXPECT_EQ(utf16_to_utf8(c.units), c.utf8);
}

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpartOnce) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"a\x80"
       "b",
       "a" + kFffd + "b"},
      {"\xC0\xAF", kFffd + kFffd},              // overlong lead bytes are never valid
      {"\xE0\x80\x80", kFffd + kFffd + kFffd},  // E0 needs A0..BF next
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},  // surrogates
      {"\xF0\x9F\x98", kFffd},                  // truncated: one subpart
      {"\xF0\x9F\x98"
       "a",
       kFffd + "a"},
      {"\xF0\x9F"
       "\xF0\x9F\x98\x80",
       kFffd + "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"\xF5\xFF", kFffd + kFffd},
      {"\xE6\x97", kFffd},
      {"\xC3", kFffd},
      // The example of the Unicode standard's "U+FFFD substitution of maximal subparts".
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lossy_utf8(c.bytes), c.text);
    // The input is valid exactly when lossy decoding leaves it unchanged, and whatever the input,
    // the output must always be valid.
    EXPECT_EQ(utf8::is_valid(c.bytes), c.bytes == c.text);
    EXPECT_TRUE(utf8::is_valid(lossy_utf8(c.bytes)));
  }
}

TEST(DisplayText, ShowsThePathBytesLossily) {
  // Valid bytes pass through untouched; only the stray byte in the second path is replaced.
  EXPECT_EQ(display_text("/home/ana/Model caf\xC3\xA9.pbix"), "/home/ana/Model caf\xC3\xA9.pbix");
  EXPECT_EQ(display_text("/tmp/bad\xFFname.pbix"), "/tmp/bad" + kFffd + "name.pbix");
}

}  // namespace
}  // namespace tessarovine::platform
