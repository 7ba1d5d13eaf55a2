#pragma once
// The OneDrive client for Linux as the Linux Env reads it for Env::synced_folders: the pure
// parts of onedrive_client_sync_dir (env.hpp), for onedrive_client.cpp and the library's tests.

#include <optional>
#include <string>
#include <string_view>

namespace tessarovine::platform {

// The sync_dir value of a OneDrive client configuration text, read as the client reads it: line
// by line, leading blanks ignored, lines starting with "#" or ";" skipped, a setting written as
// `key = "value"` (blanks allowed around the "=", the value running to the last quote of the line,
// only blanks after it); the last sync_dir line wins. None when no line sets it. Pure.
[[nodiscard]] std::optional<std::string> onedrive_client_sync_dir_value(std::string_view config);

// A client folder value with a leading "~" (alone or before "/") replaced by `home`; other values
// unchanged. None when the value needs the home folder and `home` is empty. Pure.
[[nodiscard]] std::optional<std::string> expand_onedrive_client_home(std::string_view value,
                                                                     std::string_view home);

}  // namespace tessarovine::platform
