/*
 * Checks that part bytes in UTF-16 LE, UTF-16 BE or UTF-8, with or without a mark, decode to UTF-8
 * with U+FFFD in place of each invalid unit or sequence. It also checks that feeding a
 * PartTextDecoder piece by piece through next() and then finish() gives exactly what
 * decode_part_text gives for the whole. A table of cases is run whole and in fixed piece sizes. A
 * seeded random mixture is run in sizes 1 to 9 and in random sizes that include empty pieces. A
 * last test checks the output size text_bytes_for allows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lib/part_text.hpp"
#include "tessarovine/pbix/decoder.hpp"
#include "tessarovine/pbix/testing/zip_writer.hpp"

namespace tessarovine::pbix {
namespace {

using testing::as_bytes;

// Bytes of the units in little- and big-endian order, for building part bytes in the tests below.
std::string le(std::u16string_view units) { return testing::utf16le(units); }
std::string be(std::u16string_view units) { return testing::utf16be(units); }

// The text of `bytes` given to a decoder in pieces of `size` bytes.
std::string in_pieces(std::string_view bytes, std::size_t size) {
  // A fresh decoder per call, so no state carries over from one test case to the next.
  PartTextDecoder decoder;
  std::string text;
  // substr clamps at the end, so the last piece may be short: 5 bytes in pieces of 2 go in as 2, 2
  // and 1.
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    text += decoder.next(as_bytes(bytes.substr(at, size)));
  }
  // Without finish(), bytes the decoder still holds would be lost, such as a high surrogate at the
  // very end, which the case table expects as U+FFFD.
  text += decoder.finish();
  return text;
}

// what names the case in failure messages; text is the expected UTF-8.
struct TextCase {
  const char* what;
  std::string bytes;
  std::string text;
};

TEST(DecodePartText, ChoosesTheEncodingAndReplacesWhatIsInvalidAlsoInPieces) {
  // A UTF-16 mark is dropped, but a UTF-8 mark and a U+FEFF after a UTF-16 mark are kept. An odd
  // last byte of UTF-16 is dropped. In "a\xFF\xC3z", each of the two bad bytes becomes EF BF BD.
  const std::vector<TextCase> cases = {
      {"LE mark", "\xFF\xFE" + le(u"{\"a\":\"\u00e9\u20ac\"}"), "{\"a\":\"\u00e9\u20ac\"}"},
      {"BE mark", "\xFE\xFF" + be(u"{\"a\":\"\u00e9\u20ac\"}"), "{\"a\":\"\u00e9\u20ac\"}"},
      {"LE without a mark, as Power BI writes", le(u"{\"x\":\"\u4e2d\"}"), "{\"x\":\"\u4e2d\"}"},
      {"BE without a mark", be(u"[1,2]"), "[1,2]"},
      {"LE mark then U+FEFF kept", "\xFF\xFE" + le(u"\ufeff{}"), "\xEF\xBB\xBF{}"},
      {"UTF-8 mark kept", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},
      {"plain UTF-8", "{\"\xC3\xA9\"}", "{\"\xC3\xA9\"}"},
      {"invalid UTF-8", "a\xFF\xC3z", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"odd last byte dropped", "\xFF\xFE" + le(u"{}") + "\x20", "{}"},
      {"odd last byte dropped without a mark", le(u"{}") + "\x20", "{}"},
      {"surrogate pair", "\xFF\xFE" + le(u"\U0001F600"), "\xF0\x9F\x98\x80"},
      {"lone high surrogate, next unit on its own", "\xFF\xFE" + le(std::u16string{0xD83D, u'A'}),
       "\xEF\xBF\xBD"
       "A"},
      {"high surrogate then a pair", "\xFF\xFE" + le(std::u16string{0xD83D, 0xD83D, 0xDE00}),
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"lone low surrogate", "\xFF\xFE" + le(std::u16string{0xDE00, u'b'}),
       "\xEF\xBF\xBD"
       "b"},
      {"high surrogate at the end", be(std::u16string{u'a', 0xD83D}), "a\xEF\xBF\xBD"},
      {"long ASCII runs around non-ASCII",
       le(u"0123456789abcdef\u00e9ghijklmn\u0800opq\U0001F600rstuvwxyz"),
       "0123456789abcdef\u00e9ghijklmn\u0800opq\U0001F600rstuvwxyz"},
      {"characters beyond U+07FF outgrowing their units",
       le(u"{\"\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\"}"),
       "{\"\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\"}"},
      {"the same after the room of an ASCII run",
       "\xFE\xFF" +
           be(u"{\"0123456789abcdefghijklmnopqrstuvwxyz\":\"\u4e2d\u6587\u4e2d\u6587\u4e2d\"}"),
       "{\"0123456789abcdefghijklmnopqrstuvwxyz\":\"\u4e2d\u6587\u4e2d\u6587\u4e2d\"}"},
      {"one byte", "{", "{"},
      {"nothing", "", ""},
      {"two zero bytes are UTF-8", std::string("\0\0", 2), std::string("\0\0", 2)},
      {"a lone mark byte pair", "\xFF\xFE", ""},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(decode_part_text(as_bytes(c.bytes)), c.text) << c.what;
    // Size 2 keeps each unit whole; sizes 1, 3 and 5 cut marks, units and four-byte pairs between
    // calls.
    for (const std::size_t size : {1, 2, 3, 5}) {
      EXPECT_EQ(in_pieces(c.bytes, size), c.text) << c.what << " (in pieces of " << size << ")";
    }
  }
}

// Bytes of every kind a part may hold, for the pieces test: text in UTF-16 LE and BE with pairs,
// lone and trailing surrogates, and UTF-8 with sequences of every length, cut short and ill-formed.
std::vector<std::string> mixed_parts() {
  // A fixed seed, so the mixture, and with it any failure, repeats from run to run.
  std::mt19937 random(11);
  std::u16string units;
  for (int i = 0; i < 3000; ++i) {
    // Highs (D83D, DBFF) and lows (DE00, DC00) are drawn independently, so valid pairs, lone highs
    // and lone lows all occur.
    const char16_t pick[] = {u'a', u'{', u'\u00e9', u'\u4e2d', 0xD83D, 0xDE00, 0xDBFF, 0xDC00};
    units += pick[random() % std::size(pick)];
  }
  std::string utf8;
  for (int i = 0; i < 3000; ++i) {
    // Alongside whole sequences: cut-short ones, a lone continuation byte, FF, an encoded
    // surrogate (ED A0 80) and an overlong form (C0 AF).
    const char* pick[] = {"a",        "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xE4\xB8",
                          "\xF0\x9F", "\x80",     "\xFF",         "\xED\xA0\x80",     "\xC0\xAF"};
    utf8 += pick[random() % std::size(pick)];
  }
  // Six parts: LE bare, LE with mark plus an odd last byte, BE bare, BE with mark, and UTF-8
  // without and with its mark.
  return {le(units), "\xFF\xFE" + le(units) + "\x41",
          be(units), "\xFE\xFF" + be(units),
          utf8,      "\xEF\xBB\xBF" + utf8};
}

// Whatever the pieces, down to single bytes that split units, pairs and sequences, their texts
// together are the text of the whole.
TEST(PartTextDecoder, PiecesOfAnySizeGiveTheTextOfTheWhole) {
  std::mt19937 random(5);
  for (const std::string& bytes : mixed_parts()) {
    // Decoding the whole is the reference that every split must match.
    const std::string whole = decode_part_text(as_bytes(bytes));
    for (std::size_t size = 1; size <= 9; ++size) {
      EXPECT_EQ(in_pieces(bytes, size), whole) << bytes.substr(0, 8) << " in pieces of " << size;
    }
    // Pieces of every size at once, some empty.
    PartTextDecoder decoder;
    std::string text;
    for (std::size_t at = 0; at < bytes.size();) {
      // Sizes 0 to 11, clamped to what remains; a 0 sends an empty piece and leaves at unchanged,
      // and later draws move it on.
      const std::size_t size = std::min<std::size_t>(random() % 12, bytes.size() - at);
      text += decoder.next(as_bytes(std::string_view(bytes).substr(at, size)));
      at += size;
    }
    text += decoder.finish();
    EXPECT_EQ(text, whole) << bytes.substr(0, 8) << " in pieces of sizes 0 to 11";
  }
}

// How much text a part may come to, told by its first bytes.
TEST(PartTextDecoder, TextBytesAreThreeForEachUnitOrOneForEachByte) {
  // UTF-16, told without a mark here, allows three text bytes per two-byte unit: 1000 bytes are
  // 500 units, giving 1500.
  EXPECT_EQ(text_bytes_for(as_bytes(le(u"{}")), 1000), 1500u);
  EXPECT_EQ(text_bytes_for(as_bytes("\xFE\xFF"), 1000), 1500u);
  EXPECT_EQ(text_bytes_for(as_bytes("{}"), 1000), 1000u);
  // A single byte is taken as UTF-8, one text byte per byte.
  EXPECT_EQ(text_bytes_for(as_bytes("{"), 1), 1u);
}

}  // namespace
}  // namespace tessarovine::pbix
