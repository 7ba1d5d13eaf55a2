#include "tessarovine/core/placement.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <set>

#include "tessarovine/platform/testing/env_wrapper.hpp"
#include "tessarovine/platform/testing/temp_dir.hpp"
#include "workcopy/placement_internal.hpp"

namespace tessarovine::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;
namespace fs = std::filesystem;

constexpr std::u16string_view kAccounts = u"Software\\Microsoft\\OneDrive\\Accounts";

// An Env whose OneDrive variables, registry and Linux client configuration are the test's alone.
struct PlacementEnv {
  PlacementEnv() : env(platform::Env::system()) {
    for (const char* name : {"OneDrive", "OneDriveCommercial", "OneDriveConsumer", "LOCALAPPDATA",
                             "XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME"}) {
      env.set_env(name, std::nullopt);
    }
    env.set_registry(&registry);
  }
  platform::testing::FakeRegistry registry;
  platform::testing::EnvWrapper env;
};

// Two path texts and what a test of them should give.
struct TwoPaths {
  std::string_view a;
  std::string_view b;
  bool expected;
};

TEST(CopyName, CandidatesSplitAtTheLastDotUnlessItLeads) {
  struct Case {
    std::string_view name;
    std::uint32_t n;
    std::string_view expected;
  };
  const Case cases[] = {
      {"Budget.pbix", 1, "Budget (tessarovine).pbix"},
      {"Budget.pbix", 2, "Budget (tessarovine 2).pbix"},
      {"Budget.pbix", 64, "Budget (tessarovine 64).pbix"},
      {"Q3.model.pbix", 1, "Q3.model (tessarovine).pbix"},
      {"Budget", 1, "Budget (tessarovine)"},
      {".pbix", 1, ".pbix (tessarovine)"},
      {"Budget.", 1, "Budget (tessarovine)."},
      {"", 1, " (tessarovine)"},
      {"Bärbel Σ.pbit", 3, "Bärbel Σ (tessarovine 3).pbit"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(copy_name_candidate(c.name, c.n), c.expected) << c.name << " " << c.n;
  }
}

TEST(CopyName, FirstFreeCandidateIsChosen) {
  const fs::path folder = "/copies";
  std::vector<fs::path> asked;
  const auto taken = [&](const fs::path& p) {
    asked.push_back(p);
    return asked.size() <= 2;
  };
  EXPECT_EQ(unique_copy_path(folder, "Budget.pbix", 42, taken),
            folder / "Budget (tessarovine 3).pbix");
  EXPECT_THAT(asked, ElementsAre(folder / "Budget (tessarovine).pbix",
                                 folder / "Budget (tessarovine 2).pbix",
                                 folder / "Budget (tessarovine 3).pbix"));
}

TEST(CopyName, AllNumberedCandidatesTakenGivesTheFallbackNumber) {
  const fs::path folder = "/copies";
  std::set<fs::path> existing;
  for (std::uint32_t n = 1; n <= 64; ++n)
    existing.insert(folder / copy_name_candidate("Budget.pbix", n));
  std::size_t asked = 0;
  const auto exists = [&](const fs::path& p) { return ++asked, existing.contains(p); };
  EXPECT_EQ(unique_copy_path(folder, "Budget.pbix", 1'700'000'000, exists),
            folder / "Budget (tessarovine 1700000000).pbix");
  EXPECT_EQ(asked, 65u);
  // A fallback number below 65 names one of the existing numbered copies, which is kept.
  EXPECT_EQ(unique_copy_path(folder, "Budget.pbix", 42, exists),
            folder / "Budget (tessarovine 65).pbix");
}

TEST(CopyName, CandidatesAreTheNamesInTheOrderTheyAreAskedAbout) {
  const fs::path folder = "/copies";
  const auto candidates = copy_path_candidates(folder, "B.pbix", 1000);
  ASSERT_EQ(candidates.size(), 129u);
  EXPECT_EQ(candidates[0], folder / "B (tessarovine).pbix");
  EXPECT_EQ(candidates[1], folder / "B (tessarovine 2).pbix");
  EXPECT_EQ(candidates[63], folder / "B (tessarovine 64).pbix");
  EXPECT_EQ(candidates[64], folder / "B (tessarovine 1000).pbix");
  EXPECT_EQ(candidates[128], folder / "B (tessarovine 1064).pbix");
  // unique_copy_path gives the first that is free, the last one unasked.
  for (const std::size_t free : {0u, 5u, 64u, 127u, 128u}) {
    const auto exists = [&](const fs::path& p) { return p != candidates[free]; };
    EXPECT_EQ(unique_copy_path(folder, "B.pbix", 1000, exists), candidates[free]) << free;
  }
  const auto max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(copy_path_candidates(folder, "B.pbix", max - 1).back(),
            folder / fmt::format("B (tessarovine {}).pbix", max));
}

TEST(CopyName, ExistingFallbackCopyIsNeverReused) {
  const fs::path folder = "/copies";
  std::set<fs::path> existing;
  for (std::uint32_t n = 1; n <= 64; ++n)
    existing.insert(folder / copy_name_candidate("B.pbix", n));
  existing.insert(folder / "B (tessarovine 1000).pbix");
  existing.insert(folder / "B (tessarovine 1001).pbix");
  const auto exists = [&](const fs::path& p) { return existing.contains(p); };
  EXPECT_EQ(unique_copy_path(folder, "B.pbix", 1000, exists), folder / "B (tessarovine 1002).pbix");

  // A folder that answers "exists" for everything still gets a name, after a bounded search.
  std::size_t asked = 0;
  const auto everything = [&](const fs::path&) { return ++asked, true; };
  EXPECT_EQ(unique_copy_path(folder, "B.pbix", 7, everything), folder / "B (tessarovine 71).pbix");
  EXPECT_EQ(asked, 128u);
}

TEST(Components, SplitAtBothSeparatorsDropEmptyAndDotAndLowerCase) {
  struct Case {
    std::string_view text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"C:\\Users\\user\\OneDrive\\", {"c:", "users", "user", "onedrive"}},
      {"a/./b/../c", {"a", "b", "..", "c"}},
      {"\\\\?\\C:\\Users", {"?", "c:", "users"}},
      {"//server//share/", {"server", "share"}},
      {"/", {}},
      {".", {}},
      {"", {}},
      {"ÄRGER/ΟΔΟΣ/İ", {"ärger", "\u03bf\u03b4\u03bf\u03c2", "i\u0307"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_lowercase_components(c.text), c.expected) << c.text;
  EXPECT_THAT(path_components("/Home/Ann/OneDrive/"), ElementsAre("home", "ann", "onedrive"));
  // Bytes that are not UTF-8 enter as U+FFFD.
  EXPECT_THAT(path_components("/a\xff"), ElementsAre("a\xef\xbf\xbd"));
}

TEST(Containment, RootContainsPathsByWholeComponentsIgnoringCase) {
  const TwoPaths cases[] = {
      {"C:\\Users\\user\\OneDrive\\Reports", "c:/users/USER/onedrive", true},
      {"C:\\Users\\user\\OneDrive", "C:\\Users\\user\\OneDrive\\", true},
      {"C:\\Users\\user\\OneDrive2", "C:\\Users\\user\\OneDrive", false},
      {"C:\\Users", "C:\\Users\\user", false},
      {"C:\\Users\\user", "\\\\?\\C:\\Users\\user", false},
      {"/home/ann/OneDrive/x", "/home/ann/onedrive", true},
      {"/anything", "/", false},
      {"/anything", ".", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_is_inside(fs::path(c.a), fs::path(c.b)), c.expected) << c.a << " in " << c.b;
  }
}

TEST(Containment, FirstContainingRootInListOrderIsReturned) {
  const std::vector<fs::path> roots = {"/", "/home/ann/Other", "/home/ann", "/home/ann/OneDrive"};
  const fs::path* found = synced_root_containing("/home/ann/OneDrive/Reports", roots);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, &roots[2]);
  EXPECT_EQ(synced_root_containing("/srv/data", roots), nullptr);
  EXPECT_EQ(synced_root_containing("/srv/data", {}), nullptr);
}

TEST(PathEquality, WindowsRulesOnWindowsFormText) {
  const TwoPaths cases[] = {
      {"C:\\Users\\user\\OneDrive", "c:/Users/user/OneDrive/", true},
      {"C:\\Users\\User\\OneDrive", "C:\\Users\\user\\OneDrive", false},
      {"C:\\a\\\\b\\.\\c", "C:/a/b/c", true},
      {".\\a", "a", false},
      {".\\a", "./a/", true},
      {"a\\..\\b", "b", false},
      {"C:\\a", "C:a", false},
      {"C:\\a", "D:\\a", false},
      {"\\\\server\\share\\x", "//server/share/x/", true},
      {"\\\\server\\share", "\\\\SERVER\\share", false},
      {"\\\\?\\C:\\a\\.\\b", "\\\\?\\c:\\a\\.\\b", true},
      {"\\\\?\\C:\\a\\.\\b", "\\\\?\\C:\\a\\b", false},
      {"\\\\?\\C:\\a", "C:\\a", false},
      {"\\\\?\\C:\\a/b", "\\\\?\\C:\\a\\b", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windows_paths_equal(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(PathEquality, PosixRulesOnThisPlatform) {
  const TwoPaths cases[] = {
      {"/home/ann/OneDrive", "/home/ann//OneDrive/", true},
      {"/home/ann/./OneDrive", "/home/ann/OneDrive", true},
      {"/home/Ann/OneDrive", "/home/ann/OneDrive", false},
      {"/home/ann/x/../OneDrive", "/home/ann/OneDrive", false},
      {"./a", "a", false},
      {"/a", "a", false},
      {"a\\b", "a/b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(posix_paths_equal(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(paths_equal(fs::path(c.a), fs::path(c.b)), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(PathEquality, PushPathDropsEmptyAndRepeatedPaths) {
  std::vector<fs::path> roots;
  push_path(roots, "");
  push_path(roots, "/home/ann/OneDrive");
  push_path(roots, "/home/ann/OneDrive/");
  push_path(roots, "/home/ann/onedrive");
  push_path(roots, "/home/ann/./OneDrive");
  EXPECT_THAT(roots, ElementsAre("/home/ann/OneDrive", "/home/ann/onedrive"));
}

TEST(OneDriveRoots, EnvironmentFirstInFixedOrderThenAccountsDeduplicated) {
  PlacementEnv t;
  t.env.set_env("OneDriveConsumer", "/home/ann/OneDrive");
  t.env.set_env("OneDriveCommercial", "");
  t.env.set_env("OneDrive", "/home/ann/OneDrive/");
  t.registry.add_subkey(std::u16string(kAccounts), u"Business1");
  t.registry.set_value(std::u16string(kAccounts), u"Business1", u"UserFolder", u"/home/ann/Work");
  t.registry.add_subkey(std::u16string(kAccounts), u"Personal");
  t.registry.set_value(std::u16string(kAccounts), u"Personal", u"UserFolder",
                       u"/home/ann/OneDrive");
  EXPECT_THAT(onedrive_roots(t.env), ElementsAre("/home/ann/OneDrive/", "/home/ann/Work"));
}

TEST(OneDriveRoots, AccountsBeyondTheLimitsOrWithoutAFolderAreLeftOut) {
  PlacementEnv t;
  const std::u16string key(kAccounts);
  const auto account = [&](std::u16string name, std::optional<std::u16string> folder) {
    t.registry.add_subkey(key, name);
    if (folder) t.registry.set_value(key, name, u"UserFolder", *folder);
  };
  account(u"NoValue", std::nullopt);
  account(u"Empty", u"");
  account(u"OtherValue", std::nullopt);
  t.registry.set_value(key, u"OtherValue", u"DisplayName", u"/not/a/root");
  account(u"TooLong", u"/" + std::u16string(259, u'x'));  // 260 units: no room for the NUL
  account(u"Longest", u"/" + std::u16string(258, u'y'));  // 259 units fit
  for (int i = 5; i < 64; ++i) {
    const auto digits = fmt::format("{:02}", i);
    const std::u16string number(digits.begin(), digits.end());
    account(u"Account" + number, u"/accounts/" + number);
  }
  account(u"Index64", u"/beyond/the/limit");
  const auto roots = onedrive_roots(t.env);
  ASSERT_EQ(roots.size(), 1u + 59u);
  EXPECT_EQ(roots.front(), "/" + std::string(258, 'y'));
  for (const auto& root : roots) {
    EXPECT_NE(root, "/beyond/the/limit");
    EXPECT_NE(root, "/not/a/root");
    EXPECT_FALSE(root.empty());
  }
}

TEST(OneDriveRoots, SubkeyNameTooLongEndsTheEnumeration) {
  PlacementEnv t;
  const std::u16string key(kAccounts);
  t.registry.add_subkey(key, u"First");
  t.registry.set_value(key, u"First", u"UserFolder", u"/first");
  t.registry.add_subkey(key, std::u16string(255, u'm'));  // the longest name with its NUL in 256
  t.registry.set_value(key, std::u16string(255, u'm'), u"UserFolder", u"/second");
  t.registry.add_subkey(key, std::u16string(256, u'n'));  // no room for its NUL
  t.registry.add_subkey(key, u"Third");
  t.registry.set_value(key, u"Third", u"UserFolder", u"/third");
  EXPECT_THAT(onedrive_roots(t.env), ElementsAre("/first", "/second"));
}

TEST(OneDriveRoots, WithoutTheAccountsKeyOnlyTheEnvironmentCounts) {
  PlacementEnv t;
  EXPECT_THAT(onedrive_roots(t.env), IsEmpty());
  t.env.set_env("OneDriveCommercial", "/business");
  EXPECT_THAT(onedrive_roots(t.env), ElementsAre("/business"));
  // The real registry of this platform holds no keys.
  t.env.set_registry(nullptr);
  EXPECT_THAT(onedrive_roots(t.env), ElementsAre("/business"));
}

TEST(OneDriveClient, SyncDirValueIsReadAsTheClientReadsIt) {
  struct Case {
    std::string_view config;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"sync_dir = \"~/OneDrive Work\"\n", "~/OneDrive Work"},
      {"  \tsync_dir=\"/data/od\"  \r\n", "/data/od"},
      {"sync_dir\t=\t\"/tabs\"", "/tabs"},
      {"# sync_dir = \"/commented\"\n; sync_dir = \"/also\"\n", std::nullopt},
      {"sync_dir = \"/first\"\nskip_file = \"~*\"\nsync_dir = \"/second\"\n", "/second"},
      {"sync_dir = \"/second\"\nsync_dir = \"/broken\n", "/second"},
      // The value runs to the last quote of its line.
      {"sync_dir = \"/a\" \"b\"", "/a\" \"b"},
      {"sync_dir = \"/x\" # note", std::nullopt},
      {"sync_dir = /unquoted", std::nullopt},
      {"sync_dir \"/no-equals\"", std::nullopt},
      {"Sync_Dir = \"/other-case\"", std::nullopt},
      {"sync_directory = \"/other-key\"", std::nullopt},
      {"sync_dir = \"\"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(onedrive_client_sync_dir_value(c.config), c.value) << c.config;
  }
}

TEST(OneDriveClient, LeadingTildeIsTheHomeFolder) {
  struct Case {
    std::string_view value;
    std::string_view home;
    std::optional<std::string> expanded;
  };
  const Case cases[] = {
      {"~/OneDrive", "/home/ann", "/home/ann/OneDrive"},
      {"~", "/home/ann", "/home/ann"},
      {"/srv/od", "/home/ann", "/srv/od"},
      {"~ann/OneDrive", "/home/ann", "~ann/OneDrive"},
      {"od/~/x", "/home/ann", "od/~/x"},
      {"~/OneDrive", "", std::nullopt},
      {"/srv/od", "", "/srv/od"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expand_onedrive_client_home(c.value, c.home), c.expanded) << c.value;
  }
}

// A home folder in which the OneDrive client for Linux may be set up.
struct ClientHome : PlacementEnv {
  ClientHome() { env.set_env("HOME", home.string()); }
  void set_up_client() const { fs::create_directories(home / ".config/onedrive"); }
  void write_config(std::string_view text) const {
    tmp.write_file("home/.config/onedrive/config", text);
  }
  platform::testing::TempDir tmp;
  fs::path home = tmp / "home";
};

TEST(OneDriveClient, SyncFolderOfASetUpClient) {
  struct Case {
    std::string_view what;
    std::optional<std::string> config;  // none: the folder holds no config file
    std::optional<std::string> folder;  // relative to the home folder when not absolute
  };
  const std::string longest(kOneDriveFolderValueBytes - 2, 'x');
  const Case cases[] = {
      {"no config file", std::nullopt, "OneDrive"},
      {"no sync_dir in the file", "skip_file = \"~*\"\n", "OneDrive"},
      {"a folder under the home", "sync_dir = \"~/Cloud Drive\"\n", "Cloud Drive"},
      {"an absolute folder", "sync_dir = \"/srv/od\"\n", "/srv/od"},
      {"an empty value", "sync_dir = \"\"\n", std::nullopt},
      {"a blank value", "sync_dir = \"  \"\n", std::nullopt},
      {"the longest value", fmt::format("sync_dir = \"/{}\"", longest), "/" + longest},
      {"a value without room for its NUL", fmt::format("sync_dir = \"/{}x\"", longest),
       std::nullopt},
  };
  for (const auto& c : cases) {
    ClientHome t;
    t.set_up_client();
    if (c.config) t.write_config(*c.config);
    const auto expected = c.folder ? std::optional(t.home / *c.folder) : std::nullopt;
    EXPECT_EQ(onedrive_client_sync_dir(t.env), expected) << c.what;
  }
}

TEST(OneDriveClient, OnlyASetUpClientCounts) {
  ClientHome t;
  EXPECT_EQ(onedrive_client_sync_dir(t.env), std::nullopt);
  // A file where the configuration folder belongs is no configuration.
  t.tmp.write_file("home/.config/onedrive", "sync_dir = \"/srv/od\"");
  EXPECT_EQ(onedrive_client_sync_dir(t.env), std::nullopt);
}

TEST(OneDriveClient, ConfigurationFolderFollowsXdgConfigHome) {
  ClientHome t;
  t.tmp.write_file("xdg/onedrive/config", "sync_dir = \"~/Xdg Sync\"");
  t.env.set_env("XDG_CONFIG_HOME", (t.tmp / "xdg").string());
  EXPECT_THAT(onedrive_client_sync_dir(t.env), Optional(t.home / "Xdg Sync"));
  // A relative value is not an XDG folder: the home's .config is asked instead.
  t.env.set_env("XDG_CONFIG_HOME", "xdg");
  EXPECT_EQ(onedrive_client_sync_dir(t.env), std::nullopt);
  t.set_up_client();
  EXPECT_THAT(onedrive_client_sync_dir(t.env), Optional(t.home / "OneDrive"));
  // Without a home folder only a folder that needs none is known.
  t.env.set_env("XDG_CONFIG_HOME", (t.tmp / "xdg").string());
  t.env.set_env("HOME", std::nullopt);
  EXPECT_EQ(onedrive_client_sync_dir(t.env), std::nullopt);
  t.tmp.write_file("xdg/onedrive/config", "sync_dir = \"/srv/od\"");
  EXPECT_THAT(onedrive_client_sync_dir(t.env), Optional(fs::path("/srv/od")));
}

TEST(OneDriveRoots, LinuxClientFolderComesLastThroughPushPath) {
  ClientHome t;
  t.set_up_client();
  t.write_config("sync_dir = \"~/OneDrive\"");
  // Without any Windows root, and without the Accounts key, the client's folder still counts.
  EXPECT_THAT(onedrive_roots(t.env), ElementsAre(t.home / "OneDrive"));

  t.env.set_env("OneDrive", (t.home / "OneDrive/").string());
  t.registry.add_subkey(std::u16string(kAccounts), u"Business1");
  t.registry.set_value(std::u16string(kAccounts), u"Business1", u"UserFolder", u"/business");
  EXPECT_THAT(onedrive_roots(t.env), ElementsAre(t.home / "OneDrive/", "/business"));

  t.write_config("sync_dir = \"/srv/od\"");
  EXPECT_THAT(onedrive_roots(t.env), ElementsAre(t.home / "OneDrive/", "/business", "/srv/od"));
}

TEST(WorkingCopiesDir, UnderTheLocalDataFolder) {
  PlacementEnv t;
  EXPECT_EQ(working_copies_dir(t.env), std::nullopt);
  t.env.set_env("HOME", "/home/ann");
  EXPECT_EQ(working_copies_dir(t.env),
            fs::path("/home/ann/.local/share/Tessarovine/Working copies"));
  t.env.set_env("XDG_DATA_HOME", "/data");
  EXPECT_EQ(working_copies_dir(t.env), fs::path("/data/Tessarovine/Working copies"));
  t.env.set_env("LOCALAPPDATA", "/local/app data/");
  EXPECT_EQ(working_copies_dir(t.env), fs::path("/local/app data/Tessarovine/Working copies"));
  t.env.set_env("LOCALAPPDATA", "");
  EXPECT_EQ(working_copies_dir(t.env), fs::path("Tessarovine/Working copies"));
}

TEST(WideToString, StopsAtTheFirstNulWithinTheBound) {
  const std::u16string units = u"abc\0def";
  EXPECT_EQ(wide_to_string(std::u16string_view(units.data(), 7), 10), "abc");
  EXPECT_EQ(wide_to_string(std::u16string_view(u"abcdef"), 4), "abcd");
  EXPECT_EQ(wide_to_string(std::u16string_view(u"abcdef"), 0), "");
  const char16_t lone_surrogate[] = {u'a', 0xD800, u'b'};
  EXPECT_EQ(wide_to_string(lone_surrogate, 3),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(wide_to_string(std::u16string_view(u"Öl"), 2), "Öl");
}

}  // namespace
}  // namespace tessarovine::core
