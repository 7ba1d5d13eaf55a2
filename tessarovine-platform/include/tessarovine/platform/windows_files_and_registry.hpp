#pragma once
// What the Windows build decides about its files and its registry: the class of a Win32 error,
// whether a file's attributes mark a cloud placeholder, the OneDrive accounts' folders in the
// registry, and the extended-length prefix of a path. Kept as pure functions so that they are
// tested here with Windows-form inputs (Win32 error numbers, attribute words, registry values,
// "\\?\" paths).
// The Linux Env does not call them: Linux has no cloud placeholders, no registry and no
// extended-length paths, and its errno values have their own table (classify_errno). The Env of
// a Windows build answers the seam's questions with them, and its OS errors are sorted by the
// Windows table:
//   Env::is_cloud_placeholder  needs_hydration of what GetFileAttributesW gives
//   Env::synced_folders        onedrive_account_folders of the current user's registry
//   OsError::error_class       classify_windows_error of GetLastError's code
// strip_extended_length_prefix is the one the program calls itself, on every platform: it leaves
// any path text without the prefix unchanged.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessarovine/platform/os_error.hpp"

namespace tessarovine::platform {

// --- Win32 error codes ---

// The class of a Win32 error code: 2, 3, 15, 53 and 67 NotFound; 32 (sharing violation) and 33
// (lock violation) Locked; 39 and 112 DiskFull; 350 to 480 (the cloud-files provider's range) and
// 2250 CloudFile; every other code Other.
[[nodiscard]] ErrorClass classify_windows_error(std::uint32_t code);

// --- File attributes (GetFileAttributesW) ---

inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;  // INVALID_FILE_ATTRIBUTES
inline constexpr std::uint32_t kFileAttributeOffline = 0x1000;
inline constexpr std::uint32_t kFileAttributeRecallOnOpen = 0x40000;
inline constexpr std::uint32_t kFileAttributeRecallOnDataAccess = 0x400000;

// The marks of a file that is only a cloud placeholder: 0x441000.
inline constexpr std::uint32_t kCloudPlaceholderMask =
    kFileAttributeOffline | kFileAttributeRecallOnOpen | kFileAttributeRecallOnDataAccess;

// True when `attributes`, as GetFileAttributesW returned them, are not INVALID_FILE_ATTRIBUTES
// and carry any bit of kCloudPlaceholderMask: the file's content must be downloaded first.
[[nodiscard]] bool needs_hydration(std::uint32_t attributes);

// --- The OneDrive accounts in the registry ---

// The current user's registry, read only, as the account reading below needs it.
class Registry {
 public:
  virtual ~Registry() = default;
  // A key opened under HKEY_CURRENT_USER (RegOpenKeyExW with KEY_READ). A Key is used from one
  // thread at a time.
  struct Key {
    virtual ~Key() = default;
    // RegEnumKeyExW: the name of subkey `index` when it fits `capacity` UTF-16 units (its NUL
    // not counted); none when the call fails: past the last subkey, or a longer name.
    [[nodiscard]] virtual std::optional<std::u16string> enum_subkey(std::uint32_t index,
                                                                    std::size_t capacity) = 0;
    // RegGetValueW with RRF_RT_REG_SZ: the UTF-16 units of the value (its terminating NUL not
    // included) when the value with its NUL fits `capacity_bytes`; none when the call fails: a
    // missing subkey or value, another type, or a longer value.
    [[nodiscard]] virtual std::optional<std::u16string> get_string_value(
        std::u16string_view subkey, std::u16string_view value_name, std::size_t capacity_bytes) = 0;
  };
  // Opens a key under HKEY_CURRENT_USER; none when it cannot be opened.
  [[nodiscard]] virtual std::unique_ptr<Key> open_current_user_key(std::u16string_view path) = 0;
};

inline constexpr std::u16string_view kOneDriveAccountsKey =
    u"Software\\Microsoft\\OneDrive\\Accounts";
inline constexpr std::u16string_view kOneDriveUserFolderValue = u"UserFolder";
// Subkeys read at most: indexes 0 to 63.
inline constexpr std::uint32_t kMaxOneDriveAccounts = 64;
// The subkey name buffer, in UTF-16 units with the terminating NUL.
inline constexpr std::size_t kOneDriveAccountNameUnits = 256;
// The UserFolder value buffer, in bytes with the terminating NUL (260 UTF-16 units).
inline constexpr std::size_t kOneDriveFolderValueBytes = 520;

// The UserFolder of each OneDrive account under kOneDriveAccountsKey, in enumeration order, as
// UTF-8 text (wide_to_string with the buffer's 260 units): subkeys 0 to 63 are asked in turn, the
// first name that cannot be enumerated (the last one passed, or one too long for its buffer) ends
// the reading, and an account whose UserFolder cannot be read, or is empty, is skipped. Nothing
// when the key cannot be opened. Repeated folders are kept: telling them apart is the caller's.
[[nodiscard]] std::vector<std::string> onedrive_account_folders(Registry& registry);

// The UTF-16 units of `buffer` up to its first NUL among the first `bound` units (all `bound`
// units when none is NUL), as UTF-8 with unpaired surrogates replaced by U+FFFD.
[[nodiscard]] std::string wide_to_string(std::span<const char16_t> buffer, std::size_t bound);

// --- Extended-length paths ---

// A Windows-form path text without its extended-length prefix: "\\?\UNC\" becomes "\\", a leading
// "\\?\" is dropped; any other text is unchanged.
[[nodiscard]] std::string strip_extended_length_prefix(std::string_view text);

}  // namespace tessarovine::platform
