/*
 * Renders a syntax tree or a whole document as one line by visiting each variant alternative.
 * Nodes are joined through dump(NodeList) and lists of lists through dump_lists. dump_item and the
 * document visitor build the DEFINE, EVALUATE, ORDER BY and START AT parts of a query from the
 * same pieces.
 */
#include "support/dax_tree_dump.hpp"

#include <string_view>

namespace tessarovine::formatters::dax::testing {
namespace {

// Marks a token index: 7 gives "@7".
std::string at(TokenIndex index) { return "@" + std::to_string(index); }

// The separator is skipped while out is still empty, so leading empty lists leave no trace. An
// empty list after a non-empty one, however, leaves a trailing ", ".
std::string dump_lists(const std::vector<NodeList>& lists) {
  std::string out;
  for (const NodeList& list : lists) {
    if (!out.empty()) out += ", ";
    out += dump(list);
  }
  return out;
}

std::string dump_node(const DaxNode& node) {
  struct Visitor {
    std::string operator()(const Term& n) const {
      // Text "x" at tokens 3 to 5 gives "x@3-5"; at token 3 alone it gives "x@3".
      return n.text + at(n.first) + (n.last != n.first ? "-" + std::to_string(n.last) : "");
    }
    std::string operator()(const Op& n) const { return "op:" + n.text + at(n.index); }
    std::string operator()(const Call& n) const {
      return n.name + at(n.name_index) + "(" + dump_lists(n.args) + ")" + at(n.close_index);
    }
    std::string operator()(const Parens& n) const {
      // The blank after the opening index appears only when there are items, so empty parentheses
      // at 4 and 5 give "(@4)@5".
      return "(" + at(n.open) + (n.items.empty() ? "" : " ") + dump_lists(n.items) + ")" +
             at(n.close);
    }
    std::string operator()(const TableCtor& n) const {
      return "{" + at(n.open) + (n.items.empty() ? "" : " ") + dump_lists(n.items) + "}" +
             at(n.close) + (n.nested_rows ? "+rows" : "");
    }
    std::string operator()(const VarBlock& n) const {
      std::string vars;
      for (const VarDef& var : n.vars) {
        if (!vars.empty()) vars += "; ";
        vars += var.name + at(var.name_index) + " = " + dump(var.value);
      }
      return "VAR" + at(n.first_var_index) + "{" + vars + "} RETURN" + at(n.return_index) + "{" +
             dump(n.body) + "}" + at(n.last_index);
    }
  };
  return std::visit(Visitor{}, node.value);
}

std::string dump_item(const DefineItem& item) {
  std::string out;
  if (item.is_function) {
    out =
        "FUNCTION" + at(item.keyword_index) + " " + item.keyword + " =" + at(item.eq_index) + " (";
    for (std::size_t i = 0; i < item.params.size(); ++i) {
      if (i > 0) out += ", ";
      out += item.params[i].name;
      // A parameter with an empty type is written by its name alone.
      if (!item.params[i].type.empty()) out += ": " + item.params[i].type;
    }
    out += ")";
  } else {
    out = item.keyword + at(item.keyword_index) + " " + dump(item.name) + " =" + at(item.eq_index);
  }
  return out + " " + dump(item.body);
}

}  // namespace

std::string dump(const NodeList& list) {
  std::string out;
  for (const DaxNode& node : list) {
    if (!out.empty()) out += ' ';
    out += dump_node(node);
  }
  return out;
}

std::string dump(const DaxDocument& document) {
  struct Visitor {
    std::string operator()(const Expression& e) const { return "expr: " + dump(e.nodes); }
    std::string operator()(const Definition& d) const {
      return "def: [" + dump(d.name) + "] " + d.op + at(d.op_index) + " " + dump(d.body);
    }
    std::string operator()(const Query& q) const {
      // The DEFINE marker and its index appear only when the query has one; each item then follows
      // in brackets.
      std::string out = q.has_define ? "query: DEFINE" + at(q.define_index) : "query:";
      for (const DefineItem& item : q.items) out += " [" + dump_item(item) + "]";
      if (q.evaluate) out += " EVALUATE" + at(q.evaluate_index) + " " + dump(*q.evaluate);
      if (!q.order_by.empty()) {
        out += " ORDER BY";
        for (const OrderItem& item : q.order_by) {
          // When a direction is present, it follows the expression after one blank inside the
          // item's brackets.
          out += " [" + dump(item.expr) + (item.direction ? " " + *item.direction : "") + "]";
        }
      }
      if (!q.start_at.empty()) out += " START AT " + dump_lists(q.start_at);
      return out;
    }
  };
  return std::visit(Visitor{}, document.value);
}

}  // namespace tessarovine::formatters::dax::testing
