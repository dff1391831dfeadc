// The tracked stream position, exact reads, tracked writes, the directory
// writer and the search for the next page boundary.
#include "document/stream_bookkeeping.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "doc_test_util.h"
#include "support/tracked_position.h"

namespace tavpcx::document {
namespace {

using test::IoCall;

// 7 * i alone would repeat every 256 bytes in a uint8_t. The i / 251 term shifts it, so bytes 256
// apart differ: byte 0 is 0, byte 256 is 1793 cut to 8 bits, which is 1. Data read from the wrong
// block then does not compare equal.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
  return bytes;
}

// On a 6000-byte patterned stream.
class Bookkeeping : public StreamOnlyTest {
 protected:
  // The base fixture opens the stream at position 0 without opening a document, and no calls are
  // recorded yet when a test begins.
  Bookkeeping() : StreamOnlyTest(Pattern(6000)) {}
};

// PlaceStream compares the wanted position with the tracked one, doc()->filePos, and seeks only on
// a difference. The tracked value must therefore stay true to the stream, or a needed seek would
// be left out.
TEST_F(Bookkeeping, PositioningSeeksOnlyWhenTheTrackedPositionDiffers) {
  EXPECT_TRUE(PlaceStream(doc(), 0));
  EXPECT_EQ(io().Count(IoCall::Any), 0u) << io().Trace();

  EXPECT_TRUE(PlaceStream(doc(), 100));
  ASSERT_EQ(io().Count(IoCall::Seek), 1u);
  EXPECT_EQ(io().Calls()[0].offset, 100);
  EXPECT_EQ(io().Calls()[0].origin, 0);
  EXPECT_EQ(RealPosition(), 100);

  EXPECT_TRUE(PlaceStream(doc(), 100));
  EXPECT_EQ(io().Count(IoCall::Seek), 1u) << "already there: no second seek";
}

TEST_F(Bookkeeping, PositioningFailsWhenTheSeekDoesNotGetThere) {
  // A failing seek: its code becomes the tracked position, so the next
  // placing seeks again.
  io().FailNth(IoCall::Seek, 1, TAV_E_INVALID_HANDLE);
  EXPECT_FALSE(PlaceStream(doc(), 100));
  EXPECT_EQ(doc()->filePos, TAV_E_INVALID_HANDLE);
  EXPECT_TRUE(PlaceStream(doc(), 100));
  EXPECT_EQ(io().Count(IoCall::Seek), 2u);

  // A seek that lands elsewhere.
  io().FailNth(IoCall::Seek, 1, 7);
  // The injected result 7 is a valid position but not the wanted 300. The placing fails, yet 7 is
  // recorded as the tracked position, so placing at 7 afterwards needs no seek.
  EXPECT_FALSE(PlaceStream(doc(), 300));
  EXPECT_TRUE(test::PlacesWithoutSeek(doc(), io(), 7)) << "where the seek said it went";
}

// The read starts at the current position; callers place the stream first.
TEST_F(Bookkeeping, ReadExactDeliversAndAdvancesByTheCount) {
  uint8_t buffer[10] = {};
  EXPECT_EQ(ReadExact(doc(), buffer, 10), 0);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), Slice(original_, 0, 10));
  ASSERT_EQ(io().Count(IoCall::Read), 1u);
  EXPECT_EQ(io().Calls()[0].count, 10);
  EXPECT_EQ(RealPosition(), 10);
  EXPECT_TRUE(test::PlacesWithoutSeek(doc(), io(), 10));
}

