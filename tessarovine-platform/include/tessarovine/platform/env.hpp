#pragma once
// Env: the one seam between the program's logic and the operating system. Everything that
// touches files, folders, clocks, the environment, cloud placeholders, free space, the synced
// folders or the process goes through an Env passed by reference. Env::system() is the real one;
// tests wrap it in an EnvWrapper (tessarovine/platform/testing/env_wrapper.hpp, target
// tessarovine::platform-testing) to inject faults and to control the clocks.
//
// Thread safety: every method of Env may be called from any thread at the same time, unless its
// comment says otherwise. A File is used by one thread at a time.
//
// Failure: the OS error (errno and its message) of the system call that failed, unless a
// method's comment says otherwise. Nothing throws.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessarovine/platform/os_error.hpp"

namespace tessarovine::platform {

struct FileMetadata {
  std::uint64_t size = 0;
  bool is_directory = false;
  bool is_regular_file = false;
  // Which file it is: two paths or open files name the same file exactly when both agree.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // The permission bits, set-id and sticky bits included (st_mode & 07777).
  std::uint32_t mode = 0;
  // When the content was last written (st_mtim), and when anything about the file last changed,
  // its content, size, links or permissions included (st_ctim); as finely as the file system
  // keeps them.
  std::chrono::sys_time<std::chrono::nanoseconds> modified{};
  std::chrono::sys_time<std::chrono::nanoseconds> changed{};
  friend bool operator==(const FileMetadata&, const FileMetadata&) = default;
};

// An open file. Closing happens in the destructor when close() was not called.
class File {
 public:
  virtual ~File() = default;

  // Reads up to buffer.size() bytes with one system call; 0 means the end of the file.
  // Failure: the OS error (EINTR included: the caller decides whether to repeat).
  [[nodiscard]] virtual std::expected<std::size_t, OsError> read(std::span<std::byte> buffer) = 0;

  // Writes up to bytes.size() bytes with one system call and returns how many were accepted,
  // which may be fewer, or 0. Failure: the OS error (EINTR included).
  [[nodiscard]] virtual std::expected<std::size_t, OsError> write(
      std::span<const std::byte> bytes) = 0;

  // The size the open file reports (fstat). Failure: the OS error.
  [[nodiscard]] virtual std::expected<std::uint64_t, OsError> size() = 0;

  // What the open file is: its size, type and identity (fstat). Failure: the OS error.
  [[nodiscard]] virtual std::expected<FileMetadata, OsError> metadata() = 0;

  // Flushes the file's data to the disk (fsync). Failure: the OS error.
  [[nodiscard]] virtual std::expected<void, OsError> sync() = 0;

  // Makes later reads and writes wait as those of an ordinary open do (clears O_NONBLOCK), for a
  // file opened without blocking once its type has been checked. Failure: the OS error.
  [[nodiscard]] virtual std::expected<void, OsError> clear_nonblocking() = 0;

  // Starts writing the data written so far to the disk without waiting for it
  // (sync_file_range with SYNC_FILE_RANGE_WRITE), so that a later sync() has less left to wait
  // for. A hint only: it reports nothing and guarantees nothing; a File may ignore it.
  virtual void start_writeback() {}

  // Closes the file; later calls fail with EBADF. Failure: the OS error of close (the file is
  // closed all the same, so close is never repeated).
  [[nodiscard]] virtual std::expected<void, OsError> close() = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // The real operating system. Lives for the whole process.
  static Env& system();

