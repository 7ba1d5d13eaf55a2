// The folder of the OneDrive client for Linux, which the Linux Env gives as its synced folders:
// the client's configuration read through an Env whose home and configuration folders are the
// test's.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>

#include "onedrive_client.hpp"
#include "tessarovine/platform/env.hpp"
#include "tessarovine/platform/testing/env_wrapper.hpp"
#include "tessarovine/platform/testing/temp_dir.hpp"
#include "tessarovine/platform/windows_files_and_registry.hpp"

namespace tessarovine::platform {
namespace {

using ::testing::Optional;
namespace fs = std::filesystem;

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
struct ClientHome {
  ClientHome() : env(Env::system()) {
    env.set_env("XDG_CONFIG_HOME", std::nullopt);
    env.set_env("HOME", home.string());
  }
  void set_up_client() const { fs::create_directories(home / ".config/onedrive"); }
  void write_config(std::string_view text) const {
    tmp.write_file("home/.config/onedrive/config", text);
  }
  testing::TempDir tmp;
  fs::path home = tmp / "home";
  testing::EnvWrapper env;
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

// A config that is no regular file of at most 1 MiB is never waited on nor read: the client's
// default folder stands, as for a config that cannot be read.
TEST(OneDriveClient, ConfigIsReadOnlyAsARegularFileOfAtMostOneMiB) {
  const std::string entry = "sync_dir = \"/srv/od\"\n";
  const std::string at_limit = entry + std::string(1024 * 1024 - entry.size(), '#');
  struct Case {
    std::string_view what;
    std::function<void(const fs::path&)> put;
    fs::path folder;  // relative to the home folder when not absolute
  };
  const Case cases[] = {
      {"a file of 1 MiB",
       [&](const fs::path& config) { std::ofstream(config, std::ios::binary) << at_limit; },
       "/srv/od"},
      {"a file past 1 MiB",
       [&](const fs::path& config) { std::ofstream(config, std::ios::binary) << at_limit << '#'; },
       "OneDrive"},
      {"a named pipe", [](const fs::path& config) { ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0); },
       "OneDrive"},
      {"a link to /dev/zero",
       [](const fs::path& config) { fs::create_symlink("/dev/zero", config); }, "OneDrive"},
  };
  for (const auto& c : cases) {
    ClientHome t;
    t.set_up_client();
    c.put(t.home / ".config/onedrive/config");
    EXPECT_EQ(onedrive_client_sync_dir(t.env), t.home / c.folder) << c.what;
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

}  // namespace
}  // namespace tessarovine::platform
