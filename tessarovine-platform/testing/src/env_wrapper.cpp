/*
 * Stands between the code under test and a real Env, passing each call on while counting it by
 * kind and possibly failing or shortening it by a planned fault. Every decision is made in
 * SharedState::decide under one mutex; the open calls hand back a WrappedFile that holds the same
 * state by a shared pointer, so reads, writes, syncs and closes on those files are counted and
 * faulted too. A simulated disk limit trims or refuses writes that no fault stopped, and scripted
 * environment variables, user folders, placeholder flags, free space and clocks replace the
 * target's answers when set. Faults and settings can be changed at any time, and each one applies
 * from the next call.
 */
#include "tessarovine/platform/testing/env_wrapper.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>

namespace tessarovine::platform::testing {

namespace {

// One counter per EnvCall kind; this depends on FreeSpace being the last enumerator, so a kind
// added after it would index past the array.
constexpr std::size_t kCallKinds = static_cast<std::size_t>(EnvCall::FreeSpace) + 1;

// Plain substring search on the native path text, so "user-dirs.dirs" matches the full path
// ".../.config/user-dirs.dirs".
bool contains(const std::filesystem::path& path, const std::string& text) {
  return path.native().find(text) != std::string::npos;
}

// What a call is to do, decided under the lock.
struct Decision {
  std::optional<int> error_code;         // fail with this errno
  std::optional<std::size_t> max_bytes;  // pass at most this many bytes on
  // A copy of the test's hook, filled only for Read, Write and Sync, so it can be run after the
  // lock is released.
  std::function<void(EnvCall, std::size_t)> hook;
  // The ordinal of this call among calls of its kind, counting from 1, which is passed to the
  // hook.
  std::size_t count = 0;
};

// Everything a wrapper and its files share. Files hold it by a shared pointer, so a file may
// outlive its wrapper.
struct SharedState {
  // A fault together with how many calls have matched its kind and path filter so far.
  struct PlannedFault {
    Fault fault;
    std::size_t seen = 0;
  };

  // Guards every field below; it is not recursive, so nothing that takes it may call back into the
  // wrapper while holding it.
  mutable std::mutex mutex;
  std::vector<PlannedFault> faults;
  std::array<std::size_t, kCallKinds> counts{};
  // Faults that took effect, counting the refusals from a full disk.
  std::size_t fired = 0;
  // Bytes the simulated disk can still take; empty means no limit.
  std::optional<std::uint64_t> disk_room;
  std::function<void(EnvCall, std::size_t)> hook;
  // The transparent comparator lets get_env look up a string_view without building a string; a
  // stored nullopt means "unset", whatever the real environment holds.
  std::map<std::string, std::optional<std::string>, std::less<>> env;
  // The user's folders: none until a test scripts them or asks for the real ones, so that no
  // test reads the machine's own Downloads folder or OneDrive client.
  std::optional<std::filesystem::path> downloads;
  std::vector<std::filesystem::path> synced_folders;
  bool real_folders = false;
  // Scripted placeholder answers by exact path; paths missing here are asked of the target.
  std::map<std::filesystem::path, bool> placeholders;
  // Scripted free space and pinned clocks; empty means the target answers.
  std::optional<std::uint64_t> free_space;
  std::optional<std::chrono::steady_clock::time_point> steady;
  std::optional<std::chrono::system_clock::time_point> system;

  // Counts the call, advances every matching fault and picks the first that fires.
  Decision decide(EnvCall call, const std::filesystem::path& path,
                  const std::filesystem::path* other_path = nullptr) {
    std::lock_guard lock(mutex);
    Decision decision;
    // The count goes up before any fault is checked, so calls that fail by injection are counted
    // as well.
    decision.count = ++counts[static_cast<std::size_t>(call)];
    bool decided = false;
    // Faults are walked in the order they were injected; that order picks between faults that fire
    // on the same call.
    for (auto& planned : faults) {
      const Fault& fault = planned.fault;
      if (fault.call != call) continue;
      // An empty filter matches every path; for renames the filter may match either the source or
      // the destination.
      if (!fault.path_contains.empty() && !contains(path, fault.path_contains) &&
          (other_path == nullptr || !contains(*other_path, fault.path_contains))) {
        continue;
      }
      ++planned.seen;
      // For example, with nth 2 the fault fires on the second matching call only; with repeat also
      // set it fires on the second and on every one after it.
      const bool fires = planned.seen == fault.nth || (fault.repeat && planned.seen > fault.nth);
      // The loop goes on after a fault fires so that later matching faults still count this call
      // in their `seen`.
      if (!fires || decided) continue;
      decided = true;
      ++fired;
      // Which effect a fault has: a zero-byte write, a shortened read or write, or else its errno;
      // a max_bytes set on any other call kind falls through to the errno.
      if (call == EnvCall::Write && fault.accept_zero) {
        decision.max_bytes = 0;
      } else if (fault.max_bytes != 0 && (call == EnvCall::Read || call == EnvCall::Write)) {
        decision.max_bytes = fault.max_bytes;
      } else {
        decision.error_code = fault.error_code;
      }
    }
    if (call == EnvCall::Read || call == EnvCall::Write || call == EnvCall::Sync) {
      decision.hook = hook;
    }
    return decision;
  }

