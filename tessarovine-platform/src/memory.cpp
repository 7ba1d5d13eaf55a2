#include "tessarovine/platform/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace tessarovine::platform {
namespace {

// Linux 5.14 and later; older kernels refuse it with EINVAL.
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

// Small enough that a stop is seen within a few tens of milliseconds even where first touching
// memory is slow (virtual machines whose host backs guest memory lazily).
constexpr std::size_t kPrefaultStep = std::size_t{32} << 20;

}  // namespace

void prefer_huge_pages(void* data, std::size_t size) noexcept {
  constexpr std::uintptr_t kHugePage = 2u << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (data == nullptr || last <= first) return;
  // Only a hint: a kernel without transparent huge pages refuses it, and nothing changes.
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void release_pages(void* data, std::size_t size) noexcept {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + size) & ~(page - 1);
  if (data == nullptr || last <= first) return;
  // Private anonymous memory: the pages go, and come back as zeros if touched.
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void prefault(void* data, std::size_t size, std::stop_token stop) noexcept {
  if (data == nullptr) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t end = begin + size;
  bool populate = true;
  // madvise wants page-aligned ranges: the first step starts at the page holding `data`.
  for (std::uintptr_t at = begin & ~(page - 1); at < end && !stop.stop_requested();) {
    const std::uintptr_t step_end = std::min(end, at + kPrefaultStep);
    if (populate) {
      if (madvise(reinterpret_cast<void*>(at), step_end - at, MADV_POPULATE_WRITE) == 0) {
        at = step_end;
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EINVAL) return;  // no memory to give: the filler meets the rest itself
      populate = false;
    }
    for (std::uintptr_t p = std::max(at, begin); p < step_end; p = (p | (page - 1)) + 1) {
      *reinterpret_cast<volatile unsigned char*>(p) = 0;
    }
    at = step_end;
  }
}

}  // namespace tessarovine::platform
