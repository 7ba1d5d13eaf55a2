// The real Env on Linux: every method is one or a few POSIX calls.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "rename_by_link.hpp"
#include "tessarovine/platform/env.hpp"

namespace tessarovine::platform {

namespace {

// Reads errno at the moment it is called, so it has to come straight after the failing call,
// before anything else can change errno.
std::unexpected<OsError> last_error() { return std::unexpected(os_error_from_errno(errno)); }

std::chrono::sys_time<std::chrono::nanoseconds> time_of(const struct timespec& t) {
  return std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(t.tv_sec) +
                                                         std::chrono::nanoseconds(t.tv_nsec));
}

// Only the permission, setuid, setgid and sticky bits go into mode; the file type is given by the
// two flags instead. For example, st_mode 0100644 gives mode 0644 and is_regular_file true.
FileMetadata metadata_of(const struct stat& st) {
  return FileMetadata{.size = static_cast<std::uint64_t>(st.st_size),
                      .is_directory = S_ISDIR(st.st_mode),
                      .is_regular_file = S_ISREG(st.st_mode),
                      .device = static_cast<std::uint64_t>(st.st_dev),
                      .inode = static_cast<std::uint64_t>(st.st_ino),
                      .mode = static_cast<std::uint32_t>(st.st_mode & 07777),
                      .modified = time_of(st.st_mtim),
                      .changed = time_of(st.st_ctim)};
}

// Owns one descriptor from construction on; fd_ is -1 once close() has run, so the destructor
// closes only a descriptor that is still open.
class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  // A result of 0 for a non-empty buffer means end of file; fewer bytes than asked is not an
  // error.
  std::expected<std::size_t, OsError> read(std::span<std::byte> buffer) override {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0) return last_error();
    return static_cast<std::size_t>(n);
  }

  // May accept fewer bytes than given, so callers that need everything written must loop on the
  // count.
  std::expected<std::size_t, OsError> write(std::span<const std::byte> bytes) override {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) return last_error();
    return static_cast<std::size_t>(n);
  }

  std::expected<std::uint64_t, OsError> size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return last_error();
    return static_cast<std::uint64_t>(st.st_size);
  }

  std::expected<FileMetadata, OsError> metadata() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return last_error();
    return metadata_of(st);
  }

  std::expected<void, OsError> sync() override {
    if (::fsync(fd_) != 0) return last_error();
    return {};
  }

  // Reads the status flags and writes them back with only O_NONBLOCK cleared, so the other status
  // flags stay as they were.
  std::expected<void, OsError> clear_nonblocking() override {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return last_error();
    return {};
  }

  void start_writeback() override {
    // Offset 0 and length 0 mean the whole file; an error only leaves the work to sync().
    static_cast<void>(::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE));
  }

  // A second close finds fd_ at -1 and reports EBADF without touching any descriptor.
  std::expected<void, OsError> close() override {
    if (fd_ < 0) return std::unexpected(os_error_from_errno(EBADF));
    // Linux releases the descriptor even when close reports an error, so it is never repeated.
    const int result = ::close(fd_);
    fd_ = -1;
    if (result != 0) return last_error();
    return {};
  }

 private:
  int fd_;
};

// O_CLOEXEC is always added, so no opened descriptor stays open in a program started later with
// exec. The mode only matters with O_CREAT, and the process umask still applies to it.
std::expected<std::unique_ptr<File>, OsError> open_file(const std::filesystem::path& path,
                                                        int flags, mode_t mode = 0666) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return last_error();
  return std::make_unique<PosixFile>(fd);
}

