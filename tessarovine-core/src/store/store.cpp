// The local store's file: where it lives, how it is read, written and replaced.

#include <fmt/format.h>

#include <mutex>

#include "tessarovine/core/store.hpp"
#include "tessarovine/platform/json.hpp"
#include "tessarovine/platform/text.hpp"

namespace tessarovine::core {
namespace {

namespace json = platform::json;

// Far above any real state, far below what would strain the memory.
constexpr std::uint64_t kStateFileMaxBytes = 64 * 1024 * 1024;
// The permission bits the temporary file, and so state.json, is made with, less the umask.
constexpr std::uint32_t kStateFileMode = 0666;

// Builds a JSON object in the map's key order, which is byte order, so the written member order
// never depends on the order of insertion.
template <typename T, typename Write>
json::Value object_of(const std::map<std::string, T>& map, Write write) {
  json::Object members;
  members.reserve(map.size());
  for (const auto& [key, value] : map) members.emplace_back(key, write(value));
  return members;
}

// A named function so that object_of can take it for both epoch maps.
json::Value epoch_value(std::int64_t epoch) { return json::Value(epoch); }

StoreError io_error(platform::IoError error) {
  return StoreError{StoreError::Io{std::move(error)}};
}

// Limited to kStateFileMaxBytes; the path's display text is what messages name.
std::expected<std::string, platform::IoError> read_state_bytes(platform::Env& env,
                                                               const std::filesystem::path& path) {
  return platform::read_settings_file(env, path, kStateFileMaxBytes, platform::display_text(path));
}

// Only an OS error classed NotFound counts as a missing file. Any other failure, a refused file
// included, stays an error.
bool is_not_found(const platform::IoError& error) {
  const auto* os = std::get_if<platform::OsError>(&error);
  return os != nullptr && os->error_class == platform::ErrorClass::NotFound;
}

// Saves of one process share one temporary file name, so they take turns.
std::mutex& save_lock() {
  // A function-local static, built once on first use and shared by every save in the process.
  static std::mutex lock;
  return lock;
}

}  // namespace

std::string StoreError::to_string() const {
  struct Text {
    std::string operator()(const Io& e) const { return "io: " + platform::to_string(e.error); }
    std::string operator()(const Json& e) const { return "json: " + e.message; }
    std::string operator()(const NoDataDir&) const {
      return "could not resolve a local data directory";
    }
  };
  return std::visit(Text{}, kind);
}

AppState fresh_state() { return AppState{}; }

std::expected<std::filesystem::path, StoreError> state_path(platform::Env& env) {
  const auto folder = platform::local_data_dir(env);
  if (!folder) return std::unexpected(StoreError{StoreError::NoDataDir{}});
  return *folder / "Tessarovine" / "state.json";
}

std::expected<std::optional<AppState>, StoreError> load_state(platform::Env& env) {
  const auto path = state_path(env);
  if (!path) return std::unexpected(path.error());
  return read_state_file(env, *path);
}

std::expected<std::optional<AppState>, StoreError> read_state_file(
    platform::Env& env, const std::filesystem::path& path) {
  auto content = read_state_bytes(env, path);
  if (!content) {
    // A missing file is no error. The empty optional lets the caller tell absence from a failed
    // read.
    if (is_not_found(content.error())) return std::optional<AppState>();
    return std::unexpected(io_error(std::move(content.error())));
  }
  auto state = parse_state(*content);
  if (!state) return std::unexpected(std::move(state.error()));
  return std::optional(std::move(*state));
}

std::string serialize_state(const AppState& state) {
  // An absent last_run_epoch is written as null, which parse_state reads back as absent.
  const auto counter = [](const UsageCounter& c) {
    return json::Value(json::Object{
        {"runs", json::Value(c.runs)},
        {"last_run_epoch", c.last_run_epoch ? json::Value(*c.last_run_epoch) : json::Value()},
    });
  };
  // Members are written in declaration order, the order the array form of parse_state also
  // expects; version is widened to uint64 for the JSON value.
  const json::Value root(json::Object{
      {"version", json::Value(std::uint64_t{state.version})},
      {"usage", object_of(state.usage, counter)},
      {"ads",
       json::Value(json::Object{
           {"last_shown_epoch", object_of(state.ads.last_shown_epoch, epoch_value)},
           {"dismissed_epoch", object_of(state.ads.dismissed_epoch, epoch_value)},
           {"shown_in_session", object_of(state.ads.shown_in_session,
                                          [](const std::string& s) { return json::Value(s); })},
       })},
  });
  std::string text;
  // An initial capacity close to the fresh state's 131 bytes; larger states grow the string.
  text.reserve(128);
  json::append_pretty(text, root);
  return text;
}

std::expected<void, StoreError> save_state(platform::Env& env, const AppState& state) {
  const auto path = state_path(env);
  if (!path) return std::unexpected(path.error());
  return write_state_file(env, *path, state);
}

std::expected<void, StoreError> save_state_if_changed(platform::Env& env, const AppState& state) {
  const auto path = state_path(env);
  if (!path) return std::unexpected(path.error());
  const std::string bytes = serialize_state(state);
  // Any read failure, a missing file included, falls through to a full save. Only byte-for-byte
  // equality skips it.
  if (const auto current = read_state_bytes(env, *path); current && *current == bytes) {
    return {};
  }
  return write_atomically(env, *path, bytes);
}

std::expected<void, StoreError> write_state_file(platform::Env& env,
                                                 const std::filesystem::path& path,
                                                 const AppState& state) {
  return write_atomically(env, path, serialize_state(state));
}

std::expected<void, StoreError> write_atomically(platform::Env& env,
                                                 const std::filesystem::path& target,
                                                 std::string_view bytes) {
  // Held through the rename. Saves in one process share one temporary name, so two saves that
  // overlapped would write and rename the same file.
  const std::lock_guard hold(save_lock());
  const std::filesystem::path folder = target.parent_path();
  // A bare file name has no folder to hold the temporary file, and is reported like a missing data
  // folder.
  if (folder.empty()) return std::unexpected(StoreError{StoreError::NoDataDir{}});
  if (auto made = env.create_directories(folder); !made)
    return std::unexpected(io_error(made.error()));

  // Named by the process id, so processes saving into the same folder use different temporary
  // files.
  const std::filesystem::path temporary = folder / fmt::format(".state.{}.tmp", env.process_id());
  // The temporary file is always made new, so a save never writes through a link put at its
  // name; a file left there by a save that was stopped half way goes first.
  if (auto removed = env.remove_file(temporary);
      !removed && removed.error().error_class != platform::ErrorClass::NotFound) {
    return std::unexpected(io_error(std::move(removed.error())));
  }
  // The mode given here, less the umask, becomes the permission of state.json after the rename.
  auto file = env.create_new(temporary, kStateFileMode);
  if (!file) return std::unexpected(io_error(std::move(file.error())));
  // On a failed write, the write's error is returned, not the close's, and the temporary file
  // stays.
  if (auto written =
          platform::write_all(**file, std::as_bytes(std::span(bytes.data(), bytes.size())));
      !written) {
    (void)(*file)->close();
    return std::unexpected(io_error(std::move(written.error())));
  }
  // Flushed before the rename, so the target is never switched to data that has not been written
  // out.
  if (auto synced = (*file)->sync(); !synced) {
    (void)(*file)->close();
    return std::unexpected(io_error(std::move(synced.error())));
  }
  // A close that fails may have lost data; the old state stays in place then.
  if (auto closed = (*file)->close(); !closed)
    return std::unexpected(io_error(std::move(closed.error())));

  // The rename replaces the target only after the new bytes are complete, so the old content stays
  // on every earlier failure.
  if (auto renamed = env.rename(temporary, target); !renamed) {
    (void)env.remove_file(temporary);
    return std::unexpected(io_error(std::move(renamed.error())));
  }
  return {};
}

void record_tool_run(AppState& state, std::string_view tool_id, std::int64_t now) {
  // try_emplace adds a counter with 0 runs and no epoch only for a new tool; an existing counter
  // keeps its runs. A new tool run at now=100 ends with runs 1 and last_run_epoch 100.
  UsageCounter& counter = state.usage.try_emplace(std::string(tool_id)).first->second;
  // runs is unsigned, so past its largest value it wraps to 0.
  ++counter.runs;
  counter.last_run_epoch = now;
}

}  // namespace tessarovine::core
