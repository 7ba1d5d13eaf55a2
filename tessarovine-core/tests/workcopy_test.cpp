/*
 * Exercises the verified working copy. copy_verified opens the source without blocking and reads
 * it in chunks of kCopyChunkBytes into a file at partial_copy_path. It then syncs that file and
 * reads it back to compare SHA-256 digests. Only after that does it rename the file, without
 * replacing anything, to the destination or the next free alternative. copy_verified_and_held does
 * the same and also keeps the read-back bytes. An EnvWrapper around the system Env counts each
 * kind of call, injects errors, short transfers and a full disk, and runs hooks that change the
 * source, the copy or the cancel flag mid-copy.
 */
#include "tessarovine/core/workcopy.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <string>
#include <utility>

#include "tessarovine/platform/sha256.hpp"
#include "tessarovine/platform/testing/address_space.hpp"
#include "tessarovine/platform/testing/env_wrapper.hpp"
#include "tessarovine/platform/testing/temp_dir.hpp"
#include "tessarovine/platform/testing/umask.hpp"
#include "tessarovine/platform/text.hpp"
#include "tessarovine/platform/windows_files_and_registry.hpp"
#include "workcopy/trailing_digest.hpp"
#include "workcopy/workcopy_internal.hpp"

namespace tessarovine::core {

// Failures print as their sentences.
void PrintTo(const WorkcopyError& error, std::ostream* out) { *out << error.to_string(); }

namespace {

using platform::testing::EnvCall;
using platform::testing::Fault;
using platform::testing::Umask;
using ::testing::ElementsAre;
using ::testing::Pair;
namespace fs = std::filesystem;

// kMiB is the copy's chunk size, so its multiples in the progress expectations below are chunk
// boundaries.
constexpr std::uint64_t kMiB = kCopyChunkBytes;
constexpr std::string_view kEmptyDigest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Lower-case hex of the SHA-256 of the bytes, the form that WorkingCopy::sha256 and Mismatch
// carry.
std::string digest_of(std::string_view bytes) {
  return platform::hex_lower(platform::sha256(std::as_bytes(std::span(bytes))));
}

// Produces position-dependent bytes, so content written at a wrong offset changes the digest. For
// example, i=1 gives 131, i=2 gives 262 & 0xff = 6, and the i/4099 term shifts the sequence every
// 4099 bytes.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  return bytes;
}

// A fault on the `nth` call of its kind (counted over paths containing `path_contains`).
Fault fault(EnvCall call, int code, std::size_t nth = 1, std::string path_contains = {}) {
  // Later tests pass code 0 together with max_bytes or accept_zero, which shortens a transfer
  // instead of failing it.
  Fault f;
  f.call = call;
  f.nth = nth;
  f.error_code = code;
  f.path_contains = std::move(path_contains);
  return f;
}

// The platform's sentence for an errno, which the expected errors embed as their detail.
std::string os_text(int code) { return platform::os_error_from_errno(code).to_string(); }

// A source of 3 MiB and a bit (four chunk reads and the read that finds the end), a destination
// whose folder does not exist yet, and an Env to break.
class CopyTest : public ::testing::Test {
 public:
  // The source and the read-back each take five reads, so a complete copy makes 10 Read calls, the
  // count that many tests below pin.
  CopyTest() : env(platform::Env::system()) {
    source_bytes = pattern(3 * kMiB + 123);
    source = tmp.write_file("original.pbix", source_bytes);
    destination = tmp / "copies" / "work.pbix";
  }

  std::string read_file(const fs::path& path) const { return tmp.read_file(path); }
  void write_file(const fs::path& path, std::string_view bytes) const {
    tmp.write_file(path, bytes);
  }

  // Progress reports are appended to progress in call order. alternatives are the names tried, in
  // order, when the destination is taken.
  std::expected<WorkingCopy, WorkcopyError> copy(bool needs_hydration = false,
                                                 std::span<const fs::path> alternatives = {}) {
    return copy_verified(
        env, source, destination, needs_hydration, cancel,
        [this](std::uint64_t copied, std::uint64_t total) { progress.emplace_back(copied, total); },
        alternatives);
  }

  // The same copy through copy_verified_and_held; the bytes it read back go to `held`.
  std::expected<WorkingCopy, WorkcopyError> copy_holding_bytes() {
    auto result = copy_verified_and_held(env, source, destination, false, cancel,
                                         [this](std::uint64_t copied, std::uint64_t total) {
                                           progress.emplace_back(copied, total);
                                         });
    // On failure held is left as it was, so the tests that expect it empty rely on it starting
    // empty and on earlier runs also failing.
    if (!result) return std::unexpected(std::move(result.error()));
    held = std::move(result->bytes);
    return std::move(result->copy);
  }
  std::string held_text() const {
    // An absent held copy reads as empty text, so held.has_value() must be checked separately to
    // tell it from an empty one.
    const auto bytes = held ? held->span() : std::span<const std::byte>();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }

  // The destination's folder as display text, which is the place WriteFailed and DiskFull name.
  std::string folder() const { return platform::display_text(destination.parent_path()); }
  // Where the copy lives until it is verified and renamed.
  fs::path partial() const { return partial_copy_path(destination); }

