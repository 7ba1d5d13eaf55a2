#include "lib/model_reader.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tessarovine::pbix {
namespace json = platform::json;
namespace {

std::string_view text_of(json::Node object, std::string_view key) {
  const auto v = object.find(key);
  return v && v->is_string() ? v->as_string() : std::string_view();
}

bool flag_of(json::Node object, std::string_view key, bool fallback) {
  const auto v = object.find(key);
  return v && v->is_bool() ? v->as_bool() : fallback;
}

// The elements of the member's array; none when it is missing or not an array.
json::Node::Range<json::Node::ElementIterator> items_of(json::Node object, std::string_view key) {
  const auto v = object.find(key);
  return v ? v->elements() : json::Node::Range<json::Node::ElementIterator>{};
}

// A measure's expression: its text, or its lines (the string elements of its array) joined with
// LF. Measured first, so that it is counted before it is made and made in one allocation.
class Expression {
 public:
  explicit Expression(json::Node measure) : value_(measure.find("expression")) {
    if (!value_) return;
    if (value_->is_string()) {
      size_ = value_->as_string().size();
      return;
    }
    bool first = true;
    for (json::Node line : value_->elements()) {
      if (!line.is_string()) continue;
      size_ += line.as_string().size() + (first ? 0 : 1);
      first = false;
    }
  }

  [[nodiscard]] std::size_t size() const { return size_; }

  [[nodiscard]] std::string text() const {
    if (!value_) return {};
    if (value_->is_string()) return std::string(value_->as_string());
    std::string joined;
    joined.reserve(size_);
    bool first = true;
    for (json::Node line : value_->elements()) {
      if (!line.is_string()) continue;
      if (!first) joined += '\n';
      joined += line.as_string();
      first = false;
    }
    return joined;
  }

 private:
  std::optional<json::Node> value_;
  std::size_t size_ = 0;
};

// The model's bytes so far, counted before each piece is made: its texts, and three times each
// element's own size (a vector holds up to twice its elements, and both blocks while it grows).
// A cancel stops the count as a refusal would, before the piece is made.
class ModelBytes {
 public:
  ModelBytes(platform::MemoryBudget* budget, const std::atomic<bool>* cancel)
      : tally_(budget), cancel_(cancel) {}

  [[nodiscard]] bool count(std::size_t element, std::uint64_t texts) {
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) return false;
    bytes_ += 3 * std::uint64_t{element} + texts;
    return tally_.cover(bytes_);
  }
  [[nodiscard]] const platform::BudgetRefusal& refusal() const { return tally_.refusal(); }
  [[nodiscard]] platform::MemoryLease keep() { return tally_.keep(bytes_); }

 private:
  platform::MemoryTally tally_;
  const std::atomic<bool>* cancel_;
  std::uint64_t bytes_ = 0;
};

}  // namespace

std::expected<ChargedModel, platform::BudgetRefusal> model_from_schema(
    json::Node schema, platform::MemoryBudget* budget, const std::atomic<bool>* cancel) {
  Model model;
  const auto root = schema.find("model");
  if (!root || !root->is_object()) return ChargedModel{};
  ModelBytes counted(budget, cancel);

  for (json::Node t : items_of(*root, "tables")) {
    const std::string_view table_name = text_of(t, "name");
    if (!counted.count(sizeof(Table), table_name.size())) return std::unexpected(counted.refusal());
    Table table{
        .name = std::string(table_name), .columns = {}, .is_hidden = flag_of(t, "isHidden", false)};
    for (json::Node c : items_of(t, "columns")) {
      const std::string_view name = text_of(c, "name");
      const std::string_view data_type = text_of(c, "dataType");
      if (!counted.count(sizeof(Column), name.size() + data_type.size())) {
        return std::unexpected(counted.refusal());
      }
      table.columns.push_back(Column{.name = std::string(name),
                                     .data_type = std::string(data_type),
                                     .is_calculated = c.find("expression").has_value()});
    }
    for (json::Node m : items_of(t, "measures")) {
      const std::string_view name = text_of(m, "name");
      const Expression expression(m);
      if (!counted.count(sizeof(Measure), name.size() + table.name.size() + expression.size())) {
        return std::unexpected(counted.refusal());
      }
      model.measures.push_back(
          Measure{.name = std::string(name), .table = table.name, .expression = expression.text()});
    }
    model.tables.push_back(std::move(table));
  }

  for (json::Node r : items_of(*root, "relationships")) {
    const std::string_view ends[] = {text_of(r, "fromTable"), text_of(r, "fromColumn"),
                                     text_of(r, "toTable"), text_of(r, "toColumn")};
    if (!counted.count(sizeof(Relationship),
                       ends[0].size() + ends[1].size() + ends[2].size() + ends[3].size())) {
      return std::unexpected(counted.refusal());
    }
    model.relationships.push_back(Relationship{.from_table = std::string(ends[0]),
                                               .from_column = std::string(ends[1]),
                                               .to_table = std::string(ends[2]),
                                               .to_column = std::string(ends[3]),
                                               .is_active = flag_of(r, "isActive", true)});
  }
  return ChargedModel{{std::move(model)}, counted.keep()};
}

}  // namespace tessarovine::pbix
