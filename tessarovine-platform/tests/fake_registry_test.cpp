// The registry fake that the tests of the OneDrive accounts' walk read: enumeration and value
// limits as RegEnumKeyExW and RegGetValueW apply them.

#include "tessarovine/platform/testing/fake_registry.hpp"

#include <gtest/gtest.h>

namespace tessarovine::platform::testing {
namespace {

// Subkeys enumerate in the order first added; adding "Personal" again leaves it at index 0. A name
// fits when its length is at most the capacity: "Business1" has 9 characters, so 9 fits and 8 does
// not. The 257-character name does not skip over; its index 3 gives nullopt, and index 4 is past
// the end.
TEST(FakeRegistry, EnumeratesSubkeysInOrderWithinCapacity) {
  FakeRegistry registry;
  const std::u16string path = u"Software\\Microsoft\\OneDrive\\Accounts";
  registry.add_subkey(path, u"Personal");
  registry.add_subkey(path, u"Business1");
  registry.add_subkey(path, u"Personal");  // again: keeps its place
  registry.add_subkey(path, std::u16string(256, u'k'));
  registry.add_subkey(path, std::u16string(257, u'k'));
  auto key = registry.open_current_user_key(path);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->enum_subkey(0, 256), u"Personal");
  EXPECT_EQ(key->enum_subkey(1, 256), u"Business1");
  EXPECT_EQ(key->enum_subkey(1, 9), u"Business1");
  EXPECT_EQ(key->enum_subkey(1, 8), std::nullopt);
  EXPECT_EQ(key->enum_subkey(2, 256), std::u16string(256, u'k'));
  EXPECT_EQ(key->enum_subkey(3, 256), std::nullopt);  // too long for the buffer
  EXPECT_EQ(key->enum_subkey(4, 256), std::nullopt);  // past the last
  // A path that nothing was added under cannot be opened.
  EXPECT_EQ(registry.open_current_user_key(u"Software\\Other"), nullptr);
}

// The capacity is in bytes and must hold the NUL too: 259 characters take (259+1)*2 = 520 bytes
// and fit, 260 take 522 and do not.
TEST(FakeRegistry, StringValuesMustFitWithTheirNul) {
  FakeRegistry registry;
  const std::u16string path = u"Accounts";
  registry.set_value(path, u"Personal", u"UserFolder", u"C:\\Users\\u\\OneDrive");
  registry.set_value(path, u"Fits", u"UserFolder", std::u16string(259, u'a'));
  registry.set_value(path, u"TooLong", u"UserFolder", std::u16string(260, u'a'));
  registry.set_value(path, u"Replaced", u"UserFolder", u"old");
  // A second value under the same subkey and name replaces the first.
  registry.set_value(path, u"Replaced", u"UserFolder", u"new");
  auto key = registry.open_current_user_key(path);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->enum_subkey(0, 256), u"Personal");  // set_value added the subkey
  EXPECT_EQ(key->get_string_value(u"Personal", u"UserFolder", 520), u"C:\\Users\\u\\OneDrive");
  EXPECT_EQ(key->get_string_value(u"Fits", u"UserFolder", 520), std::u16string(259, u'a'));
  EXPECT_EQ(key->get_string_value(u"TooLong", u"UserFolder", 520), std::nullopt);
  EXPECT_EQ(key->get_string_value(u"Replaced", u"UserFolder", 520), u"new");
  // A missing value name and a missing subkey both give nullopt.
  EXPECT_EQ(key->get_string_value(u"Personal", u"Other", 520), std::nullopt);
  EXPECT_EQ(key->get_string_value(u"Missing", u"UserFolder", 520), std::nullopt);
}

}  // namespace
}  // namespace tessarovine::platform::testing