  platform::testing::TempDir tmp;
  platform::testing::EnvWrapper env;
  fs::path source;
  fs::path destination;
  std::string source_bytes;
  // The copy checks this flag between its steps, and hooks set it to cancel partway through.
  std::atomic<bool> cancel{false};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  std::optional<CopyBytes> held;
};

TEST_F(CopyTest, CopyIsCompleteVerifiedAndReportsEveryChunk) {
  // Time starts at zero and each Write advances it by 375.4 ms. Four writes make 1501.6 ms,
  // reported as elapsed_ms 1501, so elapsed time is truncated to whole milliseconds.
  env.set_steady_now(std::chrono::steady_clock::time_point{});
  env.on_call([&](EnvCall call, std::size_t) {
    if (call == EnvCall::Write) env.advance_steady(std::chrono::microseconds(375'400));
  });
  // When nothing fails, needs_hydration true simply shows up as hydrated true in the result.
  const auto result = copy(true);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(*result, (WorkingCopy{.path = platform::display_text(destination),
                                  .bytes = source_bytes.size(),
                                  .sha256 = digest_of(source_bytes),
                                  .elapsed_ms = 1501,
                                  .hydrated = true,
                                  .file = destination}));
  EXPECT_EQ(read_file(destination), source_bytes);
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_EQ(read_file(source), source_bytes);
  const std::uint64_t total = source_bytes.size();
  // There is one report before the first chunk, then one after each of the four chunks, all
  // against the size found at the start.
  EXPECT_THAT(progress, ElementsAre(Pair(0, total), Pair(kMiB, total), Pair(2 * kMiB, total),
                                    Pair(3 * kMiB, total), Pair(total, total)));
  // The source is read once, opened without waiting on it; the copy once more to verify it.
  EXPECT_EQ(env.calls(EnvCall::OpenReadNonblocking), 1u);
  EXPECT_EQ(env.calls(EnvCall::CreateNew), 1u);
  EXPECT_EQ(env.calls(EnvCall::OpenRead), 1u);
  EXPECT_EQ(env.calls(EnvCall::Read), 10u);
}

// The verification's read is the audit's read: the same reads, its bytes kept, its digest theirs.
TEST_F(CopyTest, HeldCopyKeepsTheBytesItsVerificationReadBack) {
  // The clock never moves here, so elapsed_ms is 0.
  env.set_steady_now(std::chrono::steady_clock::time_point{});
  const auto result = copy_holding_bytes();
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(*result, (WorkingCopy{.path = platform::display_text(destination),
                                  .bytes = source_bytes.size(),
                                  .sha256 = digest_of(source_bytes),
                                  .elapsed_ms = 0,
                                  .hydrated = false,
                                  .file = destination}));
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held_text(), source_bytes);
  EXPECT_EQ(read_file(destination), source_bytes);
  // Holding the bytes adds no reads: there are the same five progress reports and 10 reads as in a
  // plain copy.
  EXPECT_EQ(progress.size(), 5u);
  EXPECT_EQ(env.calls(EnvCall::OpenRead), 1u);
  EXPECT_EQ(env.calls(EnvCall::Read), 10u);

  fs::remove(destination);
  write_file(source, "");
  // An empty source still gives a held value that is present but empty, which differs from the
  // absent value that failures leave.
  const auto empty = copy_holding_bytes();
  ASSERT_TRUE(empty.has_value()) << empty.error().to_string();
  EXPECT_EQ(empty->sha256, kEmptyDigest);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held_text(), "");
}

TEST_F(CopyTest, HeldCopyThatReadsBackDifferentlyOrIsCancelledKeepsNothing) {
  std::string altered;
  // The count is per call kind. The first run's Sync has count 1 and alters the partial copy. The
  // second run's Sync has a later count and sets cancel instead.
  env.on_call([&](EnvCall call, std::size_t count) {
    if (call != EnvCall::Sync) return;
    if (count == 1) {
      altered = read_file(partial()) + "more";
      write_file(partial(), altered);
    } else {
      cancel = true;
    }
  });
  const auto mismatch = copy_holding_bytes();
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error(),
            (WorkcopyError{WorkcopyError::Mismatch{digest_of(source_bytes), digest_of(altered)}}));
  EXPECT_FALSE(held.has_value());
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_FALSE(fs::exists(partial()));

  const auto cancelled = copy_holding_bytes();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), WorkcopyError{WorkcopyError::Cancelled{}});
  EXPECT_FALSE(held.has_value());
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(CopyTest, EmptySourceGivesOneProgressCallAndAnEmptyVerifiedCopy) {
  write_file(source, "");
  const auto result = copy();
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(result->bytes, 0u);
  EXPECT_EQ(result->sha256, kEmptyDigest);
  // An empty source gets only the initial report, with a total of 0.
  EXPECT_THAT(progress, ElementsAre(Pair(0, 0)));
  // The empty copy is still created, verified and renamed to the destination.
  EXPECT_TRUE(fs::is_regular_file(destination));
  EXPECT_EQ(fs::file_size(destination), 0u);
}

TEST_F(CopyTest, NameTakenByTheTimeTheCopyIsCreatedGoesToTheNextFreeName) {
  // Someone else made these after the caller found the name free.
  fs::create_directories(destination.parent_path());
  write_file(destination, "theirs");
  const fs::path second = tmp / "copies" / "work 2.pbix";
  const fs::path third = tmp / "copies" / "work 3.pbix";
  write_file(second, "theirs too");
  const std::vector<fs::path> alternatives{second, third};
  const auto result = copy(false, alternatives);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  // work.pbix and work 2.pbix both stand, so the copy goes to work 3.pbix.
  EXPECT_EQ(result->path, platform::display_text(third));
  EXPECT_EQ(result->file, third);
  EXPECT_EQ(read_file(third), source_bytes);
  EXPECT_EQ(read_file(destination), "theirs");
  EXPECT_EQ(read_file(second), "theirs too");
  // The names that stand are passed over before anything is created.
  EXPECT_EQ(env.calls(EnvCall::CreateNew), 1u);
  // No existing name is ever opened for truncation.
  EXPECT_EQ(env.calls(EnvCall::OpenWriteTruncate), 0u);
  // The chosen file's partial name is gone once the file has been renamed.
  EXPECT_FALSE(fs::exists(partial_copy_path(third)));
}

TEST_F(CopyTest, ExistingFileIsNeverWrittenWhenNoOtherNameIsLeft) {
  fs::create_directories(destination.parent_path());
  write_file(destination, "theirs");
  const auto result = copy();
  ASSERT_FALSE(result.has_value());
  // With the only name taken, the error carries the EEXIST text, yet CreateNew is never called,
  // because the taken name is found before anything is created.
  EXPECT_EQ(result.error(), (WorkcopyError{WorkcopyError::WriteFailed{folder(), os_text(EEXIST)}}));
  EXPECT_EQ(read_file(destination), "theirs");
  EXPECT_THAT(progress, ElementsAre());
  EXPECT_EQ(env.calls(EnvCall::CreateNew), 0u);
  // Nothing was created, so nothing is deleted.
  EXPECT_EQ(env.calls(EnvCall::RemoveFile), 0u);
}

TEST_F(CopyTest, DestinationThatIsTheSourceIsRefusedAndTheSourceKeepsItsBytes) {
  fs::create_directories(tmp / "copies");
  fs::create_hard_link(source, tmp / "copies" / "hard.pbix");
  fs::create_symlink(source, tmp / "copies" / "soft.pbix");
  // The same file is refused whether it is reached by its own path, by a hard link or by a
  // symlink, so the check compares files, not path text.
  for (const fs::path& same :
       {source, tmp / "copies" / "hard.pbix", tmp / "copies" / "soft.pbix"}) {
    destination = same;
    const auto result = copy();
    ASSERT_FALSE(result.has_value()) << same;
    EXPECT_EQ(result.error(), (WorkcopyError{WorkcopyError::WriteFailed{
                                  folder(), "the working copy would be the original itself"}}))
        << same;
    EXPECT_EQ(read_file(source), source_bytes) << same;
  }
  // Nor when the source comes up again among the other names.
  destination = tmp / "copies" / "work.pbix";
  write_file(destination, "theirs");
  const std::vector<fs::path> alternatives{tmp / "copies" / "hard.pbix"};
  // A hard link offered as the alternative to a taken destination is also refused, before any file
  // is created.
  EXPECT_FALSE(copy(false, alternatives).has_value());
  EXPECT_EQ(read_file(source), source_bytes);
  EXPECT_THAT(progress, ElementsAre());
  EXPECT_EQ(env.calls(EnvCall::CreateNew), 0u);
}