  // --- files ---
  // Opens an existing file for reading only (others may read, write and delete it meanwhile;
  // O_RDONLY | O_CLOEXEC). A folder opens too; reading it fails with EISDIR. Failure: the OS error.
  [[nodiscard]] virtual std::expected<std::unique_ptr<File>, OsError> open_read(
      const std::filesystem::path& path) = 0;
  // Opens an existing file for reading only without waiting on it (O_RDONLY | O_NONBLOCK |
  // O_CLOEXEC): a named pipe without a writer, or a device, opens at once, so that the caller can
  // look at File::metadata before it reads. Reads of a regular file are unaffected. Failure: the
  // OS error.
  [[nodiscard]] virtual std::expected<std::unique_ptr<File>, OsError> open_read_nonblocking(
      const std::filesystem::path& path) = 0;
  // Opens a file for writing, creating it when missing (mode 0666 less the umask) and truncating
  // it when present (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC). Failure: the OS error.
  [[nodiscard]] virtual std::expected<std::unique_ptr<File>, OsError> open_write_truncate(
      const std::filesystem::path& path) = 0;
  // Creates a new file for writing with the permission bits `mode` less the umask, given as the
  // file is made, so that it is never more open than that; anything already at the path, a link
  // included, is left alone and fails with EEXIST (O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC).
  // Failure: the OS error.
  [[nodiscard]] virtual std::expected<std::unique_ptr<File>, OsError> create_new(
      const std::filesystem::path& path, std::uint32_t mode) = 0;
  // Replaces `to` with `from` (rename). Failure: the OS error; `to` is unchanged then.
  [[nodiscard]] virtual std::expected<void, OsError> rename(const std::filesystem::path& from,
                                                            const std::filesystem::path& to) = 0;
  // Gives the file at `from` the name `to` only when nothing stands at `to`, a link that points
  // nowhere included: renameat2 with RENAME_NOREPLACE, or, where the file system does not offer
  // that (EINVAL, ENOSYS), link then unlink. Failure: the OS error, EEXIST when `to` is taken;
  // both names are unchanged then. Should the unlink fail after the link, the file has both
  // names and the call succeeds: `to` holds it all the same.
  [[nodiscard]] virtual std::expected<void, OsError> rename_no_replace(
      const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Deletes a file (unlink). Failure: the OS error.
  [[nodiscard]] virtual std::expected<void, OsError> remove_file(
      const std::filesystem::path& path) = 0;
  // Creates a folder and every missing ancestor (mode 0777 less the umask); existing folders are
  // fine. Failure: the OS error of the first folder that could not be made, EEXIST when something
  // other than a folder stands in the way, ENOENT for an empty path.
  [[nodiscard]] virtual std::expected<void, OsError> create_directories(
      const std::filesystem::path& path) = 0;
  // Metadata of a path, following links (stat). Failure: the OS error.
  [[nodiscard]] virtual std::expected<FileMetadata, OsError> metadata(
      const std::filesystem::path& path) = 0;
  // The absolute path with every link and "."/".." resolved (realpath). Failure: the OS error.
  [[nodiscard]] virtual std::expected<std::filesystem::path, OsError> canonicalize(
      const std::filesystem::path& path) = 0;
  // True when the file at `path` is only a cloud placeholder: its content lives online and is
  // downloaded when the file is read. False when it is not, or when that cannot be told. Linux
  // has no cloud placeholders: always false. (Windows: needs_hydration of the file's attributes,
  // windows_files_and_registry.hpp.)
  [[nodiscard]] virtual bool is_cloud_placeholder(const std::filesystem::path& path) = 0;
  // Bytes available to this user on the volume holding `path` (statvfs f_bavail * f_frsize,
  // saturating at the largest 64-bit value). Failure: the OS error.
  [[nodiscard]] virtual std::expected<std::uint64_t, OsError> free_space(
      const std::filesystem::path& path) = 0;

  // --- environment and process ---
  // The value of an environment variable, or none when it is unset (a name holding "=" or a NUL
  // is never set). The real Env reads the process environment with getenv, which is safe from
  // any thread as long as nothing changes the environment meanwhile: the program changes it only
  // once, as the window is built at start-up and before any worker or web process starts
  // (WebKit's rendering variable; the main thread waits meanwhile), and never later (tests
  // override variables through EnvWrapper instead).
  [[nodiscard]] virtual std::optional<std::string> get_env(std::string_view name) = 0;
  // The id of this process (getpid). Cannot fail.
  [[nodiscard]] virtual std::uint32_t process_id() = 0;
  // The user's Downloads folder, or none: see xdg_downloads_folder below, which the real Env
  // runs on itself. Asked afresh at every call; nothing is cached.
  [[nodiscard]] virtual std::optional<std::filesystem::path> downloads_folder() = 0;
  // The folders that this system's OneDrive client keeps in sync, as the client itself records
  // them, in its order: on Linux the folder of the OneDrive client for Linux
  // (onedrive_client_sync_dir below, which the real Env runs on itself); on Windows the folder of
  // each account in the registry (onedrive_account_folders, windows_files_and_registry.hpp).
  // Possibly empty; never fails: what cannot be read is left out. Asked afresh at every call.
  [[nodiscard]] virtual std::vector<std::filesystem::path> synced_folders() = 0;

  // --- clocks (cannot fail) ---
  // Monotonic time, for elapsed times and throttles.
  [[nodiscard]] virtual std::chrono::steady_clock::time_point steady_now() = 0;
  // Wall-clock time, for Unix seconds.
  [[nodiscard]] virtual std::chrono::system_clock::time_point system_now() = 0;
};

// Whole seconds since 1970 by env's wall clock; 0 when the clock stands before 1970.
[[nodiscard]] std::int64_t unix_seconds(Env& env);

// The local application data folder, read through env.get_env: LOCALAPPDATA when set (its value
// unchanged, even empty); else $XDG_DATA_HOME when set to an absolute path (the XDG rule: an
// empty or relative value is ignored); else $HOME/.local/share when HOME is set and not empty;
// else none.
[[nodiscard]] std::optional<std::filesystem::path> local_data_dir(Env& env);

// The user's configuration folder the XDG way, read through env.get_env: $XDG_CONFIG_HOME when
// set to an absolute path; else $HOME/.config when HOME is set and not empty; else none.
[[nodiscard]] std::optional<std::filesystem::path> xdg_config_home(Env& env);

// The user's Downloads folder the XDG way, read through env (variables, files, metadata): the
// DOWNLOAD entry of user-dirs.dirs in xdg_config_home, used as written (it need not exist yet);
// else $HOME/Downloads when it is a folder; else none. An unreadable or missing user-dirs.dirs is
// the same as one without the entry; so is one that read_settings_file refuses (anything but a
// regular file of at most 1 MiB).
[[nodiscard]] std::optional<std::filesystem::path> xdg_downloads_folder(Env& env);

// The folder that the OneDrive client for Linux keeps in sync, read through env (variables,
// files, metadata); none when the client is not set up. Set up means its configuration folder
// exists: "onedrive" in xdg_config_home. The folder is the sync_dir value of that folder's
// "config" file, read as the client reads it, or "~/OneDrive" when the file cannot be read
// (read_settings_file refusing it included: anything but a regular file of at most 1 MiB) or holds
// no such value; a leading "~" is the home folder. None too for a value that is blank, that does
// not fit kOneDriveFolderValueBytes (windows_files_and_registry.hpp) with its NUL, or that needs a
// home folder when HOME is unset or empty.
[[nodiscard]] std::optional<std::filesystem::path> onedrive_client_sync_dir(Env& env);

// One entry of a user-dirs.dirs text, as xdg-user-dirs writes and reads it: the last line of
// the form XDG_<name>_DIR="$HOME/<rest>" or XDG_<name>_DIR="/<absolute>" (blanks allowed around
// the name and the "=", "\" escaping the next character, "#" lines ignored). "$HOME" is replaced
// by `home`; such a value with an empty `home` gives none. A value that is the home folder itself
// means the folder is disabled and gives none. Pure.
[[nodiscard]] std::optional<std::filesystem::path> parse_xdg_user_dir(std::string_view text,
                                                                      std::string_view name,
                                                                      std::string_view home);

// Reads a whole file into memory through env (one open, reads until the end, interrupted reads
// repeated). Failure: the OS error of the open or of a read.
[[nodiscard]] std::expected<std::string, OsError> read_whole_file(
    Env& env, const std::filesystem::path& path);

// Reads a whole settings file into memory through env, only when it is a regular file of at most
// `max_bytes`, so that a named pipe or a device put where settings belong neither blocks nor
// fills the memory. Links are followed, as a settings file is often one. The file is opened
// without blocking (Env::open_read_nonblocking), its type and size taken from the open file, then
// it is made blocking again for the reads, which stop once they pass `max_bytes` (a file growing
// meanwhile). Failure: the OS error of a call (ENOENT and the like for a missing file), or
// RefusedFile "{name} is not a regular file" or "{name} is larger than {limit}", the limit in MiB
// when it is a whole number of them ("64 MiB"), else in bytes.
[[nodiscard]] std::expected<std::string, IoError> read_settings_file(
    Env& env, const std::filesystem::path& path, std::uint64_t max_bytes, std::string_view name);

// Writes all bytes, repeating partial and interrupted (EINTR) writes; a write that accepts 0
// bytes fails with WriteZero; any other error is returned at once. Empty bytes write nothing.
[[nodiscard]] std::expected<void, IoError> write_all(File& file, std::span<const std::byte> bytes);

}  // namespace tessarovine::platform
