// The folder that the OneDrive client for Linux keeps in sync, from the client's configuration.

#include "onedrive_client.hpp"

#include <fmt/format.h>

#include "tessarovine/platform/ascii.hpp"
#include "tessarovine/platform/env.hpp"
#include "tessarovine/platform/text.hpp"
#include "tessarovine/platform/windows_files_and_registry.hpp"

namespace tessarovine::platform {
namespace {

constexpr std::string_view kClientDefaultSyncDir = "~/OneDrive";
constexpr std::uint64_t kClientConfigMaxBytes = 1024 * 1024;
constexpr std::string_view kBlanks = " \t\v\f\r";

bool is_word_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; }

std::string_view skip_blanks(std::string_view text) {
  const auto start = text.find_first_not_of(kBlanks);
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// One `key = "value"` line of the client's configuration, its leading blanks already gone; none
// when the line is not of that form.
std::optional<std::pair<std::string_view, std::string_view>> client_setting(std::string_view line) {
  std::size_t key_end = 0;
  while (key_end < line.size() && is_word_char(line[key_end])) ++key_end;
  if (key_end == 0) return std::nullopt;
  std::string_view rest = skip_blanks(line.substr(key_end));
  if (!rest.starts_with('=')) return std::nullopt;
  rest = skip_blanks(rest.substr(1));
  if (!rest.starts_with('"')) return std::nullopt;
  rest.remove_prefix(1);
  const auto close = rest.rfind('"');
  if (close == std::string_view::npos) return std::nullopt;
  if (rest.find_first_not_of(kBlanks, close + 1) != std::string_view::npos) return std::nullopt;
  return std::pair{line.substr(0, key_end), rest.substr(0, close)};
}

}  // namespace

std::optional<std::filesystem::path> onedrive_client_sync_dir(Env& env) {
  const auto config_home = xdg_config_home(env);
  if (!config_home) return std::nullopt;
  const auto config_dir = *config_home / "onedrive";
  const auto folder = env.metadata(config_dir);
  if (!folder || !folder->is_directory) return std::nullopt;
  // An unreadable file counts as none: the client then syncs its default folder.
  std::optional<std::string> value;
  const auto config_file = config_dir / "config";
  if (auto config =
          read_settings_file(env, config_file, kClientConfigMaxBytes, display_text(config_file))) {
    value = onedrive_client_sync_dir_value(*config);
  }
  const std::string_view chosen = value ? std::string_view(*value) : kClientDefaultSyncDir;
  // The client refuses to run with a blank sync_dir, so nothing is synced then.
  if (chosen.find_first_not_of(kBlanks) == std::string_view::npos) return std::nullopt;
  // The same bound as a Windows account's UserFolder.
  if (chosen.size() >= kOneDriveFolderValueBytes) return std::nullopt;
  auto expanded = expand_onedrive_client_home(chosen, env.get_env("HOME").value_or(""));
  if (!expanded) return std::nullopt;
  return std::filesystem::path(std::move(*expanded));
}

std::optional<std::string> onedrive_client_sync_dir_value(std::string_view config) {
  std::optional<std::string> value;
  while (!config.empty()) {
    const auto end = config.find('\n');
    const std::string_view line = skip_blanks(config.substr(0, end));
    config = end == std::string_view::npos ? std::string_view() : config.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const auto setting = client_setting(line);
    if (setting && setting->first == "sync_dir") value = std::string(setting->second);
  }
  return value;
}

std::optional<std::string> expand_onedrive_client_home(std::string_view value,
                                                       std::string_view home) {
  if (value != "~" && !value.starts_with("~/")) return std::string(value);
  if (home.empty()) return std::nullopt;
  return fmt::format("{}{}", home, value.substr(1));
}

}  // namespace tessarovine::platform
