// The recording I/O double is what the document and page tests lean on; its
// own faults would hide theirs.
#include "support/io_double.h"

#include <gtest/gtest.h>

#include "tests/io/io_test_util.h"

namespace tavpcx::test {
namespace {

// Walks one stream through its life: refused open, create, writes, a cut, close and remove. The
// results expected of the double are those the plain-file entries give, such as 0 for closing
// handle 0 and an invalid handle for a second close.
TEST(RecordingIo, ServesStreamsLikeFiles) {
  RecordingIo io;
  const IoFns& t = *io.Table();
  EXPECT_EQ(t.open(u"none", 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
  const int32_t h = t.create(u"s", 0, 0, 0, 0);
  ASSERT_GT(h, 0);
  EXPECT_EQ(t.write(h, "abcdef", 6), 0);
  EXPECT_EQ(t.seek(h, 10, 0), 10);
  EXPECT_EQ(t.write(h, "z", 1), 0);  // past the end: the gap is zeros
  // The length 11 is given because the text holds zeros, at which a plain C string would end: six
  // letters, four zeros for positions 6 to 9, then "z" at 10.
  EXPECT_EQ(io.File(u"s"), Bytes(std::string("abcdef\0\0\0\0z", 11)));
  EXPECT_EQ(t.seek(h, 3, 0), 3);
  EXPECT_EQ(t.write(h, nullptr, 0), 0);  // cuts
  EXPECT_EQ(io.File(u"s"), Bytes("abc"));
  EXPECT_EQ(t.seek(h, 0, 5), TAV_E_NO_ROOM);
  EXPECT_EQ(t.seek(h, -4, 2), TAV_E_SEEK_FAILED);
  EXPECT_EQ(t.close(h), 0);
  EXPECT_EQ(t.close(h), TAV_E_INVALID_HANDLE);
  EXPECT_EQ(t.close(0), 0);
  EXPECT_EQ(io.OpenHandles(), 0);
  EXPECT_EQ(t.remove(u"s", 0), 0);
  EXPECT_FALSE(io.HasFile(u"s"));
}

TEST(RecordingIo, FailsTheNthCallOfAKindAndShortensReads) {
  RecordingIo io;
  io.SetFile(u"f", Counting(100));
  const IoFns& t = *io.Table();
  const int32_t h = t.open(u"f", 0, 0, 0, 0);  // call 1
  ASSERT_GT(h, 0);
  // Each kind keeps its own count, so the seeks between the reads don't shift which read fails.
  io.FailNth(IoCall::Read, 2, TAV_E_READ_FAILED);
  io.FailFrom(IoCall::Seek, 2, TAV_E_SEEK_FAILED);
  io.FailNth(IoCall::Any, 7, TAV_E_RESOURCES);  // counted from now: call 8
  io.ShortRead(3, 7);
  uint8_t buffer[50];
  EXPECT_EQ(t.read(h, buffer, 10), 10);                 // read 1
  EXPECT_EQ(t.read(h, buffer, 10), TAV_E_READ_FAILED);  // read 2
  EXPECT_EQ(t.read(h, buffer, 10), 7);                  // read 3: short
  EXPECT_EQ(buffer[0], Counting(100)[10]) << "a failed read moves nothing";
  EXPECT_EQ(t.seek(h, 0, 1), 17);                 // seek 1
  EXPECT_EQ(t.seek(h, 0, 1), TAV_E_SEEK_FAILED);  // seek 2, and every later one
  EXPECT_EQ(t.seek(h, 0, 1), TAV_E_SEEK_FAILED);
  EXPECT_EQ(t.read(h, buffer, 10), TAV_E_RESOURCES);  // the 7th call from the setting
  EXPECT_EQ(t.read(h, buffer, 10), 10);
  io.LimitReads(4);
  EXPECT_EQ(t.read(h, buffer, 10), 4);
  // Byte 27 is the sum of the reads that delivered: 10 + 7 + 10. The two refused reads added
  // nothing.
  EXPECT_EQ(buffer[0], Counting(100)[27]);
  const auto calls = io.Calls();
  // One open, six reads and three seeks; refused calls are recorded too. Index 2 is the failed
  // read, 3 the short one, which counts as a success and not as injected, and 7 the one hit by the
  // Any rule.
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_TRUE(calls[2].injected);
  EXPECT_FALSE(calls[3].injected);
  EXPECT_EQ(calls[3].result, 7);
  EXPECT_TRUE(calls[7].injected);
  EXPECT_EQ(io.Count(IoCall::Seek), 3u);
  EXPECT_EQ(io.Count(IoCall::Read), 6u);
}

TEST(RecordingIo, ShortWriteStoresTheFirstBytesThenFails) {
  RecordingIo io;
  const IoFns& t = *io.Table();
  const int32_t h = t.create(u"s", 0, 0, 0, 0);
  ASSERT_GT(h, 0);
  io.ShortWrite(2, 3, TAV_E_DISK_FULL);
  io.ShortWrite(3, 5, TAV_E_DISK_FULL);
  EXPECT_EQ(t.write(h, "abcdef", 6), 0);                // write 1
  EXPECT_EQ(t.write(h, "ghijkl", 6), TAV_E_DISK_FULL);  // write 2: "ghi" stored
  EXPECT_EQ(t.seek(h, 0, 1), 9) << "the stored bytes move the position";
  EXPECT_EQ(t.seek(h, 2, 0), 2);
  // There are no bytes to store here, so the limit of 5 has no effect. The file keeps its nine
  // bytes, and the position stays at 2, where "Z" then lands.
  EXPECT_EQ(t.write(h, nullptr, 0), TAV_E_DISK_FULL);  // write 3: a cut that fails
  EXPECT_EQ(io.File(u"s"), Bytes("abcdefghi"));
  EXPECT_EQ(t.write(h, "Z", 1), 0);
  EXPECT_EQ(io.File(u"s"), Bytes("abZdefghi"));
  const auto writes = io.CallsOf(IoCall::Write);
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_TRUE(writes[1].injected);
  EXPECT_TRUE(writes[2].injected);
  EXPECT_FALSE(writes[3].injected);
  EXPECT_EQ(t.close(h), 0);
}

TEST(RecordingIo, NewestDoubleServesTheEntries) {
  RecordingIo outer;
  outer.SetFile(u"x", Bytes("outer"));
  {
    RecordingIo inner;
    // Only the outer double holds "x", so the refusal shows that the inner one answered.
    EXPECT_EQ(inner.Table()->open(u"x", 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
    EXPECT_EQ(inner.Count(IoCall::Open), 1u);
  }
  EXPECT_GT(outer.Table()->open(u"x", 0, 0, 0, 0), 0);
  // A count of 1 shows that the call made while the inner double lived was not recorded here.
  EXPECT_EQ(outer.Count(IoCall::Open), 1u);
}

}  // namespace
}  // namespace tavpcx::test
