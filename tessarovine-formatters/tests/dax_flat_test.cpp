#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "dax_format/comments.hpp"
#include "dax_format/flat.hpp"
#include "dax_format/lexer.hpp"
#include "dax_format/parser.hpp"

namespace tessarovine::formatters::dax {
namespace {

// A source lexed, its comments attached and its tokens parsed.
struct Parsed {
  LexedSource lexed;
  CommentMap comments;
  DaxDocument document;

  const NodeList& expression() const { return std::get<Expression>(document.value).nodes; }
};

Parsed parse(const std::string& source) {
  auto lexed = lex_dax(source);
  EXPECT_TRUE(lexed.has_value()) << source;
  Parsed out{std::move(*lexed), {}, {}};
  out.comments = attach_comments(out.lexed.tokens, out.lexed.comments);
  auto parsed = parse_document(out.lexed.tokens);
  EXPECT_TRUE(parsed.has_value()) << source;
  out.document = std::move(parsed->document);
  return out;
}

struct RenderCase {
  std::string source;
  std::string flat;
};

class FlatRendering : public ::testing::TestWithParam<RenderCase> {};

TEST_P(FlatRendering, WritesTheListOnOneLine) {
  const Parsed p = parse(GetParam().source);
  EXPECT_EQ(render_flat(p.expression()), GetParam().flat);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlatRendering,
    ::testing::Values(RenderCase{"1+2", "1 + 2"}, RenderCase{"-1", "-1"}, RenderCase{"-x", "- x"},
                      RenderCase{"a*-1", "a * -1"}, RenderCase{"a - -1", "a - -1"},
                      RenderCase{"+.5 - (a)", "+.5 - ( a )"}, RenderCase{"- - 1", "- -1"},
                      RenderCase{"not x", "NOT x"}, RenderCase{"x in {1,2}", "x IN { 1, 2 }"},
                      RenderCase{"today()", "TODAY ()"}, RenderCase{"sum(x)", "SUM ( x )"},
                      RenderCase{"DIVIDE(a,b)", "DIVIDE ( a, b )"}, RenderCase{"{}", "{ }"},
                      RenderCase{"()", "(  )"}, RenderCase{"1 2 3", "1 2 3"},
                      RenderCase{"VAR a = 1 VAR b = 2 RETURN a + b",
                                 "VAR a = 1 VAR b = 2 RETURN a + b"}));

TEST(FlatRendering, OrderItemCarriesItsDirection) {
  EXPECT_EQ(render_order_item(OrderItem{parse("T[x]").expression(), "DESC"}), "T[x] DESC");
  EXPECT_EQ(render_order_item(OrderItem{parse("T[x]").expression(), std::nullopt}), "T[x]");
}

TEST(FlatRendering, ContainsCallLooksIntoBracketsAndVariables) {
  EXPECT_TRUE(contains_call(parse("a + ( { 1, f ( 2 ) } )").expression()));
  EXPECT_TRUE(contains_call(parse("VAR a = 1 RETURN TODAY ()").expression()));
  EXPECT_FALSE(contains_call(parse("VAR a = ( 1 ) RETURN { a, b }").expression()));
}

TEST(FlatRendering, TokenPositionsSkipCommasParenthesisAndVariableEquals) {
  //               0   1 2  3  4      5 6   7   8 9  10 11
  const Parsed p = parse("VAR x = f ( a , b ) RETURN x");
  std::vector<TokenIndex> positions;
  token_positions(p.expression().front(), positions);
  EXPECT_EQ(positions, (std::vector<TokenIndex>{0, 9, 10, 1, 3, 8, 5, 7, 10}));
}

struct FitCase {
  std::string source;
  bool fits;
};

class WidthTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(WidthTest, DecidesWhetherTheListStaysOnOneLine) {
  const Parsed p = parse(GetParam().source);
  EXPECT_EQ(fits_flat(p.comments, p.expression()), GetParam().fits) << GetParam().source;
}

std::string name_of(std::size_t chars, const char* fill = "a") {
  std::string out = "[";
  for (std::size_t i = 0; i < chars; ++i) out += fill;
  return out + "]";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WidthTest,
    ::testing::Values(
        // "DIVIDE ( A, B )" is 13 characters besides its two names, each 2 more than its fill.
        FitCase{"DIVIDE(" + name_of(30) + ", " + name_of(33) + ")", true},
        FitCase{"DIVIDE(" + name_of(30) + ", " + name_of(34) + ")", false},
        FitCase{"DIVIDE(" + name_of(30) + ", " + name_of(33, "é") + ")", true},
        FitCase{"DIVIDE(" + name_of(31) + ", " + name_of(33, "é") + ")", false},
        FitCase{"\"" + std::string(198, 's') + "\"", true},
        FitCase{"UPPER(\"" + std::string(198, 's') + "\")", true},
        FitCase{"upper(trim((" + name_of(150) + ")))", true},
        FitCase{"IF(a, b, \"" + std::string(198, 's') + "\")", false},
        FitCase{"{\"" + std::string(198, 's') + "\"}", false},
        FitCase{"VAR a = \"" + std::string(198, 's') + "\" RETURN a", false},
        FitCase{name_of(60) + " + " + name_of(30), false}, FitCase{"a +\n-- inner\nb", false},
        FitCase{"f ( a,\n-- inner\nb )", false}, FitCase{"a -- behind\n+ b", false},
        FitCase{"-- before\na + b -- after", true}, FitCase{"f ( a, -- on the comma\n-1 )", true},
        FitCase{"f ( -- on the parenthesis\n-1 )", true},
        FitCase{"VAR a = 1\n-- before VAR\nVAR b = 2 RETURN a", true},
        FitCase{"VAR a = -- on equals\n-1 RETURN a", true},
        FitCase{"VAR a -- on the name\n= 1 RETURN a", false},
        FitCase{"Orders -- between\n[Amount]", false}));

// The width test exactly as stated, from token positions and flat text, to check the
// measured one against.
bool reference_unbreakable(const DaxNode& node) {
  return std::visit(
      [](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Term> || std::is_same_v<T, Op>) {
          return true;
        } else if constexpr (std::is_same_v<T, Call>) {
          if (n.args.empty()) return true;
          return n.args.size() == 1 && n.args[0].size() == 1 && reference_unbreakable(n.args[0][0]);
        } else if constexpr (std::is_same_v<T, Parens>) {
          if (n.items.empty()) return true;
          return n.items.size() == 1 && n.items[0].size() == 1 &&
                 reference_unbreakable(n.items[0][0]);
        } else if constexpr (std::is_same_v<T, TableCtor>) {
          return n.items.empty();
        } else {
          return false;
        }
      },
      node.value);
}

bool reference_fits(const CommentMap& comments, std::span<const DaxNode> list) {
  const TokenIndex first = first_token(list.front());
  const TokenIndex last = last_token(list.back());
  std::vector<TokenIndex> positions;
  for (const auto& node : list) token_positions(node, positions);
  for (const TokenIndex p : positions) {
    if (p != first && !comments.leading(p).empty()) return false;
    if (p != last && !comments.trailing(p).empty()) return false;
  }
  if (char_count(render_flat(list)) <= kFlatWidth) return true;
  return list.size() == 1 && reference_unbreakable(list.front());
}

// Every list of a tree, and every single node of each, as the layout asks about them.
void each_list(std::span<const DaxNode> list,
               const std::function<void(std::span<const DaxNode>)>& f) {
  f(list);
  for (std::size_t i = 0; i < list.size(); ++i) {
    f(list.subspan(i, 1));
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, Call>) {
            for (const auto& arg : n.args) each_list(arg, f);
          } else if constexpr (std::is_same_v<T, Parens> || std::is_same_v<T, TableCtor>) {
            for (const auto& item : n.items) each_list(item, f);
          } else if constexpr (std::is_same_v<T, VarBlock>) {
            for (const auto& var : n.vars) each_list(var.value, f);
            each_list(n.body, f);
          }
        },
        list[i].value);
  }
}

