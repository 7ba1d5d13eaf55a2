#include "tessarovine/pbix/testing/hostile_files.hpp"

#include "tessarovine/pbix/testing/scaled_template.hpp"
#include "tessarovine/pbix/testing/zip_writer.hpp"

namespace tessarovine::pbix::testing {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

std::string with_layout(const RepeatStream& layout) {
  ZipWriter z;
  z.add_deflated("Report/Layout", layout.stream, layout.size, layout.crc32);
  return z.finish();
}

// A layout and a schema of the same text, which the decode parses side by side.
std::string with_layout_and_schema(const RepeatStream& part) {
  ZipWriter z;
  z.add_deflated("Report/Layout", part.stream, part.size, part.crc32);
  z.add_deflated("DataModelSchema", part.stream, part.size, part.crc32);
  return z.finish();
}

// An array of `zeros` zeros after a string of `pad` letters, which deflate_repeat writes as
// literals.
RepeatStream padded_zeros(std::uint64_t pad, std::uint64_t zeros) {
  std::string head = R"({"pad":")";
  for (std::uint64_t i = 0; i < pad; ++i) head += static_cast<char>('a' + i % 26);
  head += R"(","zeros":[)";
  return deflate_repeat(head, "0,", zeros - 1, "0]}");
}

// The same with just enough letters that the part inflates to at most 199 times its compressed
// size: a part as dense as the ratio limit lets through.
RepeatStream zeros_at_199(std::uint64_t zeros) {
  constexpr std::uint64_t kRatio = 199;
  constexpr std::uint64_t kProbe = 1 << 16;
  const std::uint64_t per_probe =
      padded_zeros(kProbe, 2).stream.size() - padded_zeros(0, 2).stream.size();
  // Each 258 bytes of zeros take two bits: a match's length and its distance.
  const std::uint64_t zeros_stream = 2 * zeros / 258 / 4;
  // pad + 2 zeros = 199 (zeros_stream + pad per_probe / kProbe), solved for pad.
  std::uint64_t pad = (2 * zeros - kRatio * zeros_stream) * kProbe / (kRatio * per_probe - kProbe);
  for (;; pad += pad / 256 + 1) {
    RepeatStream part = padded_zeros(pad, zeros);
    if (part.size <= kRatio * part.stream.size()) return part;
  }
}

}  // namespace

