// Local and global memory, and the hook that makes allocations fail.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"

namespace tavpcx::platform {
namespace {

class MemoryTest : public ::testing::Test {
 protected:
  // A count of zero turns the failure hook off. TearDown runs even after a failed ASSERT has ended
  // a test early, so a failure armed there, above all a sticky one, cannot leak into the next
  // test's allocations.
  void TearDown() override { SetAllocFailure(0); }
};

// Stops at the first nonzero byte. With n of 0 the loop never runs, so the answer is true and the
// block is not read.
bool AllZero(const void* block, size_t n) {
  const auto* bytes = static_cast<const uint8_t*>(block);
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST_F(MemoryTest, ZeroInitFlagZeroesLocalAndGlobalBlocks) {
  for (int round = 0; round < 4; ++round) {
    // Dirty blocks first, so that fresh zeros are not luck.
    void* dirty = LocalAlloc(0, 4096);
    ASSERT_NE(dirty, nullptr);
    // The next request has the same size, so a heap that reuses the freed block would hand back
    // 0xA5 bytes unless the flag clears them.
    std::memset(dirty, 0xA5, 4096);
    LocalFree(dirty);
    void* local = LocalAlloc(kMemZeroInit, 4096);
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(AllZero(local, 4096));
    LocalFree(local);

    GlobalHandle global = GlobalAlloc(kMemZeroInit, 4096);
    ASSERT_NE(global, nullptr);
    void* pointer = GlobalLock(global);
    EXPECT_TRUE(AllZero(pointer, 4096));
    GlobalUnlock(global);
    EXPECT_EQ(GlobalFree(global), nullptr);
  }
  // A request for zero bytes must still give a non-null block, because null is how a failed
  // allocation is told. Freeing null below only has to return.
  void* empty = LocalAlloc(kMemZeroInit, 0);
  EXPECT_NE(empty, nullptr);
  LocalFree(empty);
  LocalFree(nullptr);
}

TEST_F(MemoryTest, MoveableGlobalBlockIsReachedThroughItsHandle) {
  GlobalHandle handle = GlobalAlloc(kMemMoveable | kMemShare | kMemZeroInit, 100);
  ASSERT_NE(handle, nullptr);
  auto* pointer = static_cast<uint8_t*>(GlobalLock(handle));
  ASSERT_NE(pointer, nullptr);
  EXPECT_NE(static_cast<void*>(pointer), handle);
  EXPECT_TRUE(AllZero(pointer, 100));
  // Byte 99 is the last of the 100. It is read again after the block has been fully unlocked, to
  // show that unlocking keeps the contents.
  pointer[99] = 7;
  EXPECT_EQ(GlobalHandleOf(pointer), handle);

  // A second lock nests: the first unlock leaves it locked.
  EXPECT_EQ(GlobalLock(handle), pointer);
  // Two locks are held here. The first unlock leaves one and returns true; the second leaves none
  // and returns false with kErrNone; a third has nothing to release and returns false with
  // kErrNotLocked. False alone is therefore ambiguous, and only the last error tells the two cases
  // apart.
  EXPECT_TRUE(GlobalUnlock(handle));
  // A value that is not kErrNone, so the check below proves that the unlock itself reset the
  // error.
  SetLastError(1234);
  EXPECT_FALSE(GlobalUnlock(handle));
  EXPECT_EQ(GetLastError(), kErrNone);
  SetLastError(0);
  EXPECT_FALSE(GlobalUnlock(handle));
  EXPECT_EQ(GetLastError(), kErrNotLocked);

  EXPECT_EQ(static_cast<uint8_t*>(GlobalLock(handle))[99], 7);
  GlobalUnlock(handle);
  EXPECT_EQ(GlobalFree(handle), nullptr);
}

TEST_F(MemoryTest, FixedGlobalBlockIsItsOwnHandle) {
  GlobalHandle handle = GlobalAlloc(kMemZeroInit, 16);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(GlobalLock(handle), handle);
  EXPECT_EQ(GlobalHandleOf(handle), handle);
  EXPECT_EQ(GlobalFree(handle), nullptr);
}

TEST_F(MemoryTest, LockedBlockCanBeFreed) {
  GlobalHandle handle = GlobalAlloc(kMemMoveable | kMemShare, 8);
  ASSERT_NE(GlobalLock(handle), nullptr);
  EXPECT_EQ(GlobalFree(handle), nullptr);
}

TEST_F(MemoryTest, StaleGlobalHandlesFailWithInvalidHandle) {
#ifdef _WIN32
  GTEST_SKIP() << "the system's heap decides what a freed handle does";
#else
  GlobalHandle handle = GlobalAlloc(kMemMoveable, 8);
  // Taken while the handle is live, so that the reverse lookup below can be tried with an address
  // whose block is gone.
  void* pointer = GlobalLock(handle);
  ASSERT_EQ(GlobalFree(handle), nullptr);
  SetLastError(0);
  // A failed free returns the handle it was given, where a successful one returns null.
  EXPECT_EQ(GlobalFree(handle), handle);
  EXPECT_EQ(GetLastError(), kErrInvalidHandle);
  EXPECT_EQ(GlobalLock(handle), nullptr);
  EXPECT_FALSE(GlobalUnlock(handle));
  EXPECT_EQ(GlobalHandleOf(pointer), nullptr);
  int local = 0;
  EXPECT_EQ(GlobalLock(&local), nullptr);
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
#endif
}

TEST_F(MemoryTest, FailureHitsTheNthAllocationOfEitherKind) {
  // The counter is never reset here, so the tests compare differences, not absolute values.
  const int64_t start = AllocCount();
  // The countdown is shared by both kinds: the local block is 1, the global one 2, and the next
  // local one is the third and fails.
  SetAllocFailure(3);
  void* first = LocalAlloc(0, 8);
  GlobalHandle second = GlobalAlloc(kMemMoveable, 8);
  SetLastError(0);
  void* third = LocalAlloc(0, 8);
  EXPECT_EQ(GetLastError(), kErrNotEnoughMemory);
  void* fourth = LocalAlloc(0, 8);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(third, nullptr);
  EXPECT_NE(fourth, nullptr);  // not sticky: one failure only
  EXPECT_EQ(AllocCount() - start, 4);
  LocalFree(first);
  GlobalFree(second);
  LocalFree(fourth);

  // Arming again starts a new countdown, so 1 means the very next allocation.
  SetAllocFailure(1);
  SetLastError(0);
  EXPECT_EQ(GlobalAlloc(kMemMoveable | kMemShare, 8), nullptr);
  EXPECT_EQ(GetLastError(), kErrNotEnoughMemory);
  void* after = LocalAlloc(0, 8);
  EXPECT_NE(after, nullptr);
  LocalFree(after);
}

TEST_F(MemoryTest, StickyFailureHitsEveryLaterAllocationUntilTurnedOff) {
  // With the sticky flag the second allocation fails and so do the ones after it, here ten in the
  // loop, until the hook is set to 0.
  SetAllocFailure(2, true);
  void* first = LocalAlloc(0, 8);
  EXPECT_NE(first, nullptr);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(LocalAlloc(0, 8), nullptr) << i;
    EXPECT_EQ(GlobalAlloc(0, 8), nullptr) << i;
  }
  SetAllocFailure(0);
  void* again = LocalAlloc(0, 8);
  EXPECT_NE(again, nullptr);
  LocalFree(first);
  LocalFree(again);
}

TEST_F(MemoryTest, CountIncludesFailedAllocations) {
  const int64_t start = AllocCount();
  SetAllocFailure(1, true);
  // Both results may be dropped, since the sticky failure makes them null and leaves nothing to
  // free.
  LocalAlloc(0, 1);
  GlobalAlloc(0, 1);
  SetAllocFailure(0);
  EXPECT_EQ(AllocCount() - start, 2);
}

}  // namespace
}  // namespace tavpcx::platform