  // Applies the disk limit to a write of `size` bytes that no fault stopped: how many bytes may
  // go on, or none when the disk is full.
  std::optional<std::size_t> disk_allows(std::size_t size) {
    std::lock_guard lock(mutex);
    // Without a limit every byte passes; with room 0 a write of 0 bytes still passes as 0.
    if (!disk_room) return size;
    if (*disk_room == 0 && size > 0) {
      ++fired;
      return std::nullopt;
    }
    // For example, with 5 bytes of room a write of 8 passes 5 on; disk_used then takes the room
    // down to 0, so the next write is refused.
    return static_cast<std::size_t>(std::min<std::uint64_t>(size, *disk_room));
  }

  void disk_used(std::size_t bytes) {
    std::lock_guard lock(mutex);
    // Subtracts what was really written, clamped so the room stops at 0 instead of wrapping
    // around.
    if (disk_room) *disk_room -= std::min<std::uint64_t>(bytes, *disk_room);
  }
};

// Builds the OsError that a failed call returns, from an errno value.
std::unexpected<OsError> fail(int code) { return std::unexpected(os_error_from_errno(code)); }

// Called with no lock held, so the hook may use the wrapper or touch files itself.
void run_hook(const Decision& decision, EnvCall call) {
  if (decision.hook) decision.hook(call, decision.count);
}

// Passes each call to the real file after asking the shared state; it keeps the path so that path
// filters also match calls made on the open file.
class WrappedFile final : public File {
 public:
  WrappedFile(std::shared_ptr<SharedState> state, std::unique_ptr<File> inner,
              std::filesystem::path path)
      : state_(std::move(state)), inner_(std::move(inner)), path_(std::move(path)) {}

  std::expected<std::size_t, OsError> read(std::span<std::byte> buffer) override {
    // The hook runs before the fault is applied, so it sees the calls that are about to fail as
    // well.
    const Decision decision = state_->decide(EnvCall::Read, path_);
    run_hook(decision, EnvCall::Read);
    if (decision.error_code) return fail(*decision.error_code);
    // Shortens the buffer, so the real read returns at most max_bytes; it can still return fewer.
    if (decision.max_bytes) buffer = buffer.first(std::min(buffer.size(), *decision.max_bytes));
    return inner_->read(buffer);
  }

  std::expected<std::size_t, OsError> write(std::span<const std::byte> bytes) override {
    const Decision decision = state_->decide(EnvCall::Write, path_);
    run_hook(decision, EnvCall::Write);
    if (decision.error_code) return fail(*decision.error_code);
    if (decision.max_bytes) {
      // A write that accepts nothing returns 0 without touching the file or the disk limit.
      if (*decision.max_bytes == 0) return std::size_t{0};
      bytes = bytes.first(std::min(bytes.size(), *decision.max_bytes));
    }
    // The disk limit applies only after the fault's own trimming, to the bytes that would
    // otherwise go on.
    const auto allowed = state_->disk_allows(bytes.size());
    if (!allowed) return fail(ENOSPC);
    auto written = inner_->write(bytes.first(*allowed));
    // Only bytes the real write reports are charged to the disk; a failed write costs nothing.
    if (written) state_->disk_used(*written);
    return written;
  }

  // Size and metadata calls are counted and can fail, but they run no hook.
  std::expected<std::uint64_t, OsError> size() override {
    const Decision decision = state_->decide(EnvCall::Size, path_);
    if (decision.error_code) return fail(*decision.error_code);
    return inner_->size();
  }

  std::expected<FileMetadata, OsError> metadata() override {
    const Decision decision = state_->decide(EnvCall::FileMetadata, path_);
    if (decision.error_code) return fail(*decision.error_code);
    return inner_->metadata();
  }

