#pragma once
// The words of a Document. Each value is one 64-bit word, its tag in the top byte:
//   null, false, true;
//   a small integer (56-bit two's complement in the payload);
//   a negative 64-bit integer, an unsigned 64-bit integer or a double, whose 64 bits follow in
//   the next word;
//   a string or key: its text's offset in the string block and its length (offset << 16 |
//   length) when the length is under 0xFFFF, else the offset alone with the length in the next
//   word;
//   an array or object: the number of words of its contents, which follow it (an object's are key
//   and value, key and value). Spans are relative, so a value's words can be moved as they are.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "tessarovine/platform/json.hpp"
#include "tessarovine/platform/memory.hpp"
#include "tessarovine/platform/memory_budget.hpp"

namespace tessarovine::platform::json::tape {

enum Tag : std::uint8_t {
  kNull,
  kFalse,
  kTrue,
  kSmallInt,
  kNegative64,
  kUnsigned64,
  kDouble,
  kString,
  kLongString,
  kArray,
  kObject,
  kKey,
  kLongKey,
};

inline constexpr unsigned kTagShift = 56;
inline constexpr std::uint64_t kPayloadMask = (std::uint64_t{1} << kTagShift) - 1;
inline constexpr unsigned kLengthBits = 16;
inline constexpr std::uint64_t kLongLength = (std::uint64_t{1} << kLengthBits) - 1;
inline constexpr std::int64_t kSmallMin = -(std::int64_t{1} << 55);
inline constexpr std::int64_t kSmallMax = (std::int64_t{1} << 55) - 1;

[[nodiscard]] inline Tag tag_of(std::uint64_t word) { return static_cast<Tag>(word >> kTagShift); }
[[nodiscard]] inline std::uint64_t payload_of(std::uint64_t word) { return word & kPayloadMask; }
[[nodiscard]] constexpr std::uint64_t make(Tag tag, std::uint64_t payload) {
  return static_cast<std::uint64_t>(tag) << kTagShift | payload;
}
[[nodiscard]] inline std::int64_t small_int(std::uint64_t word) {
  return static_cast<std::int64_t>(word << (64 - kTagShift)) >> (64 - kTagShift);
}

// Words the value starting at `w` takes.
[[nodiscard]] inline std::size_t width(const std::uint64_t* w) {
  switch (tag_of(*w)) {
    case kNegative64:
    case kUnsigned64:
    case kDouble:
    case kLongString:
    case kLongKey:
      return 2;
    case kArray:
    case kObject:
      return 1 + payload_of(*w);
    default:
      return 1;
  }
}

// The text of the string or key at `w`.
[[nodiscard]] inline std::string_view text(const std::uint64_t* w, const char* strings) {
  const std::uint64_t payload = payload_of(*w);
  if (tag_of(*w) == kLongString || tag_of(*w) == kLongKey) return {strings + payload, w[1]};
  return {strings + (payload >> kLengthBits), payload & kLongLength};
}

// A growable block of trivially copyable items on the C heap: realloc moves a large block's pages
// instead of copying them, and untouched capacity costs no memory. Failing growth throws
// std::bad_alloc.
template <typename T>
class Block {
 public:
  Block() = default;
  ~Block() { std::free(data_); }
  Block(const Block& other) { append(other.data_, other.size_); }
  Block& operator=(const Block&) = delete;
  Block(Block&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Block& operator=(Block&&) = delete;

  [[nodiscard]] T* data() { return data_; }
  [[nodiscard]] const T* data() const { return data_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }

  void push(T item) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = item;
  }
  void append(const T* items, std::size_t count) {
    if (count == 0) return;
    if (capacity_ - size_ < count) grow(size_ + count);
    std::memcpy(data_ + size_, items, count * sizeof(T));
    size_ += count;
  }
  void truncate(std::size_t size) { size_ = size; }
  // Room for `capacity` items without growing again. Only what is written costs memory: the
  // system backs a large block's pages when they are first touched.
  void reserve(std::size_t capacity) {
    if (capacity > capacity_) grow(capacity);
  }
  // Gives back the capacity beyond the size.
  void shrink() {
    if (size_ == capacity_ || size_ == 0) return;
    if (void* p = std::realloc(data_, size_ * sizeof(T))) {
      data_ = static_cast<T*>(p);
      capacity_ = size_;
    }
  }

 private:
  void grow(std::size_t need) {
    std::size_t capacity = capacity_ < 64 ? 64 : capacity_ * 2;
    if (capacity < need) capacity = need;
    if (capacity > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* p = std::realloc(data_, capacity * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    capacity_ = capacity;
    // Large trees are written once front to back, like an extracted part.
    prefer_huge_pages(data_ + size_, (capacity_ - size_) * sizeof(T));
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tessarovine::platform::json::tape

namespace tessarovine::platform::json {

struct Document::Blocks {
  Blocks() = default;
  // A copy is made outside any budget: it holds no lease.
  Blocks(const Blocks& other) : words(other.words), strings(other.strings) {}
  Blocks& operator=(const Blocks&) = delete;

  tape::Block<std::uint64_t> words;  // the root value's words
  tape::Block<char> strings;
  MemoryLease lease;  // the words' and texts' bytes, when the parse had a budget
};

// What the reader needs of a Document and a Node beyond their public face.
struct DocumentAccess {
  static Document make(std::unique_ptr<Document::Blocks> blocks) {
    Document d;
    d.blocks_ = std::move(blocks);
    return d;
  }
};
struct NodeAccess {
  static Node make(const std::uint64_t* word, const char* strings) { return {word, strings}; }
  static const std::uint64_t* word(const Node& n) { return n.word_; }
  static const char* strings(const Node& n) { return n.strings_; }
};

}  // namespace tessarovine::platform::json
