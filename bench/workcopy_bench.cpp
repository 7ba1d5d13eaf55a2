// One verified working copy of SRC at DST, timed phase by phase: reading the source, writing
// the copy, starting its write-back, flushing it, reading it back, and the rest (both digests,
// progress). Prints one line
// of name=seconds pairs for bench/run-workcopy.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "tessarovine/core/workcopy.hpp"
#include "tessarovine/platform/testing/env_wrapper.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tessarovine::platform::Env;
using tessarovine::platform::File;
using tessarovine::platform::OsError;
using tessarovine::platform::testing::EnvWrapper;

struct Phases {
  Clock::duration read_source{};
  Clock::duration write{};
  Clock::duration writeback{};
  Clock::duration flush{};
  Clock::duration read_back{};
};

template <class F>
auto timed(Clock::duration& into, F&& call) {
  const auto start = Clock::now();
  auto result = call();
  into += Clock::now() - start;
  return result;
}

// Adds the time of every read, write and sync of one file to its phase; reads go to `reads`.
class TimedFile : public File {
 public:
  TimedFile(std::unique_ptr<File> file, Clock::duration& reads, Phases& phases)
      : file_(std::move(file)), reads_(reads), phases_(phases) {}
  std::expected<std::size_t, OsError> read(std::span<std::byte> buffer) override {
    return timed(reads_, [&] { return file_->read(buffer); });
  }
  std::expected<std::size_t, OsError> write(std::span<const std::byte> bytes) override {
    return timed(phases_.write, [&] { return file_->write(bytes); });
  }
  std::expected<std::uint64_t, OsError> size() override { return file_->size(); }
  std::expected<tessarovine::platform::FileMetadata, OsError> metadata() override {
    return file_->metadata();
  }
  std::expected<void, OsError> sync() override {
    return timed(phases_.flush, [&] { return file_->sync(); });
  }
  std::expected<void, OsError> clear_nonblocking() override { return file_->clear_nonblocking(); }
  void start_writeback() override {
    const auto start = Clock::now();
    file_->start_writeback();
    phases_.writeback += Clock::now() - start;
  }
  std::expected<void, OsError> close() override { return file_->close(); }

 private:
  std::unique_ptr<File> file_;
  Clock::duration& reads_;
  Phases& phases_;
};

// The source is opened without blocking, the copy is created new and read back through open_read.
class TimedEnv : public EnvWrapper {
 public:
  explicit TimedEnv(Env& target) : EnvWrapper(target) {}
  std::expected<std::unique_ptr<File>, OsError> open_read_nonblocking(
      const std::filesystem::path& path) override {
    return timed_file(EnvWrapper::open_read_nonblocking(path), phases.read_source);
  }
  std::expected<std::unique_ptr<File>, OsError> open_read(
      const std::filesystem::path& path) override {
    return timed_file(EnvWrapper::open_read(path), phases.read_back);
  }
  std::expected<std::unique_ptr<File>, OsError> create_new(const std::filesystem::path& path,
                                                           std::uint32_t mode) override {
    // The copy is only written; its reads come through open_read.
    return timed_file(EnvWrapper::create_new(path, mode), phases.read_back);
  }
  Phases phases;

 private:
  std::expected<std::unique_ptr<File>, OsError> timed_file(
      std::expected<std::unique_ptr<File>, OsError> file, Clock::duration& reads) {
    if (!file) return file;
    return std::make_unique<TimedFile>(std::move(*file), reads, phases);
  }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: workcopy-bench SRC DST\n", stderr);
    return 2;
  }
  TimedEnv env(Env::system());
  const std::atomic<bool> cancel{false};
  const auto start = Clock::now();
  const auto copy = tessarovine::core::copy_verified(env, argv[1], argv[2], false, cancel,
                                                     [](std::uint64_t, std::uint64_t) {});
  const auto total = Clock::now() - start;
  if (!copy) {
    fmt::print(stderr, "workcopy-bench: {}\n", copy.error().to_string());
    return 1;
  }
  const auto& p = env.phases;
  const auto rest = total - p.read_source - p.write - p.writeback - p.flush - p.read_back;
  fmt::print(
      "bytes={} sha256={} read_source={:.3f} write={:.3f} writeback={:.3f} flush={:.3f} "
      "read_back={:.3f} "
      "hash_and_rest={:.3f} total={:.3f}\n",
      copy->bytes, copy->sha256, seconds(p.read_source), seconds(p.write), seconds(p.writeback),
      seconds(p.flush), seconds(p.read_back), seconds(rest), seconds(total));
  return 0;
}
