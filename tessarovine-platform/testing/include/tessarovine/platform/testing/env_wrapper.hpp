#pragma once
// EnvWrapper: forwards every call to another Env and lets a test break chosen calls. It overrides
// only what it breaks and counts the faults it injected. Test-only (target
// tessarovine::platform-testing).
//
// Thread safety: every method may be called from any thread at the same time (an audit thread
// and the test's thread may share one wrapper). The files it opens are wrapped too, so File
// calls can be faulted and counted; they share the wrapper's state and may outlive it.

#include <atomic>
#include <functional>
#include <mutex>

#include "tessarovine/platform/env.hpp"

namespace tessarovine::platform::testing {

// The calls a fault can be aimed at.
enum class EnvCall {
  OpenRead,
  OpenReadNonblocking,
  OpenWriteTruncate,
  CreateNew,
  Read,          // File::read on any file
  Write,         // File::write on any file
  Size,          // File::size
  FileMetadata,  // File::metadata
  Sync,          // File::sync
  Close,         // File::close
  Rename,
  RenameNoReplace,
  RemoveFile,
  CreateDirectories,
  Metadata,
  Canonicalize,
  FreeSpace,
};

// One planned fault: the `nth` call (1-based, counted per EnvCall and, when `path_contains` is
// not empty, only over calls whose path contains it) fails with `error_code` (an errno value),
// or, for Write with `accept_zero`, accepts 0 bytes, or, for Read and Write with `max_bytes`
// not 0, passes at most that many bytes on (a short read or write). `repeat` makes every later
// matching call fail too.
//
// The path of a File call is the path its file was opened with; a rename of either kind matches
// when either of its paths contains the text. A faulted call does not reach the target, except
// Close, which closes the target's file and then reports the error (as Linux does). When several
// faults match one call, the first injected fires; every fault counts every call that matches it.
struct Fault {
  EnvCall call;
  std::size_t nth = 1;
  int error_code = 0;
  bool accept_zero = false;
  bool repeat = false;
  std::string path_contains{};
  std::size_t max_bytes = 0;
};

class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target);
  // Not copyable: EnvWrapper(other_wrapper) wraps the other wrapper instead of sharing its state.
  EnvWrapper(const EnvWrapper&) = delete;
  EnvWrapper& operator=(const EnvWrapper&) = delete;

  void inject(Fault fault);
  // Removes the planned faults and the disk limit of fill_disk_after; the counts stay.
  void clear_faults();
  // How many faults have fired so far (each short transfer, refusal or error counts one).
  [[nodiscard]] std::size_t faults_fired() const;
  // How many times a call was made (faulted or not).
  [[nodiscard]] std::size_t calls(EnvCall call) const;

  // A disk that fills: wrapped files may write `bytes` more bytes in all; the write that would
  // pass the limit accepts what still fits, and every write after fails with ENOSPC. None lifts
  // the limit.
  void fill_disk_after(std::optional<std::uint64_t> bytes);

  // A hook run before every File::read/write/sync call (after the fault check, whether or not a
  // fault fires, before the call reaches the target), e.g. to set a cancel flag or grow a file at
  // a chosen moment. Receives the call kind and its 1-based count. It runs without the wrapper's
  // lock held, so it may call the wrapper.
  void on_call(std::function<void(EnvCall, std::size_t)> hook);

  // Environment variables set here override (or with nullopt, unset) the real ones.
  void set_env(std::string name, std::optional<std::string> value);
  // The user's folders are the test's own: until a test scripts them, downloads_folder gives
  // none (the folder cannot be resolved) and synced_folders nothing, whatever the machine has.
  // From now on downloads_folder gives `folder` (nullopt: the folder cannot be resolved).
  void set_downloads_folder(std::optional<std::filesystem::path> folder);
  // From now on is_cloud_placeholder of exactly this path gives `placeholder`; other paths go to
  // the target.
  void set_cloud_placeholder(const std::filesystem::path& path, bool placeholder);
  // From now on free_space gives `bytes` for every path (unless a FreeSpace fault fires);
  // nullopt gives the target's answer again.
  void set_free_space(std::optional<std::uint64_t> bytes);
  // From now on synced_folders gives `folders`.
  void set_synced_folders(std::vector<std::filesystem::path> folders);
  // From now on downloads_folder and synced_folders give the target's answers, until one of them
  // is scripted again.
  void use_real_folders();

  // Controllable clocks: once set, the clocks stand still until advanced. Advancing a clock
  // that was never set starts it from the target's time of that moment.
  void set_steady_now(std::chrono::steady_clock::time_point t);
  void advance_steady(std::chrono::nanoseconds d);
  void set_system_now(std::chrono::system_clock::time_point t);

  // Env
  std::expected<std::unique_ptr<File>, OsError> open_read(
      const std::filesystem::path& path) override;
  std::expected<std::unique_ptr<File>, OsError> open_read_nonblocking(
      const std::filesystem::path& path) override;
  std::expected<std::unique_ptr<File>, OsError> open_write_truncate(
      const std::filesystem::path& path) override;
  std::expected<std::unique_ptr<File>, OsError> create_new(const std::filesystem::path& path,
                                                           std::uint32_t mode) override;
  std::expected<void, OsError> rename(const std::filesystem::path& from,
                                      const std::filesystem::path& to) override;
  std::expected<void, OsError> rename_no_replace(const std::filesystem::path& from,
                                                 const std::filesystem::path& to) override;
  std::expected<void, OsError> remove_file(const std::filesystem::path& path) override;
  std::expected<void, OsError> create_directories(const std::filesystem::path& path) override;
  std::expected<FileMetadata, OsError> metadata(const std::filesystem::path& path) override;
  std::expected<std::filesystem::path, OsError> canonicalize(
      const std::filesystem::path& path) override;
  bool is_cloud_placeholder(const std::filesystem::path& path) override;
  std::expected<std::uint64_t, OsError> free_space(const std::filesystem::path& path) override;
  std::optional<std::string> get_env(std::string_view name) override;
  std::uint32_t process_id() override;
  std::optional<std::filesystem::path> downloads_folder() override;
  std::vector<std::filesystem::path> synced_folders() override;
  std::chrono::steady_clock::time_point steady_now() override;
  std::chrono::system_clock::time_point system_now() override;

 private:
  using OpenFile = std::function<std::expected<std::unique_ptr<File>, OsError>()>;
  std::expected<std::unique_ptr<File>, OsError> open_wrapped(EnvCall call,
                                                             const std::filesystem::path& path,
                                                             const OpenFile& open);

  struct State;
  std::shared_ptr<State> state_;
  Env& target_;
};

}  // namespace tessarovine::platform::testing