TEST_F(CopyTest, SourceThatIsNotARegularFileIsRefusedAtOnce) {
  const fs::path pipe = tmp / "pipe.pbix";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A pipe without a writer would block a plain open; /dev/zero would never end.
  for (const fs::path& odd : {pipe, tmp.path(), fs::path("/dev/zero")}) {
    source = odd;
    const auto result = copy();
    ASSERT_FALSE(result.has_value()) << odd;
    // The directory and /dev/zero fail the same way as the pipe, with no read made, so only
    // regular files reach the copy loop.
    EXPECT_EQ(result.error(), (WorkcopyError{WorkcopyError::Unreadable{
                                  source_display_name(odd), "it is not a regular file"}}))
        << odd;
  }
  EXPECT_THAT(progress, ElementsAre());
  EXPECT_EQ(env.calls(EnvCall::CreateNew), 0u);
  EXPECT_EQ(env.calls(EnvCall::Read), 0u);
  // The copy's folder is not even created, so the type check comes before folder creation.
  EXPECT_FALSE(fs::exists(destination.parent_path()));
}

TEST_F(CopyTest, UnknownSizeMakesTheTotalFollowTheBytesCopied) {
  // The first Size call fails with EIO, which leaves the size unknown.
  env.inject(fault(EnvCall::Size, EIO));
  ASSERT_TRUE(copy().has_value());
  // With no known size, each report's total equals the bytes copied so far, starting from (0, 0).
  EXPECT_THAT(progress, ElementsAre(Pair(0, 0), Pair(kMiB, kMiB), Pair(2 * kMiB, 2 * kMiB),
                                    Pair(3 * kMiB, 3 * kMiB),
                                    Pair(source_bytes.size(), source_bytes.size())));
  EXPECT_EQ(env.faults_fired(), 1u);
}

// The progress follows what is read, and the copy of a source that grew or shrank is not kept.
TEST_F(CopyTest, GrowingSourceIsFollowedByTheTotalAndThenRefused) {
  const std::string extra = pattern(2 * kMiB);
  bool grown_once = false;
  env.on_call([&](EnvCall call, std::size_t count) {
    // The third Read overall is the source's third. The 2 MiB appended there grows the source from
    // 3*kMiB+123 to 5*kMiB+123. grown_once keeps the hook to a single append.
    if (call == EnvCall::Read && count == 3 && !std::exchange(grown_once, true)) {
      std::ofstream(source, std::ios::binary | std::ios::app).write(extra.data(), extra.size());
    }
  });
  const auto result = copy();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), WorkcopyError{WorkcopyError::SourceChanged{"original.pbix"}});
  // Up to 3*kMiB the copied count stays below start, so the total stays at start. From 4*kMiB the
  // count overtakes start and the total follows it, ending at grown, which is 5*kMiB+123.
  const std::uint64_t start = source_bytes.size();
  const std::uint64_t grown = start + extra.size();
  EXPECT_THAT(progress, ElementsAre(Pair(0, start), Pair(kMiB, start), Pair(2 * kMiB, start),
                                    Pair(3 * kMiB, start), Pair(4 * kMiB, 4 * kMiB),
                                    Pair(5 * kMiB, 5 * kMiB), Pair(grown, grown)));
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(CopyTest, ShrinkingSourceEndsBelowTheTotalAndIsRefused) {
  bool shrunk_once = false;
  env.on_call([&](EnvCall call, std::size_t count) {
    if (call == EnvCall::Read && count == 2 && !std::exchange(shrunk_once, true)) {
      // At the second Read the file is cut to kMiB+10, so that read brings only 10 bytes and the
      // next read finds the end.
      fs::resize_file(source, kMiB + 10);
    }
  });
  const auto result = copy();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), WorkcopyError{WorkcopyError::SourceChanged{"original.pbix"}});
  const std::uint64_t start = source_bytes.size();
  // The end comes at kMiB+10, below the start size of 3*kMiB+123, which makes the result
  // SourceChanged.
  EXPECT_THAT(progress, ElementsAre(Pair(0, start), Pair(kMiB, start), Pair(kMiB + 10, start)));
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_FALSE(fs::exists(partial()));
}

// Something the source or the copy meets from the hook of the source's second read.
struct ChangeCase {
  std::string_view label;
  // Runs inside the hook with the fixture, so it can edit the source, the copy or the cancel flag.
  std::function<void(CopyTest&)> make;
  WorkcopyError expected;
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.label; }

class ChangeDuringTheCopy : public CopyTest, public ::testing::WithParamInterface<ChangeCase> {
 protected:
  std::expected<WorkingCopy, WorkcopyError> copy_with_change(bool holding) {
    // An old stamp, so that a rewrite within the file system's clock tick still shows in it.
    fs::last_write_time(source, fs::file_time_type::clock::now() - std::chrono::hours(1));
    int reads = 0;
    env.on_call([this, &reads](EnvCall call, std::size_t) {
      // The second Read is the source's second, made when one chunk has been copied. reads is
      // local, so each run counts from zero.
      if (call == EnvCall::Read && ++reads == 2) GetParam().make(*this);
    });
    return holding ? copy_holding_bytes() : copy();
  }
};

