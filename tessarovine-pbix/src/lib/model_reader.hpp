#pragma once
// The flat model read from a parsed DataModelSchema.

#include "tessarovine/pbix/request.hpp"
#include "tessarovine/platform/json.hpp"

namespace tessarovine::pbix {

// Builds the model from the schema's root member "model"; every missing or mistyped value takes
// its default. Texts are moved out of `schema`, which is left in an unspecified state.
[[nodiscard]] Model model_from_schema(platform::json::Value& schema);

}  // namespace tessarovine::pbix
