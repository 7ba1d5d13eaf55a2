/*
 * A registry held in memory: keys by exact path, each with an ordered list of subkeys that hold
 * named string values. set_value and add_subkey build the data through `sub`, which finds or
 * appends the key and the subkey; open_current_user_key copies one key's subkeys into a
 * FakeRegistryKey, so later changes to the FakeRegistry do not reach a key that is already open.
 * The key answers enumeration by index and value lookups by subkey name, and refuses any answer
 * that does not fit the caller's stated capacity.
 */
#include "tessarovine/platform/testing/fake_registry.hpp"

#include <algorithm>

namespace tessarovine::platform::testing {

struct FakeRegistryKey final : Registry::Key {
  // Holds its own copy of the subkeys, so it stays valid after the FakeRegistry changes or goes
  // away.
  explicit FakeRegistryKey(std::vector<FakeRegistry::Sub> subs) : subs(std::move(subs)) {}

  std::optional<std::u16string> enum_subkey(std::uint32_t index, std::size_t capacity) override {
    // `capacity` is counted in characters: a name of 8 characters needs a capacity of at least 8,
    // and past the last index the answer is nullopt, which ends an enumeration.
    if (index >= subs.size() || subs[index].name.size() > capacity) return std::nullopt;
    return subs[index].name;
  }

  std::optional<std::u16string> get_string_value(std::u16string_view subkey,
                                                 std::u16string_view value_name,
                                                 std::size_t capacity_bytes) override {
    const auto sub = std::find_if(subs.begin(), subs.end(),
                                  [&](const FakeRegistry::Sub& s) { return s.name == subkey; });
    if (sub == subs.end()) return std::nullopt;
    for (const auto& [name, value] : sub->values) {
      if (name != value_name) continue;
      // The capacity is in bytes and must also hold a terminating null: "abc" needs (3 + 1) * 2 =
      // 8 bytes, so with capacity 7 the answer is nullopt.
      if ((value.size() + 1) * sizeof(char16_t) > capacity_bytes) return std::nullopt;
      return value;
    }
    return std::nullopt;
  }

  std::vector<FakeRegistry::Sub> subs;
};

// Linear search by exact comparison; keys and subkeys keep the order they were first added in. The
// returned reference stays valid only until another subkey is added to the same key.
FakeRegistry::Sub& FakeRegistry::sub(std::u16string key_path, std::u16string subkey) {
  auto key = std::find_if(keys_.begin(), keys_.end(),
                          [&](const auto& entry) { return entry.first == key_path; });
  if (key == keys_.end()) {
    keys_.emplace_back(std::move(key_path), std::vector<Sub>{});
    key = std::prev(keys_.end());
  }
  auto& subs = key->second;
  auto found =
      std::find_if(subs.begin(), subs.end(), [&](const Sub& s) { return s.name == subkey; });
  if (found != subs.end()) return *found;
  return subs.emplace_back(Sub{std::move(subkey), {}});
}

void FakeRegistry::add_subkey(std::u16string key_path, std::u16string subkey) {
  sub(std::move(key_path), std::move(subkey));
}

void FakeRegistry::set_value(std::u16string key_path, std::u16string subkey,
                             std::u16string value_name, std::u16string value) {
  // Replaces the value of an existing name in place, so the order of values stays as first set.
  auto& values = sub(std::move(key_path), std::move(subkey)).values;
  for (auto& [name, existing] : values) {
    if (name == value_name) {
      existing = std::move(value);
      return;
    }
  }
  values.emplace_back(std::move(value_name), std::move(value));
}

std::unique_ptr<Registry::Key> FakeRegistry::open_current_user_key(std::u16string_view path) {
  for (const auto& [key_path, subs] : keys_) {
    // The first key with an equal path wins; a path that was never added gives nullptr.
    if (key_path == path) return std::make_unique<FakeRegistryKey>(subs);
  }
  return nullptr;
}

}  // namespace tessarovine::platform::testing