TEST_P(ChangeDuringTheCopy, NeitherTheCopyNorTheHeldCopyIsKept) {
  for (const bool holding : {false, true}) {
    // The previous run may have changed the source, so its bytes are written back and cancel is
    // cleared before each run.
    write_file(source, source_bytes);
    cancel = false;
    const auto result = copy_with_change(holding);
    ASSERT_FALSE(result.has_value()) << holding;
    EXPECT_EQ(result.error(), GetParam().expected) << holding;
    EXPECT_FALSE(held.has_value()) << holding;
    EXPECT_FALSE(fs::exists(destination)) << holding;
    EXPECT_FALSE(fs::exists(partial())) << holding;
  }
  // Across both runs RemoveFile is called twice, once per run, for the partial copy each run left.
  EXPECT_EQ(env.calls(EnvCall::RemoveFile), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, ChangeDuringTheCopy,
    ::testing::Values(ChangeCase{"rewritten in place",
                                 [](CopyTest& t) {
                                   // 8 bytes of a chunk still to be read, the size unchanged.
                                   std::fstream file(
                                       t.source, std::ios::in | std::ios::out | std::ios::binary);
                                   file.seekp(2 * kMiB + 5);
                                   file.write("8 bytes!", 8);
                                 },
                                 {WorkcopyError::SourceChanged{"original.pbix"}}},
                      ChangeCase{"grown",
                                 [](CopyTest& t) {
                                   // Even four appended bytes make the copy SourceChanged.
                                   std::ofstream(t.source, std::ios::binary | std::ios::app)
                                       << "more";
                                 },
                                 {WorkcopyError::SourceChanged{"original.pbix"}}},
                      ChangeCase{"truncated",
                                 [](CopyTest& t) { fs::resize_file(t.source, 2 * kMiB); },
                                 {WorkcopyError::SourceChanged{"original.pbix"}}},
                      ChangeCase{"cancelled",
                                 [](CopyTest& t) { t.cancel = true; },
                                 {WorkcopyError::Cancelled{}}}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) {
      // Labels contain spaces, which gtest does not accept in parameter names, so the instances
      // are named Case0 to Case3.
      return fmt::format("Case{}", info.index);
    });

// Returns the permission bits including setuid, setgid and sticky, or 0 when stat fails, for
// example when the file does not exist.
std::uint32_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(CopyTest, CopyHasTheOriginalsReadAndWriteBitsUnderTheUmaskFromItsCreation) {
  struct Case {
    std::uint32_t original;
    mode_t umask;
    std::uint32_t copy;
  };
  // The copy's mode is the original & 0666 with the umask bits cleared. For example, 04755 under
  // 022 gives 0644, dropping setuid and execute, and 01664 under 0 gives 0664, dropping sticky.
  const Case cases[] = {
      {0600, 022, 0600}, {0640, 022, 0640},  {0666, 022, 0644},
      {0666, 077, 0600}, {04755, 022, 0644}, {01664, 0, 0664},
  };
  for (const Case& c : cases) {
    const std::string label = fmt::format("{:o} under {:o}", c.original, c.umask);
    std::error_code ignored;
    // The previous row's copy is removed so this row can reuse the name, and the error_code keeps
    // a missing file from throwing.
    fs::remove(destination, ignored);
    ASSERT_EQ(::chmod(source.c_str(), c.original), 0);
    const Umask mask(c.umask);
    std::uint32_t while_written = 0;
    env.on_call([&](EnvCall call, std::size_t) {
      // The mode is sampled while the partial file is being written, so it must be right from
      // creation and not only set at the end.
      if (call == EnvCall::Write) while_written = mode_of(partial());
    });
    const auto result = copy();
    ASSERT_TRUE(result.has_value()) << label << ": " << result.error().to_string();
    EXPECT_EQ(while_written, c.copy) << label;
    EXPECT_EQ(mode_of(destination), c.copy) << label;
  }
}

TEST_F(CopyTest, CopyIsWrittenUnderItsPartialNameAndNamedOnlyOnceVerified) {
  std::vector<std::pair<bool, bool>> seen;  // at each write and at the read-back's reads
  env.on_call([&](EnvCall call, std::size_t) {
    if (call == EnvCall::Write || call == EnvCall::Read) {
      seen.emplace_back(fs::exists(partial()), fs::exists(destination));
    }
  });
  const auto result = copy();
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(result->file, destination);
  EXPECT_EQ(result->path, platform::display_text(destination));
  // There are 4 writes and 10 reads, and at every one, source reads included, the partial copy
  // exists and the destination does not.
  EXPECT_EQ(seen.size(), 14u);
  EXPECT_EQ(std::ranges::count(seen, std::pair(true, false)), 14);
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_EQ(read_file(destination), source_bytes);
  // The final name comes from a single rename that does not replace.
  EXPECT_EQ(env.calls(EnvCall::RenameNoReplace), 1u);
}

TEST_F(CopyTest, PartialFileThatStandsAlreadyIsLeftAloneForTheNextName) {
  // A killed audit's, or another audit's that is running.
  fs::create_directories(destination.parent_path());
  // A file already standing at the destination's partial name counts as taken, so the copy moves
  // on to work 2.pbix.
  write_file(partial(), "another audit's");
  const std::vector<fs::path> alternatives{tmp / "copies" / "work 2.pbix"};
  const auto result = copy(false, alternatives);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(result->file, alternatives[0]);
  EXPECT_EQ(read_file(alternatives[0]), source_bytes);
  EXPECT_EQ(read_file(partial()), "another audit's");
  EXPECT_FALSE(fs::exists(destination));

  fs::remove(alternatives[0]);
  const auto no_other_name = copy();
  ASSERT_FALSE(no_other_name.has_value());
  EXPECT_EQ(no_other_name.error(),
            (WorkcopyError{WorkcopyError::WriteFailed{folder(), os_text(EEXIST)}}));
  EXPECT_EQ(read_file(partial()), "another audit's");
  // The standing partial file is never deleted, even when no other name is left.
  EXPECT_EQ(env.calls(EnvCall::RemoveFile), 0u);
}

TEST_F(CopyTest, NameTakenWhileTheCopyRanIsNeverReplaced) {
  env.on_call([&](EnvCall call, std::size_t) {
    // The destination appears after the data is synced and before the rename, so the rename
    // without replace fails and the next name is used.
    if (call == EnvCall::Sync) write_file(destination, "theirs");
  });
  const fs::path second = tmp / "copies" / "work 2.pbix";
  const std::vector<fs::path> alternatives{second};
  const auto result = copy(false, alternatives);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(result->file, second);
  EXPECT_EQ(result->path, platform::display_text(second));
  EXPECT_EQ(read_file(second), source_bytes);
  EXPECT_EQ(read_file(destination), "theirs");
  EXPECT_FALSE(fs::exists(partial()));

  // With no other name left the verified copy is not kept.
  fs::remove(destination);
  const auto no_other_name = copy();
  ASSERT_FALSE(no_other_name.has_value());
  // With no alternative, the verified partial copy is removed and EEXIST reported, and the other
  // file keeps its contents.
  EXPECT_EQ(no_other_name.error(),
            (WorkcopyError{WorkcopyError::WriteFailed{folder(), os_text(EEXIST)}}));
  EXPECT_EQ(read_file(destination), "theirs");
  EXPECT_FALSE(fs::exists(partial()));
}

// A cancel up to the read that finds the end of the read-back ends the call, the held one too,
// whatever its trailing digest has still to hash.
TEST_F(CopyTest, CancelDuringTheLastReadOfTheReadBackEndsTheCall) {
  for (const bool holding : {false, true}) {
    cancel = false;
    std::size_t reads = 0;  // 5 of the source, then 5 of the copy
    env.on_call([&](EnvCall call, std::size_t) {
      // Read 10 is the read-back's last, the one that finds the end. A cancel set there still wins
      // over a copy whose digest would match.
      if (call == EnvCall::Read && ++reads == 10) cancel = true;
    });
    const auto result = holding ? copy_holding_bytes() : copy();
    ASSERT_FALSE(result.has_value()) << holding;
    EXPECT_EQ(result.error(), WorkcopyError{WorkcopyError::Cancelled{}}) << holding;
    // No further read follows the cancel.
    EXPECT_EQ(reads, 10u) << holding;
    EXPECT_FALSE(held.has_value()) << holding;
    EXPECT_FALSE(fs::exists(partial())) << holding;
    EXPECT_FALSE(fs::exists(destination)) << holding;
  }
}

TEST(TrailingDigest, BacklogIsHashedInBoundedStepsThatACancelStops) {
  // The data is 16 steps plus 5 bytes. Advancing over all of it at once is hashed as 16 full steps
  // and a final step of 5 bytes, 17 in all.
  const std::vector<std::byte> data(16 * kDigestStepBytes + 5);
  std::atomic<bool> cancel{false};
  std::vector<std::size_t> steps;  // written by the hashing thread, read once it has ended
  {
    // whole lives only in this block, so steps is read only after whole has been destroyed.
    TrailingDigest whole([&](std::span<const std::byte> bytes) { steps.push_back(bytes.size()); },
                         data.data(), cancel);
    whole.advance(data.size());  // all of it waiting at once
    EXPECT_TRUE(whole.finish());
  }
  EXPECT_EQ(steps.size(), 17u);
  EXPECT_EQ(std::ranges::max(steps), kDigestStepBytes);
  EXPECT_EQ(std::accumulate(steps.begin(), steps.end(), std::size_t{0}), data.size());

  steps.clear();
  TrailingDigest cancelled(
      [&](std::span<const std::byte> bytes) {
        steps.push_back(bytes.size());
        if (steps.size() == 2) cancel = true;  // as the user presses Cancel
      },
      data.data(), cancel);
  cancelled.advance(data.size());
  // finish returns false when cancelled, and the cancel during step 2 stops any third step.
  EXPECT_FALSE(cancelled.finish());
  EXPECT_EQ(steps.size(), 2u);
}

TEST_F(CopyTest, ShortAndInterruptedTransfersStillCopyEverything) {
  // Five faults are set: the second Read and third Write overall are interrupted, the copy's third
  // read is interrupted, the first write is cut to 1000 bytes, and the source's fourth read is cut
  // to 77 bytes.
  env.inject(fault(EnvCall::Read, EINTR, 2));
  env.inject(fault(EnvCall::Write, EINTR, 3));
  env.inject(fault(EnvCall::Read, EINTR, 3, "work.pbix"));
  Fault short_write = fault(EnvCall::Write, 0, 1);
  short_write.max_bytes = 1000;
  Fault short_read = fault(EnvCall::Read, 0, 4, "original.pbix");
  short_read.max_bytes = 77;
  env.inject(short_write);
  env.inject(short_read);
  const auto result = copy();
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  // All five faults fire, and the copy still ends with exactly the source's bytes and digest.
  EXPECT_EQ(env.faults_fired(), 5u);
  EXPECT_EQ(result->sha256, digest_of(source_bytes));
  EXPECT_EQ(read_file(destination), source_bytes);
}

TEST_F(CopyTest, DiskFillingMidwayRemovesThePartialCopy) {
  env.fill_disk_after(2 * kMiB + 5);
  const auto result = copy();
  ASSERT_FALSE(result.has_value());
  // The copy fails with DiskFull naming its folder, and no copy remains under the destination's
  // name.
  EXPECT_EQ(result.error(), WorkcopyError{WorkcopyError::DiskFull{folder()}});
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_EQ(read_file(source), source_bytes);
}

struct FaultCase {
  std::string label;
  Fault fault;
  bool copy_existed;  // the failure came after the copy was created, so it must be deleted
  // The expected error; the fixture gives the copy's folder.
  std::function<WorkcopyError(const CopyTest&)> expected;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.label; }

// The WriteFailed expected for an errno, naming the fixture's copy folder.
WorkcopyError write_failed(const CopyTest& t, int code) {
  return {WorkcopyError::WriteFailed{t.folder(), os_text(code)}};
}

class FaultTable : public CopyTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTable, FailureGivesItsErrorLeavesNoCopyAndTheSourceUntouched) {
  const FaultCase& c = GetParam();
  env.inject(c.fault);
  const auto result = copy();
  ASSERT_FALSE(result.has_value()) << c.label;
  EXPECT_EQ(result.error(), c.expected(*this)) << c.label << ": " << result.error().to_string();
  EXPECT_EQ(env.faults_fired(), 1u) << c.label;
  EXPECT_FALSE(fs::exists(destination)) << c.label;
  EXPECT_FALSE(fs::exists(partial())) << c.label;
  // RemoveFile runs once exactly when the failure came after the copy was created, and never
  // before that.
  EXPECT_EQ(env.calls(EnvCall::RemoveFile), c.copy_existed ? 1u : 0u) << c.label;
  EXPECT_EQ(read_file(source), source_bytes) << c.label;
}