  std::expected<void, OsError> sync() override {
    const Decision decision = state_->decide(EnvCall::Sync, path_);
    run_hook(decision, EnvCall::Sync);
    if (decision.error_code) return fail(*decision.error_code);
    return inner_->sync();
  }

  // Passed straight through: neither counted nor open to faults.
  std::expected<void, OsError> clear_nonblocking() override { return inner_->clear_nonblocking(); }

  void start_writeback() override { inner_->start_writeback(); }

  std::expected<void, OsError> close() override {
    const Decision decision = state_->decide(EnvCall::Close, path_);
    // The real file is closed even when a fault is to be reported, so the descriptor is released
    // and the fault only changes the result.
    auto closed = inner_->close();
    if (decision.error_code) return fail(*decision.error_code);
    return closed;
  }

 private:
  std::shared_ptr<SharedState> state_;
  std::unique_ptr<File> inner_;
  std::filesystem::path path_;
};

}  // namespace

// State adds nothing to SharedState; the wrapper and its files share one instance.
struct EnvWrapper::State : SharedState {};

EnvWrapper::EnvWrapper(Env& target) : state_(std::make_shared<State>()), target_(target) {}

void EnvWrapper::inject(Fault fault) {
  std::lock_guard lock(state_->mutex);
  // A new fault starts with no matches, so its nth counts calls from this point on, not from the
  // wrapper's creation.
  state_->faults.push_back({std::move(fault), 0});
}

void EnvWrapper::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
  // Also lifts the disk limit; call counts, the fired total and the hook stay as they were.
  state_->disk_room.reset();
}

std::size_t EnvWrapper::faults_fired() const {
  std::lock_guard lock(state_->mutex);
  return state_->fired;
}

std::size_t EnvWrapper::calls(EnvCall call) const {
  std::lock_guard lock(state_->mutex);
  return state_->counts[static_cast<std::size_t>(call)];
}

void EnvWrapper::fill_disk_after(std::optional<std::uint64_t> bytes) {
  std::lock_guard lock(state_->mutex);
  state_->disk_room = bytes;
}

void EnvWrapper::on_call(std::function<void(EnvCall, std::size_t)> hook) {
  std::lock_guard lock(state_->mutex);
  state_->hook = std::move(hook);
}

void EnvWrapper::set_env(std::string name, std::optional<std::string> value) {
  std::lock_guard lock(state_->mutex);
  state_->env[std::move(name)] = std::move(value);
}

void EnvWrapper::set_downloads_folder(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(state_->mutex);
  state_->downloads = std::move(folder);
  state_->real_folders = false;
}

void EnvWrapper::set_cloud_placeholder(const std::filesystem::path& path, bool placeholder) {
  std::lock_guard lock(state_->mutex);
  state_->placeholders[path] = placeholder;
}

void EnvWrapper::set_free_space(std::optional<std::uint64_t> bytes) {
  std::lock_guard lock(state_->mutex);
  state_->free_space = bytes;
}

void EnvWrapper::set_synced_folders(std::vector<std::filesystem::path> folders) {
  std::lock_guard lock(state_->mutex);
  state_->synced_folders = std::move(folders);
  state_->real_folders = false;
}

void EnvWrapper::use_real_folders() {
  std::lock_guard lock(state_->mutex);
  state_->real_folders = true;
}

void EnvWrapper::set_steady_now(std::chrono::steady_clock::time_point t) {
  std::lock_guard lock(state_->mutex);
  state_->steady = t;
}