TEST_F(Bookkeeping, ShortReadAdvancesByTheCountAskedSoTheNextPlacingSeeks) {
  // Only 4 of the 6000 bytes remain from here. Asking for 10 delivers those 4 into the buffer and
  // moves the tracked position to 5996 + 10 = 6006, while the stream stops at 6000.
  ASSERT_TRUE(PlaceStream(doc(), 5996));
  uint8_t buffer[10] = {};
  EXPECT_EQ(ReadExact(doc(), buffer, 10), TAV_E_SHORT_READ);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), Slice(original_, 5996, 4));
  EXPECT_EQ(doc()->filePos, 6006);
  EXPECT_EQ(RealPosition(), 6000);

  // The stream really stands at 6000; placing it there must seek.
  const size_t seeks = io().Count(IoCall::Seek);
  EXPECT_TRUE(PlaceStream(doc(), 6000));
  EXPECT_EQ(io().Count(IoCall::Seek), seeks + 1);
}

TEST_F(Bookkeeping, FailedReadMakesThePositionUnknown) {
  io().FailNth(IoCall::Read, 1, TAV_E_READ_FAILED);
  uint8_t buffer[10];
  EXPECT_EQ(ReadExact(doc(), buffer, 10), TAV_E_READ_FAILED);
  // After a failed read nobody knows how far the stream moved. Since -1 is no valid target, it
  // differs from any position asked for next and forces a seek.
  EXPECT_EQ(doc()->filePos, -1);
  EXPECT_TRUE(PlaceStream(doc(), 0));
  EXPECT_EQ(io().Count(IoCall::Seek), 1u) << "an unknown position is never taken as the wanted one";
}

// dataEnd is the highest position reached by successful writes or set beforehand. Writing 100
// bytes at 6000 raises it to 6100; writing 5 bytes at 10 ends at 15 and leaves it there.
TEST_F(Bookkeeping, WriteBytesAdvancesAndRaisesTheDataEndOnly) {
  doc()->dataEnd = 6000;
  ASSERT_TRUE(PlaceStream(doc(), 6000));
  const std::vector<uint8_t> tail(100, 0xAB);
  EXPECT_EQ(WriteBytes(doc(), tail.data(), 100), 0);
  EXPECT_TRUE(test::PlacesWithoutSeek(doc(), io(), 6100));
  EXPECT_EQ(doc()->dataEnd, 6100);

  ASSERT_TRUE(PlaceStream(doc(), 10));
  EXPECT_EQ(WriteBytes(doc(), tail.data(), 5), 0);
  EXPECT_TRUE(test::PlacesWithoutSeek(doc(), io(), 15));
  EXPECT_EQ(doc()->dataEnd, 6100) << "a write inside the data does not lower their end";

  // The expected file has bytes 10 to 14 overwritten in place and the 100 new bytes appended at
  // the end.
  std::vector<uint8_t> expected = original_;
  std::fill(expected.begin() + 10, expected.begin() + 15, 0xAB);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(d_.File(), expected);
}

// A write that failed may have moved the stream, so its position is dropped, and dataEnd must not
// count bytes that were not confirmed as written.
TEST_F(Bookkeeping, FailedWriteMakesThePositionUnknownAndKeepsTheDataEnd) {
  doc()->dataEnd = 6000;
  ASSERT_TRUE(PlaceStream(doc(), 15));
  io().FailNth(IoCall::Write, 1, TAV_E_DISK_FULL);
  const uint8_t byte = 1;
  EXPECT_EQ(WriteBytes(doc(), &byte, 1), TAV_E_DISK_FULL);
  EXPECT_EQ(doc()->filePos, -1);
  EXPECT_EQ(doc()->dataEnd, 6000);
  const size_t seeks = io().Count(IoCall::Seek);
  EXPECT_TRUE(PlaceStream(doc(), 15));
  EXPECT_EQ(io().Count(IoCall::Seek), seeks + 1);
}