TEST_P(FaultTable, HeldCopyFailsTheSameWayAndKeepsNothing) {
  const FaultCase& c = GetParam();
  env.inject(c.fault);
  const auto result = copy_holding_bytes();
  ASSERT_FALSE(result.has_value()) << c.label;
  EXPECT_EQ(result.error(), c.expected(*this)) << c.label << ": " << result.error().to_string();
  EXPECT_EQ(env.faults_fired(), 1u) << c.label;
  // Whatever step fails, a failed held copy keeps no bytes.
  EXPECT_FALSE(held.has_value()) << c.label;
  EXPECT_FALSE(fs::exists(destination)) << c.label;
  EXPECT_FALSE(fs::exists(partial())) << c.label;
  EXPECT_EQ(env.calls(EnvCall::RemoveFile), c.copy_existed ? 1u : 0u) << c.label;
  EXPECT_EQ(read_file(source), source_bytes) << c.label;
}

std::vector<FaultCase> fault_cases() {
  // Read faults are limited by path, so nth counts only the source's reads or only the copy's
  // reads.
  const auto source_read = [](std::size_t nth, int code) {
    return fault(EnvCall::Read, code, nth, "original.pbix");
  };
  const auto copy_read = [](std::size_t nth, int code) {
    return fault(EnvCall::Read, code, nth, "work.pbix");
  };
  const auto unreadable = [](int code) {
    return [code](const CopyTest&) {
      return WorkcopyError{WorkcopyError::Unreadable{"original.pbix", os_text(code)}};
    };
  };
  const auto locked = [](const CopyTest&) {
    return WorkcopyError{WorkcopyError::Locked{"original.pbix"}};
  };
  const auto failed = [](int code) {
    return [code](const CopyTest& t) { return write_failed(t, code); };
  };
  const auto disk_full = [](const CopyTest& t) {
    return WorkcopyError{WorkcopyError::DiskFull{t.folder()}};
  };
  // The second write accepts 0 bytes instead of failing, and the copy reports that as failing to
  // write the whole buffer.
  Fault zero_write = fault(EnvCall::Write, 0, 2);
  zero_write.accept_zero = true;
  // At folder creation and at CreateNew, ENOSPC and EDQUOT give WriteFailed with the OS text. At
  // the sync, the writes and the read-back, they give DiskFull. The second FileMetadata call comes
  // after the copy exists, so the copy must be deleted.
  std::vector<FaultCase> cases = {
      {"open source: missing", fault(EnvCall::OpenReadNonblocking, ENOENT), false,
       unreadable(ENOENT)},
      {"open source: locked", fault(EnvCall::OpenReadNonblocking, EAGAIN), false, locked},
      {"open source: denied", fault(EnvCall::OpenReadNonblocking, EACCES), false,
       unreadable(EACCES)},
      {"source type", fault(EnvCall::FileMetadata, EIO), false, unreadable(EIO)},
      {"source state after the copy", fault(EnvCall::FileMetadata, EIO, 2), true, unreadable(EIO)},
      {"folder creation", fault(EnvCall::CreateDirectories, EACCES), false, failed(EACCES)},
      {"folder creation: disk full", fault(EnvCall::CreateDirectories, ENOSPC), false,
       failed(ENOSPC)},
      {"create copy", fault(EnvCall::CreateNew, EROFS), false, failed(EROFS)},
      {"create copy: disk full", fault(EnvCall::CreateNew, EDQUOT), false, failed(EDQUOT)},
      {"write accepts 0 bytes", zero_write, true,
       [](const CopyTest& t) {
         return WorkcopyError{
             WorkcopyError::WriteFailed{t.folder(), "failed to write whole buffer"}};
       }},
      {"flush", fault(EnvCall::Sync, EIO), true, failed(EIO)},
      {"flush: disk full", fault(EnvCall::Sync, ENOSPC), true, disk_full},
      {"close copy", fault(EnvCall::Close, EIO, 1, "work.pbix"), true, failed(EIO)},
      {"reopen copy", fault(EnvCall::OpenRead, ENOENT, 1, "work.pbix"), true, failed(ENOENT)},
      {"final name", fault(EnvCall::RenameNoReplace, EXDEV), true, failed(EXDEV)},
  };
  // nth from 1 to 5 covers each of the five reads on either side, including the read that finds
  // the end.
  for (std::size_t nth = 1; nth <= 5; ++nth) {
    cases.push_back(
        {fmt::format("source read {}", nth), source_read(nth, EIO), true, unreadable(EIO)});
    cases.push_back(
        {fmt::format("copy read-back {}", nth), copy_read(nth, EIO), true, failed(EIO)});
  }
  // EAGAIN on the third source read is Locked, just as it is at the open.
  cases.push_back({"source read: locked range", source_read(3, EAGAIN), true, locked});
  cases.push_back({"copy read-back: disk full", copy_read(2, ENOSPC), true, disk_full});
  for (std::size_t nth = 1; nth <= 4; ++nth) {
    cases.push_back(
        {fmt::format("write {}", nth), fault(EnvCall::Write, EIO, nth), true, failed(EIO)});
    cases.push_back({fmt::format("write {}: disk full", nth), fault(EnvCall::Write, ENOSPC, nth),
                     true, disk_full});
  }
  // EDQUOT on a write counts as DiskFull, unlike EDQUOT at CreateNew.
  cases.push_back({"write: quota", fault(EnvCall::Write, EDQUOT, 2), true, disk_full});
  return cases;
}

