// Handing out a page's stored data: pieces of any size, the end of the data,
// starting over, pages read in turn, failing streams; and the values of tags
// held in the tag or in the stream.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "page/page_test_util.h"

namespace tavpcx::test {
namespace {

// A 1-bit PCX file whose 30 data bytes are numbered, open, and its page open
// for reading; the calls of the opens are forgotten.
class PageRead : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(d.Open(file), 0);
    page = d.Page(1);
    ASSERT_TRUE(page);
    d.io().ClearCalls();
  }

  // The next count bytes the page hands out, which must all come.
  Bytes Next(int32_t count) {
    Bytes buffer(size_t(count), 0xEE);
    EXPECT_EQ(TavPcxPageRead(page.get(), buffer.data(), count), count);
    return buffer;
  }

  const Bytes file = PcxFile(PcxHeaderFields().Image(16, 4)).Data(Numbered(30, 5)).Bytes();
  PageDoc d;
  PagePtr page;
};

// ---------------------------------------------------------------------------

struct PieceCase {
  int32_t piece;
  std::vector<int32_t> results;  // what the reads return, in order, up to the end
};

std::ostream& operator<<(std::ostream& out, const PieceCase& c) {
  return out << "pieces of " << c.piece;
}

class ReadPieces : public PageRead, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(ReadPieces, FullPiecesThenTheRestThenEndOfData) {
  const PieceCase& c = GetParam();
  Bytes got;
  // A buffer only as large as the data: a count beyond what is left must
  // never be written past it.
  Bytes buffer(30);
  std::vector<int32_t> results;
  for (size_t i = 0; i < c.results.size(); ++i) {
    const int32_t n = TavPcxPageRead(page.get(), buffer.data(), c.piece);
    results.push_back(n);
    if (n > 0) got.insert(got.end(), buffer.begin(), buffer.begin() + n);
  }
  EXPECT_EQ(results, c.results);
  EXPECT_EQ(got, Slice(file, 128, file.size()));
  // And it stays at the end.
  EXPECT_EQ(TavPcxPageRead(page.get(), buffer.data(), c.piece), -1);
  EXPECT_EQ(TavPcxError(d.doc()), TAV_E_END_OF_DATA);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadPieces,
                         ::testing::Values(PieceCase{7, {7, 7, 7, 7, 2, -1}},
                                           PieceCase{10, {10, 10, 10, -1}}, PieceCase{30, {30, -1}},
                                           PieceCase{31, {30, -1}}, PieceCase{1000, {30, -1}},
                                           PieceCase{INT32_MAX, {30, -1}}),
                         [](const auto& info) {
                           return "Piece" + std::to_string(info.param.piece);
                         });

TEST_F(PageRead, EachReadIsOneStreamReadStraightIntoTheBuffer) {
  uint8_t buffer[64];
  ASSERT_EQ(TavPcxPageRead(page.get(), buffer, 12), 12);
  ASSERT_EQ(TavPcxPageRead(page.get(), buffer, 1000), 18);
  const std::vector<IoCallRecord> reads = d.io().CallsOf(IoCall::Read);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].count, 12);
  EXPECT_EQ(reads[1].count, 18);
  // One seek, to the page's data; the second read follows on.
  ASSERT_EQ(d.io().Count(IoCall::Seek), 1u) << d.io().Trace();
  EXPECT_EQ(d.io().CallsOf(IoCall::Seek)[0].offset, 128);
  // At the end nothing is asked of the stream.
  d.io().ClearCalls();
  EXPECT_EQ(TavPcxPageRead(page.get(), buffer, 10), -1);
  EXPECT_EQ(d.io().Count(IoCall::Any), 0u);
}

TEST_F(PageRead, ZeroBytesDeliversNothingAndMovesNothing) {
  uint8_t buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(TavPcxPageRead(page.get(), buffer, 0), 0);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(Next(5), Slice(file, 128, 133));
  EXPECT_EQ(TavPcxPageRead(page.get(), buffer, 0), 0);
  EXPECT_EQ(Next(5), Slice(file, 133, 138));
}