// A tracked position never wraps past the int32 range, and an unknown one
// does not become known by reading or writing on from it.
TEST_F(Bookkeeping, TrackedPositionBeyondTheInt32RangeBecomesUnknown) {
  struct Case {
    const char* what;
    bool write;
    int32_t start;
  };
  // INT32_MAX - 4 + 10 does not fit in an int32_t. From the unknown position, plain addition would
  // give -1 + 10 = 9, which looks valid but says nothing about where the stream stands.
  const Case cases[] = {
      {"read past INT32_MAX", false, INT32_MAX - 4},
      {"write past INT32_MAX", true, INT32_MAX - 4},
      {"read from unknown", false, -1},
      {"write from unknown", true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the tracked value is changed; the real stream stays where it was, so the transfer
    // itself succeeds. What is checked is the bookkeeping: with no known end position, the write
    // cannot raise dataEnd either.
    doc()->filePos = c.start;
    doc()->dataEnd = 6000;
    uint8_t buffer[10] = {};
    const int32_t status = c.write ? WriteBytes(doc(), buffer, 10) : ReadExact(doc(), buffer, 10);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(doc()->filePos, -1);
    EXPECT_EQ(doc()->dataEnd, 6000);
  }
}

// The directory takes 4 bytes for the magic and 4 for each possible page: 4 * (1 + 1024) = 4100
// bytes. Two offsets fill bytes 4 to 11, and the remaining 4088 are zeros. One single write sends
// the whole block, whatever the number of pages.
TEST_F(Bookkeeping, DirectoryIsOneBlockOfMagicOffsetsAndZeros) {
  doc()->maxPages = 1024;
  SetValues(doc()->pageOffsetsTag, {4100, 9000});
  EXPECT_EQ(WriteDcxDirectory(doc(), DirectoryWrite::kCreate), 0);

  EXPECT_EQ(io().Count(IoCall::Seek), 0u) << "the stream was at 0 already";
  const auto writes = io().CallsOf(IoCall::Write);
  ASSERT_EQ(writes.size(), 1u);
  std::vector<uint8_t> expected = test::Cat({test::Le32(test::kDcxMagic), test::Le32(4100),
                                             test::Le32(9000), std::vector<uint8_t>(4100 - 12, 0)});
  EXPECT_EQ(writes[0].written, expected);
  EXPECT_TRUE(test::PlacesWithoutSeek(doc(), io(), 4100));
  EXPECT_EQ(doc()->dataEnd, 4100);
  expected.insert(expected.end(), original_.begin() + 4100, original_.end());
  EXPECT_EQ(d_.File(), expected) << "the bytes after the directory are left alone";
}

// Both a known position elsewhere and the unknown one, -1, lead to a seek to 0 before the write.
// With two slots the block is 12 bytes: magic, the offset 12 and a zero for the free slot.
TEST_F(Bookkeeping, DirectorySeeksToTheStartFromAnyOtherPosition) {
  doc()->maxPages = 2;
  SetValues(doc()->pageOffsetsTag, {12});
  for (int32_t from : {77, -1}) {
    doc()->filePos = from;
    io().ClearCalls();
    EXPECT_EQ(WriteDcxDirectory(doc(), DirectoryWrite::kCreate), 0) << from;
    ASSERT_EQ(io().Count(IoCall::Any), 2u) << io().Trace();
    EXPECT_EQ(io().Calls()[0].call, IoCall::Seek);
    EXPECT_EQ(io().Calls()[0].offset, 0);
    EXPECT_EQ(io().Calls()[0].origin, 0);
    EXPECT_EQ(io().Calls()[1].written,
              test::Cat({test::Le32(test::kDcxMagic), test::Le32(12), test::Le32(0)}));
  }
}

TEST_F(Bookkeeping, DirectoryHoldsAtMostMaxPagesEntries) {
  struct Case {
    const char* what;
    std::vector<int32_t> pages;
    std::vector<uint8_t> expected;
  };
  // With maxPages at 3, the block is 4 * (1 + 3) = 16 bytes in each case. A fourth offset such as
  // 1300 is left out instead of lengthening the block over what follows it.
  const Case cases[] = {
      // A full directory has no closing zero.
      {"maxPages pages",
       {16, 500, 900},
       test::Cat({test::Le32(test::kDcxMagic), test::Le32(16), test::Le32(500), test::Le32(900)})},
      // More entries than slots: the slots are filled and nothing more.
      {"more pages than slots",
       {16, 500, 900, 1300},
       test::Cat({test::Le32(test::kDcxMagic), test::Le32(16), test::Le32(500), test::Le32(900)})},
      // Whatever a tag holds goes out as its 32 bits.
      {"negative entry",
       {-2},
       test::Cat(
           {test::Le32(test::kDcxMagic), test::Le32(0xFFFFFFFE), test::Le32(0), test::Le32(0)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    doc()->maxPages = 3;
    // Setting the tracked position by hand does not move the real stream, so the block is judged
    // by the recorded write and not by the contents of the file.
    doc()->filePos = 0;
    SetValues(doc()->pageOffsetsTag, c.pages);
    io().ClearCalls();
    EXPECT_EQ(WriteDcxDirectory(doc(), DirectoryWrite::kCreate), 0);
    const auto writes = io().CallsOf(IoCall::Write);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].written, c.expected);
    EXPECT_TRUE(test::PlacesWithoutSeek(doc(), io(), 16));
  }
}

TEST_F(Bookkeeping, DirectoryOfAnImpossibleCapacityIsRefusedWithoutIo) {
  SetValues(doc()->pageOffsetsTag, {4100});
  // 16385 slots would be 65544 bytes: cut to 16 bits that is a directory of
  // one slot, which must not be written over the pages.
  for (int32_t capacity : {0, -1, 16383, 16384, 16385, INT32_MAX}) {
    SCOPED_TRACE(capacity);
    doc()->maxPages = capacity;
    // A tracked position other than 0 would need a seek before a write. That none is recorded, and
    // that 5 is still there afterwards, shows that the capacity is checked before the stream is
    // touched.
    doc()->filePos = 5;
    EXPECT_EQ(DirectorySize(capacity), 0u);
    EXPECT_EQ(WriteDcxDirectory(doc(), DirectoryWrite::kCreate), TAV_E_NO_ROOM);
    EXPECT_EQ(io().Count(IoCall::Any), 0u) << io().Trace();
    EXPECT_EQ(doc()->filePos, 5);
  }
  EXPECT_EQ(d_.File(), original_);
}

// 16382 is the limit, with 4 * 16383 = 65532 bytes. The last slot begins at 65532 - 4 = 65528 and
// must be zero, because the only page uses the first slot.
TEST_F(Bookkeeping, DirectoryOfTheLargestCapacity) {
  EXPECT_EQ(DirectorySize(1), 8u);
  EXPECT_EQ(DirectorySize(1024), 4100u);
  EXPECT_EQ(DirectorySize(16382), 65532u);
  doc()->maxPages = 16382;
  SetValues(doc()->pageOffsetsTag, {65532});
  EXPECT_EQ(WriteDcxDirectory(doc(), DirectoryWrite::kCreate), 0);
  const auto writes = io().CallsOf(IoCall::Write);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].count, 65532);
  EXPECT_EQ(Le32At(writes[0].written, 4), 65532u);
  EXPECT_EQ(Le32At(writes[0].written, 65528), 0u);
}

