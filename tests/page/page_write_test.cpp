// Page data writing: the host's bytes stored as given, right behind the
// header, one write per call and no seek; failures and refusals.
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "page/pcx_page.h"
#include "write/write_support.h"

namespace tavpcx::write {
namespace {

using test::IoCall;
using test::PcxHeaderFields;

std::vector<test::IoCallRecord> CallsSince(const test::RecordingIo& io, size_t from) {
  return std::vector<test::IoCallRecord>(io.Calls().begin() + long(from), io.Calls().end());
}

// A written page's tags: 24 pixels, one line, one bit.
void SmallPage(PcxPage* page) {
  SetLongTag(page, TAV_TAG_IMAGE_WIDTH, 24);
  SetLongTag(page, TAV_TAG_IMAGE_LENGTH, 1);
}

struct Kind {
  const char* name;
  int32_t kind;
  const char16_t* stream;
  const char* name8;
  int32_t headerAt;  // where the first header of a new document goes
};

class PageWrite : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    ASSERT_EQ(session.Open(), 0);
    ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 1, TAV_PAGE_INSERT), 0);
    SmallPage(page);
  }
  Bytes File() const { return io.File(GetParam().stream); }

  test::RecordingIo io;
  Session session{&io, GetParam().name8, GetParam().kind};
  PcxPage* page = nullptr;
};

TEST_P(PageWrite, CountZeroWritesTheHeaderOnly) {
  io.ClearCalls();
  ASSERT_EQ(TavPcxPageWrite(page, nullptr, 0), 0);
  const int32_t at = GetParam().headerAt;
  EXPECT_EQ(File().size(), size_t(at) + 128);
  // The header is one write of 128 bytes (after the directory in a DCX
  // document); no data write of 0 bytes, which would cut the stream.
  const auto writes = io.CallsOf(IoCall::Write);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().count, 128);
  EXPECT_EQ(writes.size(), GetParam().kind == TAV_KIND_DCX ? 2u : 1u) << io.Trace();
}

TEST_P(PageWrite, PiecesFollowOneAnotherWithoutSeekOrBuffer) {
  Bytes first(100), second(50);
  std::iota(first.begin(), first.end(), uint8_t(0xA0));  // crosses 0xC0: run bytes too
  std::iota(second.begin(), second.end(), uint8_t(0xF0));
  ASSERT_EQ(TavPcxPageWrite(page, first.data(), 100), 100);
  const size_t mark = io.Calls().size();
  ASSERT_EQ(TavPcxPageWrite(page, second.data(), 50), 50);
  // The second call is exactly one write of the caller's 50 bytes.
  const auto calls = CallsSince(io, mark);
  ASSERT_EQ(calls.size(), 1u) << io.Trace();
  EXPECT_EQ(calls[0].call, IoCall::Write);
  EXPECT_EQ(calls[0].written, second);

  const int32_t start = GetParam().headerAt + 128;
  const Bytes file = File();
  ASSERT_EQ(file.size(), size_t(start) + 150);
  EXPECT_EQ(Bytes(file.begin() + start, file.begin() + start + 100), first);
  EXPECT_EQ(Bytes(file.begin() + start + 100, file.end()), second);
}

TEST_P(PageWrite, FirstCallWritesDataRightBehindTheHeaderWithoutSeeking) {
  const uint8_t data[4] = {0xC3, 0xFF, 0x01, 0x02};
  io.ClearCalls();
  ASSERT_EQ(TavPcxPageWrite(page, data, 4), 4);
  const auto& calls = io.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2].call, IoCall::Write);
  EXPECT_EQ(calls[calls.size() - 2].count, 128);
  EXPECT_EQ(calls.back().call, IoCall::Write);
  EXPECT_EQ(calls.back().written, Bytes(data, data + 4));
}