// A case's name is its label in camel case: "open source: missing" is OpenSourceMissing.
std::string case_name(const ::testing::TestParamInfo<FaultCase>& info) {
  std::string name;
  bool word_start = true;
  // Every non-alphanumeric character ends a word and is dropped, while digits stay, so "write 1:
  // disk full" becomes Write1DiskFull.
  for (const char c : info.param.label) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      word_start = true;
    } else {
      name += word_start ? platform::to_ascii_upper(c) : c;
      word_start = false;
    }
  }
  return name;
}

// There are 36 cases: 15 listed ones, 10 numbered reads, 2 special reads, 8 numbered writes and
// the quota case.
INSTANTIATE_TEST_SUITE_P(EveryStep, FaultTable, ::testing::ValuesIn(fault_cases()), case_name);

TEST_F(CopyTest, OtherReadErrorOfAHydratingSourceIsOnlineOnly) {
  // With hydration needed, EIO on the source's second read becomes OnlineOnly rather than the
  // Unreadable the table expects.
  env.inject(fault(EnvCall::Read, EIO, 2, "original.pbix"));
  const auto result = copy(true);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            (WorkcopyError{WorkcopyError::OnlineOnly{"original.pbix", os_text(EIO)}}));
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(CopyTest, SourceWithoutAFileNameIsNamedByItsWholePath) {
  // tmp / ".." has no file name, so the whole path names it. It is a directory, so the type check
  // refuses it.
  source = tmp / "..";
  const auto result = copy();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (WorkcopyError{WorkcopyError::Unreadable{platform::display_text(source),
                                                                     "it is not a regular file"}}));
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(CopyTest, CancelBeforeTheFirstChunkDeletesTheNewCopy) {
  cancel = true;
  const auto result = copy();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), WorkcopyError{WorkcopyError::Cancelled{}});
  // The copy is created and the first report made before cancel is checked, and no chunk is read.
  EXPECT_THAT(progress, ElementsAre(Pair(0, source_bytes.size())));
  EXPECT_EQ(env.calls(EnvCall::CreateNew), 1u);
  EXPECT_EQ(env.calls(EnvCall::Read), 0u);
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(CopyTest, CancelInTheMiddleStopsBeforeTheNextRead) {
  env.on_call([&](EnvCall call, std::size_t count) {
    // A cancel set at the second write stops the copy before the third read, leaving two reads and
    // reports at 0, kMiB and 2*kMiB.
    if (call == EnvCall::Write && count == 2) cancel = true;
  });
  const auto result = copy();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), WorkcopyError{WorkcopyError::Cancelled{}});
  EXPECT_EQ(env.calls(EnvCall::Read), 2u);
  EXPECT_EQ(progress.size(), 3u);
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_EQ(read_file(source), source_bytes);
}

TEST_F(CopyTest, CancelDuringTheFlushIsSeenBeforeTheFirstReadBack) {
  env.on_call([&](EnvCall call, std::size_t) {
    if (call == EnvCall::Sync) cancel = true;
  });
  const auto result = copy();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), WorkcopyError{WorkcopyError::Cancelled{}});
  EXPECT_EQ(env.calls(EnvCall::OpenRead), 1u);  // the copy, reopened to be read back
  // Only the source's five reads ran: the copy is reopened, but cancel is checked before its first
  // read.
  EXPECT_EQ(env.calls(EnvCall::Read), 5u);
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(CopyTest, CopyThatReadsBackDifferentlyIsAMismatchAndDeleted) {
  std::string altered;
  env.on_call([&](EnvCall call, std::size_t) {
    if (call != EnvCall::Sync) return;
    altered = read_file(partial());
    // A single bit flipped after the sync at kMiB+5, inside the second chunk, is enough for a
    // Mismatch.
    altered[kMiB + 5] ^= 0x01;
    write_file(partial(), altered);
  });
  const auto result = copy();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            (WorkcopyError{WorkcopyError::Mismatch{digest_of(source_bytes), digest_of(altered)}}));
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_EQ(read_file(source), source_bytes);
}

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory needs all the address space
// Copies a 64 MiB source with 32 MiB of address space to spare; exits 0 when the copy is
// verified all the same and no bytes are held.
[[noreturn]] void copy_holding_with_little_memory(CopyTest& t) {
  // EXPECT_EXIT runs this function in a death-test child process, so the limit does not reach the
  // test process.
  platform::testing::limit_address_space(32 << 20);
  const auto result = t.copy_holding_bytes();
  // _Exit ends the process at once, skipping destructors and gtest's exit handling. It exits 0
  // only for the right digest with no bytes held.
  std::_Exit(result.has_value() && result->sha256 == digest_of(t.source_bytes) && !t.held ? 0 : 1);
}