TEST_F(Bookkeeping, DirectoryFailures) {
  doc()->maxPages = 1024;
  SetValues(doc()->pageOffsetsTag, {4100});

  {
    SCOPED_TRACE("seek to the start fails");
    // Starting at 10 makes the seek necessary; the cases below start at 0 to do without it. The
    // writer reports its own seek error here, not the code the stream gave, whereas a failed write
    // passes its code on unchanged.
    doc()->filePos = 10;
    io().ClearCalls();
    io().FailNth(IoCall::Seek, 1, TAV_E_INVALID_HANDLE);
    EXPECT_EQ(WriteDcxDirectory(doc(), DirectoryWrite::kCreate), TAV_E_SEEK_FAILED);
    EXPECT_EQ(io().Count(IoCall::Write), 0u);
  }
  {
    SCOPED_TRACE("no memory for the block");
    AllocFailureGuard guard;
    doc()->filePos = 0;
    io().ClearCalls();
    platform::SetAllocFailure(1);
    EXPECT_EQ(WriteDcxDirectory(doc(), DirectoryWrite::kCreate), TAV_E_NO_MEMORY);
    EXPECT_EQ(io().Count(IoCall::Write), 0u);
  }
  {
    SCOPED_TRACE("the write fails");
    doc()->filePos = 0;
    io().ClearCalls();
    io().FailNth(IoCall::Write, 1, TAV_E_DISK_FULL);
    EXPECT_EQ(WriteDcxDirectory(doc(), DirectoryWrite::kCreate), TAV_E_DISK_FULL);
    // The write goes through the same bookkeeping as other writes, so a failure leaves the
    // position unknown and the next placing has to seek.
    EXPECT_TRUE(test::PositionIsUnknown(doc(), io()));
  }
  // None of the three failures may leave part of a directory in the file.
  EXPECT_EQ(d_.File(), original_);
}

