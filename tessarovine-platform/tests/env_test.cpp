/*
 * Tests of the system Env against a fresh temporary folder, and of the helpers built on Env:
 * write_all, read_whole_file, read_settings_file, unix_seconds, local_data_dir and the XDG parsing
 * of the Downloads folder. Where the real system cannot be made to misbehave on demand, an
 * EnvWrapper around Env::system() injects errno failures, short reads and writes, or scripted
 * environment variables and clocks. Files are set up and checked through TempDir directly so that
 * the Env under test does not check itself. Two tests change the process environment with setenv
 * and rely on no other thread existing.
 */
#include "tessarovine/platform/env.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>

#include "rename_by_link.hpp"
#include "tessarovine/platform/testing/env_wrapper.hpp"
#include "tessarovine/platform/testing/temp_dir.hpp"
#include "tessarovine/platform/testing/umask.hpp"

namespace tessarovine::platform {
namespace {

using testing::EnvCall;
using testing::EnvWrapper;
using testing::TempDir;
using testing::Umask;
namespace fs = std::filesystem;

// A byte view of `text`, with no copy: the text must outlive the span.
std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Gives -1 when the error holds another alternative than OsError, such as WriteZero.
int error_code_of(const IoError& error) {
  const auto* os = std::get_if<OsError>(&error);
  return os == nullptr ? -1 : os->code;
}

// Every test gets its own folder, removed with all its contents after the test.
class RealEnv : public ::testing::Test {
 protected:
  Env& env = Env::system();
  TempDir dir;
};

TEST_F(RealEnv, WrittenFileReadsBackWithItsSize) {
  const auto path = dir / "a.bin";
  auto out = env.open_write_truncate(path);
  ASSERT_TRUE(out.has_value()) << out.error().to_string();
  ASSERT_TRUE(write_all(**out, bytes_of("hello world")).has_value());
  ASSERT_TRUE((*out)->sync().has_value());
  // The size is read through the same handle that wrote, after the sync.
  EXPECT_EQ((*out)->size(), 11u);
  ASSERT_TRUE((*out)->close().has_value());

  auto in = env.open_read(path);
  ASSERT_TRUE(in.has_value());
  std::array<std::byte, 64> buffer{};
  EXPECT_EQ((*in)->read(buffer), 11u);
  EXPECT_EQ((*in)->read(buffer), 0u);  // the end
  EXPECT_EQ(dir.read_file("a.bin"), "hello world");
}

TEST_F(RealEnv, OpenWriteTruncateEmptiesAnExistingFile) {
  const auto path = dir.write_file("a.txt", "old content");
  auto out = env.open_write_truncate(path);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ((*out)->size(), 0u);
  ASSERT_TRUE(write_all(**out, bytes_of("new")).has_value());
  ASSERT_TRUE((*out)->close().has_value());
  EXPECT_EQ(dir.read_file("a.txt"), "new");
}

TEST_F(RealEnv, CreateNewLeavesWhateverIsThereAlone) {
  const auto path = dir / "new.bin";
  auto out = env.create_new(path, 0666);
  ASSERT_TRUE(out.has_value()) << out.error().to_string();
  ASSERT_TRUE(write_all(**out, bytes_of("first")).has_value());
  ASSERT_TRUE((*out)->close().has_value());

  // A second create_new fails with EEXIST and leaves the first file's content as it was.
  EXPECT_EQ(env.create_new(path, 0666).error().code, EEXIST);
  EXPECT_EQ(dir.read_file("new.bin"), "first");
  // A link is something there too, even one that points nowhere: its target is not created.
  fs::create_symlink(dir / "target", dir / "dangling");
  EXPECT_EQ(env.create_new(dir / "dangling", 0666).error().code, EEXIST);
  EXPECT_FALSE(fs::exists(dir / "target"));
  // A missing parent folder is not created: the call fails with ENOENT.
  EXPECT_EQ(env.create_new(dir / "no" / "folder", 0666).error().code, ENOENT);
}

TEST_F(RealEnv, CreateNewGivesTheModeLessTheUmaskFromTheStart) {
  struct Case {
    std::uint32_t mode;
    mode_t umask;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0600, 022, 0600}, {0640, 022, 0640}, {0666, 027, 0640}, {0666, 0, 0666}, {0444, 022, 0444},
  };
  for (const Case& c : cases) {
    // Names the file by both values in octal, such as "666-27", so each case makes a new file.
    const auto path = dir / fmt::format("{:o}-{:o}", c.mode, c.umask);
    // Declared inside the loop, so each case's umask is put back at the end of its iteration.
    const Umask mask(c.umask);
    auto out = env.create_new(path, c.mode);
    ASSERT_TRUE(out.has_value()) << path << ": " << out.error().to_string();
    // What the open file has, before anything else could touch it.
    EXPECT_EQ((*out)->metadata()->mode, c.expected) << path;
    // A file made read-only is still written through the descriptor that made it.
    ASSERT_TRUE(write_all(**out, bytes_of("x")).has_value()) << path;
    ASSERT_TRUE((*out)->close().has_value());
    // The mode read by path after close equals the one read through the handle.
    EXPECT_EQ(env.metadata(path)->mode, c.expected) << path;
  }
}

TEST_F(RealEnv, MetadataGivesTheModeAndBothStampsToTheNanosecond) {
  const auto path = dir.write_file("f", "12345");
  // 04750 includes the set-user-ID bit, so the mode must carry more than the permission bits.
  ASSERT_EQ(::chmod(path.c_str(), 04750), 0);
  // Sets the access time to 1000 s and the modification time to a value with a nanosecond part.
  const struct timespec times[2] = {{1'000, 0}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // The change time cannot be set, and utimensat itself changes it, so the expectation is read
  // back from stat afterwards.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const auto changed = std::chrono::sys_time<std::chrono::nanoseconds>(
      std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec));

  auto opened = env.open_read(path);
  ASSERT_TRUE(opened.has_value());
  const auto of_file = (*opened)->metadata();
  ASSERT_TRUE(of_file.has_value());
  EXPECT_EQ(of_file->mode, 04750u);
  EXPECT_EQ(of_file->modified.time_since_epoch(),
            std::chrono::seconds(1'700'000'000) + std::chrono::nanoseconds(123'456'789));
  EXPECT_EQ(of_file->changed, changed);
  // Metadata by path and through an open handle describe the same file in every field.
  EXPECT_EQ(*env.metadata(path), *of_file);
}

// The real rename_no_replace, and the way it takes where the file system has no RENAME_NOREPLACE.
class NoReplaceRename : public RealEnv, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter picks rename_by_link when true and the Env's own rename_no_replace when false,
  // so both pass the same expectations.
  std::expected<void, OsError> rename(const fs::path& from, const fs::path& to) {
    return GetParam() ? rename_by_link(from, to) : env.rename_no_replace(from, to);
  }
};

TEST_P(NoReplaceRename, MovesOnlyToAFreeName) {
  const auto from = dir.write_file("copy.partial", "whole");
  ASSERT_TRUE(rename(from, dir / "copy").has_value());
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(dir.read_file("copy"), "whole");

  // Whatever stands at the name stays, and so does the file that was to take it.
  const auto second = dir.write_file("second.partial", "second");
  dir.write_file("taken", "theirs");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // A regular file, a file written before, and a dangling link all count as taken: each rename
  // fails with EEXIST and the source file stays.
  for (const fs::path& taken : {dir / "copy", dir / "taken", dir / "dangling"}) {
    EXPECT_EQ(rename(second, taken).error().code, EEXIST) << taken;
    EXPECT_EQ(dir.read_file("second.partial"), "second") << taken;
  }
  EXPECT_EQ(dir.read_file("copy"), "whole");
  EXPECT_EQ(dir.read_file("taken"), "theirs");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  // A missing source gives ENOENT and creates nothing at the destination.
  EXPECT_EQ(rename(dir / "missing", dir / "free").error().code, ENOENT);
  EXPECT_FALSE(fs::exists(dir / "free"));
}

INSTANTIATE_TEST_SUITE_P(BothWays, NoReplaceRename, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Names the two instances of the suite after the way each one renames.
                           return info.param ? "LinkThenUnlink" : "Renameat2";
                         });

TEST_F(RealEnv, NonblockingOpenGivesPipesAndDevicesAtOnceWithTheirType) {
  const auto pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    bool regular;
    bool directory;
  };
  const auto file = dir.write_file("f", "12345");
  // A named pipe, a character device, a folder and a regular file, each opened without waiting and
  // reporting its own type.
  for (const Case& c : {Case{pipe, false, false}, Case{"/dev/zero", false, false},
                        Case{dir.path(), false, true}, Case{file, true, false}}) {
    auto opened = env.open_read_nonblocking(c.path);  // a pipe without a writer does not wait
    ASSERT_TRUE(opened.has_value()) << c.path;
    const auto meta = (*opened)->metadata();
    ASSERT_TRUE(meta.has_value()) << c.path;
    EXPECT_EQ(meta->is_regular_file, c.regular) << c.path;
    EXPECT_EQ(meta->is_directory, c.directory) << c.path;
  }
  auto opened = env.open_read_nonblocking(file);
  ASSERT_TRUE(opened.has_value());
  std::array<std::byte, 8> buffer{};
  // The same open also reads a regular file normally: 5 bytes of the 5 written.
  EXPECT_EQ((*opened)->read(buffer), 5u);
  EXPECT_EQ((*opened)->metadata()->size, 5u);
  EXPECT_EQ(env.open_read_nonblocking(dir / "missing").error().code, ENOENT);
}