TEST_F(PageRead, ResetStartsTheDataOverWithoutTouchingTheStream) {
  uint8_t buffer[8];
  ASSERT_EQ(TavPcxPageRead(page.get(), buffer, 8), 8);
  d.io().ClearCalls();
  EXPECT_EQ(TavPcxPageReset(page.get()), 0);
  EXPECT_EQ(d.io().Count(IoCall::Any), 0u);
  EXPECT_EQ(ReadAll(page.get(), 8), Slice(file, 128, file.size()));
  // Also after the end.
  EXPECT_EQ(TavPcxPageReset(page.get()), 0);
  EXPECT_EQ(ReadAll(page.get(), 11), Slice(file, 128, file.size()));
  EXPECT_EQ(d.File(), file);
}

TEST(DcxPageRead, TwoPagesReadInTurnEachDeliverTheirOwnBytes) {
  DcxBuilder dcx;
  dcx.Page(PcxFile(PcxHeaderFields().Image(16, 4)).Data(Numbered(100, 1)).Bytes());
  dcx.Page(PcxFile(PcxHeaderFields().Image(16, 4)).Data(Numbered(150, 2)).Bytes());
  const Bytes file = dcx.Bytes();
  const std::vector<uint32_t> off = dcx.Offsets();
  PageDoc d;
  ASSERT_EQ(d.Open(file), 0);
  PagePtr a = d.Page(1);
  PagePtr b = d.Page(2);
  ASSERT_TRUE(a && b);
  d.io().ClearCalls();

  Bytes gotA, gotB;
  uint8_t buffer[9];
  // Runs on one page seek once, at their start; every switch seeks.
  auto run = [&](PcxPage* page, Bytes& got, int reads) {
    const size_t seeksBefore = d.io().Count(IoCall::Seek);
    for (int i = 0; i < reads; ++i) {
      const int32_t n = TavPcxPageRead(page, buffer, 9);
      if (n < 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return d.io().Count(IoCall::Seek) - seeksBefore;
  };
  EXPECT_EQ(run(a.get(), gotA, 3), 1u);
  EXPECT_EQ(run(b.get(), gotB, 3), 1u);
  for (int i = 0; i < 20; ++i) {
    run(a.get(), gotA, 1);
    run(b.get(), gotB, 1);
  }
  EXPECT_EQ(gotA, Slice(file, off[0] + 128, off[1]));
  EXPECT_EQ(gotB, Slice(file, off[1] + 128, file.size()));
  // Every seek went to the read position of the page that read next.
  for (const IoCallRecord& s : d.io().CallsOf(IoCall::Seek)) {
    EXPECT_EQ(s.origin, 0);
    const bool inA = s.offset >= int32_t(off[0] + 128) && s.offset < int32_t(off[1]);
    const bool inB = s.offset >= int32_t(off[1] + 128) && s.offset < int32_t(file.size());
    EXPECT_TRUE(inA || inB) << s;
  }
}

// ---------------------------------------------------------------------------
// Streams that fail: -1 with the code, and the same read can be repeated.

TEST_F(PageRead, AShortReadGivesShortRead_TheRepeatReadsTheSamePlace) {
  uint8_t buffer[20];
  ASSERT_EQ(TavPcxPageRead(page.get(), buffer, 4), 4);
  d.io().ShortRead(1, 5);
  EXPECT_EQ(TavPcxPageRead(page.get(), buffer, 20), -1);
  EXPECT_EQ(TavPcxError(d.doc()), TAV_E_SHORT_READ);
  d.io().ClearCalls();
  ASSERT_EQ(TavPcxPageRead(page.get(), buffer, 20), 20);
  EXPECT_EQ(Bytes(buffer, buffer + 20), Slice(file, 132, 152));
  // The tracked position ran ahead of the stream, so the repeat seeks back.
  ASSERT_EQ(d.io().Count(IoCall::Seek), 1u);
  EXPECT_EQ(d.io().CallsOf(IoCall::Seek)[0].offset, 132);
}

TEST_F(PageRead, AFailedReadPassesTheStreamsCodeOn) {
  uint8_t buffer[30];
  ASSERT_EQ(TavPcxPageRead(page.get(), buffer, 10), 10);
  d.io().FailNth(IoCall::Read, 1, TAV_E_READ_FAILED);
  EXPECT_EQ(TavPcxPageRead(page.get(), buffer, 10), -1);
  EXPECT_EQ(TavPcxError(d.doc()), TAV_E_READ_FAILED);
  d.io().ClearCalls();
  ASSERT_EQ(TavPcxPageRead(page.get(), buffer, 30), 20);
  EXPECT_EQ(Bytes(buffer, buffer + 20), Slice(file, 138, 158));
  // Where the failed read left the stream is not known: the repeat seeks.
  ASSERT_EQ(d.io().Count(IoCall::Seek), 1u) << d.io().Trace();
  EXPECT_EQ(d.io().CallsOf(IoCall::Seek)[0].offset, 138);
}

TEST(DcxPageRead, ASeekThatDoesNotArriveIsSeekFailed) {
  DcxBuilder dcx;
  dcx.Page(PcxFile(PcxHeaderFields().Image(16, 4)).Data(Numbered(40, 1)).Bytes());
  dcx.Page(PcxFile(PcxHeaderFields().Image(16, 4)).Data(Numbered(40, 2)).Bytes());
  const Bytes file = dcx.Bytes();
  const std::vector<uint32_t> off = dcx.Offsets();
  PageDoc d;
  ASSERT_EQ(d.Open(file), 0);
  PagePtr a = d.Page(1);
  PagePtr b = d.Page(2);  // the stream now stands in page 2
  ASSERT_TRUE(a && b);
  uint8_t buffer[40];
  // An error code, and a position that is not the one asked for.
  for (int32_t result : {int32_t(TAV_E_SEEK_FAILED), int32_t(5)}) {
    d.io().FailNth(IoCall::Seek, 1, result);
    EXPECT_EQ(TavPcxPageRead(a.get(), buffer, 10), -1) << result;
    EXPECT_EQ(TavPcxError(d.doc()), TAV_E_SEEK_FAILED) << result;
  }
  d.io().ClearFailures();
  ASSERT_EQ(TavPcxPageRead(a.get(), buffer, 40), 40);
  EXPECT_EQ(Bytes(buffer, buffer + 40), Slice(file, off[0] + 128, off[1]));
}

TEST_F(PageRead, ANegativeCountOrNoBufferIsRefusedBeforeTheStream) {
  uint8_t buffer[8];
  for (int32_t count : {-1, -30, INT32_MIN}) {
    EXPECT_EQ(TavPcxPageRead(page.get(), buffer, count), -1) << count;
    EXPECT_EQ(TavPcxError(d.doc()), TAV_E_NO_ROOM) << count;
  }
  EXPECT_EQ(TavPcxPageRead(page.get(), nullptr, 8), -1);
  EXPECT_EQ(TavPcxError(d.doc()), TAV_E_NO_ROOM);
  EXPECT_EQ(d.io().Count(IoCall::Any), 0u);
  // Nothing wanted, nothing needed.
  EXPECT_EQ(TavPcxPageRead(page.get(), nullptr, 0), 0);
  EXPECT_EQ(Next(8), Slice(file, 128, 136));
}

// ---------------------------------------------------------------------------
// TavPcxPageGetData.

class GetData : public ::testing::Test {
 protected:
  void SetUp() override {
    DcxBuilder dcx;
    dcx.Page(PcxFile(PcxHeaderFields().Image(16, 4, 4)).Data(Numbered(200, 3)).Bytes());
    file_ = dcx.Bytes();
    ASSERT_EQ(d_.Open(file_), 0);
    page_ = d_.Page(1);
    ASSERT_TRUE(page_);
    d_.io().ClearCalls();
  }
  void TearDown() override {
    for (Tag t : made_) TagFree(t);
  }
  // A free-standing LONG tag whose one value is offset, held in the stream.
  Tag StreamTag(int32_t offset) {
    Tag t = TagCreate(40000, TAV_FT_LONG, 0);
    made_.push_back(t);
    EXPECT_EQ(TagSetLong(t, offset), 0);
    EXPECT_EQ(TagSetFlags(t, TAV_TAGF_IN_STREAM), 0);
    return t;
  }

  PageDoc d_;
  Bytes file_;
  PagePtr page_;
  std::vector<Tag> made_;
};

TEST_F(GetData, ATagHoldingItsValuesAnswersAsTheTagLibraryDoes) {
  Tag map = TagListFind(TavPcxPageTags(page_.get()), TAV_TAG_COLOR_MAP);
  ASSERT_NE(map, nullptr);
  // A failure recorded before is left alone by the tag-held path.
  d_.doc()->lastError = TAV_E_END_OF_DATA;
  struct Ask {
    int32_t index, type, count;
  };
  for (const Ask& a : {Ask{0, TAV_FT_SHORT, 48}, Ask{5, TAV_FT_SHORT, 10}, Ask{47, TAV_FT_LONG, 1},
                       Ask{16, TAV_FT_LONG, 16}, Ask{40, TAV_FT_SHORT, 0}}) {
    std::vector<uint32_t> viaDriver(64, 0xEEEEEEEE), direct(64, 0xEEEEEEEE);
    EXPECT_EQ(TavPcxPageGetData(page_.get(), map, a.index, a.type, a.count, viaDriver.data()), 0);
    EXPECT_EQ(TagGetValues(map, a.index, a.type, a.count, direct.data()), 0);
    EXPECT_EQ(viaDriver, direct) << a.index << " " << a.count;
  }
  uint16_t v[4];
  EXPECT_EQ(TavPcxPageGetData(page_.get(), map, 46, TAV_FT_SHORT, 4, v), TAV_TAG_E_RANGE);
  EXPECT_EQ(TavPcxPageGetData(page_.get(), map, -1, TAV_FT_SHORT, 1, v), TAV_TAG_E_RANGE);
  EXPECT_EQ(TavPcxPageGetData(page_.get(), nullptr, 0, TAV_FT_SHORT, 1, v), TAV_TAG_E_NULL);
  EXPECT_EQ(TavPcxError(d_.doc()), TAV_E_END_OF_DATA);
  EXPECT_EQ(d_.io().Count(IoCall::Any), 0u);
}

TEST_F(GetData, AStreamHeldTagReadsCountBytesStartingIndexBytesAfterItsOffset) {
  struct Ask {
    int32_t offset, index, count;
  };
  const auto size = int32_t(file_.size());
  for (const Ask& a : {Ask{0, 0, 4}, Ask{4100, 3, 50}, Ask{4228, 0, 200}, Ask{size - 10, 2, 8},
                       Ask{size - 20, 20, 0}, Ask{4300, -100, 16}}) {
    Tag t = StreamTag(a.offset);
    Bytes buffer(size_t(a.count) + 4, 0xEE);
    // The field type plays no part: the counts are bytes.
    for (int32_t type : {int32_t(TAV_FT_SHORT), int32_t(TAV_FT_RATIONAL), int32_t(99)}) {
      ASSERT_EQ(TavPcxPageGetData(page_.get(), t, a.index, type, a.count, buffer.data()), 0)
          << a.offset << "+" << a.index;
      const size_t at = size_t(a.offset + a.index);
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + a.count),
                Slice(file_, at, at + size_t(a.count)));
      EXPECT_EQ(buffer[size_t(a.count)], 0xEE);
    }
  }
}

