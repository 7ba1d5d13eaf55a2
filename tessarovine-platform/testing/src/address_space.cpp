/*
 * Caps the process's virtual address space at its present size plus `headroom` bytes, so that a
 * test can make allocations beyond that amount fail. The present size is the first field of
 * /proc/self/statm, counted in pages, multiplied by the page size.
 */
#include "tessarovine/platform/testing/address_space.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

namespace tessarovine::platform::testing {

void limit_address_space(std::uint64_t headroom) {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  const rlim_t limit = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + headroom;
  const rlimit address_space{limit, limit};
  setrlimit(RLIMIT_AS, &address_space);
}

}  // namespace tessarovine::platform::testing