TEST_F(CopyTest, HeldCopyWhoseBytesCannotBeHeldIsVerifiedAChunkAtATime) {
  source_bytes = pattern(64 * kMiB);
  write_file(source, source_bytes);
  EXPECT_EXIT(copy_holding_with_little_memory(*this), ::testing::ExitedWithCode(0), "");
}
#endif

TEST_F(CopyTest, DiscardDeletesTheCopyAndHandsBackTheError) {
  write_file(source, "partial");
  const WorkcopyError error{WorkcopyError::DiskFull{"/x"}};
  // discard_copy removes the file and returns the error it was given.
  EXPECT_EQ(discard_copy(env, source, error), error);
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(discard_copy(env, source, error), error);  // already gone: nothing is left
}

// A failure whose sentence says the copy is gone, with the deletion refused.
struct LeftCase {
  std::string_view label;
  std::function<void(CopyTest&)> arrange;
  std::function<std::string(const CopyTest&, const std::string& left)> sentence;
};

void PrintTo(const LeftCase& c, std::ostream* out) { *out << c.label; }

class CopyLeftBehind : public CopyTest, public ::testing::WithParamInterface<LeftCase> {};

TEST_P(CopyLeftBehind, SentenceNamesTheCopyThatCouldNotBeRemoved) {
  const LeftCase& c = GetParam();
  c.arrange(*this);
  // The first RemoveFile fails with EACCES, so the cleanup after each arranged failure leaves the
  // partial file in place.
  env.inject(fault(EnvCall::RemoveFile, EACCES));
  const auto result = copy();
  ASSERT_FALSE(result.has_value());
  // The Leftover names the partial copy's path and the OS text of the refused deletion.
  EXPECT_EQ(result.error().leftover,
            (WorkcopyError::Leftover{platform::display_text(partial()), os_text(EACCES)}));
  EXPECT_EQ(result.error().to_string(), c.sentence(*this, os_text(EACCES)));
  EXPECT_TRUE(fs::exists(partial()));  // the sentence is true: the copy is still there
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_EQ(read_file(source), source_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    DeletionRefused, CopyLeftBehind,
    ::testing::Values(
        LeftCase{"disk full", [](CopyTest& t) { t.env.fill_disk_after(kMiB); },
                 [](const CopyTest& t, const std::string& text) {
                   return fmt::format(
                       "The disk holding {} filled up while the working copy was being written. "
                       "The partial copy at {} could not be removed: {}.",
                       t.folder(), platform::display_text(t.partial()), text);
                 }},
        LeftCase{"cancelled",
                 [](CopyTest& t) {
                   t.env.on_call([&t](EnvCall call, std::size_t n) {
                     if (call == EnvCall::Write && n == 2) t.cancel = true;
                   });
                 },
                 [](const CopyTest& t, const std::string& text) {
                   return fmt::format("Cancelled. The partial copy at {} could not be removed: {}.",
                                      platform::display_text(t.partial()), text);
                 }},
        LeftCase{"mismatch",
                 [](CopyTest& t) {
                   t.env.on_call([&t](EnvCall call, std::size_t) {
                     if (call == EnvCall::Sync) t.write_file(t.partial(), "altered");
                   });
                 },
                 [](const CopyTest& t, const std::string& text) {
                   return fmt::format(
                       "The working copy at {} does not match the original and could not be "
                       "deleted: {}. The original read as {} and the copy as {}. Nothing was "
                       "analysed. Your original file is untouched.",
                       platform::display_text(t.partial()), text, digest_of(t.source_bytes),
                       digest_of("altered"));
                 }},
        LeftCase{"source changed",
                 [](CopyTest& t) {
                   t.source_bytes.resize(10);  // what the source holds after the copy
                   t.env.on_call([&t](EnvCall call, std::size_t n) {
                     // Cut at the second read, the source ends below its start size, which gives
                     // SourceChanged.
                     if (call == EnvCall::Read && n == 2) fs::resize_file(t.source, 10);
                   });
                 },
                 [](const CopyTest& t, const std::string& text) {
                   return fmt::format(
                       "original.pbix changed while it was being copied. The partial copy at {} "
                       "could not be removed: {}. Wait until it is saved and try again.",
                       platform::display_text(t.partial()), text);
                 }}),
    [](const ::testing::TestParamInfo<LeftCase>& info) {
      return fmt::format("Case{}", info.index);
    });

TEST(WorkcopyError, SentencesOfEveryKind) {
  struct Case {
    WorkcopyError error;
    std::string_view text;
  };
  // None of these errors has a Leftover. NotEnoughSpace prints the largest std::uint64_t in full.
  const Case cases[] = {
      {{WorkcopyError::Locked{"B.pbix"}},
       "B.pbix is open in another program, most likely Power BI Desktop. Close it there and try "
       "again."},
      {{WorkcopyError::OnlineOnly{"B.pbix", "net down"}},
       "B.pbix is stored online in OneDrive and the download did not finish. Check your network "
       "connection and try again, or right-click the file in Explorer and choose \"Always keep on "
       "this device\" first. (net down)"},
      {{WorkcopyError::Unreadable{"B.pbix", "Input/output error (os error 5)"}},
       "B.pbix could not be read: Input/output error (os error 5)"},
      {{WorkcopyError::WriteFailed{"/copies", "denied"}},
       "The working copy could not be written to /copies: denied. Choose a different folder or "
       "check the permissions on that one."},
      {{WorkcopyError::NotEnoughSpace{18446744073709551615u, 1024, "/copies"}},
       "There is not enough space in /copies for the working copy. It needs 18446744073709551615 "
       "bytes and 1024 are free."},
      {{WorkcopyError::DiskFull{"/copies"}},
       "The disk holding /copies filled up while the working copy was being written. The partial "
       "copy has been removed."},
      {{WorkcopyError::Cancelled{}}, "Cancelled. No working copy was kept."},
      {{WorkcopyError::Mismatch{"aa", "bb"}},
       "The working copy does not match the original and has been deleted. The original read as aa "
       "and the copy as bb. Nothing was analysed. Your original file is untouched."},
      {{WorkcopyError::SourceChanged{"B.pbix"}},
       "B.pbix changed while it was being copied, so no working copy was kept. Wait until it is "
       "saved and try again."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
  // A copy left behind changes only the sentences that would otherwise say it is gone.
  const WorkcopyError::Leftover left{"/copies/B (tessarovine).pbix", "denied (os error 13)"};
  const Case left_cases[] = {
      {{WorkcopyError::DiskFull{"/copies"}, left},
       "The disk holding /copies filled up while the working copy was being written. The partial "
       "copy at /copies/B (tessarovine).pbix could not be removed: denied (os error 13)."},
      {{WorkcopyError::Cancelled{}, left},
       "Cancelled. The partial copy at /copies/B (tessarovine).pbix could not be removed: denied "
       "(os error 13)."},
      {{WorkcopyError::Mismatch{"aa", "bb"}, left},
       "The working copy at /copies/B (tessarovine).pbix does not match the original and could not "
       "be deleted: denied (os error 13). The original read as aa and the copy as bb. Nothing was "
       "analysed. Your original file is untouched."},
      {{WorkcopyError::Unreadable{"B.pbix", "gone"}, left}, "B.pbix could not be read: gone"},
  };
  for (const auto& c : left_cases) EXPECT_EQ(c.error.to_string(), c.text);
  // Three positions in the Kind variant are pinned: Locked at 0, Mismatch at 7 and SourceChanged
  // at 8.
  EXPECT_EQ(WorkcopyError::Kind(WorkcopyError::Mismatch{}).index(), 7u);
  EXPECT_EQ(WorkcopyError::Kind(WorkcopyError::SourceChanged{}).index(), 8u);
  EXPECT_EQ(WorkcopyError::Kind(WorkcopyError::Locked{}).index(), 0u);
}

TEST(ErrorMapping, WindowsCodesSortIntoTheSourceErrors) {
  // Builds an OsError from a Windows code with the platform's classification, so map_source_error
  // is tested on that classification.
  const auto source_error = [](std::uint32_t code, bool hydration) {
    const platform::OsError error{static_cast<int>(code), "the message",
                                  platform::classify_windows_error(code)};
    return map_source_error("B.pbix", hydration, error);
  };
  const auto online = [](std::string detail) {
    return WorkcopyError{WorkcopyError::OnlineOnly{"B.pbix", std::move(detail)}};
  };
  // 32 and 33 are Locked whether or not hydration is needed.
  EXPECT_EQ(source_error(32, true), WorkcopyError{WorkcopyError::Locked{"B.pbix"}});
  EXPECT_EQ(source_error(33, false), WorkcopyError{WorkcopyError::Locked{"B.pbix"}});
  // These four codes are OnlineOnly even without hydration, and the detail gains a "Windows error
  // N:" prefix.
  for (const std::uint32_t code : {350u, 362u, 480u, 2250u}) {
    EXPECT_EQ(source_error(code, false),
              online(fmt::format("Windows error {}: the message (os error {})", code, code)));
  }
  EXPECT_EQ(source_error(349, false),
            (WorkcopyError{WorkcopyError::Unreadable{"B.pbix", "the message (os error 349)"}}));
  // 481 is OnlineOnly here with hydration needed, and keeps the plain detail. 349 and 5 without
  // hydration stay Unreadable.
  EXPECT_EQ(source_error(481, true), online("the message (os error 481)"));
  EXPECT_EQ(source_error(5, false),
            (WorkcopyError{WorkcopyError::Unreadable{"B.pbix", "the message (os error 5)"}}));
}

TEST(ErrorMapping, WindowsCodesSortIntoTheWriteErrors) {
  const auto write_error = [](std::uint32_t code, const fs::path& destination) {
    const platform::OsError error{static_cast<int>(code), "the message",
                                  platform::classify_windows_error(code)};
    return map_write_error(destination, error);
  };
  // 39 and 112 are DiskFull naming the parent folder. Code 5 is WriteFailed with the message.
  EXPECT_EQ(write_error(39, "/copies/B.pbix"), WorkcopyError{WorkcopyError::DiskFull{"/copies"}});
  EXPECT_EQ(write_error(112, "/copies/B.pbix"), WorkcopyError{WorkcopyError::DiskFull{"/copies"}});
  EXPECT_EQ(write_error(5, "/copies/B.pbix"),
            (WorkcopyError{WorkcopyError::WriteFailed{"/copies", "the message (os error 5)"}}));
  // A destination without a parent is named itself; a bare name has an empty parent.
  EXPECT_EQ(write_error(112, "/"), WorkcopyError{WorkcopyError::DiskFull{"/"}});
  EXPECT_EQ(write_error(112, "B.pbix"), WorkcopyError{WorkcopyError::DiskFull{""}});
}

TEST(ErrorMapping, ErrnoValuesSortIntoTheSameClasses) {
  const auto os = [](int code) { return platform::IoError(platform::os_error_from_errno(code)); };
  EXPECT_EQ(map_source_error("B.pbix", false, os(EAGAIN)),
            WorkcopyError{WorkcopyError::Locked{"B.pbix"}});
  EXPECT_EQ(map_source_error("B.pbix", false, os(EACCES)),
            (WorkcopyError{WorkcopyError::Unreadable{"B.pbix", os_text(EACCES)}}));
  EXPECT_EQ(map_source_error("B.pbix", true, os(EIO)),
            (WorkcopyError{WorkcopyError::OnlineOnly{"B.pbix", os_text(EIO)}}));
  EXPECT_EQ(map_write_error("/c/B.pbix", os(ENOSPC)), WorkcopyError{WorkcopyError::DiskFull{"/c"}});
  EXPECT_EQ(map_write_error("/c/B.pbix", os(EDQUOT)), WorkcopyError{WorkcopyError::DiskFull{"/c"}});
  EXPECT_EQ(map_write_error("/c/B.pbix", os(EACCES)),
            (WorkcopyError{WorkcopyError::WriteFailed{"/c", os_text(EACCES)}}));
  // A WriteZero maps to WriteFailed with a fixed sentence instead of OS text.
  EXPECT_EQ(map_write_error("/c/B.pbix", platform::WriteZero{}),
            (WorkcopyError{WorkcopyError::WriteFailed{"/c", "failed to write whole buffer"}}));
}

TEST(SourceName, FileNameOrTheWholePath) {
  // The path's file name is used when there is one, and a trailing "/." still yields it, while
  // ".." and "/" fall back to the whole path.
  EXPECT_EQ(source_display_name("/models/Budget.pbix"), "Budget.pbix");
  EXPECT_EQ(source_display_name("/models/Budget.pbix/."), "Budget.pbix");
  EXPECT_EQ(source_display_name("/models/.."), "/models/..");
  EXPECT_EQ(source_display_name("/"), "/");
  // A byte that is not valid UTF-8 is replaced in the display name rather than passed through.
  EXPECT_EQ(source_display_name("/models/\xff.pbix"), "\xef\xbf\xbd.pbix");
}

}  // namespace
}  // namespace tessarovine::core
