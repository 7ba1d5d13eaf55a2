// A whole Model Audit of SRC through pbix_analyze on the headless backend (sample transport)
// against its two big parts measured alone in the same run: the verified working copy, and the
// read of the copy into memory with decode_pbix. Rounds alternate the three; medians are compared.
//
//   audit-bench SRC WORK_DIR [ROUNDS]   prints each round, the medians and the ratio
//                                       audit / (copy + decode); the goal is at most 1.05
//   audit-bench --memory SRC WORK_DIR   runs one audit only and prints its peak resident memory
//                                       beside the budget: file + 2 x extracted parts + 64 MiB
//
// WORK_DIR receives the copies (deleted after each round) and the local data folder.

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tessarovine/app/audit.hpp"
#include "tessarovine/app/commands.hpp"
#include "tessarovine/app/config.hpp"
#include "tessarovine/app/report_host.hpp"
#include "tessarovine/core/workcopy.hpp"
#include "tessarovine/pbix/decoder.hpp"
#include "tessarovine/platform/testing/env_wrapper.hpp"
#include "tessarovine/shell/headless.hpp"

namespace {

namespace fs = std::filesystem;
namespace app = tessarovine::app;
using Clock = std::chrono::steady_clock;
using tessarovine::platform::Env;
using tessarovine::platform::EnvWrapper;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void stop(const std::string& why) {
  fmt::print(stderr, "audit-bench: {}\n", why);
  std::exit(1);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The program's dispatcher and report host over the real OS, its folders inside WORK_DIR.
struct Program {
  explicit Program(const fs::path& work) : env(Env::system()) {
    env.set_env("LOCALAPPDATA", (work / "local").string());
    env.set_env("TESSAROVINE_API_URL", std::nullopt);
    env.set_downloads_folder(work / "Downloads");
    shell = std::make_shared<tessarovine::app::SharedState>(env, std::nullopt,
                                                            tessarovine::core::fresh_state(), true);
    headless.emplace(
        tessarovine::shell::Builder()
            .manage(shell)
            .register_uri_scheme(std::string(app::kReportScheme), app::report_protocol_handler)
            .invoke_handler(app::command_handler(shell))
            .build_headless(app::build_context({}, false)));
  }

  // One audit of `source`; gives its seconds and removes the copy it made.
  double audit(const fs::path& source) {
    std::string args = R"({"path":)";
    tessarovine::platform::json::append_string(args, source.string());
    args += R"(,"destination":"downloads"})";
    const auto start = Clock::now();
    const auto reply = headless->invoke("pbix_analyze", args, std::chrono::hours(1));
    const double took = seconds_since(start);
    if (!reply || !reply->ok)
      stop(fmt::format("audit failed: {}", reply ? reply->json : "no reply"));
    (void)headless->take_events(0, std::chrono::milliseconds(0));
    std::error_code ignored;
    fs::remove_all(downloads(), ignored);
    return took;
  }

  fs::path downloads() { return *env.downloads_folder(); }

  EnvWrapper env;
  std::shared_ptr<tessarovine::app::SharedState> shell;
  std::optional<tessarovine::shell::HeadlessApp> headless;
};

double copy_alone(const fs::path& source, const fs::path& copy) {
  const std::atomic<bool> cancel{false};
  const auto start = Clock::now();
  const auto made = tessarovine::core::copy_verified(Env::system(), source, copy, false, cancel,
                                                     [](auto, auto) {});
  const double took = seconds_since(start);
  if (!made) stop(made.error().to_string());
  fs::remove(copy);
  return took;
}

// The audit's read-back and decode: the file into memory, then decode_pbix.
double decode_alone(const fs::path& file, std::uint64_t* extracted_bytes = nullptr) {
  const auto start = Clock::now();
  const auto bytes = tessarovine::platform::read_whole_file(Env::system(), file);
  if (!bytes) stop(bytes.error().to_string());
  const auto request =
      tessarovine::pbix::decode_pbix(file.string(), std::as_bytes(std::span(*bytes)));
  const double took = seconds_since(start);
  if (!request) stop(request.error().to_string());
  if (extracted_bytes != nullptr) {
    *extracted_bytes = 0;
    for (const auto& part : request->parts) {
      if (part.extracted) *extracted_bytes += part.byte_len;
    }
  }
  return took;
}

std::uint64_t peak_resident_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

int memory_run(const fs::path& source, const fs::path& work) {
  Program program(work);
  const double took = program.audit(source);
  const std::uint64_t peak = peak_resident_bytes();
  // Measured after the peak was taken, so the decode's own buffers do not count twice.
  std::uint64_t extracted = 0;
  (void)decode_alone(source, &extracted);
  const std::uint64_t budget = fs::file_size(source) + 2 * extracted + 64ull * 1024 * 1024;
  fmt::print(
      "audit {:.3f} s, peak resident {} MiB, budget {} MiB (file {} MiB, extracted {} MiB): {}\n",
      took, peak >> 20, budget >> 20, fs::file_size(source) >> 20, extracted >> 20,
      peak <= budget ? "within" : "OVER");
  return peak <= budget ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--memory") return memory_run(args[1], args[2]);
  if (args.size() < 2 || args.size() > 3) {
    fmt::print(stderr,
               "usage: audit-bench SRC WORK_DIR [ROUNDS] | audit-bench --memory SRC WORK_DIR\n");
    return 1;
  }
  const fs::path source = fs::absolute(args[0]);
  const fs::path work = fs::absolute(args[1]);
  const int rounds = args.size() == 3 ? std::stoi(args[2]) : 3;
  fs::create_directories(work);

  Program program(work);
  std::vector<double> audits, copies, decodes;
  for (int i = 1; i <= rounds; ++i) {
    copies.push_back(copy_alone(source, work / "copy-alone.pbix"));
    decodes.push_back(decode_alone(source));
    audits.push_back(program.audit(source));
    fmt::print("round {}: copy {:.3f} s, decode {:.3f} s, audit {:.3f} s\n", i, copies.back(),
               decodes.back(), audits.back());
  }
  const double parts = median(copies) + median(decodes);
  const double ratio = median(audits) / parts;
  fmt::print(
      "median: copy {:.3f} s + decode {:.3f} s = {:.3f} s; audit {:.3f} s; ratio {:.3f} "
      "(goal at most 1.05): {}\n",
      median(copies), median(decodes), parts, median(audits), ratio,
      ratio <= 1.05 ? "met" : "MISSED");
  return 0;
}
