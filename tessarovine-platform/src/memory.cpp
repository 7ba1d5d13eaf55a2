#include "tessarovine/platform/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace tessarovine::platform {

void prefer_huge_pages(void* data, std::size_t size) noexcept {
  constexpr std::uintptr_t kHugePage = 2u << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (data == nullptr || last <= first) return;
  // Only a hint: a kernel without transparent huge pages refuses it, and nothing changes.
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace tessarovine::platform
