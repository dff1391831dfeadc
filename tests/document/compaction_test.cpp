// Compaction at close: the remaining pages of a DCX document move down over
// the deleted ones through one buffer (1024 bytes when a host's table sees
// the moves), the stream is cut after the last page and the directory
// rewritten.
#include "document/compaction.h"

#include <gtest/gtest.h>
#include <tav/tavpcxn.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "doc_test_util.h"
#include "document/stream_bookkeeping.h"

namespace tavpcx::document {
namespace {

using test::DcxBuilder;
using test::IoCall;

const std::vector<uint8_t> kA = Page(0xA1, 200);
const std::vector<uint8_t> kB = Page(0xB2, 300);
const std::vector<uint8_t> kC = Page(0xC3, 400);
const std::vector<uint8_t> kD = Page(0xD4, 500);
const std::vector<uint8_t> kBig = Page(0xE5, 3000);  // 3128 bytes: four chunks

std::vector<uint8_t> Dcx(std::initializer_list<std::vector<uint8_t>> pages) {
  DcxBuilder dcx;
  for (const auto& page : pages) dcx.Page(page);
  return dcx.Bytes();
}

// Every write that begins inside the directory area is a whole directory.
void ExpectOnlyDirectoryWritesBelow(const test::RecordingIo& io, int64_t directoryEnd) {
  for (const WriteAt& w : WritePositions(io)) {
    if (w.position < directoryEnd) {
      EXPECT_EQ(w.position, 0) << io.Trace();
      EXPECT_EQ(w.count, directoryEnd) << io.Trace();
    }
  }
}

std::vector<int32_t> ReadCounts(const test::RecordingIo& io) {
  std::vector<int32_t> counts;
  for (const auto& r : io.CallsOf(IoCall::Read)) counts.push_back(r.count);
  return counts;
}

// A DCX document on a RecordingIo, opened, its open's calls forgotten.
class Compaction : public ::testing::Test {
 protected:
  void Load(const DcxBuilder& dcx) {
    original_ = dcx.Bytes();
    offsets_ = Ints(dcx.Offsets());
    ASSERT_EQ(d_.Open(original_), 0);
  }
  void Load(std::initializer_list<std::vector<uint8_t>> pages) {
    DcxBuilder dcx;
    for (const auto& page : pages) dcx.Page(page);
    Load(dcx);
  }
  // Closes as after a page was written, which compacts.
  void CloseAfterWriting() {
    d_.doc()->pageMode = TAV_PAGE_INSERT;
    EXPECT_EQ(TavPcxDocClose(d_.doc()), 0);
  }
  PcxDoc* doc() { return d_.doc(); }
  test::RecordingIo& io() { return d_.io(); }

