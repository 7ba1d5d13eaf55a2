// Inputs of the DAX benchmarks and corpus runs: the corpus manifest and the files it names, and
// generated texts grown to a size.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tessarovine::bench {

// One line of a corpus MANIFEST.tsv: the text's file, relative to the corpus folder, and its kind.
struct CorpusEntry {
  std::string file;
  std::string kind;
};

// The entries of a MANIFEST.tsv (a header line, then tab-separated lines whose first two fields
// are file and kind); lines with fewer fields are skipped. Empty when the file cannot be read.
inline std::vector<CorpusEntry> read_manifest(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<CorpusEntry> entries;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    CorpusEntry entry;
    if (std::getline(fields, entry.file, '\t') && std::getline(fields, entry.kind, '\t')) {
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

// The file's bytes; none when it cannot be opened.
inline std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A corpus file's bytes; none, after "cannot read {path}" on standard error, when it cannot be
// opened: a run over the corpus stops there rather than count the file as an empty text.
inline std::optional<std::string> read_corpus_text(const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text) std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
  return text;
}

// `head`, then `piece` repeated (with `joiner` between repeats, at least once) until the text with
// `tail` reaches `target` bytes, then `tail`.
inline std::string grow(std::string head, std::string_view piece, std::string_view joiner,
                        std::string_view tail, std::size_t target) {
  std::string out = std::move(head);
  bool first = true;
  while (out.size() + tail.size() < target || first) {
    if (!first) out += joiner;
    out += piece;
    first = false;
  }
  return out + std::string(tail);
}

}  // namespace tessarovine::bench
