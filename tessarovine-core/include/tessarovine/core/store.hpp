#pragma once
// The local store: one small record, AppState, kept in state.json under the local application
// data folder, read with strict rules and replaced atomically through a temporary file.
//
// The operations hold no state and never decide when to load or save; their callers do. Saves of
// one process never overlap: write_atomically holds one process-wide lock from start to end.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tessarovine/platform/env.hpp"
#include "tessarovine/platform/os_error.hpp"

namespace tessarovine::core {

// Ordered maps order their keys by bytes ("dax" < "m" < "pbix-audit" < "sql").
struct UsageCounter {
  std::uint64_t runs = 0;
  std::optional<std::int64_t> last_run_epoch;  // Unix seconds of the latest recorded run

  friend bool operator==(const UsageCounter&, const UsageCounter&) = default;
};

// Ad bookkeeping: read and written back unchanged.
struct AdState {
  std::map<std::string, std::int64_t> last_shown_epoch;
  std::map<std::string, std::int64_t> dismissed_epoch;
  std::map<std::string, std::string> shown_in_session;

  friend bool operator==(const AdState&, const AdState&) = default;
};

struct AppState {
  std::uint32_t version = 1;  // kept and written back as read; never compared
  std::map<std::string, UsageCounter> usage;
  AdState ads;

  friend bool operator==(const AppState&, const AppState&) = default;
};

struct StoreError {
  struct Io {
    platform::IoError error;
  };
  struct Json {
    std::string message;  // the reader's description, with " at line {} column {}" when known
  };
  struct NoDataDir {};

  std::variant<Io, Json, NoDataDir> kind;

  // "io: {}", "json: {}" or "could not resolve a local data directory".
  [[nodiscard]] std::string to_string() const;
};

// Version 1, no usage, three empty ad maps.
[[nodiscard]] AppState fresh_state();

// The local data folder (platform::local_data_dir), then "Tessarovine", then "state.json";
// NoDataDir when there is no local data folder. Touches nothing on disk.
[[nodiscard]] std::expected<std::filesystem::path, StoreError> state_path(platform::Env& env);

// state_path, then read_state_file.
[[nodiscard]] std::expected<std::optional<AppState>, StoreError> load_state(platform::Env& env);

// Reads a state file, only when it is a regular file of at most 64 MiB (links followed; read
// without ever blocking on a named pipe or a device, platform::read_settings_file): none when it
// does not exist (a not-found error), Io for any other read failure or for a file refused ("io:
// {path} is not a regular file", "io: {path} is larger than 64 MiB"), Json when its content is
// not a state (see parse_state).
[[nodiscard]] std::expected<std::optional<AppState>, StoreError> read_state_file(
    platform::Env& env, const std::filesystem::path& path);

// The content of a state file as an AppState. A leading UTF-8 byte-order mark is skipped. Each
// record is an object (members in any order, unknown members skipped, each field at most once,
// only last_run_epoch optional, null only there) or an array of exactly its field values in
// order; map keys repeated keep the later value. Failures are Json with texts such as
// "missing field `ads` at line 4 column 1" or "invalid type: string \"x\", expected u32 at line 2
// column 16"; the position is that of the last byte of the offending token.
[[nodiscard]] std::expected<AppState, StoreError> parse_state(std::string_view content);

// The written form: pretty JSON, two-space indent, LF line breaks, "{}" for empty maps, no
// byte-order mark and no final line break. The fresh state is 131 bytes in 9 lines.
[[nodiscard]] std::string serialize_state(const AppState& state);

// state_path, then write_state_file.
[[nodiscard]] std::expected<void, StoreError> save_state(platform::Env& env, const AppState& state);

// save_state, except that a file already holding exactly the bytes that save_state would write
// is left as it is: replacing it would change nothing but its inode, so there is no temporary
// file, flush or rename. A file that differs, is missing or cannot be read (as read_state_file
// reads it) is saved.
[[nodiscard]] std::expected<void, StoreError> save_state_if_changed(platform::Env& env,
                                                                    const AppState& state);

// serialize_state, then write_atomically.
[[nodiscard]] std::expected<void, StoreError> write_state_file(platform::Env& env,
                                                               const std::filesystem::path& path,
                                                               const AppState& state);

// Replaces `target` with `bytes`: creates the parent folders, writes and flushes
// ".state.{pid}.tmp" beside the target, then renames it over the target. The temporary file is
// created new (mode 0666 less the umask) after whatever stood at its name, a file left by a save
// that was stopped or a link, is removed: a link's target is never written. A target without a
// parent folder gives NoDataDir; every other failure gives Io. A failed write, flush or close
// leaves the temporary file; a refused rename deletes it. The target keeps its old content on
// every failure.
[[nodiscard]] std::expected<void, StoreError> write_atomically(platform::Env& env,
                                                               const std::filesystem::path& target,
                                                               std::string_view bytes);

// Counts one completed run of a tool at `now` (Unix seconds): inserts the counter when missing,
// adds one to runs (wrapping to 0 past the largest value), sets last_run_epoch to now. The caller
// holds the lock of the state it changes.
void record_tool_run(AppState& state, std::string_view tool_id, std::int64_t now);

}  // namespace tessarovine::core
