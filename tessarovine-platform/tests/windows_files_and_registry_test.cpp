// The Windows build's decisions about its files and its registry, driven by Windows-form inputs:
// Win32 error numbers, attribute words as GetFileAttributesW returns them, registry accounts,
// UTF-16 buffers and "\\?\" paths.

#include "tessarovine/platform/windows_files_and_registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tessarovine/platform/testing/fake_registry.hpp"

namespace tessarovine::platform {
namespace {

using ::testing::ElementsAre;
using testing::FakeRegistry;
using ::testing::IsEmpty;

// Codes right beside the listed ones (31 and 34, 111, 349, 481, 2249 and 2251) check that each
// class ends where the table says; 0xFFFFFFFF, the top of the 32-bit range, must fall to Other.
TEST(WindowsErrors, CodesSortIntoTheirClasses) {
  struct Case {
    std::uint32_t code;
    ErrorClass expected;
  };
  const Case cases[] = {
      {2, ErrorClass::NotFound},    {3, ErrorClass::NotFound},    {15, ErrorClass::NotFound},
      {53, ErrorClass::NotFound},   {67, ErrorClass::NotFound},   {80, ErrorClass::Exists},
      {183, ErrorClass::Exists},    {32, ErrorClass::Locked},     {33, ErrorClass::Locked},
      {39, ErrorClass::DiskFull},   {112, ErrorClass::DiskFull},  {350, ErrorClass::CloudFile},
      {362, ErrorClass::CloudFile}, {480, ErrorClass::CloudFile}, {2250, ErrorClass::CloudFile},
      {0, ErrorClass::Other},       {1, ErrorClass::Other},       {4, ErrorClass::Other},
      {5, ErrorClass::Other},       {31, ErrorClass::Other},      {34, ErrorClass::Other},
      {111, ErrorClass::Other},     {349, ErrorClass::Other},     {481, ErrorClass::Other},
      {2249, ErrorClass::Other},    {2251, ErrorClass::Other},    {0xFFFFFFFFu, ErrorClass::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_windows_error(c.code), c.expected) << c.code;
}

// needs_hydration decides from the attribute word alone. Each true case sets one of 0x1000,
// 0x40000 or 0x400000, while the last case sets every other bit and gives false, so only those
// three bits decide.
TEST(WindowsAttributes, AnyPlaceholderBitOfAReadableFileNeedsHydration) {
  struct Case {
    std::uint32_t attributes;
    bool expected;
    std::string_view what;
  };
  const Case cases[] = {
      {kInvalidFileAttributes, false, "INVALID_FILE_ATTRIBUTES, although it holds every bit"},
      {0x80, false, "normal"},
      {0x20 | 0x10, false, "archive, folder"},
      {0x20 | 0x400, false, "a synced file kept on this device: archive, reparse point"},
      {0x80000 | 0x20, false, "pinned: always kept on this device"},
      {0x1000, true, "offline only"},
      {0x40000, true, "recall on open"},
      {0x400000 | 0x20, true, "recall on data access, archive"},
      {0x400000 | 0x100000 | 0x1000 | 0x400 | 0x200 | 0x20, true, "an online-only OneDrive file"},
      {0xFFBBEFFFu, false, "every bit but the mask's"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(needs_hydration(c.attributes), c.expected)
        << fmt::format("{:#x} {}", c.attributes, c.what);
  }
}

// A registry holding the OneDrive accounts the test adds.
struct Accounts {
  // The subkey is created even without a folder, so an account with no UserFolder value is still
  // enumerated and must then be skipped.
  void add(std::u16string name, std::optional<std::u16string> folder) {
    registry.add_subkey(key, name);
    if (folder) registry.set_value(key, name, std::u16string(kOneDriveUserFolderValue), *folder);
  }
  FakeRegistry registry;
  // The accounts key as a u16string, the form that FakeRegistry's calls take.
  const std::u16string key{kOneDriveAccountsKey};
};

TEST(OneDriveAccounts, FoldersInEnumerationOrderWithRepeatsKept) {
  Accounts accounts;
  accounts.add(u"Business1", u"C:\\Users\\ann\\OneDrive - Contoso");
  accounts.add(u"Personal", u"C:\\Users\\ann\\OneDrive");
  accounts.add(u"Business2", u"c:/users/ann/onedrive/");
  // The last folder differs from the second only in case and slashes, yet both are kept: no
  // folding and no removal of repeats happens.
  EXPECT_THAT(onedrive_account_folders(accounts.registry),
              ElementsAre("C:\\Users\\ann\\OneDrive - Contoso", "C:\\Users\\ann\\OneDrive",
                          "c:/users/ann/onedrive/"));
}

TEST(OneDriveAccounts, AccountsBeyondTheLimitsOrWithoutAFolderAreLeftOut) {
  Accounts accounts;
  accounts.add(u"NoValue", std::nullopt);
  accounts.add(u"Empty", u"");
  accounts.add(u"OtherValue", std::nullopt);
  accounts.registry.set_value(accounts.key, u"OtherValue", u"DisplayName", u"C:\\not\\a\\root");
  accounts.add(u"TooLong", u"C:" + std::u16string(258, u'x'));  // 260 units: no room for the NUL
  accounts.add(u"Longest", u"C:" + std::u16string(257, u'y'));  // 259 units fit
  // Numbering from 5 makes each account's name match its enumeration index, since the four
  // accounts above and Longest take indices 0 to 4.
  for (int i = 5; i < 64; ++i) {
    const auto digits = fmt::format("{:02}", i);
    const std::u16string number(digits.begin(), digits.end());
    accounts.add(u"Account" + number, u"D:\\Accounts\\" + number);
  }
  accounts.add(u"Index64", u"C:\\beyond\\the\\limit");
  const auto folders = onedrive_account_folders(accounts.registry);
  // Longest gives one folder and Account05 to Account63 give 59 more. NoValue, Empty, OtherValue
  // and TooLong give no folder, and Index64, at index 64, is never reached.
  ASSERT_EQ(folders.size(), 1u + 59u);
  EXPECT_EQ(folders.front(), "C:" + std::string(257, 'y'));
  EXPECT_EQ(folders[1], "D:\\Accounts\\05");
  EXPECT_EQ(folders.back(), "D:\\Accounts\\63");
  for (const auto& folder : folders) {
    EXPECT_NE(folder, "C:\\beyond\\the\\limit");
    EXPECT_NE(folder, "C:\\not\\a\\root");
    EXPECT_FALSE(folder.empty());
  }
}

TEST(OneDriveAccounts, SubkeyNameTooLongEndsTheEnumeration) {
  Accounts accounts;
  accounts.add(u"First", u"C:\\first");
  accounts.add(std::u16string(255, u'm'), u"C:\\second");  // the longest name with its NUL in 256
  accounts.add(std::u16string(256, u'n'), u"C:\\unread");  // no room for its NUL
  accounts.add(u"Third", u"C:\\third");
  // Enumeration stops at the name that cannot fit, so Third, added after that name, is not read
  // either.
  EXPECT_THAT(onedrive_account_folders(accounts.registry), ElementsAre("C:\\first", "C:\\second"));
}

TEST(OneDriveAccounts, ValueTextEndsAtItsFirstNulAndNamesNeedNotBeValidUtf16) {
  Accounts accounts;
  // The literal holds an embedded NUL, and the -1 drops only the array's closing NUL, so the
  // stored value keeps the text after the first NUL and the reader must cut it off.
  const char16_t stale[] = u"C:\\Users\\ann\\OneDrive\0C:\\old";
  accounts.add(u"Stale", std::u16string(stale, std::size(stale) - 1));
  const char16_t lone[] = {u'P', 0xD800, u'x'};
  // A subkey name with a lone high surrogate is still enumerated, and the folder's lone low
  // surrogate becomes U+FFFD in the UTF-8 result.
  accounts.add(std::u16string(lone, 3), std::u16string(u"E:\\") + char16_t{0xDC00});
  EXPECT_THAT(onedrive_account_folders(accounts.registry),
              ElementsAre("C:\\Users\\ann\\OneDrive", "E:\\\xef\xbf\xbd"));
}

TEST(OneDriveAccounts, WithoutTheAccountsKeyThereAreNone) {
  FakeRegistry registry;
  EXPECT_THAT(onedrive_account_folders(registry), IsEmpty());
  // A UserFolder value on a subkey of a key other than the accounts key adds no account.
  registry.set_value(u"Software\\Microsoft\\OneDrive", u"Accounts", u"UserFolder", u"C:\\od");
  EXPECT_THAT(onedrive_account_folders(registry), IsEmpty());
}

TEST(WideToString, StopsAtTheFirstNulWithinTheBound) {
  const std::u16string units = u"abc\0def";
  // The bound of 10 is larger than the view's 7 units, so the NUL at index 3 is what ends the
  // text.
  EXPECT_EQ(wide_to_string(std::u16string_view(units.data(), 7), 10), "abc");
  // With no NUL in the view, the bound alone cuts the text: 4 of the 6 units are kept.
  EXPECT_EQ(wide_to_string(std::u16string_view(u"abcdef"), 4), "abcd");
  EXPECT_EQ(wide_to_string(std::u16string_view(u"abcdef"), 0), "");
  const char16_t lone_surrogate[] = {u'a', 0xD800, u'b'};
  EXPECT_EQ(wide_to_string(lone_surrogate, 3),
            "a\xef\xbf\xbd"
            "b");
  // The bound counts UTF-16 units, not output bytes: two units become three bytes of UTF-8.
  EXPECT_EQ(wide_to_string(std::u16string_view(u"Öl"), 2), "Öl");
}

TEST(ExtendedLengthPaths, PrefixIsRemoved) {
  // Only the exact prefix is removed, and its UNC form becomes a leading double backslash; paths
  // without the prefix, POSIX ones included, pass through unchanged.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"(\\?\C:\Users\u\Downloads\model.pbix)", R"(C:\Users\u\Downloads\model.pbix)"},
      {R"(\\?\UNC\srv\share\model.pbix)", R"(\\srv\share\model.pbix)"},
      {R"(C:\Users\u\model.pbix)", R"(C:\Users\u\model.pbix)"},
      {R"(\\srv\share\model.pbix)", R"(\\srv\share\model.pbix)"},
      {R"(\\?\)", ""},
      {R"(\\?\unc\srv\x)", R"(unc\srv\x)"},  // the UNC marker is matched exactly
      {"/home/u/Downloads/model (tessarovine).pbix", "/home/u/Downloads/model (tessarovine).pbix"},
  };
  for (const auto& [given, cleaned] : cases) {
    EXPECT_EQ(strip_extended_length_prefix(given), cleaned) << given;
  }
}

}  // namespace
}  // namespace tessarovine::platform