TEST_F(RealEnv, IdentityTellsTheSameFileUnderAnyName) {
  const auto file = dir.write_file("f", "x");
  const auto other = dir.write_file("g", "x");
  fs::create_hard_link(file, dir / "hard");
  fs::create_symlink(file, dir / "soft");
  // A file is identified by the pair of device and inode, which does not change with the name used
  // to reach it.
  const auto identity = [](const FileMetadata& m) { return std::pair(m.device, m.inode); };
  auto opened = env.open_read(file);
  ASSERT_TRUE(opened.has_value());
  const auto of_file = identity(*(*opened)->metadata());
  EXPECT_EQ(identity(*env.metadata(file)), of_file);
  EXPECT_EQ(identity(*env.metadata(dir / "hard")), of_file);
  // The symbolic link is followed, so it gives the identity of its target.
  EXPECT_EQ(identity(*env.metadata(dir / "soft")), of_file);
  EXPECT_NE(identity(*env.metadata(other)), of_file);
}

TEST_F(RealEnv, OpeningMissingPathsGivesNotFoundCodes) {
  const auto file = dir.write_file("file", "x");
  EXPECT_EQ(env.open_read(dir / "missing").error().code, ENOENT);
  // A path that goes below a regular file fails with ENOTDIR rather than ENOENT.
  EXPECT_EQ(env.open_read(file / "below").error().code, ENOTDIR);
  EXPECT_EQ(env.open_write_truncate(dir / "no" / "such" / "folder").error().code, ENOENT);
  EXPECT_EQ(env.open_read(dir / "missing").error().to_string(),
            "No such file or directory (os error 2)");
  // ENOTDIR is still classified as NotFound, like ENOENT.
  EXPECT_EQ(classify_errno(env.open_read(file / "below").error().code), ErrorClass::NotFound);
}

