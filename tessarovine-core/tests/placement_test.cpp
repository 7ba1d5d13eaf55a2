/*
 * Tests the placement rules for working copies. Copy names are built from a source name and a
 * number, and unique_copy_path asks an existence callback about candidate paths in a fixed order.
 * Paths are split into lowercased components so synced roots contain paths case-insensitively and
 * by whole components. Paths are compared for equality by POSIX rules and deduplicated, OneDrive
 * roots are gathered from the environment and then the synced folders, and the working-copies
 * folder is resolved under the local data folder. Tests that read the environment build a
 * PlacementEnv first, so variables set on the machine cannot change their results.
 */
#include "tessarovine/core/placement.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <set>

#include "tessarovine/platform/testing/env_wrapper.hpp"
#include "workcopy/placement_internal.hpp"

namespace tessarovine::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// An Env whose OneDrive variables, synced folders and local data folder are the test's alone.
struct PlacementEnv {
  // Every variable the placement code reads is unset here, so each test sees only what it sets
  // itself; test 242 shows that setting a variable to nullopt removes it again.
  PlacementEnv() : env(platform::Env::system()) {
    for (const char* name : {"OneDrive", "OneDriveCommercial", "OneDriveConsumer", "LOCALAPPDATA",
                             "XDG_DATA_HOME", "HOME"}) {
      env.set_env(name, std::nullopt);
    }
  }
  platform::testing::EnvWrapper env;
};

// Two path texts and what a test of them should give.
struct TwoPaths {
  std::string_view a;
  std::string_view b;
  // Whether the pair should match, meaning containment or equality depending on the test that uses
  // it.
  bool expected;
};

// The suffix goes before the last dot, and number 1 adds no number. A name whose only dot leads,
// such as ".pbix", counts as having no extension. A trailing dot stays after the suffix, an empty
// name gives a leading space, and non-ASCII text passes through unchanged.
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
  // The callback says "taken" for its first two calls only, so the third candidate is returned and
  // asking stops there; the fallback number 42 goes unused because a numbered name was free.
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

// All 64 numbered names exist, so the search moves on to the fallback number, and the name built
// from 1'700'000'000 is free. In the second call the fallback run starts at 42: names 42 to 64
// exist, so 65 is the first free name.
TEST(CopyName, AllNumberedCandidatesTakenGivesTheFallbackNumber) {
  const fs::path folder = "/copies";
  std::set<fs::path> existing;
  for (std::uint32_t n = 1; n <= 64; ++n)
    existing.insert(folder / copy_name_candidate("Budget.pbix", n));
  std::size_t asked = 0;
  // The comma operator counts the call and then returns whether the path exists.
  const auto exists = [&](const fs::path& p) { return ++asked, existing.contains(p); };
  EXPECT_EQ(unique_copy_path(folder, "Budget.pbix", 1'700'000'000, exists),
            folder / "Budget (tessarovine 1700000000).pbix");
  // 64 asks for the numbered names plus one for the fallback name.
  EXPECT_EQ(asked, 65u);
  // A fallback number below 65 names one of the existing numbered copies, which is kept.
  EXPECT_EQ(unique_copy_path(folder, "Budget.pbix", 42, exists),
            folder / "Budget (tessarovine 65).pbix");
}

TEST(CopyName, CandidatesAreTheNamesInTheOrderTheyAreAskedAbout) {
  const fs::path folder = "/copies";
  // The list holds the 64 numbered names, then 65 fallback names from 1000 to 1064, so it has 129
  // entries: index 64 is 1000 and index 128 is 1064.
  const auto candidates = copy_path_candidates(folder, "B.pbix", 1000);
  ASSERT_EQ(candidates.size(), 129u);
  EXPECT_EQ(candidates[0], folder / "B (tessarovine).pbix");
  EXPECT_EQ(candidates[1], folder / "B (tessarovine 2).pbix");
  EXPECT_EQ(candidates[63], folder / "B (tessarovine 64).pbix");
  EXPECT_EQ(candidates[64], folder / "B (tessarovine 1000).pbix");
  EXPECT_EQ(candidates[128], folder / "B (tessarovine 1064).pbix");
  // unique_copy_path gives the first that is free, the last one unasked.
  for (const std::size_t free : {0u, 5u, 64u, 127u, 128u}) {
    // Only the candidate at index `free` is reported missing, so the result must be exactly that
    // entry, even for index 128.
    const auto exists = [&](const fs::path& p) { return p != candidates[free]; };
    EXPECT_EQ(unique_copy_path(folder, "B.pbix", 1000, exists), candidates[free]) << free;
  }
  // With a fallback of max - 1, the last candidate is the uint64 maximum, so the fallback numbers
  // stop at the top of the range instead of wrapping to small numbers.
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
  // Names 1 to 64 and fallback names 1000 and 1001 exist, so 1002 is the first free name and no
  // existing copy is chosen.
  EXPECT_EQ(unique_copy_path(folder, "B.pbix", 1000, exists), folder / "B (tessarovine 1002).pbix");

  // A folder that answers "exists" for everything still gets a name, after a bounded search.
  std::size_t asked = 0;
  const auto everything = [&](const fs::path&) { return ++asked, true; };
  EXPECT_EQ(unique_copy_path(folder, "B.pbix", 7, everything), folder / "B (tessarovine 71).pbix");
  // 64 numbered asks plus 64 fallback asks for 7 to 70 make 128; 71 (7 + 64) is then returned
  // without being asked about.
  EXPECT_EQ(asked, 128u);
}

// Both '/' and '\' split. Empty and "." components are dropped while ".." stays, the "\\?\" prefix
// leaves a "?" component, and Unicode lowercasing turns 'İ' into 'i' plus a combining dot.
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

// Containment is by whole lowercased components: "OneDrive2" is not inside "OneDrive", and the
// extra "?" component keeps a "\\?\" root from matching a plain path. Roots "/" and "." have no
// components and contain nothing.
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

// Roots are checked in list order. "/" contains nothing, and "/home/ann" comes before the deeper
// "/home/ann/OneDrive", so the pointer returned points into the given vector at index 2.
TEST(Containment, FirstContainingRootInListOrderIsReturned) {
  const std::vector<fs::path> roots = {"/", "/home/ann/Other", "/home/ann", "/home/ann/OneDrive"};
  const fs::path* found = synced_root_containing("/home/ann/OneDrive/Reports", roots);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, &roots[2]);
  EXPECT_EQ(synced_root_containing("/srv/data", roots), nullptr);
  EXPECT_EQ(synced_root_containing("/srv/data", {}), nullptr);
}

