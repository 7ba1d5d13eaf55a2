#include "tessarovine/platform/memory.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stop_token>
#include <vector>

namespace tessarovine::platform {
namespace {

TEST(Memory, HugePageHintKeepsEveryBufferUsable) {
  prefer_huge_pages(nullptr, 1 << 30);
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{4096}, std::size_t{(2u << 20) + 3}, std::size_t{9u << 20}}) {
    std::unique_ptr<unsigned char, decltype(&std::free)> buffer(
        static_cast<unsigned char*>(std::malloc(size)), &std::free);
    ASSERT_NE(buffer, nullptr);
    buffer.get()[0] = 0x5a;
    prefer_huge_pages(buffer.get() + 1, size - 1);
    std::memset(buffer.get() + 1, 0xa5, size - 1);
    EXPECT_EQ(buffer.get()[0], 0x5a) << size;
    EXPECT_EQ(buffer.get()[size - 1], size > 1 ? 0xa5 : 0x5a) << size;
  }
}

// Pages of `size` bytes at `data` that are backed by memory.
std::size_t resident_pages(void* data, std::size_t size) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in_core((size + page - 1) / page);
  EXPECT_EQ(mincore(data, size, in_core.data()), 0);
  std::size_t resident = 0;
  for (unsigned char c : in_core) resident += c & 1;
  return resident;
}

TEST(Memory, PrefaultBacksEveryPageUnlessStopped) {
  constexpr std::size_t kSize = std::size_t{40} << 20;  // more than one step
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (const bool stopped : {false, true}) {
    void* map = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* bytes = static_cast<unsigned char*>(map);
    std::stop_source stop;
    if (stopped) stop.request_stop();
    // From the middle of the first page to the middle of the last: every page it touches counts.
    prefault(bytes + 100, kSize - page, stop.get_token());
    EXPECT_EQ(resident_pages(map, kSize), stopped ? 0 : kSize / page) << stopped;
    std::memset(bytes, 0x5a, kSize);
    EXPECT_EQ(bytes[kSize - 1], 0x5a);
    munmap(map, kSize);
  }
  prefault(nullptr, kSize, {});
}

// Only the whole pages inside the range go back; the bytes around them keep what they held.
TEST(Memory, ReleasedPagesGoBackAndReadAsZeros) {
  constexpr std::size_t kSize = std::size_t{8} << 20;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* bytes = static_cast<unsigned char*>(map);
  std::memset(bytes, 0x5a, kSize);
  // From the middle of the first page to the middle of the last.
  release_pages(bytes + page / 2, kSize - page);
  EXPECT_EQ(resident_pages(map, kSize), 2u);
  EXPECT_EQ(bytes[page - 1], 0x5a);
  EXPECT_EQ(bytes[page], 0);
  EXPECT_EQ(bytes[kSize - page - 1], 0);
  EXPECT_EQ(bytes[kSize - page], 0x5a);
  release_pages(bytes + 1, page - 2);  // no whole page inside: nothing goes
  EXPECT_EQ(bytes[page - 1], 0x5a);
  release_pages(nullptr, kSize);
  munmap(map, kSize);
}

}  // namespace
}  // namespace tessarovine::platform