TEST_F(RealEnv, FileCallsFailWithTheSystemCode) {
  auto folder = env.open_read(dir.path());
  ASSERT_TRUE(folder.has_value());
  std::array<std::byte, 8> buffer{};
  // A folder opens for reading; it is the read that fails, with EISDIR.
  EXPECT_EQ((*folder)->read(buffer).error().code, EISDIR);
  EXPECT_EQ(env.open_write_truncate(dir.path()).error().code, EISDIR);

  auto reader = env.open_read(dir.write_file("r", "x"));
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ((*reader)->write(bytes_of("y")).error().code, EBADF);  // opened for reading only

  ASSERT_TRUE((*reader)->close().has_value());
  // After close, every call on the handle gives EBADF, a second close included.
  EXPECT_EQ((*reader)->close().error().code, EBADF);
  EXPECT_EQ((*reader)->read(buffer).error().code, EBADF);
  EXPECT_EQ((*reader)->size().error().code, EBADF);
  EXPECT_EQ((*reader)->metadata().error().code, EBADF);
  EXPECT_EQ((*reader)->sync().error().code, EBADF);
}

TEST_F(RealEnv, RenameReplacesTheTarget) {
  const auto from = dir.write_file("from", "new");
  const auto to = dir.write_file("to", "old");
  ASSERT_TRUE(env.rename(from, to).has_value());
  EXPECT_EQ(dir.read_file("to"), "new");
  EXPECT_FALSE(fs::exists(from));
}

TEST_F(RealEnv, FailedRenameLeavesTheTargetAlone) {
  const auto to = dir.write_file("to", "old");
  EXPECT_EQ(env.rename(dir / "missing", to).error().code, ENOENT);
  EXPECT_EQ(dir.read_file("to"), "old");

  fs::create_directories(dir / "folder" / "inside");
  // A file cannot replace a folder; the file stays as it was.
  EXPECT_EQ(env.rename(to, dir / "folder").error().code, EISDIR);
  EXPECT_EQ(dir.read_file("to"), "old");
}

