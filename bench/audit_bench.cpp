// A whole Model Audit of SRC through pbix_analyze on the headless backend (sample transport)
// against its verified working copy alone, measured in the same run: the audit reads the copy
// back once, into the buffer it decodes, so little but the decode should lie beyond the copy.
// Rounds alternate the two and the copy whose read-back is held, which tells the cost of backing
// that buffer with memory from the rest, each round in another order; medians are compared.
//
//   audit-bench SRC WORK_DIR [ROUNDS]   prints each round, the medians and the ratio
//                                       audit / copy; the goal is at most 1.10
//   audit-bench --memory SRC WORK_DIR   runs one audit only and prints its peak resident memory
//                                       beside the budget: file + 2 x extracted parts + 64 MiB
//
// WORK_DIR receives the copies (deleted after each round) and the local data folder.

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tessarovine/app/audit.hpp"
#include "tessarovine/app/audit_cancel.hpp"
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
using tessarovine::platform::testing::EnvWrapper;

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
    state = std::make_shared<tessarovine::app::SharedState>(env, std::nullopt,
                                                            tessarovine::core::fresh_state(), true);
    headless.emplace(tessarovine::shell::Builder()
                         .register_uri_scheme(std::string(app::kReportScheme),
                                              app::report_protocol_handler(state))
                         .invoke_handler(app::command_handler(
                             state,
                             [this](app::AuditStep step) {
                               steps[static_cast<std::size_t>(step)] = Clock::now();
                             }))
                         .build_headless(app::build_context({}, false)));
  }

  // One audit of `source`; gives its seconds and removes the copy it made.
  double audit(const fs::path& source) {
    std::string args = R"({"path":)";
    tessarovine::platform::json::append_string(args, source.string());
    args += R"(,"destination":"downloads"})";
    const auto start = Clock::now();
    const auto reply = headless->invoke("pbix_analyze", args, std::chrono::hours(1));
    const auto end = Clock::now();
    const auto between = [](Clock::time_point from, Clock::time_point to) {
      return std::chrono::duration<double>(to - from).count();
    };
    const auto at = [this](app::AuditStep step) { return steps[static_cast<std::size_t>(step)]; };
    last_split =
        fmt::format("plan {:.3f}, copy {:.3f}, decode {:.3f}, the rest {:.3f}",
                    between(start, at(app::AuditStep::BeforeCopy)),
                    between(at(app::AuditStep::BeforeCopy), at(app::AuditStep::AfterCopy)),
                    between(at(app::AuditStep::BeforeDecode), at(app::AuditStep::BeforeAnalysis)),
                    between(at(app::AuditStep::BeforeAnalysis), end));
    const double took = between(start, end);
    if (!reply || !reply->ok)
      stop(fmt::format("audit failed: {}", reply ? reply->json : "no reply"));
    (void)headless->take_events(0, std::chrono::milliseconds(0));
    std::error_code ignored;
    fs::remove_all(downloads(), ignored);
    return took;
  }

  fs::path downloads() { return *env.downloads_folder(); }

  EnvWrapper env;
  // When the last audit reached each of its steps, and the split of its time they give.
  std::array<Clock::time_point, 5> steps{};
  std::string last_split;
  std::shared_ptr<tessarovine::app::SharedState> state;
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

// The copy alone again, with its read-back held in memory as the audit holds it: what lies
// beyond the copy alone is the cost of backing the buffer with memory.
double held_copy_alone(const fs::path& source, const fs::path& copy) {
  const std::atomic<bool> cancel{false};
  const auto start = Clock::now();
  const auto made = tessarovine::core::copy_verified_and_held(Env::system(), source, copy, false,
                                                              cancel, [](auto, auto) {});
  const double took = seconds_since(start);
  if (!made) stop(made.error().to_string());
  if (!made->bytes) stop("the held copy's bytes could not be had");
  fs::remove(copy);
  return took;
}

// The declared sizes of the file's extracted parts together.
std::uint64_t extracted_bytes(const fs::path& file) {
  const auto bytes = tessarovine::platform::read_whole_file(Env::system(), file);
  if (!bytes) stop(bytes.error().to_string());
  const auto request =
      tessarovine::pbix::decode_pbix(file.string(), std::as_bytes(std::span(*bytes)));
  if (!request) stop(request.error().to_string());
  std::uint64_t total = 0;
  for (const auto& part : request->parts) {
    if (part.extracted) total += part.byte_len;
  }
  return total;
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
  // Measured after the peak was taken, so that this decode's buffers do not count.
  const std::uint64_t extracted = extracted_bytes(source);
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
  const int rounds = args.size() == 3 ? std::stoi(args[2]) : 5;
  fs::create_directories(work);

  Program program(work);
  std::vector<double> audits, copies, held;
  // Each run leaves memory and page cache behind for the next one: the round's order turns, so
  // that each of the three follows each of the others alike.
  const std::array<std::function<void()>, 3> runs = {
      [&] { copies.push_back(copy_alone(source, work / "copy-alone.pbix")); },
      [&] { held.push_back(held_copy_alone(source, work / "copy-held.pbix")); },
      [&] { audits.push_back(program.audit(source)); },
  };
  for (int i = 1; i <= rounds; ++i) {
    for (std::size_t k = 0; k < runs.size(); ++k) runs[(i - 1 + k) % runs.size()]();
    fmt::print(
        "round {}: copy {:.3f} s, copy with its read-back held {:.3f} s, audit {:.3f} s ({})\n", i,
        copies.back(), held.back(), audits.back(), program.last_split);
  }
  const double ratio = median(audits) / median(copies);
  fmt::print(
      "median of {} rounds: copy {:.3f} s, copy held {:.3f} s, audit {:.3f} s; ratio audit / copy "
      "{:.3f} (goal at most 1.10): {}; audit / copy held {:.3f}\n",
      rounds, median(copies), median(held), median(audits), ratio, ratio <= 1.10 ? "met" : "MISSED",
      median(audits) / median(held));
  return 0;
}