std::vector<HostileFile> hostile_files() {
  std::vector<HostileFile> files;

  // One array of four million zeros: two bytes of text per value.
  const RepeatStream zeros = deflate_repeat("[", "0,", (std::uint64_t{1} << 22) - 1, "0]");
  files.push_back({"value-dense-array", "an array of 4 Mi zeros (8 MiB of text)",
                   with_layout(zeros), "", zeros.size});

  // One array of 134 million zeros, 256 MiB of text deflated into about 260 KB: far more values
  // than any tree can hold within the budget of so small a file.
  const RepeatStream many_zeros = deflate_repeat("[", "0,", (std::uint64_t{1} << 27) - 1, "0]");
  files.push_back({"value-dense-bomb", "an array of 128 Mi zeros (256 MiB of text)",
                   with_layout(many_zeros), "io: Report/Layout is too large to decode"});

  // The most that parts inflating far may come to: both parts value-dense, parsed side by side.
  const RepeatStream half = deflate_repeat("[", "0,", (std::uint64_t{1} << 22) - 2, "0]");
  files.push_back({"value-dense-parts", "a layout and a schema of 4 Mi zeros each (16 MiB of text)",
                   with_layout_and_schema(half), "", half.size});

  // Parts at 199 times their compressed size, just under the ratio limit, of zeros: the tree of one
  // 200 MB layout would take four times its text, the memory of a file 200 times its size.
  const RepeatStream dense_199 = zeros_at_199(100'000'000);
  files.push_back({"value-dense-at-199", "a layout of 100 M zeros at 199 times its compressed size",
                   with_layout(dense_199), "io: Report/Layout is too large to decode: its tree"});

  // Two such parts parsed side by side, drawing on one budget.
  const RepeatStream half_199 = zeros_at_199(50'000'000);
  files.push_back({"value-dense-parts-at-199",
                   "a layout and a schema of 50 M zeros each at 199 times their compressed size",
                   with_layout_and_schema(half_199),
                   "is too large to decode: its tree would take more than"});

  // Two parts of 510 MB at 199 times their compressed size, more than the bound of a 5 MB file
  // lets the decode hold: they are inflated a piece at a time, and their trees pass the bound.
  const RepeatStream large_199 = zeros_at_199(255'000'000);
  files.push_back({"value-dense-parts-of-510-mb",
                   "a layout and a schema of 255 M zeros each at 199 times their compressed size",
                   with_layout_and_schema(large_199),
                   "is too large to decode: its tree would take more than"});

  // A schema of 1.5 million columns, two bytes of text and one word of tree each, whose model
  // would take a hundred times that.
  const RepeatStream columns = deflate_repeat(R"({"model":{"tables":[{"name":"T","columns":[{})",
                                              ",{}", 1'500'000 - 1, "]}]}}");
  ZipWriter column_dense;
  column_dense.add("Report/Layout", "{}");
  column_dense.add_deflated("DataModelSchema", columns.stream, columns.size, columns.crc32);
  files.push_back({"column-dense-schema", "a model schema of 1.5 M columns (4.5 MB of text)",
                   column_dense.finish(), "io: DataModelSchema is too large to decode: its model"});

  // An object of 200,000 members, each key distinct.
  std::string members = "{";
  for (int i = 0; i < 200'000; ++i) {
    if (i > 0) members += ',';
    members += "\"m" + std::to_string(i) + "\":0";
  }
  members += '}';
  ZipWriter dense_object;
  dense_object.add("Report/Layout", members);
  files.push_back({"member-dense-object", "an object of 200,000 members", dense_object.finish(), "",
                   members.size()});

  const RepeatStream blanks = deflate_repeat("", " ", kGiB, "{}");
  files.push_back({"layout-inflate-bomb", "a layout inflating to 1 GiB", with_layout(blanks),
                   "io: Report/Layout is too large to decode"});

  ZipWriter schema_bomb;
  schema_bomb.add("Report/Layout", "{}");
  schema_bomb.add_deflated("DataModelSchema", blanks.stream, blanks.size, blanks.crc32);
  files.push_back({"schema-inflate-bomb", "a model schema inflating to 1 GiB", schema_bomb.finish(),
                   "io: DataModelSchema is too large to decode"});

  const RepeatStream string = deflate_repeat(R"({"config":")", "x", kGiB, R"("})");
  files.push_back({"gibibyte-string", "a layout holding one string of 1 GiB", with_layout(string),
                   "io: Report/Layout is too large to decode"});

  // The schema's record names the layout's own local entry: its stream would be read twice.
  ZipWriter shared;
  shared.add_record_sharing("DataModelSchema", shared.add("Report/Layout", R"({"a":1})"));
  files.push_back({"records-sharing-an-entry", "two directory records sharing one entry",
                   shared.finish(), "not a pbix container: entry 0 overlaps entry 1"});

  // A schema entry hidden inside a stored entry's data, its local header and name its own.
  ZipWriter nested;
  nested.add("Report/Layout", "{}");
  const std::string inner = stored_local_entry("DataModelSchema", R"({"model":{}})");
  const std::size_t outer = nested.add("DataModel", "0123" + inner + "4567", kStored);
  nested.add_record_at(nested.data_offset(outer) + 4, "DataModelSchema", R"({"model":{}})");
  files.push_back({"entry-inside-an-entry", "an entry whose bytes lie inside another's",
                   nested.finish(), "not a pbix container: entry 1 overlaps entry 2"});

  const std::string under = std::string(127, '[') + std::string(127, ']');
  ZipWriter deep;
  deep.add("Report/Layout", under);
  files.push_back({"nested-127-levels", "a layout nested 127 levels, just under the limit",
                   deep.finish(), "", under.size()});
  ZipWriter deeper;
  deeper.add("Report/Layout", "[" + under + "]");
  files.push_back({"nested-128-levels", "a layout nested 128 levels, at the limit", deeper.finish(),
                   "Report/Layout was not valid JSON: nesting too deep"});

  // A real template's shape with its tables repeated until its schema's text comes to hundreds
  // of megabytes, 37.7 times its file like the real one's: more than the bound lets the decode
  // hold at once, so it is inflated, turned into text and parsed a piece at a time, and decodes.
  for (const std::size_t times : {1000, 1150}) {
    ScaledTemplate scaled = scaled_template(times);
    files.push_back({"template-tables-" + std::to_string(times) + "-times",
                     "a template with its tables " + std::to_string(times) + " times over",
                     std::move(scaled.zip), "", scaled.layout_text_bytes});
  }
  return files;
}

}  // namespace tessarovine::pbix::testing
