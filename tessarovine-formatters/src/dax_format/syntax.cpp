/*
 * Maps a node of the tree to the first and last token index it covers by visiting whichever
 * alternative the node holds. Each visitor must handle every alternative or it fails to compile,
 * so a new node kind needs a case in both functions.
 */
#include "dax_format/syntax.hpp"

namespace tessarovine::formatters::dax {

TokenIndex first_token(const DaxNode& node) {
  struct Visitor {
    TokenIndex operator()(const Term& n) const { return n.first; }
    // An operator is a single token, so its first and last token are the same index.
    TokenIndex operator()(const Op& n) const { return n.index; }
    TokenIndex operator()(const Call& n) const { return n.name_index; }
    TokenIndex operator()(const Parens& n) const { return n.open; }
    TokenIndex operator()(const TableCtor& n) const { return n.open; }
    TokenIndex operator()(const VarBlock& n) const { return n.first_var_index; }
  };
  return std::visit(Visitor{}, node.value);
}

TokenIndex last_token(const DaxNode& node) {
  struct Visitor {
    TokenIndex operator()(const Term& n) const { return n.last; }
    TokenIndex operator()(const Op& n) const { return n.index; }
    TokenIndex operator()(const Call& n) const { return n.close_index; }
    TokenIndex operator()(const Parens& n) const { return n.close; }
    TokenIndex operator()(const TableCtor& n) const { return n.close; }
    TokenIndex operator()(const VarBlock& n) const { return n.last_index; }
  };
  return std::visit(Visitor{}, node.value);
}

}  // namespace tessarovine::formatters::dax
