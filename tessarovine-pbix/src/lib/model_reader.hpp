#pragma once
// The flat model read from a parsed DataModelSchema.

#include "tessarovine/pbix/request.hpp"
#include "tessarovine/platform/json.hpp"

namespace tessarovine::pbix {

// Builds the model from the schema's root member "model"; every missing or mistyped value takes
// its default.
[[nodiscard]] Model model_from_schema(platform::json::Node schema);

}  // namespace tessarovine::pbix
