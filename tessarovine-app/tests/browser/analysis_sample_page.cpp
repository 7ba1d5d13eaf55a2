// Writes the sample report exactly as an audit without an analysis service publishes it, both
// banners included, to the file named by its one argument.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>

#include "tessarovine/app/analysis.hpp"
#include "tessarovine/app/banners.hpp"

// Exit codes: 2 for a wrong argument count, 1 when no report comes back or the file cannot be
// written, 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tessarovine-app-sample-page OUTPUT.html\n", stderr);
    return 2;
  }
  namespace pbix = tessarovine::pbix;
  pbix::AnalysisRequest request;
  request.source = {"Quarterly Review (Tessarovine).pbix", 48'213'977,
                    "5f0c6b1e9a7d4e2f8b3c1a0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f"};
  request.model.tables = {
      {"Sales", {{"Amount", "double", false}, {"Date", "dateTime", false}}, false}};
  request.model.measures = {{"Revenue", "Sales", "SUM ( Sales[Amount] )"}};
  request.parts = {{"Report/Layout", 18'230, true}, {"DataModel", 48'000'000, false}};
  const std::atomic<bool> never_cancelled{false};
  // With no service given (std::nullopt) the run produces the sample report; the flag is never
  // set, so nothing cancels it.
  auto report = tessarovine::app::run_analysis(std::nullopt, request, never_cancelled);
  if (!report) return 1;
  const tessarovine::core::WorkingCopy copy{
      "/home/sample/Downloads/Quarterly Review (Tessarovine).pbix", 48'213'977,
      request.source.sha256, 412, false};
  // The final false leaves out the instruction to act on the copy, as over the sample report.
  const std::string page = tessarovine::app::add_working_copy_banner(
      report->html, "/home/sample/Reports/Quarterly Review.pbix", copy, std::nullopt, false);
  // Binary mode writes the page bytes unchanged, with no newline translation.
  std::ofstream out(argv[1], std::ios::binary);
  out << page;
  return out.good() ? 0 : 1;
}
