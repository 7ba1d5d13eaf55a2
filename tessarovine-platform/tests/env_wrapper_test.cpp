/*
 * Tests for EnvWrapper, a test double that forwards file, environment, folder and clock calls to a
 * target Env. It counts every call by its EnvCall kind and fails calls according to scripted fault
 * rules. A rule can pick the nth call, repeat from there on, match only certain paths, or make a
 * write accept zero or part of its bytes. The wrapper can also fill the disk after a byte budget,
 * run a hook before file calls, and override environment variables, folders, placeholders, free
 * space and both clocks. The counters and rules are shared by the wrapper, the files it opens and
 * any threads that use it.
 */
#include "tessarovine/platform/testing/env_wrapper.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <thread>

#include "tessarovine/platform/testing/temp_dir.hpp"

namespace tessarovine::platform::testing {
namespace {

namespace fs = std::filesystem;

// Borrows the characters of text as bytes without copying, so text must outlive the span; every
// caller here passes a string literal.
std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Each test gets a fresh temporary directory and a fresh wrapper over the system Env, so call
// counts, fired faults and overrides all start empty.
class Wrapper : public ::testing::Test {
 protected:
  testing::TempDir dir;
  EnvWrapper env{Env::system()};

  // A failed open is recorded as a non-fatal failure and null is returned; callers dereference the
  // result without checking.
  std::unique_ptr<File> open_read(const fs::path& path) {
    auto file = env.open_read(path);
    EXPECT_TRUE(file.has_value());
    return file ? std::move(*file) : nullptr;
  }
};

// With nth = 2 and no repeat, only the second Metadata call fails. The counters include the
// faulted call, and calls of other kinds are not counted.
TEST_F(Wrapper, FaultFiresAtTheNthCallOnly) {
  const auto file = dir.write_file("f", "x");
  env.inject({.call = EnvCall::Metadata, .nth = 2, .error_code = EIO});
  EXPECT_TRUE(env.metadata(file).has_value());
  const auto second = env.metadata(file);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code, EIO);
  EXPECT_EQ(second.error().to_string(), "Input/output error (os error 5)");
  EXPECT_TRUE(env.metadata(file).has_value());
  EXPECT_EQ(env.faults_fired(), 1u);
  EXPECT_EQ(env.calls(EnvCall::Metadata), 3u);
  EXPECT_EQ(env.calls(EnvCall::OpenRead), 0u);
}

// With repeat, call 1 succeeds and calls 2, 3 and 4 all fail, so three faults fire. clear_faults
// drops the rule but keeps the fired total.
TEST_F(Wrapper, RepeatingFaultFiresFromTheNthCallOn) {
  const auto file = dir.write_file("f", "x");
  env.inject({.call = EnvCall::OpenRead, .nth = 2, .error_code = EACCES, .repeat = true});
  EXPECT_TRUE(env.open_read(file).has_value());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(env.open_read(file).error().code, EACCES);
  EXPECT_EQ(env.faults_fired(), 3u);
  env.clear_faults();
  EXPECT_TRUE(env.open_read(file).has_value());
  EXPECT_EQ(env.faults_fired(), 3u);
}

// The path filter decides which calls advance the rule's count. Reads on a.txt appear in
// calls(Read), but only reads on the second file count towards nth, so its second read fails even
// though it is the fourth Read overall.
TEST_F(Wrapper, PathFilterCountsOnlyMatchingCalls) {
  const auto a = dir.write_file("a.txt", "a");
  const auto b = dir.write_file("b.pbix", "b");
  env.inject({.call = EnvCall::Read, .nth = 2, .error_code = EIO, .path_contains = ".pbix"});
  auto fa = open_read(a);
  auto fb = open_read(b);
  std::array<std::byte, 4> buffer{};
  EXPECT_TRUE(fa->read(buffer).has_value());
  EXPECT_TRUE(fb->read(buffer).has_value());  // first .pbix read
  EXPECT_TRUE(fa->read(buffer).has_value());
  EXPECT_EQ(fb->read(buffer).error().code, EIO);  // second .pbix read
  EXPECT_EQ(env.calls(EnvCall::Read), 4u);
}

// Without nth, a rule fires on the first matching call only, so the retry goes through and
// replaces the target.
TEST_F(Wrapper, RefusedRenameLeavesBothFiles) {
  const auto from = dir.write_file("tmp/.state.1.tmp", "new");
  const auto to = dir.write_file("state.json", "old");
  env.inject({.call = EnvCall::Rename, .error_code = EACCES, .path_contains = "state.json"});
  EXPECT_EQ(env.rename(from, to).error().code, EACCES);  // matched by its target path
  EXPECT_EQ(dir.read_file("state.json"), "old");
  EXPECT_EQ(dir.read_file("tmp/.state.1.tmp"), "new");
  EXPECT_TRUE(env.rename(from, to).has_value());
  EXPECT_EQ(dir.read_file("state.json"), "new");
}

// The destination does not exist beforehand. A rule for RenameNoReplace neither fires on nor
// counts Rename calls.
TEST_F(Wrapper, RenameNoReplaceIsFaultedAndCountedApartFromRename) {
  const auto from = dir.write_file("copy.pbix.partial", "whole");
  const auto to = dir / "copy.pbix";
  env.inject({.call = EnvCall::RenameNoReplace, .error_code = EXDEV, .path_contains = ".partial"});
  EXPECT_EQ(env.rename_no_replace(from, to).error().code, EXDEV);  // matched by its source path
  EXPECT_FALSE(fs::exists(to));
  EXPECT_TRUE(env.rename_no_replace(from, to).has_value());
  EXPECT_EQ(dir.read_file("copy.pbix"), "whole");
  EXPECT_EQ(env.calls(EnvCall::RenameNoReplace), 2u);
  EXPECT_EQ(env.calls(EnvCall::Rename), 0u);
}

// A fault is returned before the target is called, so the faulted call creates nothing and deletes
// nothing. Each of the three rules fires once.
TEST_F(Wrapper, FaultedCallsDoNotReachTheTarget) {
  env.inject({.call = EnvCall::OpenWriteTruncate, .error_code = ENOSPC});
  env.inject({.call = EnvCall::CreateDirectories, .error_code = EROFS});
  env.inject({.call = EnvCall::RemoveFile, .error_code = EBUSY});
  const auto kept = dir.write_file("kept", "x");
  EXPECT_EQ(env.open_write_truncate(dir / "new").error().code, ENOSPC);
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_EQ(env.create_directories(dir / "d").error().code, EROFS);
  EXPECT_FALSE(fs::exists(dir / "d"));
  EXPECT_EQ(env.remove_file(kept).error().code, EBUSY);
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(env.faults_fired(), 3u);
}

// The nonblocking open and create_new have their own kinds, so the plain open kinds stay at zero.
TEST_F(Wrapper, EveryWayOfOpeningCanBeFaultedAndIsCountedApart) {
  const auto file = dir.write_file("f", "x");
  env.inject({.call = EnvCall::OpenReadNonblocking, .error_code = EACCES});
  env.inject({.call = EnvCall::CreateNew, .error_code = EEXIST});
  EXPECT_EQ(env.open_read_nonblocking(file).error().code, EACCES);
  EXPECT_EQ(env.create_new(dir / "new", 0666).error().code, EEXIST);
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_TRUE(env.open_read_nonblocking(file).has_value());
  EXPECT_TRUE(env.create_new(dir / "new", 0666).has_value());
  EXPECT_EQ(env.calls(EnvCall::OpenReadNonblocking), 2u);
  EXPECT_EQ(env.calls(EnvCall::CreateNew), 2u);
  EXPECT_EQ(env.calls(EnvCall::OpenRead), 0u);
  EXPECT_EQ(env.calls(EnvCall::OpenWriteTruncate), 0u);
  EXPECT_EQ(env.faults_fired(), 2u);
}

// Each rule fires once, so the second metadata call reaches the real file. The faulted close still
// closes the file, so the second close gets EBADF from the target, and both closes are counted.
TEST_F(Wrapper, EveryFileCallCanBeFaulted) {
  env.inject({.call = EnvCall::Size, .error_code = EIO});
  env.inject({.call = EnvCall::FileMetadata, .error_code = ENOTSUP});
  env.inject({.call = EnvCall::Sync, .error_code = ENOSPC});
  env.inject({.call = EnvCall::Close, .error_code = EDQUOT});
  env.inject({.call = EnvCall::Canonicalize, .error_code = ELOOP});
  env.inject({.call = EnvCall::FreeSpace, .error_code = ENOSYS});
  auto file = env.open_write_truncate(dir / "f");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ((*file)->size().error().code, EIO);
  EXPECT_EQ((*file)->metadata().error().code, ENOTSUP);
  EXPECT_TRUE((*file)->metadata()->is_regular_file);
  EXPECT_EQ((*file)->sync().error().code, ENOSPC);
  EXPECT_EQ((*file)->close().error().code, EDQUOT);
  EXPECT_EQ((*file)->close().error().code, EBADF);  // the faulted close still closed it
  EXPECT_EQ(env.canonicalize(dir.path()).error().code, ELOOP);
  EXPECT_EQ(env.free_space(dir.path()).error().code, ENOSYS);
  EXPECT_EQ(env.faults_fired(), 6u);
  EXPECT_EQ(env.calls(EnvCall::Close), 2u);
}

// accept_zero makes the first write report 0 bytes without an error. max_bytes caps the second
// write at 2 bytes. The caller writes the rest, "cd", itself, so the file ends as "abcd".
TEST_F(Wrapper, WriteCanAcceptNothingOrPart) {
  auto file = env.open_write_truncate(dir / "f");
  ASSERT_TRUE(file.has_value());
  env.inject({.call = EnvCall::Write, .nth = 1, .accept_zero = true});
  env.inject({.call = EnvCall::Write, .nth = 2, .max_bytes = 2});
  EXPECT_EQ((*file)->write(bytes_of("abcd")), 0u);
  EXPECT_EQ((*file)->write(bytes_of("abcd")), 2u);
  EXPECT_EQ((*file)->write(bytes_of("cd")), 2u);
  ASSERT_TRUE((*file)->close().has_value());
  EXPECT_EQ(dir.read_file("f"), "abcd");
  EXPECT_EQ(env.faults_fired(), 2u);
}

// fill_disk_after(10) allows 10 more bytes in all. write_all's first Write accepts 10 of the 16
// bytes and its second fails with ENOSPC. That gives two Write calls and one fired fault. The
// error comes back as a variant holding an OsError.
TEST_F(Wrapper, DiskFillsAfterItsRoomIsUsed) {
  auto file = env.open_write_truncate(dir / "f");
  ASSERT_TRUE(file.has_value());
  env.fill_disk_after(10);
  const auto result = write_all(**file, bytes_of("0123456789abcdef"));
  ASSERT_FALSE(result.has_value());
  const auto& error = std::get<OsError>(result.error());
  EXPECT_EQ(error.code, ENOSPC);
  EXPECT_EQ(classify_errno(error.code), ErrorClass::DiskFull);
  EXPECT_EQ(env.calls(EnvCall::Write), 2u);  // 10 bytes accepted, then the disk is full
  EXPECT_EQ(env.faults_fired(), 1u);
  EXPECT_EQ(dir.read_file("f"), "0123456789");
  EXPECT_TRUE(write_all(**file, {}).has_value());  // nothing to write needs no room

  // nullopt removes the byte budget, so writes reach the file again.
  env.fill_disk_after(std::nullopt);
  EXPECT_TRUE(write_all(**file, bytes_of("ab")).has_value());
  EXPECT_EQ(dir.read_file("f"), "0123456789ab");
}

// The hook gets the call kind and that kind's 1-based count before the call runs. So the second
// read already sees the appended bytes: it returns "+more" and the third read returns 0. Opens are
// not reported, and neither is Size in the second half; only Read, Write and Sync reach the hook
// here.
TEST_F(Wrapper, HookRunsBeforeFileCallsAndMayGrowTheFile) {
  const auto path = dir.write_file("source", "first");
  std::vector<std::pair<EnvCall, std::size_t>> seen;
  env.on_call([&](EnvCall call, std::size_t n) {
    seen.emplace_back(call, n);
    if (call == EnvCall::Read && n == 2) {
      std::ofstream(path, std::ios::app) << "+more";
      env.inject({.call = EnvCall::Metadata, .error_code = EIO});  // the lock is not held
    }
  });
  auto file = open_read(path);
  std::array<std::byte, 5> buffer{};
  std::string read;
  for (;;) {
    auto n = file->read(buffer);
    ASSERT_TRUE(n.has_value());
    if (*n == 0) break;
    read.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  EXPECT_EQ(read, "first+more");
  ASSERT_EQ(seen.size(), 3u);  // "first", "+more", the end
  EXPECT_EQ(seen[1], std::pair(EnvCall::Read, std::size_t{2}));
  EXPECT_EQ(env.metadata(path).error().code, EIO);

  seen.clear();
  auto out = env.open_write_truncate(dir / "out");
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE((*out)->write(bytes_of("x")).has_value());
  EXPECT_TRUE((*out)->sync().has_value());
  EXPECT_TRUE((*out)->size().has_value());
  EXPECT_EQ(seen, (std::vector<std::pair<EnvCall, std::size_t>>{{EnvCall::Write, 1},
                                                                {EnvCall::Sync, 1}}));
}

// The hook runs even when the call itself is faulted, so a hook that sets a cancel flag sees every
// attempt.
TEST_F(Wrapper, HookSeesAFaultedCallToo) {
  const auto path = dir.write_file("source", "abc");
  std::atomic<bool> cancel = false;
  env.inject({.call = EnvCall::Read, .nth = 1, .error_code = EIO});
  env.on_call([&](EnvCall, std::size_t) { cancel = true; });
  auto file = open_read(path);
  std::array<std::byte, 4> buffer{};
  EXPECT_FALSE(file->read(buffer).has_value());
  EXPECT_TRUE(cancel);
}

// The file is still readable after the wrapper that opened it is destroyed, and the read returns
// all 3 bytes.
TEST_F(Wrapper, FilesOutliveTheirWrapper) {
  const auto path = dir.write_file("f", "abc");
  std::unique_ptr<File> file;
  {
    EnvWrapper scoped(Env::system());
    file = std::move(*scoped.open_read(path));
  }
  std::array<std::byte, 8> buffer{};
  EXPECT_EQ(file->read(buffer), 3u);
}

// An override with a value replaces the real one, and nullopt makes a variable read as unset. An
// empty string is kept as a value, distinct from unset.
TEST_F(Wrapper, EnvironmentOverridesSetAndUnset) {
  env.set_env("TESSAROVINE_WRAPPER_VAR", "set here");
  env.set_env("PATH", std::nullopt);
  env.set_env("EMPTY", "");
  EXPECT_EQ(env.get_env("TESSAROVINE_WRAPPER_VAR"), "set here");
  EXPECT_EQ(env.get_env("PATH"), std::nullopt);
  EXPECT_EQ(env.get_env("EMPTY"), "");
  EXPECT_EQ(Env::system().get_env("TESSAROVINE_WRAPPER_VAR"), std::nullopt);  // real env untouched
  EXPECT_EQ(env.get_env("HOME"), Env::system().get_env("HOME"));  // not overridden: forwarded
}

// Cloud placeholders are overridden per path, and a false override reads the same as no override.
// A free-space override answers for any path, even a missing one. Clearing it forwards to the
// target again, and both queries are counted.
TEST_F(Wrapper, DownloadsPlaceholdersSyncedFoldersAndFreeSpaceOverrides) {
  // Not scripted: none, whatever the machine has.
  EXPECT_EQ(env.downloads_folder(), std::nullopt);
  EXPECT_TRUE(env.synced_folders().empty());
  env.set_downloads_folder(fs::path("/somewhere/Downloads"));
  EXPECT_EQ(env.downloads_folder(), fs::path("/somewhere/Downloads"));
  env.set_downloads_folder(std::nullopt);
  EXPECT_EQ(env.downloads_folder(), std::nullopt);

  const auto online = dir.write_file("online.pbix", "x");
  const auto plain = dir.write_file("plain.pbix", "x");
  env.set_cloud_placeholder(online, true);
  env.set_cloud_placeholder(plain, false);
  EXPECT_TRUE(env.is_cloud_placeholder(online));
  EXPECT_FALSE(env.is_cloud_placeholder(plain));
  EXPECT_FALSE(env.is_cloud_placeholder(dir.path()));  // not overridden: the target answers
  env.set_cloud_placeholder(online, false);
  EXPECT_FALSE(env.is_cloud_placeholder(online));

  env.set_synced_folders({"/home/ann/OneDrive", "/srv/od"});
  EXPECT_EQ(env.synced_folders(), (std::vector<fs::path>{"/home/ann/OneDrive", "/srv/od"}));
  env.set_synced_folders({});
  EXPECT_TRUE(env.synced_folders().empty());

  env.set_free_space(67'108'963);
  EXPECT_EQ(env.free_space(dir / "anything"), 67'108'963u);
  env.set_free_space(std::nullopt);
  EXPECT_EQ(env.free_space(dir / "missing").error().code, ENOENT);  // the target answers again
  EXPECT_EQ(env.calls(EnvCall::FreeSpace), 2u);
}

// The outer wrapper's target is another wrapper with scripted folders. use_real_folders forwards
// both folder queries to that target. Scripting only the synced folders afterwards switches the
// downloads folder back to scripted too, which reads as nullopt.
TEST(WrapperFolders, RealFoldersAreTheTargetsAnswersUntilScriptedAgain) {
  EnvWrapper target(Env::system());
  target.set_downloads_folder(fs::path("/target/Downloads"));
  target.set_synced_folders({"/target/OneDrive"});
  EnvWrapper env(static_cast<Env&>(target));
  env.use_real_folders();
  EXPECT_EQ(env.downloads_folder(), fs::path("/target/Downloads"));
  EXPECT_EQ(env.synced_folders(), std::vector<fs::path>{"/target/OneDrive"});
  env.set_synced_folders({});
  EXPECT_TRUE(env.synced_folders().empty());
  EXPECT_EQ(env.downloads_folder(), std::nullopt);
}

// The fake steady clock never moves on its own. The first advance while it is unset starts from
// the real time. set_steady_now sets an absolute point, and advance adds to it. unix_seconds reads
// the wrapper's system clock, so it gives 100.
TEST_F(Wrapper, ClocksStandStillUntilAdvanced) {
  using namespace std::chrono;
  const auto before = steady_clock::now();
  env.advance_steady(milliseconds(5));  // never set: starts from the real time
  const auto started = env.steady_now();
  EXPECT_GE(started, before + milliseconds(5));
  EXPECT_EQ(env.steady_now(), started);
  env.advance_steady(milliseconds(120));
  EXPECT_EQ(env.steady_now() - started, milliseconds(120));

  const steady_clock::time_point fixed{hours(1)};
  env.set_steady_now(fixed);
  env.advance_steady(nanoseconds(1));
  EXPECT_EQ(env.steady_now(), fixed + nanoseconds(1));

  env.set_system_now(system_clock::time_point{seconds(100)});
  EXPECT_EQ(env.system_now(), system_clock::time_point{seconds(100)});
  EXPECT_EQ(unix_seconds(env), 100);
}

// The nth count is shared across threads, so exactly one of the 2000 Metadata calls fails. The
// set_env and get_env calls use the override table from both threads at once.
TEST_F(Wrapper, ThreadsShareOneWrapper) {
  const auto file = dir.write_file("f", "x");
  env.inject({.call = EnvCall::Metadata, .nth = 500, .error_code = EIO});
  std::atomic<int> failures = 0;
  auto work = [&] {
    for (int i = 0; i < 1000; ++i) {
      if (!env.metadata(file)) ++failures;
      env.set_env("SHARED", std::to_string(i));
      (void)env.get_env("SHARED");
    }
  };
  std::thread other(work);
  work();
  other.join();
  EXPECT_EQ(env.calls(EnvCall::Metadata), 2000u);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(env.faults_fired(), 1u);
}

}  // namespace
}  // namespace tessarovine::platform::testing
