#pragma once
// The flat model read from a parsed DataModelSchema.

#include <string>
#include <vector>

#include "tessarovine/pbix/request.hpp"
#include "tessarovine/platform/json.hpp"

namespace tessarovine::pbix {

// Builds the model from the schema's root member "model"; every missing or mistyped value takes
// its default.
[[nodiscard]] Model model_from_schema(platform::json::Node schema);

// The string elements of an array, in order; other elements are skipped (nothing for a value
// that is not an array).
[[nodiscard]] std::vector<std::string> string_items(platform::json::Node items);

}  // namespace tessarovine::pbix
