// pbix-decode: decodes Power BI files the way an audit does.
//   pbix-decode FILE...               times decode_pbix on each file and prints its counts
//   pbix-decode --print-json FILE...  prints, one line per file, the compact request JSON or
//                                     "error: " and the error's display text
// Corpus runs and outside checks read the decoder's output through the second form.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tessarovine/pbix/decoder.hpp"

namespace {

using tessarovine::pbix::decode_pbix;

// The file mapped read-only: the decoder works on bytes in memory, and mapping spares the tool a
// copy of the whole file.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() {
    if (map_ != nullptr) munmap(map_, size_);
  }

  bool open(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    size_ = ok ? static_cast<std::size_t>(st.st_size) : 0;
    if (ok && size_ > 0) {
      void* map = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      ok = map != MAP_FAILED;
      map_ = ok ? map : nullptr;
    }
    close(fd);
    return ok;
  }

  [[nodiscard]] std::span<const std::byte> span() const {
    return {static_cast<const std::byte*>(map_), map_ != nullptr ? size_ : 0};
  }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  void* map_ = nullptr;
  std::size_t size_ = 0;
};

int print_json(std::span<char*> paths) {
  std::string line;
  for (const char* path : paths) {
    FileBytes bytes;
    if (!bytes.open(path)) {
      fmt::print(stderr, "pbix-decode: cannot read {}\n", path);
      return 2;
    }
    auto request = decode_pbix(path, bytes.span());
    line.clear();
    if (request) {
      tessarovine::pbix::append_json(line, *request);
    } else {
      line = "error: " + request.error().to_string();
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return 0;
}

int time_decodes(std::span<char*> paths) {
  for (const char* path : paths) {
    FileBytes bytes;
    if (!bytes.open(path)) {
      fmt::print(stderr, "pbix-decode: cannot read {}\n", path);
      return 2;
    }
    auto start = std::chrono::steady_clock::now();
    auto request = decode_pbix(path, bytes.span());
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (request) {
      const auto& m = request->model;
      fmt::print(
          "{}\t{} bytes\t{:.1f} ms\ttables={} columns={} measures={} relationships={} "
          "parts={}\n",
          path, bytes.size(), ms, m.tables.size(), m.column_count(), m.measures.size(),
          m.relationships.size(), request->parts.size());
    } else {
      fmt::print("{}\t{} bytes\t{:.1f} ms\terror: {}\n", path, bytes.size(), ms,
                 request.error().to_string());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::span<char*> args(argv + 1, static_cast<std::size_t>(argc - 1));
  bool json = !args.empty() && std::string_view(args.front()) == "--print-json";
  if (json) args = args.subspan(1);
  if (args.empty()) {
    fmt::print(stderr, "usage: pbix-decode [--print-json] FILE...\n");
    return 2;
  }
  return json ? print_json(args) : time_decodes(args);
}