TEST_F(GetData, StreamHeldValuesFollowOnWithoutASeekAndThePageReadGoesBack) {
  Tag t = StreamTag(4100);
  uint8_t buffer[8];
  ASSERT_EQ(TavPcxPageGetData(page_.get(), t, 0, TAV_FT_LONG, 4, buffer), 0);
  ASSERT_EQ(TavPcxPageGetData(page_.get(), t, 4, TAV_FT_LONG, 4, buffer), 0);
  EXPECT_EQ(Bytes(buffer, buffer + 4), Slice(file_, 4104, 4108));
  EXPECT_EQ(d_.io().Count(IoCall::Seek), 1u) << d_.io().Trace();
  ASSERT_EQ(TavPcxPageRead(page_.get(), buffer, 8), 8);
  EXPECT_EQ(Bytes(buffer, buffer + 8), Slice(file_, 4228, 4236));
}

TEST_F(GetData, StreamHeldFailuresAreReturnedAndRecorded) {
  uint8_t buffer[32];
  const auto size = int32_t(file_.size());
  struct Bad {
    const char* what;
    int32_t offset, index, count;
    int32_t status;
    bool seeks;  // whether the stream may be asked to seek
  };
  Tag known = StreamTag(4100);
  for (const Bad& b : {Bad{"position above 2^31", INT32_MAX, 1, 4, TAV_E_SEEK_FAILED, false},
                       Bad{"position below 0", 10, -20, 4, TAV_E_SEEK_FAILED, false},
                       Bad{"negative offset", -4, 0, 4, TAV_E_SEEK_FAILED, false},
                       Bad{"past the stream's end", size - 10, 0, 20, TAV_E_SHORT_READ, true},
                       Bad{"negative count", 4100, 0, -1, TAV_E_NO_ROOM, false}}) {
    // The stream stands at 4104 when the call comes, and the driver knows it.
    ASSERT_EQ(TavPcxPageGetData(page_.get(), known, 0, TAV_FT_LONG, 4, buffer), 0);
    d_.io().ClearCalls();
    Tag t = StreamTag(b.offset);
    EXPECT_EQ(TavPcxPageGetData(page_.get(), t, b.index, TAV_FT_LONG, b.count, buffer), b.status)
        << b.what;
    EXPECT_EQ(TavPcxError(d_.doc()), b.status) << b.what;
    if (!b.seeks) {
      EXPECT_EQ(d_.io().Count(IoCall::Any), 0u) << b.what << "\n" << d_.io().Trace();
    }
    if (b.status == TAV_E_SEEK_FAILED) {
      // The position is forgotten: the values at 4104 are sought, not assumed.
      d_.io().ClearCalls();
      ASSERT_EQ(TavPcxPageGetData(page_.get(), known, 4, TAV_FT_LONG, 4, buffer), 0) << b.what;
      EXPECT_EQ(Bytes(buffer, buffer + 4), Slice(file_, 4104, 4108)) << b.what;
      EXPECT_EQ(d_.io().Count(IoCall::Seek), 1u) << b.what << "\n" << d_.io().Trace();
    }
  }
  // The stream refusing the seek or the read.
  Tag t = StreamTag(4100);
  d_.io().FailNth(IoCall::Seek, 1, TAV_E_SEEK_FAILED);
  EXPECT_EQ(TavPcxPageGetData(page_.get(), t, 0, TAV_FT_LONG, 4, buffer), TAV_E_SEEK_FAILED);
  d_.io().FailNth(IoCall::Read, 1, TAV_E_READ_FAILED);
  EXPECT_EQ(TavPcxPageGetData(page_.get(), t, 0, TAV_FT_LONG, 4, buffer), TAV_E_READ_FAILED);
  EXPECT_EQ(TavPcxError(d_.doc()), TAV_E_READ_FAILED);
  // Neither failure leaves a position that is taken for granted.
  d_.io().ClearCalls();
  ASSERT_EQ(TavPcxPageGetData(page_.get(), t, 0, TAV_FT_LONG, 4, buffer), 0);
  EXPECT_EQ(Bytes(buffer, buffer + 4), Slice(file_, 4100, 4104));
  EXPECT_EQ(d_.io().Count(IoCall::Seek), 1u) << d_.io().Trace();
  // A stream-held tag without its offset value has no place to read from.
  Tag empty = StreamTag(4100);
  ASSERT_EQ(TagSetCount(empty, 0), 0);
  d_.io().ClearCalls();
  EXPECT_EQ(TavPcxPageGetData(page_.get(), empty, 0, TAV_FT_LONG, 4, buffer), TAV_TAG_E_RANGE);
  EXPECT_EQ(TavPcxError(d_.doc()), TAV_TAG_E_RANGE);
  EXPECT_EQ(d_.io().Count(IoCall::Any), 0u);
  // Without a buffer nothing is read.
  EXPECT_EQ(TavPcxPageGetData(page_.get(), t, 0, TAV_FT_LONG, 4, nullptr), TAV_E_NO_ROOM);
  // The page still reads from its own place afterwards.
  ASSERT_EQ(TavPcxPageRead(page_.get(), buffer, 8), 8);
  EXPECT_EQ(Bytes(buffer, buffer + 8), Slice(file_, 4228, 4236));
}

}  // namespace
}  // namespace tavpcx::test
