// The tokens a syntax-tree node stands on, for checking the width test against its statement.
#pragma once

#include <vector>

#include "dax_format/syntax.hpp"

namespace tessarovine::formatters::dax::testing {

// Appends the token indexes the node stands on: its own structural tokens first, then those
// of its children in order. Commas, a call's "(", later VAR keywords and the "=" of variables
// are not among them, so comments on those tokens never affect the width test.
void token_positions(const DaxNode& node, std::vector<TokenIndex>& out);

}  // namespace tessarovine::formatters::dax::testing