  DocOnIo d_;
  std::vector<uint8_t> original_;
  std::vector<int32_t> offsets_;
};

TEST_F(Compaction, AfterDeletingThePageOneEveryLaterPageMovesDown) {
  Load({kA, kB, kC});
  ASSERT_EQ(TavPcxDocPageDelete(doc(), 1, 1), 0);
  CloseAfterWriting();
  EXPECT_EQ(d_.File(), Dcx({kB, kC}));
  EXPECT_EQ(Values(doc()->pageOffsetsTag), (std::vector<int32_t>{4100, 4100 + int32_t(kB.size())}));
  EXPECT_EQ(doc()->deletedOffsetsTag, nullptr);
  ExpectOnlyDirectoryWritesBelow(io(), 4100);
}

TEST_F(Compaction, MiddlePageDeletedTheLastMovesDownAndTheStreamEndsAfterIt) {
  Load({kA, kB, kC});
  ASSERT_EQ(TavPcxDocPageDelete(doc(), 2, 2), 0);
  ASSERT_EQ(CompactDocument(doc()), 0);
  EXPECT_EQ(d_.File(), Dcx({kA, kC}));
  EXPECT_EQ(doc()->dataEnd, int32_t(d_.File().size()));
  EXPECT_EQ(ReadCounts(io()), std::vector<int32_t>{int32_t(kC.size())})
      << "page A, which stays, costs no I/O";
  // The cut follows the last move's write: the stream is already there.
  const auto& calls = io().Calls();
  const auto cut = std::find_if(calls.begin(), calls.end(), [](const test::IoCallRecord& r) {
    return r.call == IoCall::Write && r.count == 0;
  });
  ASSERT_NE(cut, calls.end()) << io().Trace();
  ASSERT_NE(cut, calls.begin());
  EXPECT_EQ((cut - 1)->call, IoCall::Write) << io().Trace();
  EXPECT_EQ((cut - 1)->count, int32_t(kC.size()));
}

TEST_F(Compaction, LastPageDeletedMovesNothing) {
  Load({kA, kB, kC});
  ASSERT_EQ(TavPcxDocPageDelete(doc(), 3, 3), 0);
  CloseAfterWriting();
  EXPECT_EQ(d_.File(), Dcx({kA, kB}));
  EXPECT_EQ(io().Count(IoCall::Read), 0u);
}

TEST_F(Compaction, EveryPageDeletedLeavesTheEmptyDirectory) {
  Load({kA, kB, kC});
  ASSERT_EQ(TavPcxDocPageDelete(doc(), 1, 3), 0);
  CloseAfterWriting();
  EXPECT_EQ(d_.File(), DcxBuilder().Bytes());
  EXPECT_EQ(d_.File().size(), 4100u);
  EXPECT_EQ(doc()->dataEnd, 4100);
}

// Page 2 replaced: the new page was appended at the end, the old one deleted.
TEST_F(Compaction, ReplacedPageEndsUpBehindThePagesThatFollowedIt) {
  const std::vector<uint8_t> kNew = Page(0x4E, 250);
  Load({kA, kB, kC, kNew});
  SetValues(doc()->pageOffsetsTag, {offsets_[0], offsets_[3], offsets_[2]});
  doc()->deletedOffsetsTag = TagCreate(TAV_TAG_PAGE_OFFSETS, TAV_FT_LONG, 0);
  SetValues(doc()->deletedOffsetsTag, {offsets_[1]});
  doc()->pageMode = TAV_PAGE_REPLACE;
  EXPECT_EQ(TavPcxDocClose(doc()), 0);

  const uint32_t a = 4100, c = a + uint32_t(kA.size()), n = c + uint32_t(kC.size());
  DcxBuilder expected;
  expected.Directory({a, n, c}).PageAt(a, kA).PageAt(c, kC).PageAt(n, kNew);
  EXPECT_EQ(d_.File(), expected.Bytes());
}

TEST_F(Compaction, ShortDirectoryStaysShort) {
  DcxBuilder dcx;
  dcx.Slots(4).Page(kA).Page(kB).Page(kC);
  Load(dcx);
  ASSERT_EQ(doc()->maxPages, 4);
  ASSERT_EQ(TavPcxDocPageDelete(doc(), 2, 2), 0);
  CloseAfterWriting();
  DcxBuilder expected;
  expected.Slots(4).Page(kA).Page(kC);
  EXPECT_EQ(d_.File(), expected.Bytes());
  ExpectOnlyDirectoryWritesBelow(io(), 20);
}

// A page longer than the buffer, moved by less than its length: the chunks
// are copied front to back, so the overlap is read before it is overwritten.
TEST_F(Compaction, LongPageMovesInChunksOverItsOwnBytes) {
  Load({kA, kB, kBig});
  ASSERT_EQ(TavPcxDocPageDelete(doc(), 2, 2), 0);
  CloseAfterWriting();
  EXPECT_EQ(d_.File(), Dcx({kA, kBig}));
  EXPECT_EQ(ReadCounts(io()), (std::vector<int32_t>{1024, 1024, 1024, 56}));
}

TEST_F(Compaction, NothingDeletedIsNothingToDo) {
  Load({kA, kB});
  EXPECT_EQ(CompactDocument(doc()), 0);
  EXPECT_EQ(io().Count(IoCall::Any), 0u);
  EXPECT_EQ(d_.File(), original_);
}

// A failing move ends the compaction: the stream keeps its length, and the
// directory lists the pages moved so far at their new offsets and the others
// where they always were, so that every listed page is whole.
TEST_F(Compaction, FailingMoveStopsTheCompaction) {
  struct Case {
    const char* what;
    IoCall call;
    int nth;
    int32_t injected;
    int32_t code;
    bool movedC;
  };
  const Case cases[] = {
      {"C's read fails", IoCall::Read, 1, TAV_E_READ_FAILED, TAV_E_READ_FAILED, false},
      {"C's write fails", IoCall::Write, 1, TAV_E_DISK_FULL, TAV_E_DISK_FULL, false},
      {"C's first seek fails", IoCall::Seek, 1, TAV_E_INVALID_HANDLE, TAV_E_SEEK_FAILED, false},
      {"C's second seek fails", IoCall::Seek, 2, TAV_E_INVALID_HANDLE, TAV_E_SEEK_FAILED, false},
      {"D's read fails", IoCall::Read, 2, TAV_E_READ_FAILED, TAV_E_READ_FAILED, true},
      {"D's write fails", IoCall::Write, 2, TAV_E_DISK_FULL, TAV_E_DISK_FULL, true},
      {"D's seek lands elsewhere", IoCall::Seek, 3, 5, TAV_E_SEEK_FAILED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocOnIo d;
    DcxBuilder dcx;
    dcx.Page(kA).Page(kB).Page(kC).Page(kD);
    const std::vector<uint8_t> original = dcx.Bytes();
    const std::vector<int32_t> at = Ints(dcx.Offsets());
    ASSERT_EQ(d.Open(original), 0);
    ASSERT_EQ(TavPcxDocPageDelete(d.doc(), 2, 2), 0);
    d.io().FailNth(c.call, c.nth, c.injected);

    EXPECT_EQ(CompactDocument(d.doc()), c.code) << d.io().Trace();
    const int32_t newC = c.movedC ? at[1] : at[2];
    EXPECT_EQ(Values(d.doc()->pageOffsetsTag), (std::vector<int32_t>{at[0], newC, at[3]}));
    EXPECT_EQ(d.doc()->deletedOffsetsTag, nullptr);

    const std::vector<uint8_t> file = d.File();
    ASSERT_EQ(file.size(), original.size()) << "the stream is not cut";
    EXPECT_EQ(Le32At(file, 4), uint32_t(at[0]));
    EXPECT_EQ(Le32At(file, 8), uint32_t(newC));
    EXPECT_EQ(Le32At(file, 12), uint32_t(at[3]));
    EXPECT_EQ(Le32At(file, 16), 0u);
    EXPECT_EQ(Slice(file, size_t(at[0]), kA.size()), kA);
    EXPECT_EQ(Slice(file, size_t(newC), kC.size()), kC);
    EXPECT_EQ(Slice(file, size_t(at[3]), kD.size()), kD);
    // A failed write moved a page over its own old place (each gap here is
    // shorter than the page): its chunk goes back there from the buffer.
    EXPECT_EQ(d.io().Count(IoCall::Write) - (c.call == IoCall::Write ? 2u : 0u), c.movedC ? 2u : 1u)
        << "the moves that worked and one directory; no cut\n"
        << d.io().Trace();
  }
}

TEST_F(Compaction, AFailureAtTheCloseIsLeftInTheLastError) {
  Load({kA, kB, kC});
  ASSERT_EQ(TavPcxDocPageDelete(doc(), 2, 2), 0);
  doc()->pageMode = TAV_PAGE_INSERT;  // as after a page opened for writing
  io().FailNth(IoCall::Write, 1, TAV_E_DISK_FULL);
  EXPECT_EQ(TavPcxDocClose(doc()), 0) << "the close reports nothing";
  EXPECT_EQ(TavPcxError(doc()), TAV_E_DISK_FULL);
}

TEST_F(Compaction, ACleanCloseLeavesTheLastErrorAlone) {
  Load({kA, kB, kC});
  ASSERT_EQ(TavPcxDocPageDelete(doc(), 2, 2), 0);
  doc()->pageMode = TAV_PAGE_INSERT;
  doc()->lastError = TAV_E_END_OF_DATA;
  EXPECT_EQ(TavPcxDocClose(doc()), 0);
  EXPECT_EQ(TavPcxError(doc()), TAV_E_END_OF_DATA);
}

TEST_F(Compaction, NoMemoryForTheTable) {
  Load({kA, kB, kC});
  ASSERT_EQ(TavPcxDocPageDelete(doc(), 2, 2), 0);
  AllocFailureGuard guard;
  platform::SetAllocFailure(1);
  EXPECT_EQ(CompactDocument(doc()), TAV_E_NO_MEMORY);
  platform::SetAllocFailure(0);
  EXPECT_EQ(io().Count(IoCall::Any), 0u) << io().Trace();
  EXPECT_EQ(d_.File(), original_);
  EXPECT_NE(doc()->deletedOffsetsTag, nullptr) << "left for the close to free";
}

TEST_F(Compaction, NoMemoryForTheMoveBuffer) {
  Load({kA, kB, kC});
  ASSERT_EQ(TavPcxDocPageDelete(doc(), 2, 2), 0);
  AllocFailureGuard guard;
  platform::SetAllocFailure(2);  // the table, then the buffer of the first move
  EXPECT_EQ(CompactDocument(doc()), TAV_E_NO_MEMORY);
  platform::SetAllocFailure(0);
  EXPECT_EQ(io().Count(IoCall::Read), 0u);
  EXPECT_EQ(Values(doc()->pageOffsetsTag), (std::vector<int32_t>{offsets_[0], offsets_[2]}));
  EXPECT_EQ(d_.File().size(), original_.size()) << "the stream is not cut";
  const std::vector<uint8_t> file = d_.File();
  EXPECT_EQ(Le32At(file, 8), uint32_t(offsets_[2]));
  EXPECT_EQ(Slice(file, 4100, original_.size() - 4100),
            Slice(original_, 4100, original_.size() - 4100));
}

// What the compaction makes of entries that a writer or a hostile directory
// left behind. Pages are named by their position in the stream: A, B, C;
// B is always deleted.
TEST_F(Compaction, OddEntries) {
  enum Ref : int32_t { kOffA = -1001, kOffB = -1002, kOffC = -1003, kNewC = -1004 };
  struct Case {
    const char* what;
    std::vector<int32_t> live;
    std::vector<int32_t> deleted;
    std::vector<int32_t> after;
  };
  const Case cases[] = {
      {"a slot that never received a page", {kOffA, 0, kOffC}, {kOffB}, {kOffA, kNewC}},
      {"two live entries share an offset", {kOffA, kOffC, kOffC}, {kOffB}, {kOffA, kNewC, kNewC}},
      {"a deleted offset twice", {kOffA, kOffC}, {kOffB, kOffB}, {kOffA, kNewC}},
      {"listed out of stream order", {kOffC, kOffA}, {kOffB}, {kNewC, kOffA}},
      {"an offset inside the directory", {100, kOffA, kOffC}, {kOffB}, {100, kOffA, kNewC}},
      {"a deleted offset inside the directory", {kOffA, kOffC}, {kOffB, 40}, {kOffA, kNewC}},
      {"an offset past the end", {kOffA, 999999, kOffC}, {kOffB}, {kOffA, 999999, kNewC}},
      {"a deleted offset past the end", {kOffA, kOffC}, {kOffB, 999999}, {kOffA, kNewC}},
      {"a negative offset", {kOffA, -5, kOffC}, {kOffB}, {kOffA, -5, kNewC}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocOnIo d;
    DcxBuilder dcx;
    dcx.Page(kA).Page(kB).Page(kC);
    const std::vector<int32_t> at = Ints(dcx.Offsets());
    ASSERT_EQ(d.Open(dcx.Bytes()), 0);
    auto resolve = [&](const std::vector<int32_t>& refs) {
      std::vector<int32_t> out;
      for (int32_t r : refs) {
        switch (r) {
          case kOffA: out.push_back(at[0]); break;
          case kOffB: out.push_back(at[1]); break;
          case kOffC: out.push_back(at[2]); break;
          case kNewC: out.push_back(at[1]); break;  // C moves to where B began
          default: out.push_back(r); break;
        }
      }
      return out;
    };
    SetValues(d.doc()->pageOffsetsTag, resolve(c.live));
    d.doc()->deletedOffsetsTag = TagCreate(TAV_TAG_PAGE_OFFSETS, TAV_FT_LONG, 0);
    SetValues(d.doc()->deletedOffsetsTag, resolve(c.deleted));

    EXPECT_EQ(CompactDocument(d.doc()), 0) << d.io().Trace();
    EXPECT_EQ(Values(d.doc()->pageOffsetsTag), resolve(c.after));
    const std::vector<uint8_t> file = d.File();
    ASSERT_EQ(file.size(), size_t(at[1]) + kC.size()) << "cut right after C";
    EXPECT_EQ(Slice(file, size_t(at[0]), kA.size()), kA);
    EXPECT_EQ(Slice(file, size_t(at[1]), kC.size()), kC);
    ExpectOnlyDirectoryWritesBelow(d.io(), 4100);
  }
}

// A live entry that shares a deleted page's offset keeps that page's bytes.
TEST_F(Compaction, LiveEntryWinsAnOffsetItSharesWithADeletedOne) {
  Load({kA, kB, kC});
  SetValues(doc()->pageOffsetsTag, {offsets_[0], offsets_[1], offsets_[1], offsets_[2]});
  doc()->deletedOffsetsTag = TagCreate(TAV_TAG_PAGE_OFFSETS, TAV_FT_LONG, 0);
  SetValues(doc()->deletedOffsetsTag, {offsets_[1]});
  EXPECT_EQ(CompactDocument(doc()), 0);
  EXPECT_EQ(Values(doc()->pageOffsetsTag),
            (std::vector<int32_t>{offsets_[0], offsets_[1], offsets_[1], offsets_[2]}));
  EXPECT_EQ(io().Count(IoCall::Read), 0u);
  DcxBuilder expected;
  expected
      .Directory(std::vector<uint32_t>{uint32_t(offsets_[0]), uint32_t(offsets_[1]),
                                       uint32_t(offsets_[1]), uint32_t(offsets_[2])})
      .PageAt(uint32_t(offsets_[0]), kA)
      .PageAt(uint32_t(offsets_[1]), kB)
      .PageAt(uint32_t(offsets_[2]), kC);
  EXPECT_EQ(d_.File(), expected.Bytes());
}

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 13 + i / 256);
  return bytes;
}

// On a 4000-byte patterned stream.
class MoveBlockTest : public StreamOnlyTest {
 protected:
  MoveBlockTest() : StreamOnlyTest(Pattern(4000)) {}
};

TEST_F(MoveBlockTest, OverlappingMoveAcrossChunks) {
  MoveBuffer buffer;
  EXPECT_EQ(MoveBlock(doc(), buffer, 100, 400, 2500), 0);
  std::vector<uint8_t> expected = original_;
  std::copy(original_.begin() + 400, original_.begin() + 2900, expected.begin() + 100);
  EXPECT_EQ(d_.File(), expected);

  struct Step {
    IoCall call;
    int32_t value;  // seek: offset; read, write: count
  };
  const Step steps[] = {
      {IoCall::Seek, 400},  {IoCall::Read, 1024}, {IoCall::Seek, 100},  {IoCall::Write, 1024},
      {IoCall::Seek, 1424}, {IoCall::Read, 1024}, {IoCall::Seek, 1124}, {IoCall::Write, 1024},
      {IoCall::Seek, 2448}, {IoCall::Read, 452},  {IoCall::Seek, 2148}, {IoCall::Write, 452},
  };
  const auto& calls = io().Calls();
  ASSERT_EQ(calls.size(), std::size(steps)) << io().Trace();
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].call, steps[i].call);
    EXPECT_EQ(calls[i].call == IoCall::Seek ? calls[i].offset : calls[i].count, steps[i].value);
  }
}