TEST_F(RealEnv, RemoveFileDeletesOnlyFiles) {
  const auto file = dir.write_file("f", "x");
  ASSERT_TRUE(env.remove_file(file).has_value());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(env.remove_file(file).error().code, ENOENT);
  EXPECT_EQ(env.remove_file(dir.path()).error().code, EISDIR);
}

TEST_F(RealEnv, CreateDirectoriesMakesEveryMissingAncestor) {
  const auto deep = dir / "a" / "b" / "c";
  ASSERT_TRUE(env.create_directories(deep).has_value());
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(env.create_directories(deep).has_value());  // existing is fine
  // A trailing separator and a ".." through an existing folder are both accepted.
  EXPECT_TRUE(env.create_directories(dir / "d" / "e" / "").has_value());
  EXPECT_TRUE(fs::is_directory(dir / "d" / "e"));
  EXPECT_TRUE(env.create_directories(dir / "a" / ".." / "f").has_value());
  EXPECT_TRUE(fs::is_directory(dir / "f"));
}

TEST_F(RealEnv, CreateDirectoriesStopsAtAFileInTheWay) {
  const auto file = dir.write_file("file", "x");
  EXPECT_EQ(env.create_directories(file).error().code, EEXIST);
  // A file standing where an ancestor should be stops the call with EEXIST, and nothing is created
  // next to it.
  EXPECT_EQ(env.create_directories(file / "below" / "deeper").error().code, EEXIST);
  EXPECT_FALSE(fs::exists(dir / "below"));
  // An empty path is refused with ENOENT.
  EXPECT_EQ(env.create_directories("").error().code, ENOENT);
}

TEST_F(RealEnv, MetadataFollowsLinks) {
  const auto file = dir.write_file("f", "12345");
  fs::create_symlink(file, dir / "link");
  for (const auto& path : {file, dir / "link"}) {
    auto meta = env.metadata(path);
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->size, 5u);
    EXPECT_TRUE(meta->is_regular_file);
    EXPECT_FALSE(meta->is_directory);
  }
  auto folder = env.metadata(dir.path());
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->is_directory);
  EXPECT_FALSE(folder->is_regular_file);
  EXPECT_EQ(env.metadata(dir / "missing").error().code, ENOENT);
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // Metadata follows links, so a link whose target is missing reports ENOENT.
  EXPECT_EQ(env.metadata(dir / "dangling").error().code, ENOENT);
}

TEST_F(RealEnv, CanonicalizeResolvesDotsAndLinks) {
  fs::create_directories(dir / "real" / "sub");
  const auto file = dir.write_file("real/sub/f", "x");
  fs::create_directory_symlink(dir / "real", dir / "alias");
  const auto expected = fs::canonical(file);
  // The directory link and the ".." are both resolved, giving the same path as
  // std::filesystem::canonical.
  EXPECT_EQ(env.canonicalize(dir / "alias" / "sub" / ".." / "sub" / "f"), expected);
  EXPECT_EQ(env.canonicalize(dir / "alias" / "missing").error().code, ENOENT);
}

// The system Env here reports no path as a cloud placeholder, whether the path exists or not.
TEST_F(RealEnv, NothingIsACloudPlaceholder) {
  const auto file = dir.write_file("f", "x");
  EXPECT_FALSE(env.is_cloud_placeholder(file));
  EXPECT_FALSE(env.is_cloud_placeholder(dir.path()));
  EXPECT_FALSE(env.is_cloud_placeholder(dir / "missing"));
}

TEST_F(RealEnv, FreeSpaceOfTheTemporaryVolume) {
  const auto space = env.free_space(dir.path());
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(*space, 0u);
  EXPECT_EQ(env.free_space(dir / "missing").error().code, ENOENT);
}

TEST_F(RealEnv, EnvironmentProcessAndClocks) {
  // Set before any other thread exists in this test process.
  ASSERT_EQ(::setenv("TESSAROVINE_ENV_TEST", "value with = sign", 1), 0);
  EXPECT_EQ(env.get_env("TESSAROVINE_ENV_TEST"), "value with = sign");
  EXPECT_EQ(env.get_env("TESSAROVINE_ENV_TEST_NEVER_SET"), std::nullopt);
  // A name containing "=" finds nothing, even though its text begins with a variable that is set.
  EXPECT_EQ(env.get_env("TESSAROVINE_ENV_TEST=value"), std::nullopt);
  // The view is 22 bytes, with a null byte inside it; the lookup must not stop at the null and
  // find the variable set above.
  EXPECT_EQ(env.get_env(std::string_view("TESSAROVINE_ENV_TEST\0X", 22)), std::nullopt);

  EXPECT_EQ(env.process_id(), static_cast<std::uint32_t>(::getpid()));

  const auto first = env.steady_now();
  EXPECT_LE(first, env.steady_now());
  const std::int64_t before = ::time(nullptr);
  // unix_seconds must fall between two readings of time().
  const std::int64_t seconds = unix_seconds(env);
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, ::time(nullptr));
}

