#include "io/tav_mem.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"
#include "tests/io/io_test_util.h"

namespace tavpcx::test {
namespace {

using namespace tavpcx::io;

bool AllZero(const void* block, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(block);
  for (size_t i = 0; i < bytes; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

TEST(MemHelpers, ZeroFillOnlyWithFlagBit0) {
  constexpr size_t kBytes = 4096;
  // Dirty blocks of the size first, so that a zero-filled answer means something.
  for (int i = 0; i < 4; ++i) {
    void* dirty = MemAlloc(kBytes, 0);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xA5, kBytes);
    EXPECT_EQ(MemFree(dirty), 0);
  }
  for (uint32_t flags : {1u, 3u, 0xFFFFFFFFu}) {
    void* block = MemAlloc(kBytes, flags);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllZero(block, kBytes)) << "flags " << flags;
    std::memset(block, 0xA5, kBytes);
    EXPECT_EQ(MemFree(block), 0);
  }
  // Flag 2 means nothing: the block is as usable as with flags 0.
  for (uint32_t flags : {0u, 2u}) {
    auto* block = static_cast<uint8_t*>(MemAlloc(kBytes, flags));
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    block[kBytes - 1] = 2;
    EXPECT_EQ(block[0] + block[kBytes - 1], 3);
    EXPECT_EQ(MemFree(block), 0);
  }
}

TEST(MemHelpers, FreeOfNullIsZeroAndExhaustionIsNull) {
  EXPECT_EQ(MemFree(nullptr), 0);
  AllocFailureGuard guard;
  platform::SetAllocFailure(1);
  EXPECT_EQ(MemAlloc(16, 1), nullptr);
  platform::SetAllocFailure(0);
  void* block = MemAlloc(0, 0);  // a valid block for zero bytes, as the system gives
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(MemFree(block), 0);
}

}  // namespace
}  // namespace tavpcx::test