TEST_F(MoveBlockTest, MovesThatAreNoMovesCostNoIo) {
  MoveBuffer buffer;
  EXPECT_EQ(MoveBlock(doc(), buffer, 300, 300, 500), 0);
  EXPECT_EQ(MoveBlock(doc(), buffer, 100, 300, 0), 0);
  EXPECT_EQ(io().Count(IoCall::Any), 0u);
  EXPECT_EQ(d_.File(), original_);
}

TEST_F(MoveBlockTest, FailureEndsTheMoveAtOnce) {
  struct Case {
    const char* what;
    IoCall call;
    int nth;
    int32_t injected;  // Read with 0: a short read
    int32_t code;
  };
  const Case cases[] = {
      {"first seek", IoCall::Seek, 1, TAV_E_INVALID_HANDLE, TAV_E_SEEK_FAILED},
      {"seek to the destination", IoCall::Seek, 2, TAV_E_INVALID_HANDLE, TAV_E_SEEK_FAILED},
      {"first read", IoCall::Read, 1, TAV_E_READ_FAILED, TAV_E_READ_FAILED},
      {"short read", IoCall::Read, 1, 0, TAV_E_SHORT_READ},
      {"second write", IoCall::Write, 2, TAV_E_DISK_FULL, TAV_E_DISK_FULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    io().ClearCalls();
    io().ClearFailures();
    doc()->filePos = -1;
    if (c.call == IoCall::Read && c.injected == 0) {
      io().ShortRead(c.nth, 10);
    } else {
      io().FailNth(c.call, c.nth, c.injected);
    }
    MoveBuffer buffer;
    EXPECT_EQ(MoveBlock(doc(), buffer, 100, 400, 2500), c.code);
    ASSERT_FALSE(io().Calls().empty());
    const test::IoCallRecord& last = io().Calls().back();
    EXPECT_EQ(last.call, c.call) << "nothing after the failing call\n" << io().Trace();
  }
}

// A page of more than two of a plain file's move chunks, each byte of its
// data telling where it belongs.
std::vector<uint8_t> HugePage() {
  std::vector<uint8_t> page = Page(0xE5, 0);
  const size_t size = 2 * size_t(MoveBuffer::kLargeSize) + 5000;
  for (size_t i = 0; i < size; ++i) page.push_back(uint8_t(i * 7 + i / 251));
  return page;
}

// The same on a real file, where the cut is the file's end of file and the
// pages move in large chunks.
TEST(CompactionOnDisk, PagesMoveAndTheFileIsCut) {
  struct Case {
    const char* what;
    std::vector<uint8_t> before;
    int32_t first, last;
    std::vector<uint8_t> expected;
  };
  const std::vector<uint8_t> huge = HugePage();
  const Case cases[] = {
      {"middle page", Dcx({kA, kB, kC}), 2, 2, Dcx({kA, kC})},
      {"last page, nothing moves", Dcx({kA, kB, kC}), 3, 3, Dcx({kA, kB})},
      {"first two pages of a long one", Dcx({kA, kB, kBig}), 1, 2, Dcx({kBig})},
      {"a huge page moves over its own bytes", Dcx({kA, huge, kC}), 1, 1, Dcx({huge, kC})},
      {"pages behind a huge one move over it", Dcx({kA, huge, kB, kC}), 2, 2, Dcx({kA, kB, kC})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocOnFile f("pages.dcx");
    f.SetFile(c.before);
    ASSERT_EQ(TavPcxDocOpen(f.doc()), 0);
    ASSERT_EQ(TavPcxDocPageDelete(f.doc(), c.first, c.last), 0);
    f.doc()->pageMode = TAV_PAGE_INSERT;
    EXPECT_EQ(TavPcxDocClose(f.doc()), 0);
    EXPECT_EQ(f.File(), c.expected);
  }
}

}  // namespace
}  // namespace tavpcx::document