TEST_F(RealEnv, SyncedFoldersAreTheFolderOfTheOneDriveClientForLinux) {
  // Set before any other thread exists in this test process, and put back after.
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> before =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1), 0);
  // With no OneDrive client configuration there are no synced folders.
  EXPECT_THAT(env.synced_folders(), ::testing::IsEmpty());
  dir.write_file("config/onedrive/config", "sync_dir = \"/srv/od\"\n");
  // The sync_dir setting of that configuration becomes the one synced folder.
  EXPECT_THAT(env.synced_folders(), ::testing::ElementsAre(fs::path("/srv/od")));
  if (before) {
    ::setenv("XDG_CONFIG_HOME", before->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

TEST_F(RealEnv, ReadWholeFileReadsPastTheFirstChunk) {
  std::string content(300'000, '\0');
  // 300,000 bytes that are not all equal, so a missing, repeated or misplaced piece would change
  // the result.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  const auto path = dir.write_file("big", content);
  EXPECT_EQ(read_whole_file(env, path), content);
  EXPECT_EQ(read_whole_file(env, dir.write_file("empty", "")), "");
  EXPECT_EQ(read_whole_file(env, dir / "missing").error().code, ENOENT);
  // A folder is refused with EISDIR, as the read of it fails.
  EXPECT_EQ(read_whole_file(env, dir.path()).error().code, EISDIR);
}

TEST_F(RealEnv, ReadWholeFileRepeatsInterruptedReadsAndFollowsShortOnes) {
  EnvWrapper wrapper(env);
  const auto path = dir.write_file("f", "abcdefghij");
  // The first read fails with EINTR and the second passes only 3 bytes; read_whole_file must retry
  // the first and go on after the second.
  wrapper.inject({.call = EnvCall::Read, .nth = 1, .error_code = EINTR});
  wrapper.inject({.call = EnvCall::Read, .nth = 2, .max_bytes = 3});
  EXPECT_EQ(read_whole_file(wrapper, path), "abcdefghij");
  // Both faults took effect, so the result was produced after the interruption and the short read.
  EXPECT_EQ(wrapper.faults_fired(), 2u);

  wrapper.clear_faults();
  wrapper.inject({.call = EnvCall::Read, .nth = 1, .error_code = EIO});
  // Any other error ends the reading and is returned as it is.
  EXPECT_EQ(read_whole_file(wrapper, path).error().code, EIO);
}

TEST_F(RealEnv, ClearNonblockingMakesReadsWaitForAWriter) {
  const auto pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto reader = env.open_read_nonblocking(pipe);
  ASSERT_TRUE(reader.has_value());
  const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  std::array<std::byte, 4> buffer{};
  // A writer exists but nothing has been written, so a read in nonblocking mode fails at once with
  // EAGAIN.
  EXPECT_EQ((*reader)->read(buffer).error().code, EAGAIN);  // nothing written yet, no waiting
  ASSERT_TRUE((*reader)->clear_nonblocking().has_value());
  // After clear_nonblocking, this read on another thread waits until the write below gives it a
  // byte.
  auto waiting = std::async(std::launch::async, [&] { return (*reader)->read(buffer); });
  EXPECT_EQ(::write(writer, "x", 1), 1);
  EXPECT_EQ(waiting.get(), 1u);
  EXPECT_EQ(buffer[0], std::byte{'x'});
  ::close(writer);
}

TEST_F(RealEnv, SettingsFileIsReadOnlyWhenRegularAndWithinItsLimit) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const auto pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink(dir.write_file("target", "0123456789"), dir / "link");
  fs::create_directory(dir / "folder");
  const std::string mib(kMiB, '#');
  struct Case {
    fs::path path;
    std::uint64_t limit;
    std::optional<std::string> content;  // none: refused with `error`
    std::string error;
  };
  const Case cases[] = {
      {dir.write_file("ten", "0123456789"), 10, "0123456789", ""},
      {dir.write_file("empty", ""), 10, "", ""},
      {dir / "link", 10, "0123456789", ""},
      {dir.write_file("eleven", "0123456789a"), 10, std::nullopt, "it is larger than 10 bytes"},
      {dir.write_file("mib", mib), kMiB, mib, ""},
      {dir.write_file("past", mib + "#"), kMiB, std::nullopt, "it is larger than 1 MiB"},
      {pipe, kMiB, std::nullopt, "it is not a regular file"},
      {dir / "zero", kMiB, std::nullopt, "it is not a regular file"},
      {dir / "folder", kMiB, std::nullopt, "it is not a regular file"},
      {dir / "missing", kMiB, std::nullopt, "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    // "it" is the name the refusals are worded with, as in "it is not a regular file".
    const auto read = read_settings_file(env, c.path, c.limit, "it");
    if (c.content) {
      ASSERT_TRUE(read.has_value()) << c.path << ": " << to_string(read.error());
      EXPECT_EQ(*read, *c.content) << c.path;
    } else {
      ASSERT_FALSE(read.has_value()) << c.path;
      EXPECT_EQ(to_string(read.error()), c.error) << c.path;
    }
  }
}

TEST_F(RealEnv, SettingsFileGrowingPastItsLimitWhileReadIsRefused) {
  EnvWrapper wrapper(env);
  const auto path = dir.write_file("growing", "12345");
  // The hook runs before the first read reaches the file, so 100 bytes are appended after any
  // checks made at open time but before any data is read.
  wrapper.on_call([&](EnvCall call, std::size_t n) {
    if (call == EnvCall::Read && n == 1)
      std::ofstream(path, std::ios::app) << std::string(100, 'x');
  });
  const auto read = read_settings_file(wrapper, path, 50, "growing");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(to_string(read.error()), "growing is larger than 50 bytes");
  EXPECT_EQ(wrapper.calls(EnvCall::Read), 1u);  // one byte past the limit ends the reading
}

// write_all against a real file "out", its faults injected through the wrapper. A file that
// cannot be opened stops the test in SetUp, before its body touches the file.
class WriteAll : public RealEnv {
 protected:
  // Built after the base class's env and dir, which it depends on.
  EnvWrapper wrapper{env};
  std::unique_ptr<File> file;
  void SetUp() override {
    auto opened = wrapper.open_write_truncate(dir / "out");
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    file = std::move(*opened);
  }
};

TEST_F(WriteAll, RepeatsPartialAndInterruptedWrites) {
  // Faults are keyed to the ordinal of the write call, not to a byte position.
  wrapper.inject({.call = EnvCall::Write, .nth = 1, .max_bytes = 4});
  wrapper.inject({.call = EnvCall::Write, .nth = 2, .error_code = EINTR});
  wrapper.inject({.call = EnvCall::Write, .nth = 3, .max_bytes = 1});
  ASSERT_TRUE(write_all(*file, bytes_of("0123456789")).has_value());
  ASSERT_TRUE(file->close().has_value());
  EXPECT_EQ(dir.read_file("out"), "0123456789");
  EXPECT_EQ(wrapper.calls(EnvCall::Write), 4u);  // 4 bytes, interrupted, 1 byte, the other 5
}

TEST_F(WriteAll, WriteAcceptingNothingIsWriteZero) {
  // Injected out of order on purpose: each fault fires by its nth, not by when it was added. The
  // first write passes 2 bytes, and the second accepts none.
  wrapper.inject({.call = EnvCall::Write, .nth = 2, .accept_zero = true});
  wrapper.inject({.call = EnvCall::Write, .nth = 1, .max_bytes = 2});
  const auto result = write_all(*file, bytes_of("abcdef"));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(std::holds_alternative<WriteZero>(result.error()));
  EXPECT_EQ(to_string(result.error()), "failed to write whole buffer");
  // Only the 2 bytes written before the zero-byte write reach the file.
  EXPECT_EQ(dir.read_file("out"), "ab");
}

TEST_F(WriteAll, OtherErrorsAreReturnedAtOnce) {
  wrapper.inject({.call = EnvCall::Write, .nth = 1, .error_code = EIO});
  const auto result = write_all(*file, bytes_of("abc"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(error_code_of(result.error()), EIO);
  // The write was not retried after EIO.
  EXPECT_EQ(wrapper.calls(EnvCall::Write), 1u);
}

TEST_F(WriteAll, NothingToWriteMakesNoCall) {
  // An empty span makes no write call at all.
  EXPECT_TRUE(write_all(*file, {}).has_value());
  EXPECT_EQ(wrapper.calls(EnvCall::Write), 0u);
}

TEST(UnixSeconds, WholeSecondsAndZeroBeforeTheEpoch) {
  using namespace std::chrono;
  EnvWrapper env(Env::system());
  const struct {
    system_clock::time_point at;
    std::int64_t expected;
  } cases[] = {
      {system_clock::time_point{}, 0},
      {system_clock::time_point{milliseconds(1999)}, 1},
      {system_clock::time_point{seconds(1'700'000'000)}, 1'700'000'000},
      {system_clock::time_point{milliseconds(-1)}, 0},
      {system_clock::time_point{seconds(-86'400)}, 0},
  };
  for (const auto& c : cases) {
    // Pins the wrapper's system clock, so unix_seconds reads this time instead of the real one.
    env.set_system_now(c.at);
    EXPECT_EQ(unix_seconds(env), c.expected);
  }
}

TEST(LocalDataDir, FollowsLocalAppDataThenXdgThenHome) {
  using Var = std::optional<std::string>;
  const struct {
    Var local_app_data, xdg_data_home, home;
    std::optional<fs::path> expected;
  } cases[] = {
      {"/win/Local", "/xdg", "/home/u", fs::path("/win/Local")},
      {"", "/xdg", "/home/u", fs::path("")},  // set but empty is kept as it is
      {" spaced ", std::nullopt, std::nullopt, fs::path(" spaced ")},
      {std::nullopt, "/xdg/data", "/home/u", fs::path("/xdg/data")},
      {std::nullopt, "", "/home/u", fs::path("/home/u/.local/share")},
      {std::nullopt, "relative/data", "/home/u", fs::path("/home/u/.local/share")},
      {std::nullopt, std::nullopt, "/home/u", fs::path("/home/u/.local/share")},
      {std::nullopt, std::nullopt, "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh wrapper for each case; a scripted nullopt hides the variable even if the machine
    // sets it.
    EnvWrapper env(Env::system());
    env.set_env("LOCALAPPDATA", c.local_app_data);
    env.set_env("XDG_DATA_HOME", c.xdg_data_home);
    env.set_env("HOME", c.home);
    EXPECT_EQ(local_data_dir(env), c.expected)
        << c.local_app_data.value_or("(unset)") << " " << c.xdg_data_home.value_or("(unset)");
  }
}

TEST(XdgUserDir, ParsesTheEntryTheWayXdgUserDirsWritesIt) {
  const struct {
    std::string_view text;
    std::string_view home;
    std::optional<fs::path> expected;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/u", fs::path("/home/u/Downloads")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/u/", fs::path("/home/u/Downloads")},
      {"XDG_DOWNLOAD_DIR=\"/data/dl\"", "/home/u", fs::path("/data/dl")},
      {"XDG_DOWNLOAD_DIR=\"/data/dl\"", "", fs::path("/data/dl")},
      {"  XDG_DOWNLOAD_DIR =\t\"$HOME/My Downloads\" # trailing", "/h",
       fs::path("/h/My Downloads")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Down\\\"loads\\\\x\"", "/h", fs::path("/h/Down\"loads\\x")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\r\n", "/h", fs::path("/h/Téléchargements")},
      // The last entry wins; other folders, comments and broken lines are passed over.
      {"XDG_DOWNLOAD_DIR=\"$HOME/first\"\nXDG_DOWNLOAD_DIR=\"$HOME/second\"", "/h",
       fs::path("/h/second")},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"", "/h", std::nullopt},
      {"# XDG_DOWNLOAD_DIR=\"$HOME/commented\"", "/h", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/good\"\nXDG_DOWNLOAD_DIR=\"relative\"", "/h", fs::path("/h/good")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/unclosed", "/h", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted", "/h", std::nullopt},
      {"XDG_DOWNLOAD_DIRX=\"$HOME/x\"", "/h", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEDIR/x\"", "/h", std::nullopt},
      {"", "/h", std::nullopt},
      // Pointing the folder at the home folder disables it.
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", "/h", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", "/h", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/h/\"", "/h", std::nullopt},
      // $HOME cannot be expanded without a home folder.
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // "DOWNLOAD" selects the XDG_DOWNLOAD_DIR entry, matched as the whole name.
    EXPECT_EQ(parse_xdg_user_dir(c.text, "DOWNLOAD", c.home), c.expected) << c.text;
  }
}

// Points HOME into the temporary folder and hides XDG_CONFIG_HOME, so no test reads the machine's
// own user-dirs.dirs.
class XdgDownloads : public ::testing::Test {
 protected:
  TempDir dir;
  EnvWrapper env{Env::system()};
  void SetUp() override {
    env.set_env("HOME", (dir / "home").string());
    env.set_env("XDG_CONFIG_HOME", std::nullopt);
    fs::create_directories(dir / "home");
  }
};

TEST_F(XdgDownloads, ReadsUserDirsFromXdgConfigHome) {
  dir.write_file("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  dir.write_file("home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/NotThisOne\"\n");
  env.set_env("XDG_CONFIG_HOME", (dir / "config").string());
  EXPECT_EQ(xdg_downloads_folder(env), dir / "home" / "Incoming");  // need not exist yet
}

TEST_F(XdgDownloads, FallsBackToTheConfigFolderInHome) {
  dir.write_file("home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n");
  env.set_env("XDG_CONFIG_HOME", "relative/config");  // ignored, as XDG says
  EXPECT_EQ(xdg_downloads_folder(env), fs::path("/srv/downloads"));
}

TEST_F(XdgDownloads, WithoutAnEntryUsesHomeDownloadsOnlyWhenItExists) {
  dir.write_file("home/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
  // With no download entry, a Downloads folder that does not exist gives nothing.
  EXPECT_EQ(xdg_downloads_folder(env), std::nullopt);
  fs::create_directories(dir / "home" / "Downloads");
  EXPECT_EQ(xdg_downloads_folder(env), dir / "home" / "Downloads");
  fs::remove_all(dir / "home" / ".config");
  // With no user-dirs.dirs at all, the Downloads folder in the home folder is still found.
  EXPECT_EQ(xdg_downloads_folder(env), dir / "home" / "Downloads");
}

TEST_F(XdgDownloads, UnreadableUserDirsCountsAsMissing) {
  dir.write_file("home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Elsewhere\"\n");
  fs::create_directories(dir / "home" / "Downloads");
  // Makes opening user-dirs.dirs fail with EIO; the error is treated as a missing file, not
  // reported.
  env.inject(
      {.call = EnvCall::OpenReadNonblocking, .error_code = EIO, .path_contains = "user-dirs.dirs"});
  EXPECT_EQ(xdg_downloads_folder(env), dir / "home" / "Downloads");
  // The fault fired once, which shows the file was really tried.
  EXPECT_EQ(env.faults_fired(), 1u);
}

TEST_F(XdgDownloads, UserDirsIsReadOnlyAsARegularFileOfAtMostOneMiB) {
  const fs::path user_dirs = dir / "home" / ".config" / "user-dirs.dirs";
  const std::string entry = "XDG_DOWNLOAD_DIR=\"$HOME/Elsewhere\"\n";
  // The entry padded with comment characters to exactly 1024 * 1024 bytes.
  const std::string at_limit = entry + std::string(1024 * 1024 - entry.size(), '#');
  fs::create_directories(dir / "home" / "Downloads");
  struct Case {
    std::string_view what;
    std::function<void()> put;
    std::string_view folder;  // under the home folder
  };
  const Case cases[] = {
      {"a regular file", [&] { dir.write_file(user_dirs, entry); }, "Elsewhere"},
      {"a file of 1 MiB", [&] { dir.write_file(user_dirs, at_limit); }, "Elsewhere"},
      {"a file past 1 MiB", [&] { dir.write_file(user_dirs, at_limit + "#"); }, "Downloads"},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(user_dirs.c_str(), 0600), 0); }, "Downloads"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", user_dirs); }, "Downloads"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty .config folder, so a pipe or link from the case before does
    // not linger.
    fs::remove_all(user_dirs.parent_path());
    fs::create_directories(user_dirs.parent_path());
    c.put();
    // A refused file falls back to the home Downloads folder instead of using the entry it holds.
    EXPECT_EQ(xdg_downloads_folder(env), dir / "home" / c.folder) << c.what;
  }
}

TEST_F(XdgDownloads, NoHomeLeavesOnlyAbsoluteEntries) {
  env.set_env("HOME", std::nullopt);
  dir.write_file("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  env.set_env("XDG_CONFIG_HOME", (dir / "config").string());
  // Without HOME, an entry that uses $HOME is dropped, and the missing home leaves no fallback
  // either.
  EXPECT_EQ(xdg_downloads_folder(env), std::nullopt);
  dir.write_file("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/abs/dl\"\n");
  // An absolute entry is still used with no home folder.
  EXPECT_EQ(xdg_downloads_folder(env), fs::path("/abs/dl"));
}

}  // namespace
}  // namespace tessarovine::platform