// An existing entry counts as success only when it is a directory; stat follows symbolic links, so
// a link to a directory passes too. In every other case error keeps the errno of mkdir (EEXIST
// included) and the result is false.
bool make_directory(const std::filesystem::path& path, int& error) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  error = errno;
  if (error != EEXIST) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class PosixEnv final : public Env {
 public:
  std::expected<std::unique_ptr<File>, OsError> open_read(
      const std::filesystem::path& path) override {
    return open_file(path, O_RDONLY);
  }

  std::expected<std::unique_ptr<File>, OsError> open_read_nonblocking(
      const std::filesystem::path& path) override {
    return open_file(path, O_RDONLY | O_NONBLOCK);
  }

  std::expected<std::unique_ptr<File>, OsError> open_write_truncate(
      const std::filesystem::path& path) override {
    return open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
  }

  std::expected<std::unique_ptr<File>, OsError> create_new(const std::filesystem::path& path,
                                                           std::uint32_t mode) override {
    // With O_EXCL the open fails with EEXIST when anything already exists at the path.
    return open_file(path, O_WRONLY | O_CREAT | O_EXCL, static_cast<mode_t>(mode & 07777));
  }

  std::expected<void, OsError> rename(const std::filesystem::path& from,
                                      const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }

  std::expected<void, OsError> rename_no_replace(const std::filesystem::path& from,
                                                 const std::filesystem::path& to) override {
    // EINVAL (the file system does not support the flag) and ENOSYS (the kernel lacks renameat2)
    // are the only errors that lead to the link-based move; every other error is returned as it
    // is.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return {};
    }
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    return rename_by_link(from, to);
  }

  std::expected<void, OsError> remove_file(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
  }

  // Creates each prefix of the path in turn. For example, "/a/b/" tries "/", "/a" and "/a/b", and
  // skips the final empty name. The root already exists and passes through make_directory's EEXIST
  // check.
  std::expected<void, OsError> create_directories(const std::filesystem::path& path) override {
    if (path.empty()) return std::unexpected(os_error_from_errno(ENOENT));
    std::filesystem::path prefix;
    for (const auto& component : path) {
      prefix /= component;
      if (component.empty()) continue;  // the empty name after a trailing separator
      int error = 0;
      if (!make_directory(prefix, error)) return std::unexpected(os_error_from_errno(error));
    }
    return {};
  }

  std::expected<FileMetadata, OsError> metadata(const std::filesystem::path& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_error();
    return metadata_of(st);
  }

  // realpath allocates the result with malloc, so it is copied into the path and released with
  // free.
  std::expected<std::filesystem::path, OsError> canonicalize(
      const std::filesystem::path& path) override {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return last_error();
    std::filesystem::path result(resolved);
    std::free(resolved);
    return result;
  }

  // Linux has no cloud placeholders.
  bool is_cloud_placeholder(const std::filesystem::path&) override { return false; }

  // f_bavail counts the blocks available to unprivileged users, in units of f_frsize; a product
  // that does not fit in 64 bits is reported as the largest value.
  std::expected<std::uint64_t, OsError> free_space(const std::filesystem::path& path) override {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return last_error();
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(vfs.f_bavail),
                               static_cast<std::uint64_t>(vfs.f_frsize), &bytes)) {
      return std::numeric_limits<std::uint64_t>::max();
    }
    return bytes;
  }

  // A name containing "=" or NUL gives none, because getenv would look up something else. For
  // example, the name "A\0B" would be cut to "A" by c_str.
  std::optional<std::string> get_env(std::string_view name) override {
    const std::string key(name);
    if (key.find_first_of(std::string_view("=\0", 2)) != std::string::npos) return std::nullopt;
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  std::uint32_t process_id() override { return static_cast<std::uint32_t>(::getpid()); }

  std::optional<std::filesystem::path> downloads_folder() override {
    return xdg_downloads_folder(*this);
  }

  // Holds at most one folder, the sync folder of the OneDrive client, and none when that cannot be
  // found.
  std::vector<std::filesystem::path> synced_folders() override {
    std::vector<std::filesystem::path> folders;
    if (auto client = onedrive_client_sync_dir(*this)) folders.push_back(std::move(*client));
    return folders;
  }

  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point system_now() override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace

// link cannot replace an existing name, which is what makes this move a non-replacing one.
std::expected<void, OsError> rename_by_link(const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  static_cast<void>(::unlink(from.c_str()));
  return {};
}

// One function-local static shared by every caller; C++ initializes it once, even when the first
// calls come from several threads, and it lives until the program exits.
Env& Env::system() {
  static PosixEnv env;
  return env;
}

}  // namespace tessarovine::platform