// A write that does not reach the stream whole (the header's or the data's,
// failing outright or storing only its first bytes) is final: later writes
// are refused with its code without touching the stream, the close returns
// it, and a created document whose only page failed is removed at its close.
TEST_P(PageWrite, FailedWriteIsFinalAndTheCreatedDocumentGoes) {
  struct Case {
    const char* what;
    bool afterFirstPiece;  // else the first call's header write fails
    int32_t stored;        // bytes the failing write stores; -1: it fails outright
  };
  const bool dcx = GetParam().kind == TAV_KIND_DCX;
  const Case cases[] = {
      {"header fails", false, -1},
      {"header comes short", false, 60},
      {"data fail", true, -1},
      {"data come short", true, 7},
  };
  const Bytes data(30, 0x42);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RecordingIo io;
    {
      Session session(&io, GetParam().name8, GetParam().kind);
      ASSERT_EQ(session.Open(), 0);
      PcxPage* page = nullptr;
      ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 1, TAV_PAGE_INSERT), 0);
      SmallPage(page);
      if (c.afterFirstPiece) {
        ASSERT_EQ(TavPcxPageWrite(page, data.data(), 30), 30);
      }
      // The first call's writes: the directory (DCX), the header, the data.
      const int failing = c.afterFirstPiece ? 1 : dcx ? 2 : 1;
      if (c.stored < 0) {
        io.FailNth(IoCall::Write, failing, TAV_E_DISK_FULL);
      } else {
        io.ShortWrite(failing, c.stored, TAV_E_DISK_FULL);
      }
      EXPECT_EQ(TavPcxPageWrite(page, data.data(), 30), -1);
      EXPECT_EQ(session.Error(), TAV_E_DISK_FULL);
      io.ClearFailures();

      const size_t calls = io.Calls().size();
      EXPECT_EQ(TavPcxPageWrite(page, data.data(), 30), -1);
      EXPECT_EQ(session.Error(), TAV_E_DISK_FULL);
      EXPECT_EQ(io.Calls().size(), calls) << "a refused write touches no stream";

      EXPECT_EQ(TavPcxPageClose(page), TAV_E_DISK_FULL);
      EXPECT_EQ(session.Error(), TAV_E_DISK_FULL);
      EXPECT_EQ(session.PageCount(), 0);
      // No header was written over the failed page's bytes.
      for (size_t k = calls; k < io.Calls().size(); ++k) {
        if (io.Calls()[k].call == IoCall::Write) {
          EXPECT_NE(io.Calls()[k].count, 128) << io.Trace();
        }
      }
    }
    EXPECT_FALSE(io.HasFile(GetParam().stream)) << "the created document is removed";
  }
}

TEST_P(PageWrite, NegativeCountIsRefusedBeforeAnything) {
  io.ClearCalls();
  const uint8_t data[1] = {0};
  EXPECT_EQ(TavPcxPageWrite(page, data, -5), -1);
  EXPECT_EQ(session.Error(), TAV_E_NO_ROOM);
  EXPECT_EQ(io.Count(IoCall::Write), 0u);
}

TEST_P(PageWrite, DataWrittenAfterAResetFollowTheEarlierData) {
  const Bytes a(10, 0x01), b(5, 0x02);
  ASSERT_EQ(TavPcxPageWrite(page, a.data(), 10), 10);
  ASSERT_EQ(TavPcxPageReset(page), 0);
  ASSERT_EQ(TavPcxPageWrite(page, b.data(), 5), 5);
  const int32_t start = GetParam().headerAt + 128;
  const Bytes file = File();
  ASSERT_EQ(file.size(), size_t(start) + 15);
  EXPECT_EQ(Bytes(file.begin() + start, file.end()),
            Bytes({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PageWrite,
                         ::testing::Values(Kind{"Pcx", TAV_KIND_PCX, u"doc.pcx", "doc.pcx", 0},
                                           Kind{"Dcx", TAV_KIND_DCX, u"doc.dcx", "doc.dcx", 4100}),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.name);
                         });

TEST(PageWriteBytes, EveryValueAndRunStoredUnchangedInAnyPieces) {
  Bytes data;
  for (int v = 0; v < 256; ++v) data.push_back(uint8_t(v));
  data.insert(data.end(), 200, 0xC0);
  data.insert(data.end(), {0xFF, 0xFF, 0x00, 0xC1});
  for (int32_t piece : {1, 7, 300, int32_t(data.size())}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    test::RecordingIo io;
    Session session(&io, "doc.dcx", TAV_KIND_DCX);
    ASSERT_EQ(session.Open(), 0);
    PcxPage* page = nullptr;
    ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 1, TAV_PAGE_INSERT), 0);
    SmallPage(page);
    for (size_t at = 0; at < data.size(); at += size_t(piece)) {
      const auto n = int32_t(std::min(data.size() - at, size_t(piece)));
      ASSERT_EQ(TavPcxPageWrite(page, data.data() + at, n), n);
    }
    ASSERT_EQ(TavPcxPageClose(page), 0);
    const Bytes file = io.File(u"doc.dcx");
    ASSERT_EQ(file.size(), 4228 + data.size());
    EXPECT_EQ(Bytes(file.begin() + 4228, file.end()), data);
    // Read back as stored.
    EXPECT_EQ(ReadBack(session, 1, false).data, data);
  }
}