std::vector<std::string> measured_sources() {
  std::vector<std::string> sources = {
      "VAR a = f ( x -- c\n) VAR b = { 1,\n-- d\n2 } RETURN ( a\n-- e\n) + b -- f",
      "CALCULATE ( SUM ( T[x] ), FILTER ( ALL ( T ), T[y] > 1 -- keep\n), " + name_of(70) + " )",
      "a + VAR x = 1 -- one\nRETURN x * ( b /* in */ ) + { { 1 }, { 2 } } - -1",
      "f ( g ( h ( " + name_of(90) + " ) ) ) + ( ( ( " + name_of(90) + " ) ) )",
  };
  const auto root = std::filesystem::path(TESSAROVINE_TEST_DATA).parent_path() / "golden";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().filename() != "input.dax") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    sources.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return sources;
}

TEST(WidthTest, MeasuredOnceAgreesWithTheStatedRuleOnEveryList) {
  std::size_t lists = 0;
  for (const auto& source : measured_sources()) {
    auto lexed = lex_dax(source);
    if (!lexed || lexed->tokens.empty()) continue;
    const CommentMap comments = attach_comments(lexed->tokens, lexed->comments);
    auto parsed = parse_document(lexed->tokens);
    if (!parsed) continue;
    FlatMeasure measure(comments);
    const auto check = [&](std::span<const DaxNode> list) {
      ++lists;
      EXPECT_EQ(measure.fits(list), reference_fits(comments, list)) << source;
      EXPECT_EQ(measure.width(list), char_count(render_flat(list))) << source;
      EXPECT_EQ(measure.has_call(list), contains_call(list)) << source;
    };
    std::visit(
        [&](const auto& d) {
          using T = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<T, Expression>) {
            each_list(d.nodes, check);
          } else if constexpr (std::is_same_v<T, Definition>) {
            each_list(d.body, check);
          } else {
            for (const auto& item : d.items) each_list(item.body, check);
            if (d.evaluate) each_list(*d.evaluate, check);
          }
        },
        parsed->document.value);
  }
  EXPECT_GT(lists, 500u);
}

}  // namespace
}  // namespace tessarovine::formatters::dax
