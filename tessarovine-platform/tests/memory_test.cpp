#include "tessarovine/platform/memory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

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

}  // namespace
}  // namespace tessarovine::platform
