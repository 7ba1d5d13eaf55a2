#pragma once
// The flat model read from a parsed DataModelSchema.

#include <atomic>
#include <cstdint>
#include <expected>

#include "tessarovine/pbix/request.hpp"
#include "tessarovine/platform/json.hpp"
#include "tessarovine/platform/memory_budget.hpp"

namespace tessarovine::pbix {

// A model with the lease of the memory counted for it, given back when it goes.
struct ChargedModel : Model {
  platform::MemoryLease lease;
};

// Builds the model from the schema's root member "model"; every missing or mistyped value takes
// its default. A measure's expression given as an array of lines is its string elements joined
// with LF. The model's memory is counted against `budget` (when there is one) before each piece of
// it is made, and held by the model; when the budget cannot cover it the result is what it
// refused (the whole model needs more). Once `cancel` (when given) is set it stops before the
// next table, column, measure or relationship, with a refusal of whatever the budget refused so
// far (nothing, mostly): the caller looks at the flag.
[[nodiscard]] std::expected<ChargedModel, platform::BudgetRefusal> model_from_schema(
    platform::json::Node schema, platform::MemoryBudget* budget = nullptr,
    const std::atomic<bool>* cancel = nullptr);

}  // namespace tessarovine::pbix
