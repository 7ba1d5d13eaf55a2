// A compact one-line picture of a syntax tree, with the token indexes of every node, so that
// parser tests can state a whole expected tree as one string.
#pragma once

#include <string>

#include "dax_format/syntax.hpp"

namespace tessarovine::formatters::dax::testing {

// Term: text@first or text@first-last. Op: op:text@index. Call: NAME@name(args)@close.
// Parens: (@open items)@close. TableCtor: {@open items}@close, "+rows" when nested_rows.
// VarBlock: VAR@first{name@i = value; ...} RETURN@r{body}@last. Items and arguments are
// separated by ", ", nodes of a list by one blank.
std::string dump(const NodeList& list);
std::string dump(const DaxDocument& document);

}  // namespace tessarovine::formatters::dax::testing
