#include "tessarovine/pbix/testing/hostile_files.hpp"

#include "tessarovine/pbix/testing/zip_writer.hpp"

namespace tessarovine::pbix::testing {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

std::string with_layout(const RepeatStream& layout) {
  ZipWriter z;
  z.add_deflated("Report/Layout", layout.stream, layout.size, layout.crc32);
  return z.finish();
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
  ZipWriter both;
  both.add_deflated("Report/Layout", half.stream, half.size, half.crc32);
  both.add_deflated("DataModelSchema", half.stream, half.size, half.crc32);
  files.push_back({"value-dense-parts", "a layout and a schema of 4 Mi zeros each (16 MiB of text)",
                   both.finish(), "", half.size});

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
  return files;
}

}  // namespace tessarovine::pbix::testing
