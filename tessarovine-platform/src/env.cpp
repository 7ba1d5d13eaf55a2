// The parts of the seam that are logic over an Env rather than system calls.

#include <fmt/format.h>

#include <cerrno>
#include <limits>

#include "tessarovine/platform/env.hpp"
#include "tessarovine/platform/text.hpp"

namespace tessarovine::platform {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kUserDirsMaxBytes = kMiB;
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

std::string_view skip_blanks(std::string_view text) {
  const auto start = text.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

bool consume(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The quoted value of one `XDG_<name>_DIR="..."` line, "\" escapes resolved, with whether it
// begins with $HOME; none when the line is not such an entry.
struct UserDirValue {
  std::string text;
  bool relative_to_home = false;
};

std::optional<UserDirValue> parse_user_dir_line(std::string_view line, std::string_view name) {
  line = skip_blanks(line);
  if (!consume(line, "XDG_") || !consume(line, name) || !consume(line, "_DIR")) return std::nullopt;
  line = skip_blanks(line);
  if (!consume(line, "=")) return std::nullopt;
  line = skip_blanks(line);
  if (!consume(line, "\"")) return std::nullopt;

  UserDirValue value;
  if (line.starts_with("$HOME/") || line.starts_with("$HOME\"")) {
    line.remove_prefix(5);
    value.relative_to_home = true;
  } else if (!line.starts_with("/")) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') return value;
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value.text += line[i];
  }
  return std::nullopt;  // no closing quotation mark
}

std::optional<std::string> non_empty_env(Env& env, std::string_view name) {
  auto value = env.get_env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The XDG base-directory rule: a variable that is not an absolute path is ignored.
std::optional<std::filesystem::path> absolute_env(Env& env, std::string_view name) {
  auto value = env.get_env(name);
  if (!value || value->empty() || !std::filesystem::path(*value).is_absolute()) return std::nullopt;
  return std::filesystem::path(*value);
}

// Reads an open file to its end, or until it holds more than `limit` bytes. `expected` is the
// size the file reports: it lets the first read take all of it, into a buffer that also holds the
// read finding the end, so a large file is never copied into a grown buffer. The loop still reads
// to the end, because the size may be wrong (a growing file, a /proc file reporting 0).
// Interrupted reads are repeated.
std::expected<std::string, OsError> read_to_end(File& file, std::uint64_t expected,
                                                std::uint64_t limit) {
  std::string out;
  std::optional<OsError> failure;
  for (bool at_end = false; !at_end && out.size() <= limit;) {
    const std::size_t used = out.size();
    std::size_t room = std::max<std::size_t>(
        kReadChunk, expected > used ? static_cast<std::size_t>(expected - used) + kReadChunk : 0);
    // One byte past the limit is enough to tell that the file passes it.
    if (const std::uint64_t left = limit - used; left < room) room = left + 1;
    out.resize_and_overwrite(used + room, [&](char* data, std::size_t) {
      auto n = file.read(std::span(reinterpret_cast<std::byte*>(data) + used, room));
      if (!n) {
        failure = std::move(n.error());
        return used;
      }
      at_end = *n == 0;
      return used + *n;
    });
    if (failure) {
      if (failure->code != EINTR) return std::unexpected(std::move(*failure));
      failure.reset();
    }
  }
  return out;
}

std::string size_text(std::uint64_t bytes) {
  if (bytes != 0 && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} bytes", bytes);
}

std::unexpected<IoError> refused(std::string text) {
  return std::unexpected(IoError(RefusedFile{std::move(text)}));
}

}  // namespace

std::int64_t unix_seconds(Env& env) {
  const auto since_epoch = env.system_now().time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero()) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

std::optional<std::filesystem::path> local_data_dir(Env& env) {
  if (auto local_app_data = env.get_env("LOCALAPPDATA"))
    return std::filesystem::path(*local_app_data);
  if (auto data_home = absolute_env(env, "XDG_DATA_HOME")) return data_home;
  if (auto home = non_empty_env(env, "HOME"))
    return std::filesystem::path(*home) / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> parse_xdg_user_dir(std::string_view text,
                                                        std::string_view name,
                                                        std::string_view home) {
  std::optional<UserDirValue> last;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (auto value = parse_user_dir_line(text.substr(0, end), name)) last = std::move(value);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  if (!last) return std::nullopt;
  // xdg-user-dirs disables a folder by pointing it at the home folder.
  if (!last->relative_to_home) {
    if (!home.empty() && without_trailing_slashes(last->text) == without_trailing_slashes(home)) {
      return std::nullopt;
    }
    return std::filesystem::path(last->text);
  }
  if (home.empty()) return std::nullopt;
  const std::string_view rest = last->text;
  const auto start = rest.find_first_not_of('/');
  if (start == std::string_view::npos) return std::nullopt;
  return std::filesystem::path(home) / rest.substr(start);
}

std::optional<std::filesystem::path> xdg_config_home(Env& env) {
  if (auto config = absolute_env(env, "XDG_CONFIG_HOME")) return config;
  if (auto home = non_empty_env(env, "HOME")) return std::filesystem::path(*home) / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> xdg_downloads_folder(Env& env) {
  const std::string home = non_empty_env(env, "HOME").value_or("");
  if (const auto config = xdg_config_home(env)) {
    const auto user_dirs = *config / "user-dirs.dirs";
    if (auto text =
            read_settings_file(env, user_dirs, kUserDirsMaxBytes, display_text(user_dirs))) {
      if (auto folder = parse_xdg_user_dir(*text, "DOWNLOAD", home)) return folder;
    }
  }
  if (home.empty()) return std::nullopt;
  auto fallback = std::filesystem::path(home) / "Downloads";
  auto metadata = env.metadata(fallback);
  if (metadata && metadata->is_directory) return fallback;
  return std::nullopt;
}

std::expected<std::string, OsError> read_whole_file(Env& env, const std::filesystem::path& path) {
  auto file = env.open_read(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return read_to_end(**file, (*file)->size().value_or(0), kNoLimit);
}

std::expected<std::string, IoError> read_settings_file(Env& env, const std::filesystem::path& path,
                                                       std::uint64_t max_bytes,
                                                       std::string_view name) {
  auto file = env.open_read_nonblocking(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto found = (*file)->metadata();
  if (!found) return std::unexpected(std::move(found.error()));
  if (!found->is_regular_file) return refused(fmt::format("{} is not a regular file", name));
  const auto too_large = [&] {
    return refused(fmt::format("{} is larger than {}", name, size_text(max_bytes)));
  };
  if (found->size > max_bytes) return too_large();
  if (auto blocking = (*file)->clear_nonblocking(); !blocking) {
    return std::unexpected(std::move(blocking.error()));
  }
  auto content = read_to_end(**file, found->size, max_bytes);
  if (!content) return std::unexpected(std::move(content.error()));
  if (content->size() > max_bytes) return too_large();
  return content;
}

std::expected<void, IoError> write_all(File& file, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    auto written = file.write(bytes);
    if (!written) {
      if (written.error().code == EINTR) continue;
      return std::unexpected(IoError(std::move(written.error())));
    }
    if (*written == 0) return std::unexpected(IoError(WriteZero{}));
    bytes = bytes.subspan(std::min(*written, bytes.size()));
  }
  return {};
}

}  // namespace tessarovine::platform
