// pbix-decode: decodes Power BI files the way an audit does.
//   pbix-decode FILE...               times decode_pbix on each file and prints its counts, or
//                                     "error: " and the error's display text; exits 1 when the
//                                     decoder refused any of them
//   pbix-decode --print-json FILE...  prints, one line per file, the compact request JSON or
//                                     "error: " and the error's display text; a refusal is part
//                                     of its output, so it exits 0 once every line is written
//   pbix-decode --rounds N FILE       in one process, N rounds of hashing the file's bytes alone
//                                     (SHA-256, the floor of a decode) and of decode_pbix on them;
//                                     prints the medians and their ratio (goal: at most 1.10);
//                                     exits 1 when the decode is refused or its digest differs
// A file that cannot be read exits 2 at once. Corpus runs and outside checks read the decoder's
// output through the second form.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tessarovine/pbix/decoder.hpp"
#include "tessarovine/platform/memory.hpp"
#include "tessarovine/platform/sha256.hpp"

namespace {

using tessarovine::pbix::decode_pbix;

// The whole file read into one buffer, as the audit's read-back holds the working copy: backed by
// huge pages where the system has them, since a large buffer costs a page fault per 4 KiB
// otherwise.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() { std::free(data_); }

  bool open(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    const auto size = ok ? static_cast<std::size_t>(st.st_size) : 0;
    data_ = ok ? static_cast<std::byte*>(std::malloc(size + 1)) : nullptr;
    ok = data_ != nullptr;
    if (ok) tessarovine::platform::prefer_huge_pages(data_, size + 1);
    while (ok && size_ < size) {
      const ssize_t got = ::read(fd, data_ + size_, size - size_);
      if (got < 0 && errno == EINTR) continue;
      ok = got > 0;
      if (ok) size_ += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return ok;
  }

  [[nodiscard]] std::span<const std::byte> span() const { return {data_, size_}; }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  std::byte* data_ = nullptr;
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
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    fmt::print(stderr, "pbix-decode: the output could not be written\n");
    return 1;
  }
  return 0;
}

int time_decodes(std::span<char*> paths) {
  bool refused = false;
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
      refused = true;
      fmt::print("{}\t{} bytes\t{:.1f} ms\terror: {}\n", path, bytes.size(), ms,
                 request.error().to_string());
    }
  }
  return refused ? 1 : 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int against_hash(int rounds, const char* path) {
  FileBytes bytes;
  if (!bytes.open(path)) {
    fmt::print(stderr, "pbix-decode: cannot read {}\n", path);
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  const auto ms_since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  std::vector<double> hashes, decodes;
  for (int i = 1; i <= rounds; ++i) {
    auto start = Clock::now();
    const auto digest = tessarovine::platform::sha256(bytes.span());
    hashes.push_back(ms_since(start));
    start = Clock::now();
    const auto request = decode_pbix(path, bytes.span());
    decodes.push_back(ms_since(start));
    if (!request) {
      fmt::print(stderr, "pbix-decode: {}\n", request.error().to_string());
      return 1;
    }
    if (request->source.sha256 != tessarovine::platform::hex_lower(digest)) {
      fmt::print(stderr, "pbix-decode: the request's digest differs from the file's\n");
      return 1;
    }
    fmt::print("round {}: SHA-256 alone {:.1f} ms, decode_pbix {:.1f} ms\n", i, hashes.back(),
               decodes.back());
  }
  const double ratio = median(decodes) / median(hashes);
  fmt::print(
      "median of {} rounds: SHA-256 alone {:.1f} ms, decode_pbix {:.1f} ms, ratio {:.2f} (goal at "
      "most 1.10): {}\n",
      rounds, median(hashes), median(decodes), ratio, ratio <= 1.10 ? "met" : "MISSED");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::span<char*> args(argv + 1, static_cast<std::size_t>(argc - 1));
  if (args.size() == 3 && std::string_view(args[0]) == "--rounds") {
    return against_hash(std::max(1, std::atoi(args[1])), args[2]);
  }
  bool json = !args.empty() && std::string_view(args.front()) == "--print-json";
  if (json) args = args.subspan(1);
  if (args.empty()) {
    fmt::print(stderr, "usage: pbix-decode [--print-json] FILE... | pbix-decode --rounds N FILE\n");
    return 2;
  }
  return json ? print_json(args) : time_decodes(args);
}