// Repeated separators, a trailing separator and "." components are ignored. Case matters, ".." is
// not resolved, relative and absolute paths differ, and '\' is not a separator on this platform.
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
  // push_path skips empty paths and any path equal to one already in the list under paths_equal;
  // the differently cased path is kept because POSIX equality is case-sensitive.
  push_path(roots, "");
  push_path(roots, "/home/ann/OneDrive");
  push_path(roots, "/home/ann/OneDrive/");
  push_path(roots, "/home/ann/onedrive");
  push_path(roots, "/home/ann/./OneDrive");
  EXPECT_THAT(roots, ElementsAre("/home/ann/OneDrive", "/home/ann/onedrive"));
}

TEST(OneDriveRoots, EnvironmentFirstInFixedOrderThenSyncedFoldersDeduplicated) {
  PlacementEnv t;
  t.env.set_env("OneDriveConsumer", "/home/ann/OneDrive");
  t.env.set_env("OneDriveCommercial", "");
  t.env.set_env("OneDrive", "/home/ann/OneDrive/");
  t.env.set_synced_folders(std::vector<fs::path>{"/home/ann/Work", "/home/ann/OneDrive", ""});
  // OneDrive's value comes before OneDriveConsumer's, because the result keeps the trailing slash.
  // The empty OneDriveCommercial is skipped, the Consumer value and the synced
  // "/home/ann/OneDrive" drop as duplicates, and the empty synced folder is skipped.
  EXPECT_THAT(onedrive_roots(t.env), ElementsAre("/home/ann/OneDrive/", "/home/ann/Work"));
}

TEST(OneDriveRoots, SyncedFoldersComeAfterTheEnvironmentInTheirOrder) {
  PlacementEnv t;
  EXPECT_THAT(onedrive_roots(t.env), IsEmpty());
  t.env.set_env("OneDriveCommercial", "/business");
  EXPECT_THAT(onedrive_roots(t.env), ElementsAre("/business"));
  t.env.set_synced_folders(std::vector<fs::path>{"/srv/od", "/home/ann/OneDrive"});
  EXPECT_THAT(onedrive_roots(t.env), ElementsAre("/business", "/srv/od", "/home/ann/OneDrive"));
  t.env.set_env("OneDriveCommercial", std::nullopt);
  EXPECT_THAT(onedrive_roots(t.env), ElementsAre("/srv/od", "/home/ann/OneDrive"));
}

// LOCALAPPDATA wins over XDG_DATA_HOME, which wins over HOME plus ".local/share". With none of
// them set there is no folder. An empty LOCALAPPDATA still wins and gives a relative path.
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

}  // namespace
}  // namespace tessarovine::core