// A page opened for reading has its bytes in the stream already: a write
// would append a header and repoint the page's entry.
TEST(PageWriteRefused, OnAPageOpenedForReading) {
  const Bytes pcx = test::PcxFile(PcxHeaderFields().Image(16, 2)).Data({0xC4, 0x00}).Bytes();
  test::DcxBuilder builder;
  builder.Page(pcx).Page(pcx);
  for (const bool dcx : {false, true}) {
    SCOPED_TRACE(dcx ? "dcx" : "pcx");
    test::RecordingIo io;
    const Bytes original = dcx ? builder.Bytes() : pcx;
    io.SetFile(u"doc.in", original);
    Session session(&io, "doc.in");
    ASSERT_EQ(session.Open(), 0);
    const std::vector<int32_t> offsets = session.Offsets();
    PcxPage* page = nullptr;
    ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 1, TAV_PAGE_READ), 0);
    io.ClearCalls();
    const uint8_t data[2] = {0xC4, 0xFF};
    EXPECT_EQ(TavPcxPageWrite(page, data, 2), -1);
    EXPECT_EQ(session.Error(), TAV_E_ACCESS_DENIED);
    EXPECT_EQ(TavPcxPageWrite(page, data, 0), -1);
    EXPECT_EQ(io.Count(IoCall::Write), 0u) << io.Trace();
    EXPECT_EQ(session.Offsets(), offsets);
    ASSERT_EQ(TavPcxPageClose(page), 0);
    ASSERT_EQ(session.Close(), 0);
    EXPECT_EQ(io.File(u"doc.in"), original);
  }
}

// Another page read between two writes moves the shared stream; the data of
// the page being written still go behind its own bytes, not over the page read.
TEST(PageWriteInterleaved, ReadingAnotherPageBetweenWrites) {
  const Image a = Pattern(50, 9, 1, 1, 3);
  const Image b = Pattern(70, 6, 1, 1, 4);
  const Image n = Pattern(90, 12, 1, 1, 5);
  test::RecordingIo io;
  {
    Session session(&io, "doc.dcx", TAV_KIND_DCX);
    ASSERT_EQ(session.Open(), 0);
    WriteImage(session, 1, TAV_PAGE_INSERT, a);
    WriteImage(session, 2, TAV_PAGE_INSERT, b);
  }
  Session session(&io, "doc.dcx", TAV_KIND_DCX);
  ASSERT_EQ(session.Open(), 0);
  PcxPage* page = nullptr;
  ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 3, TAV_PAGE_INSERT), 0);
  Describe(page, n);
  const Bytes coded = n.Coded();
  const auto half = int32_t(coded.size() / 2);
  ASSERT_EQ(TavPcxPageWrite(page, coded.data(), half), half);
  // Copying from page 1 while writing page 3, as a host copying pages does.
  EXPECT_EQ(ReadBack(session, 1).pixels, a.pixels);
  const auto rest = int32_t(coded.size()) - half;
  ASSERT_EQ(TavPcxPageWrite(page, coded.data() + half, rest), rest) << session.Error();
  ASSERT_EQ(TavPcxPageClose(page), 0);
  ASSERT_EQ(session.Close(), 0);

  Session check(&io, "doc.dcx", TAV_KIND_DCX);
  ASSERT_EQ(check.Open(), 0);
  ASSERT_EQ(check.PageCount(), 3);
  EXPECT_EQ(ReadBack(check, 1).pixels, a.pixels);
  EXPECT_EQ(ReadBack(check, 2).pixels, b.pixels);
  EXPECT_EQ(ReadBack(check, 3).pixels, n.pixels);
  EXPECT_EQ(ReadBack(check, 3).data, coded);
}

}  // namespace
}  // namespace tavpcx::write
