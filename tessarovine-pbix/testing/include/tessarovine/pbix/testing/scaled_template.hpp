#pragma once
// A Power BI template of the shape of a real one, a security report's sample of its rules in
// audit mode, with its model's tables repeated as often as asked: the file grows as such a file
// grows, its text about 37.7 times its size, and a decoder meets hundreds of megabytes of text
// in a file of a few.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessarovine::pbix::testing {

struct ScaledTemplate {
  std::string zip;
  std::uint64_t layout_text_bytes = 0;  // of its layout, as UTF-8
  std::uint64_t schema_bytes = 0;       // of its DataModelSchema, in UTF-16
};

// The template with its six tables (a date table template, a table of fifty columns that a query
// loads, four local date tables) `times` times over. Its DataModelSchema (the tables, four
// relationships, a culture's linguistic metadata) and its Report/Layout are UTF-16 LE without a
// byte-order mark, as Power BI writes them, the schema indented by two blanks a level with CR LF
// line ends; the parts around them are those of such a file. The schema is deflated a copy of the
// tables at a time, so that a template of hundreds of copies is made in moments.
[[nodiscard]] ScaledTemplate scaled_template(std::size_t times);

}  // namespace tessarovine::pbix::testing
