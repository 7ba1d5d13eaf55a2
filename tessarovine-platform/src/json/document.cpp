// The Document and its read-only views over the words of json/tape.hpp.

#include <bit>
#include <iterator>

#include "json/tape.hpp"
#include "tessarovine/platform/json.hpp"

namespace tessarovine::platform::json {
namespace {

using tape::payload_of;
using tape::tag_of;

// A null word shared by every empty Document, so that root() always has a word to point at; null
// needs no text, so its strings pointer may be null.
constexpr std::uint64_t kNullWord = tape::make(tape::kNull, 0);

}  // namespace

Document::Document() = default;
Document::~Document() = default;
// Copying makes a second Blocks of its own, so each Document owns its words; copying an empty
// Document gives another empty one.
Document::Document(const Document& other)
    : blocks_(other.blocks_ ? std::make_unique<Blocks>(*other.blocks_) : nullptr) {}
Document& Document::operator=(const Document& other) {
  if (this != &other) blocks_ = other.blocks_ ? std::make_unique<Blocks>(*other.blocks_) : nullptr;
  return *this;
}
Document::Document(Document&& other) noexcept = default;
Document& Document::operator=(Document&& other) noexcept = default;

Node Document::root() const {
  // A Document with no blocks, such as a moved-from one, or with no words, reads as a single null.
  if (!blocks_ || blocks_->words.size() == 0) return Node(&kNullWord, nullptr);
  return Node(blocks_->words.data(), blocks_->strings.data());
}

// Counts 8 bytes per word plus the text bytes: 3 words and 5 text bytes make 29.
std::size_t Document::tree_bytes() const {
  if (!blocks_) return 0;
  return blocks_->words.size() * sizeof(std::uint64_t) + blocks_->strings.size();
}

Kind Node::kind() const {
  switch (tag_of(*word_)) {
    case tape::kNull:
      return Kind::Null;
    case tape::kFalse:
    case tape::kTrue:
      return Kind::Bool;
    case tape::kSmallInt:
      // A small integer's kind follows its sign: 5 is Uint64 and -5 is Int64, so as_int64 of a
      // small 5 gives 0.
      return tape::small_int(*word_) < 0 ? Kind::Int64 : Kind::Uint64;
    case tape::kNegative64:
      return Kind::Int64;
    case tape::kUnsigned64:
      return Kind::Uint64;
    case tape::kDouble:
      return Kind::Double;
    case tape::kString:
    case tape::kLongString:
    case tape::kKey:
    case tape::kLongKey:
      return Kind::String;
    case tape::kArray:
      return Kind::Array;
    case tape::kObject:
      return Kind::Object;
  }
  // A tag outside the ones listed above reads as Null.
  return Kind::Null;
}

bool Node::as_bool() const { return tag_of(*word_) == tape::kTrue; }

std::int64_t Node::as_int64() const {
  if (kind() != Kind::Int64) return 0;
  // Numbers too wide for the tag word's payload keep their 64 bits in the word that follows it.
  return tag_of(*word_) == tape::kSmallInt ? tape::small_int(*word_)
                                           : static_cast<std::int64_t>(word_[1]);
}

std::uint64_t Node::as_uint64() const {
  if (kind() != Kind::Uint64) return 0;
  return tag_of(*word_) == tape::kSmallInt ? static_cast<std::uint64_t>(tape::small_int(*word_))
                                           : word_[1];
}

double Node::as_double() const {
  // Only a double's own bits are read; an integer node gives 0.0 and is not converted.
  return tag_of(*word_) == tape::kDouble ? std::bit_cast<double>(word_[1]) : 0.0;
}

std::string_view Node::as_string() const {
  return kind() == Kind::String ? tape::text(word_, strings_) : std::string_view();
}

Node::Range<Node::ElementIterator> Node::elements() const {
  if (tag_of(*word_) != tape::kArray) return {};
  // The header's width spans the whole container. The children start right after the header, and
  // the end iterator sits at the first word past the container.
  const std::uint64_t* end = word_ + tape::width(word_);
  return {ElementIterator(Node(word_ + 1, strings_)), ElementIterator(Node(end, strings_))};
}

Node::Range<Node::MemberIterator> Node::members() const {
  if (tag_of(*word_) != tape::kObject) return {};
  const std::uint64_t* end = word_ + tape::width(word_);
  return {MemberIterator(Node(word_ + 1, strings_)), MemberIterator(Node(end, strings_))};
}

Node::ElementIterator& Node::ElementIterator::operator++() {
  // Stepping by the child's width skips a nested container whole, so only direct children are
  // visited.
  at_.word_ += tape::width(at_.word_);
  return *this;
}

Node::Member Node::MemberIterator::operator*() const {
  // A member is a key of one or two words followed at once by its value, so the value starts at
  // the key's width.
  return {tape::text(key_.word_, key_.strings_),
          Node(key_.word_ + tape::width(key_.word_), key_.strings_)};
}

Node::MemberIterator& Node::MemberIterator::operator++() {
  // Moving on skips both the key and its value.
  const std::uint64_t* value = key_.word_ + tape::width(key_.word_);
  key_.word_ = value + tape::width(value);
  return *this;
}

std::optional<Node> Node::find(std::string_view key) const {
  // A linear scan in tape order, so the first equal key is the one returned.
  for (const Member& m : members()) {
    if (m.key == key) return m.value;
  }
  return std::nullopt;
}

// Integers of different kinds never compare equal, even when their values match.
bool operator==(const Node& a, const Node& b) {
  const Kind kind = a.kind();
  if (kind != b.kind()) return false;
  switch (kind) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.as_bool() == b.as_bool();
    case Kind::Int64:
      return a.as_int64() == b.as_int64();
    case Kind::Uint64:
      return a.as_uint64() == b.as_uint64();
    case Kind::Double:
      return a.as_double() == b.as_double();
    case Kind::String:
      return a.as_string() == b.as_string();
    case Kind::Array: {
      auto x = a.elements(), y = b.elements();
      auto i = x.begin(), j = y.begin();
      for (; i != x.end() && j != y.end(); ++i, ++j) {
        if (!(*i == *j)) return false;
      }
      return i == x.end() && j == y.end();
    }
    case Kind::Object: {
      auto x = a.members(), y = b.members();
      auto i = x.begin(), j = y.begin();
      for (; i != x.end() && j != y.end(); ++i, ++j) {
        const Node::Member m = *i, n = *j;
        // Members are compared pairwise in order, so the same members in another order make
        // unequal objects.
        if (m.key != n.key || !(m.value == n.value)) return false;
      }
      return i == x.end() && j == y.end();
    }
  }
  return false;
}

Value to_value(Node node) {
  switch (node.kind()) {
    case Kind::Null:
      return Value();
    case Kind::Bool:
      return Value(node.as_bool());
    case Kind::Int64:
      return Value(node.as_int64());
    case Kind::Uint64:
      return Value(node.as_uint64());
    case Kind::Double:
      return Value(node.as_double());
    case Kind::String:
      return Value(std::string(node.as_string()));
    case Kind::Array: {
      const auto elements = node.elements();
      Array items;
      // The extra walk counts the children so that the vector is sized once before they are
      // converted.
      items.reserve(static_cast<std::size_t>(std::distance(elements.begin(), elements.end())));
      for (Node element : elements) items.push_back(to_value(element));
      return Value(std::move(items));
    }
    case Kind::Object: {
      const auto all = node.members();
      Object members;
      members.reserve(static_cast<std::size_t>(std::distance(all.begin(), all.end())));
      for (const Node::Member& m : all) members.emplace_back(std::string(m.key), to_value(m.value));
      return Value(std::move(members));
    }
  }
  return Value();
}

}  // namespace tessarovine::platform::json
