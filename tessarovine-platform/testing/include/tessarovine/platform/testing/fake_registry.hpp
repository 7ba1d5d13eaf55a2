#pragma once
// FakeRegistry: a registry held in memory, for the tests of the walk over the OneDrive accounts in
// the registry (windows_files_and_registry.hpp). Test-only (target tessarovine::platform-testing).

#include <string>
#include <utility>
#include <vector>

#include "tessarovine/platform/windows_files_and_registry.hpp"

namespace tessarovine::platform::testing {

// Keys by path (compared exactly), each with ordered subkeys and their string values. Set it up
// before sharing it; a Key opened from it is a snapshot of that moment.
class FakeRegistry : public Registry {
 public:
  // Appends a subkey (once; adding it again keeps its place).
  void add_subkey(std::u16string key_path, std::u16string subkey);
  // Sets a REG_SZ value of a subkey, adding the key and the subkey when missing.
  void set_value(std::u16string key_path, std::u16string subkey, std::u16string value_name,
                 std::u16string value);
  std::unique_ptr<Key> open_current_user_key(std::u16string_view path) override;

 private:
  struct Sub {
    std::u16string name;
    std::vector<std::pair<std::u16string, std::u16string>> values;
  };
  Sub& sub(std::u16string key_path, std::u16string subkey);
  std::vector<std::pair<std::u16string, std::vector<Sub>>> keys_;
  friend struct FakeRegistryKey;
};

}  // namespace tessarovine::platform::testing