// The search compares strictly, so passing a page's own offset finds the start of the page behind
// it. Offsets need not be sorted. A result of 0 means that there is no further page, and the index
// is then left untouched.
TEST(FindNextOffset, SmallestValueAboveTheThreshold) {
  struct Case {
    const char* what;
    std::vector<int32_t> values;  // values 1..n; value 0 is the placeholder
    int32_t threshold;
    int32_t offset;
    int32_t index;  // 77: left alone
  };
  // In the first case 300 itself is not above the threshold, which leaves 900 and 600; the smaller
  // is 600, at index 3. Indices count from 1 because the placeholder holds index 0. For equal
  // offsets the first one wins.
  const Case cases[] = {
      {"next above 300", {300, 900, 600}, 300, 600, 3},
      {"nothing above the largest", {300, 900, 600}, 900, 0, 77},
      {"from the start", {300, 900, 600}, 0, 300, 1},
      {"lowest index among equals", {600, 300, 300}, 0, 300, 2},
      {"negative values are never next", {-5, INT32_MIN, 40}, 0, 40, 3},
      {"no pages", {}, 0, 0, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tag tag = TagCreate(TAV_TAG_PAGE_OFFSETS, TAV_FT_LONG, 0);
    ASSERT_NE(tag, nullptr);
    SetValues(tag, c.values);
    // 77 is no index used in these cases, so finding it unchanged proves that nothing was stored.
    int32_t index = 77;
    EXPECT_EQ(FindNextOffset(tag, c.threshold, &index), c.offset);
    EXPECT_EQ(index, c.index);
    TagFree(tag);
  }
}

TEST(FindNextOffset, ThePlaceholderAndAMissingTagAreNeverConsidered) {
  Tag tag = TagCreate(TAV_TAG_PAGE_OFFSETS, TAV_FT_LONG, 0);
  ASSERT_NE(tag, nullptr);
  // The placeholder 5 is above the threshold 0 and smaller than 300, so it would win if the search
  // began at index 0.
  const int32_t values[] = {5, 300};  // a placeholder that is not 0
  ASSERT_EQ(TagSetValues(tag, 0, TAV_FT_LONG, 2, values), 0);
  int32_t index = 77;
  EXPECT_EQ(FindNextOffset(tag, 0, &index), 300);
  EXPECT_EQ(index, 1);
  TagFree(tag);

  index = 77;
  // A missing tag behaves like one without pages: the result is 0 and the index keeps its value.
  EXPECT_EQ(FindNextOffset(nullptr, 0, &index), 0);
  EXPECT_EQ(index, 77);
}

}  // namespace
}  // namespace tavpcx::document
