#include "tessarovine/platform/windows_files_and_registry.hpp"

#include <algorithm>

#include "tessarovine/platform/text.hpp"

namespace tessarovine::platform {

ErrorClass classify_windows_error(std::uint32_t code) {
  switch (code) {
    case 2:   // ERROR_FILE_NOT_FOUND
    case 3:   // ERROR_PATH_NOT_FOUND
    case 15:  // ERROR_INVALID_DRIVE
    case 53:  // ERROR_BAD_NETPATH
    case 67:  // ERROR_BAD_NET_NAME
      return ErrorClass::NotFound;
    case 80:   // ERROR_FILE_EXISTS
    case 183:  // ERROR_ALREADY_EXISTS
      return ErrorClass::Exists;
    case 32:  // ERROR_SHARING_VIOLATION
    case 33:  // ERROR_LOCK_VIOLATION
      return ErrorClass::Locked;
    case 39:   // ERROR_HANDLE_DISK_FULL
    case 112:  // ERROR_DISK_FULL
      return ErrorClass::DiskFull;
    case 2250:  // ERROR_NOT_CONNECTED
      return ErrorClass::CloudFile;
    default:
      // The cloud-files provider range (ERROR_CLOUD_FILE_*).
      return code >= 350 && code <= 480 ? ErrorClass::CloudFile : ErrorClass::Other;
  }
}

bool needs_hydration(std::uint32_t attributes) {
  // INVALID_FILE_ATTRIBUTES has every bit set, the mask's too, so it is told apart first.
  return attributes != kInvalidFileAttributes && (attributes & kCloudPlaceholderMask) != 0;
}

std::vector<std::string> onedrive_account_folders(Registry& registry) {
  std::vector<std::string> folders;
  const auto key = registry.open_current_user_key(kOneDriveAccountsKey);
  if (!key) return folders;
  constexpr std::size_t kFolderUnits = kOneDriveFolderValueBytes / sizeof(char16_t);
  for (std::uint32_t index = 0; index < kMaxOneDriveAccounts; ++index) {
    const auto name = key->enum_subkey(index, kOneDriveAccountNameUnits - 1);
    if (!name) break;
    // The name is passed back in its own units, so a name that is not valid UTF-16 still finds
    // its value.
    const std::u16string_view subkey(name->data(), std::min(name->find(u'\0'), name->size()));
    const auto value =
        key->get_string_value(subkey, kOneDriveUserFolderValue, kOneDriveFolderValueBytes);
    if (!value) continue;
    std::string folder = wide_to_string(*value, kFolderUnits);
    if (!folder.empty()) folders.push_back(std::move(folder));
  }
  return folders;
}

std::string wide_to_string(std::span<const char16_t> buffer, std::size_t bound) {
  const auto units = buffer.first(std::min(bound, buffer.size()));
  const auto nul = std::ranges::find(units, u'\0');
  return utf16_to_utf8(units.first(static_cast<std::size_t>(nul - units.begin())));
}

std::string strip_extended_length_prefix(std::string_view text) {
  constexpr std::string_view kUnc = R"(\\?\UNC\)";
  constexpr std::string_view kVerbatim = R"(\\?\)";
  if (text.starts_with(kUnc)) return std::string(R"(\\)") + std::string(text.substr(kUnc.size()));
  if (text.starts_with(kVerbatim)) return std::string(text.substr(kVerbatim.size()));
  return std::string(text);
}

}  // namespace tessarovine::platform
