// Synthetic Power BI JSON for the benchmarks, shaped like the parts of a large real report: a
// report layout of pages full of visuals whose settings are JSON held in strings (some of it
// nested tens of levels deep), and a model schema of tables with their columns, measures and
// partitions, and relationships between them. The same size and seed give the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessarovine::bench {

// The report layout, compact as Power BI writes it: sections are added until the text holds at
// least `target_chars` characters.
[[nodiscard]] std::string synthetic_layout(std::size_t target_chars, std::uint64_t seed);

// The model schema, indented by two blanks as Power BI writes it: tables are added until the
// text holds about `target_chars` characters.
[[nodiscard]] std::string synthetic_schema(std::size_t target_chars, std::uint64_t seed);

}  // namespace tessarovine::bench