void EnvWrapper::advance_steady(std::chrono::nanoseconds d) {
  std::lock_guard lock(state_->mutex);
  // Without a pinned time, the first advance starts from the target's present reading, and every
  // later call sees the clock stand still between advances.
  if (!state_->steady) state_->steady = target_.steady_now();
  *state_->steady += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

void EnvWrapper::set_system_now(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(state_->mutex);
  state_->system = t;
}

std::expected<std::unique_ptr<File>, OsError> EnvWrapper::open_read(
    const std::filesystem::path& path) {
  return open_wrapped(EnvCall::OpenRead, path, [&] { return target_.open_read(path); });
}

std::expected<std::unique_ptr<File>, OsError> EnvWrapper::open_read_nonblocking(
    const std::filesystem::path& path) {
  return open_wrapped(EnvCall::OpenReadNonblocking, path,
                      [&] { return target_.open_read_nonblocking(path); });
}

std::expected<std::unique_ptr<File>, OsError> EnvWrapper::open_write_truncate(
    const std::filesystem::path& path) {
  return open_wrapped(EnvCall::OpenWriteTruncate, path,
                      [&] { return target_.open_write_truncate(path); });
}

std::expected<std::unique_ptr<File>, OsError> EnvWrapper::create_new(
    const std::filesystem::path& path, std::uint32_t mode) {
  return open_wrapped(EnvCall::CreateNew, path, [&] { return target_.create_new(path, mode); });
}

std::expected<std::unique_ptr<File>, OsError> EnvWrapper::open_wrapped(
    EnvCall call, const std::filesystem::path& path, const OpenFile& open) {
  // The fault is checked before the target is asked, so an injected open failure leaves the file
  // system untouched.
  if (auto code = state_->decide(call, path).error_code) return fail(*code);
  auto file = open();
  if (!file) return std::unexpected(std::move(file.error()));
  // The wrapped file shares this wrapper's state, so faults injected later also reach files that
  // are already open.
  return std::make_unique<WrappedFile>(state_, std::move(*file), path);
}

std::expected<void, OsError> EnvWrapper::rename(const std::filesystem::path& from,
                                                const std::filesystem::path& to) {
  // Passing `to` as the second path lets a path filter match the destination.
  if (auto code = state_->decide(EnvCall::Rename, from, &to).error_code) return fail(*code);
  return target_.rename(from, to);
}

std::expected<void, OsError> EnvWrapper::rename_no_replace(const std::filesystem::path& from,
                                                           const std::filesystem::path& to) {
  if (auto code = state_->decide(EnvCall::RenameNoReplace, from, &to).error_code) {
    return fail(*code);
  }
  return target_.rename_no_replace(from, to);
}

std::expected<void, OsError> EnvWrapper::remove_file(const std::filesystem::path& path) {
  if (auto code = state_->decide(EnvCall::RemoveFile, path).error_code) return fail(*code);
  return target_.remove_file(path);
}

std::expected<void, OsError> EnvWrapper::create_directories(const std::filesystem::path& path) {
  if (auto code = state_->decide(EnvCall::CreateDirectories, path).error_code) return fail(*code);
  return target_.create_directories(path);
}

std::expected<FileMetadata, OsError> EnvWrapper::metadata(const std::filesystem::path& path) {
  if (auto code = state_->decide(EnvCall::Metadata, path).error_code) return fail(*code);
  return target_.metadata(path);
}

std::expected<std::filesystem::path, OsError> EnvWrapper::canonicalize(
    const std::filesystem::path& path) {
  if (auto code = state_->decide(EnvCall::Canonicalize, path).error_code) return fail(*code);
  return target_.canonicalize(path);
}

bool EnvWrapper::is_cloud_placeholder(const std::filesystem::path& path) {
  {
    std::lock_guard lock(state_->mutex);
    // Placeholder answers are neither counted nor open to faults.
    if (auto it = state_->placeholders.find(path); it != state_->placeholders.end()) {
      return it->second;
    }
  }
  return target_.is_cloud_placeholder(path);
}

std::expected<std::uint64_t, OsError> EnvWrapper::free_space(const std::filesystem::path& path) {
  // A fault is checked before any scripted value, so a test can make free_space fail even while a
  // value is set.
  if (auto code = state_->decide(EnvCall::FreeSpace, path).error_code) return fail(*code);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->free_space) return *state_->free_space;
  }
  return target_.free_space(path);
}

std::optional<std::string> EnvWrapper::get_env(std::string_view name) {
  {
    std::lock_guard lock(state_->mutex);
    // A found entry answers even when it is nullopt, which hides a variable the real environment
    // has.
    if (auto it = state_->env.find(name); it != state_->env.end()) return it->second;
  }
  return target_.get_env(name);
}

std::uint32_t EnvWrapper::process_id() { return target_.process_id(); }

std::optional<std::filesystem::path> EnvWrapper::downloads_folder() {
  {
    std::lock_guard lock(state_->mutex);
    // Until use_real_folders is called, the scripted values are returned, which start as no
    // Downloads folder and an empty list; setting either one goes back to scripted values.
    if (!state_->real_folders) return state_->downloads;
  }
  return target_.downloads_folder();
}

std::vector<std::filesystem::path> EnvWrapper::synced_folders() {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->real_folders) return state_->synced_folders;
  }
  return target_.synced_folders();
}

std::chrono::steady_clock::time_point EnvWrapper::steady_now() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->steady) return *state_->steady;
  }
  return target_.steady_now();
}

std::chrono::system_clock::time_point EnvWrapper::system_now() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->system) return *state_->system;
  }
  return target_.system_now();
}

}  // namespace tessarovine::platform::testing
