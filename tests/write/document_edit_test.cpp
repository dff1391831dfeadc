// Pages written into documents that already hold pages: inserting,
// appending, replacing and deleting, the compaction at the document's close,
// and the pages that open for writing but never receive data.
#include <gtest/gtest.h>

#include <string>

#include "page/pcx_page.h"
#include "write/write_support.h"

namespace tavpcx::write {
namespace {

using test::PcxHeaderFields;

Bytes Slice(const Bytes& b, size_t from, size_t count) {
  EXPECT_LE(from + count, b.size());
  if (from + count > b.size()) return {};
  return Bytes(b.begin() + long(from), b.begin() + long(from + count));
}

uint32_t PageSize(const Image& image) { return uint32_t(128 + image.Coded().size()); }

// A DCX document of three pages written by the driver, on a RecordingIo.
class ThreePages : public ::testing::Test {
 protected:
  void SetUp() override {
    Session session(&io, "doc.dcx", TAV_KIND_DCX);
    ASSERT_EQ(session.Open(), 0);
    WriteImage(session, 1, TAV_PAGE_INSERT, a);
    WriteImage(session, 2, TAV_PAGE_INSERT, b);
    WriteImage(session, 3, TAV_PAGE_INSERT, c);
    ASSERT_EQ(session.Close(), 0);
    original = io.File(u"doc.dcx");
    ASSERT_EQ(DcxDirectory(original),
              (std::vector<uint32_t>{4100, 4100 + PageSize(a), 4100 + PageSize(a) + PageSize(b)}));
    ASSERT_EQ(original.size(), 4100 + PageSize(a) + PageSize(b) + PageSize(c));
  }

  // Every listed page of the stream, decoded straight from its bytes.
  std::vector<Bytes> PagesOnDisk() const {
    const Bytes file = io.File(u"doc.dcx");
    std::vector<Bytes> out;
    for (uint32_t off : DcxDirectory(file)) out.push_back(PixelsAt(file, off));
    return out;
  }
  // The same through a new instance: our reader and the host's decoder.
  std::vector<Bytes> PagesRead() {
    Session session(&io, "doc.dcx", TAV_KIND_DCX);
    EXPECT_EQ(session.Open(), 0);
    std::vector<Bytes> out;
    for (int32_t p = 1; p <= session.PageCount(); ++p) out.push_back(ReadBack(session, p).pixels);
    return out;
  }
  void ExpectPages(const std::vector<const Image*>& images) {
    std::vector<Bytes> expected;
    for (const Image* image : images) expected.push_back(image->pixels);
    EXPECT_EQ(PagesOnDisk(), expected);
    EXPECT_EQ(PagesRead(), expected);
  }

  test::RecordingIo io;
  Image a = Pattern(64, 10, 1, 1, 11);
  Image b = Pattern(120, 7, 1, 1, 12);
  Image c = Pattern(33, 20, 1, 1, 13);
  Image n = Pattern(80, 9, 1, 1, 14);
  Bytes original;
};

TEST_F(ThreePages, InsertInTheMiddleAppendsTheBytesAndListsThePageThere) {
  {
    Session session(&io, "doc.dcx");
    ASSERT_EQ(session.Open(), 0);
    WriteImage(session, 2, TAV_PAGE_INSERT, n);
  }
  const Bytes file = io.File(u"doc.dcx");
  const uint32_t end = uint32_t(original.size());
  EXPECT_EQ(DcxDirectory(file), (std::vector<uint32_t>{4100, end, 4100 + PageSize(a),
                                                       4100 + PageSize(a) + PageSize(b)}));
  ASSERT_EQ(file.size(), end + PageSize(n));
  EXPECT_EQ(Slice(file, 4100, end - 4100), Slice(original, 4100, end - 4100));
  ExpectPages({&a, &n, &b, &c});
}

TEST_F(ThreePages, PageFiveOfThreeIsAppendedAsPageFour) {
  Session session(&io, "doc.dcx");
  ASSERT_EQ(session.Open(), 0);
  PcxPage* page = nullptr;
  ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 5, TAV_PAGE_INSERT), 0);
  EXPECT_EQ(page->pageNo, 4);
  EXPECT_EQ(session.PageCount(), 4);
  Describe(page, n);
  const Bytes coded = n.Coded();
  ASSERT_EQ(TavPcxPageWrite(page, coded.data(), int32_t(coded.size())), int32_t(coded.size()));
  ASSERT_EQ(TavPcxPageClose(page), 0);
  ASSERT_EQ(session.Close(), 0);
  ExpectPages({&a, &b, &c, &n});
}

// Pages A, B, C; page 2 replaced: A stays, C moves down over B, the new
// page's bytes follow C's and the stream ends right behind them.
TEST_F(ThreePages, ReplaceCompactsAtTheDocumentsClose) {
  {
    Session session(&io, "doc.dcx");
    ASSERT_EQ(session.Open(), 0);
    WriteImage(session, 2, TAV_PAGE_REPLACE, n);
    EXPECT_EQ(session.PageCount(), 3);
  }
  const Bytes file = io.File(u"doc.dcx");
  const uint32_t at = 4100, sa = PageSize(a), sb = PageSize(b), sc = PageSize(c), sn = PageSize(n);
  EXPECT_EQ(DcxDirectory(file), (std::vector<uint32_t>{at, at + sa + sc, at + sa}));
  ASSERT_EQ(file.size(), at + sa + sc + sn);
  EXPECT_EQ(Slice(file, at, sa), Slice(original, at, sa));
  EXPECT_EQ(Slice(file, at + sa, sc), Slice(original, at + sa + sb, sc));
  EXPECT_EQ(Slice(file, at + sa + sc + 128, sn - 128), n.Coded());
  ExpectPages({&a, &n, &c});
}

// A deletion, then a page written (its first header rewrites the directory
// in the stream without the deleted page), then a page read last: the close
// still compacts, or the deleted page's bytes would read as part of the page
// before them. Deleting and reading alone leaves the stream as it was.
TEST_F(ThreePages, DeletionReachesTheStreamOnceAPageWasWrittenWhateverWasOpenedLast) {
  for (const bool write : {true, false}) {
    SCOPED_TRACE(write ? "a page written after the deletion" : "no page written");
    io.SetFile(u"doc.dcx", original);
    {
      Session session(&io, "doc.dcx");
      ASSERT_EQ(session.Open(), 0);
      ASSERT_EQ(TavPcxDocPageDelete(session.doc(), 2, 2), 0);  // A, C
      if (write) WriteImage(session, 3, TAV_PAGE_INSERT, n);   // A, C, N
      EXPECT_EQ(ReadBack(session, 1).pixels, a.pixels);
    }
    const Bytes file = io.File(u"doc.dcx");
    if (!write) {
      EXPECT_EQ(file, original);
      continue;
    }
    const uint32_t at = 4100, sa = PageSize(a), sc = PageSize(c);
    EXPECT_EQ(DcxDirectory(file), (std::vector<uint32_t>{at, at + sa, at + sa + sc}));
    EXPECT_EQ(file.size(), at + sa + sc + PageSize(n));
    ExpectPages({&a, &c, &n});
    Session again(&io, "doc.dcx");
    ASSERT_EQ(again.Open(), 0);
    EXPECT_EQ(ReadBack(again, 1).data, a.Coded()) << "page 1 reads as its own bytes only";
  }
}

// A page whose data do not all reach the stream is not committed: whether
// it was to be appended, inserted or to replace page 2, and whether its
// second piece fails outright or stores its first bytes as a full disk does,
// the document ends byte for byte as it was.
TEST_F(ThreePages, PageThatFailsPartWayLeavesTheDocumentAsItWas) {
  struct Case {
    const char* what;
    int32_t pageNo, mode;
    int32_t stored;  // bytes the failing write stores; -1: it fails outright
  };
  const Case cases[] = {
      {"append, short", 4, TAV_PAGE_INSERT, 9},     {"append, failed", 4, TAV_PAGE_INSERT, -1},
      {"insert, short", 2, TAV_PAGE_INSERT, 9},     {"replace, short", 2, TAV_PAGE_REPLACE, 9},
      {"replace, failed", 2, TAV_PAGE_REPLACE, -1},
  };
  const Bytes coded = n.Coded();
  const auto half = int32_t(coded.size() / 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    io.SetFile(u"doc.dcx", original);
    {
      Session session(&io, "doc.dcx");
      ASSERT_EQ(session.Open(), 0);
      PcxPage* page = nullptr;
      ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, c.pageNo, c.mode), 0);
      Describe(page, n);
      ASSERT_EQ(TavPcxPageWrite(page, coded.data(), half), half);
      if (c.stored < 0) {
        io.FailNth(test::IoCall::Write, 1, TAV_E_DISK_FULL);
      } else {
        io.ShortWrite(1, c.stored, TAV_E_DISK_FULL);
      }
      EXPECT_EQ(TavPcxPageWrite(page, coded.data() + half, int32_t(coded.size()) - half), -1);
      EXPECT_EQ(TavPcxPageClose(page), TAV_E_DISK_FULL);
      EXPECT_EQ(session.PageCount(), 3);
    }
    EXPECT_EQ(io.File(u"doc.dcx"), original);
  }
  ExpectPages({&a, &b, &c});
}

TEST_F(ThreePages, InsertReplaceAndDeleteTogether) {
  const Image y = Pattern(45, 3, 1, 1, 15);
  {
    Session session(&io, "doc.dcx");
    ASSERT_EQ(session.Open(), 0);
    ASSERT_EQ(TavPcxDocPageDelete(session.doc(), 1, 1), 0);  // B, C
    WriteImage(session, 1, TAV_PAGE_INSERT, n);              // N, B, C
    WriteImage(session, 3, TAV_PAGE_REPLACE, y);             // N, B, Y
  }
  const Bytes file = io.File(u"doc.dcx");
  // B moves down to the directory's end, then N and Y, written in that order.
  const uint32_t sb = PageSize(b), sn = PageSize(n);
  EXPECT_EQ(DcxDirectory(file), (std::vector<uint32_t>{4100 + sb, 4100, 4100 + sb + sn}));
  EXPECT_EQ(file.size(), 4100 + sb + sn + PageSize(y));
  ExpectPages({&n, &b, &y});
}

TEST(FullDcx, ReplacingAPageOfAFullDocumentSucceeds) {
  const Image a = Pattern(30, 4, 1, 1, 21), b = Pattern(40, 4, 1, 1, 22),
              c = Pattern(50, 4, 1, 1, 23);
  const Image n = Pattern(60, 4, 1, 1, 24);
  test::RecordingIo io;
  Session session(&io, "doc.dcx", TAV_KIND_DCX, 3);
  ASSERT_EQ(session.Open(), 0);
  WriteImage(session, 1, TAV_PAGE_INSERT, a);
  WriteImage(session, 2, TAV_PAGE_INSERT, b);
  WriteImage(session, 3, TAV_PAGE_INSERT, c);
  PcxPage* page = nullptr;
  EXPECT_EQ(TavPcxPageOpen(session.doc(), &page, 4, TAV_PAGE_INSERT), TAV_E_NO_ROOM);
  EXPECT_EQ(session.Error(), TAV_E_NO_ROOM);
  EXPECT_EQ(session.PageCount(), 3);
  WriteImage(session, 2, TAV_PAGE_REPLACE, n);
  EXPECT_EQ(session.PageCount(), 3);
  ASSERT_EQ(session.Close(), 0);

  // A directory of three slots (16 bytes), all of them used.
  const Bytes file = io.File(u"doc.dcx");
  const uint32_t sa = PageSize(a), sc = PageSize(c);
  ASSERT_EQ(file.size(), 16 + sa + sc + PageSize(n));
  auto le32 = [&](size_t at) {
    return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
           uint32_t(file[at + 3]) << 24;
  };
  EXPECT_EQ(le32(0), test::kDcxMagic);
  EXPECT_EQ(le32(4), 16u);
  EXPECT_EQ(le32(8), 16 + sa + sc);
  EXPECT_EQ(le32(12), 16 + sa);
  EXPECT_EQ(PixelsAt(file, 16), a.pixels);
  EXPECT_EQ(PixelsAt(file, 16 + sa + sc), n.pixels);
  EXPECT_EQ(PixelsAt(file, 16 + sa), c.pixels);
}

// Pages opened for writing that never receive data leave the document as
// it was: no entry of 0 that would end the directory before later pages, no
// header over a palette or at the stream end, and a page that was to be
// replaced survives.
struct UnwrittenCase {
  const char* name;
  int32_t pageNo, mode;
  bool setTags;
  bool closeWithDocument;  // left open for TavPcxDocClose
};

class UnwrittenPage : public ThreePages, public ::testing::WithParamInterface<UnwrittenCase> {};

TEST_P(UnwrittenPage, LeavesTheDocumentAsItWas) {
  const UnwrittenCase& u = GetParam();
  {
    Session session(&io, "doc.dcx");
    ASSERT_EQ(session.Open(), 0);
    const std::vector<int32_t> offsets = session.Offsets();
    PcxPage* page = nullptr;
    ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, u.pageNo, u.mode), 0);
    if (u.setTags) {
      SetLongTag(page, TAV_TAG_IMAGE_WIDTH, 100);
      SetLongTag(page, TAV_TAG_IMAGE_LENGTH, 50);
      SetLongTag(page, TAV_TAG_BITS_PER_SAMPLE, 8);
      SetLongTag(page, TAV_TAG_X_POSITION, 9);
    }
    if (!u.closeWithDocument) {
      ASSERT_EQ(TavPcxPageClose(page), 0);
      EXPECT_EQ(session.Offsets(), offsets);
      EXPECT_EQ(session.PageCount(), 3);
    }
    ASSERT_EQ(session.Close(), 0);
    EXPECT_EQ(session.Offsets(), offsets);
  }
  EXPECT_EQ(io.File(u"doc.dcx"), original);
  ExpectPages({&a, &b, &c});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwrittenPage,
    ::testing::Values(UnwrittenCase{"InsertFirst", 1, TAV_PAGE_INSERT, false, false},
                      UnwrittenCase{"InsertMiddle", 2, TAV_PAGE_INSERT, false, false},
                      UnwrittenCase{"InsertMiddleTagsChanged", 2, TAV_PAGE_INSERT, true, false},
                      UnwrittenCase{"AppendTagsChanged", 7, TAV_PAGE_INSERT, true, false},
                      UnwrittenCase{"InsertLeftOpen", 2, TAV_PAGE_INSERT, true, true},
                      UnwrittenCase{"ReplaceFirst", 1, TAV_PAGE_REPLACE, false, false},
                      UnwrittenCase{"ReplaceMiddle", 2, TAV_PAGE_REPLACE, false, false},
                      UnwrittenCase{"ReplaceLastTagsChanged", 3, TAV_PAGE_REPLACE, true, false},
                      UnwrittenCase{"ReplacePastTheEnd", 9, TAV_PAGE_REPLACE, true, false},
                      UnwrittenCase{"ReplaceLeftOpen", 2, TAV_PAGE_REPLACE, true, true}),
    [](const ::testing::TestParamInfo<UnwrittenCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(ThreePages, ReplaceAfterAnEarlierDeletionPutsOnlyItsOwnPageBack) {
  {
    Session session(&io, "doc.dcx");
    ASSERT_EQ(session.Open(), 0);
    ASSERT_EQ(TavPcxDocPageDelete(session.doc(), 1, 1), 0);  // B, C
    PcxPage* page = nullptr;
    ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 2, TAV_PAGE_REPLACE), 0);
    ASSERT_EQ(TavPcxPageClose(page), 0);
    EXPECT_EQ(session.Offsets(), (std::vector<int32_t>{int32_t(4100 + PageSize(a)),
                                                       int32_t(4100 + PageSize(a) + PageSize(b))}));
  }
  // A went at the close; B and C moved down.
  const Bytes file = io.File(u"doc.dcx");
  EXPECT_EQ(file.size(), 4100 + PageSize(b) + PageSize(c));
  ExpectPages({&b, &c});
}

TEST(UnwrittenPcx, ExistingDocumentUntouched) {
  const Image image = Pattern(30, 5, 8, 1, 31);
  test::RecordingIo io;
  {
    Session session(&io, "doc.pcx");
    ASSERT_EQ(session.Open(), 0);
    WriteImage(session, 1, TAV_PAGE_INSERT, image);
  }
  const Bytes original = io.File(u"doc.pcx");
  for (const int32_t mode : {TAV_PAGE_INSERT, TAV_PAGE_REPLACE}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    Session session(&io, "doc.pcx");
    ASSERT_EQ(session.Open(), 0);
    PcxPage* page = nullptr;
    ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 1, mode), 0);
    SetLongTag(page, TAV_TAG_IMAGE_WIDTH, 300);
    SetLongTag(page, TAV_TAG_BITS_PER_SAMPLE, 4);
    io.ClearCalls();
    ASSERT_EQ(TavPcxPageClose(page), 0);
    EXPECT_EQ(io.Count(test::IoCall::Write), 0u) << io.Trace();
    EXPECT_EQ(session.Offsets(), std::vector<int32_t>{0});
    EXPECT_EQ(session.PageCount(), 1);
    // The page reads as the file's own again, not as the new page's defaults.
    const ReadPage read = ReadBack(session, 1);
    EXPECT_EQ(read.width, 30);
    EXPECT_EQ(read.length, 5);
    EXPECT_EQ(read.bits, 8);
    EXPECT_EQ(read.pixels, image.pixels);
    ASSERT_EQ(session.Close(), 0);
    EXPECT_EQ(io.File(u"doc.pcx"), original);
  }
}

// Replacing the image of a PCX file rewrites it in place: when the new data
// fail part-way the old image is gone, and the stream ends behind what was
// written whole, so that nothing of the old image reads as the new one's tail.
TEST(FailedPcx, ReplacementFailingPartWayEndsBehindWhatWasWritten) {
  const Image old = Pattern(200, 30, 8, 1, 7);
  const Bytes original = test::PcxFile(PcxHeaderFields().Image(200, 30, 8))
                             .Data(old.Coded())
                             .Palette256(test::GrayRamp256())
                             .Bytes();
  const Image image = Pattern(20, 6, 8, 1, 8);
  const Bytes coded = image.Coded();
  const auto half = int32_t(coded.size() / 2);
  test::RecordingIo io;
  io.SetFile(u"old.pcx", original);
  {
    Session session(&io, "old.pcx");
    ASSERT_EQ(session.Open(), 0);
    PcxPage* page = nullptr;
    ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 1, TAV_PAGE_REPLACE), 0);
    Describe(page, image);
    ASSERT_EQ(TavPcxPageWrite(page, coded.data(), half), half);
    io.ShortWrite(1, 5, TAV_E_DISK_FULL);
    EXPECT_EQ(TavPcxPageWrite(page, coded.data() + half, int32_t(coded.size()) - half), -1);
    EXPECT_EQ(TavPcxPageClose(page), TAV_E_DISK_FULL);
    EXPECT_EQ(session.PageCount(), 1);
  }
  const Bytes file = io.File(u"old.pcx");
  ASSERT_EQ(file.size(), 128u + size_t(half));
  EXPECT_EQ(PcxHeaderFields::Parse(file, 0).xMax, 20) << "the provisional header stays";
  EXPECT_EQ(Slice(file, 128, size_t(half)), Bytes(coded.begin(), coded.begin() + half));
}

TEST(UnwrittenPcx, CreatedDocumentIsRemovedAgain) {
  for (const bool setTags : {false, true}) {
    test::RecordingIo io;
    Session session(&io, "new.pcx");
    ASSERT_EQ(session.Open(), 0);
    PcxPage* page = nullptr;
    ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 1, TAV_PAGE_INSERT), 0);
    if (setTags) SetLongTag(page, TAV_TAG_BITS_PER_SAMPLE, 8);
    ASSERT_EQ(TavPcxPageClose(page), 0);
    ASSERT_EQ(session.Close(), 0);
    EXPECT_FALSE(io.HasFile(u"new.pcx"));
  }
}

// A page left open when the document closes is finished there, also in a
// document created by this instance: the close must not take the new page
// for an empty document and remove it.
TEST(LeftOpen, WrittenPageOfACreatedDocumentIsKept) {
  for (const int32_t kind : {TAV_KIND_PCX, TAV_KIND_DCX}) {
    SCOPED_TRACE(kind == TAV_KIND_PCX ? "pcx" : "dcx");
    const Image image = Pattern(25, 6, 8, 3, 41);
    test::RecordingIo io;
    {
      Session session(&io, "new.doc", kind);
      ASSERT_EQ(session.Open(), 0);
      PcxPage* page = nullptr;
      ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 1, TAV_PAGE_INSERT), 0);
      Describe(page, image);
      const Bytes coded = image.Coded();
      ASSERT_EQ(TavPcxPageWrite(page, coded.data(), int32_t(coded.size())), int32_t(coded.size()));
      ASSERT_EQ(session.Close(), 0);
    }
    ASSERT_TRUE(io.HasFile(u"new.doc"));
    Session again(&io, "new.doc");
    ASSERT_EQ(again.Open(), 0);
    ASSERT_EQ(again.PageCount(), 1);
    EXPECT_EQ(ReadBack(again, 1).pixels, image.pixels);
  }
}

// Deleting pages while a page is open for writing moves the page's entry;
// the page still takes its own entry, not a neighbour's.
TEST_F(ThreePages, DeletingAnEarlierPageWhileWriting) {
  for (const bool beforeFirstWrite : {true, false}) {
    SCOPED_TRACE(beforeFirstWrite ? "before the first write" : "after the first write");
    io.SetFile(u"doc.dcx", original);
    {
      Session session(&io, "doc.dcx");
      ASSERT_EQ(session.Open(), 0);
      PcxPage* page = nullptr;
      ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 3, TAV_PAGE_INSERT), 0);  // A, B, N, C
      Describe(page, n);
      const Bytes coded = n.Coded();
      if (beforeFirstWrite) {
        ASSERT_EQ(TavPcxDocPageDelete(session.doc(), 1, 1), 0);
      }
      ASSERT_EQ(TavPcxPageWrite(page, coded.data(), 10), 10);
      if (!beforeFirstWrite) {
        ASSERT_EQ(TavPcxDocPageDelete(session.doc(), 1, 1), 0);
      }
      const auto rest = int32_t(coded.size()) - 10;
      ASSERT_EQ(TavPcxPageWrite(page, coded.data() + 10, rest), rest);
      ASSERT_EQ(TavPcxPageClose(page), 0);
      EXPECT_EQ(session.Offsets(),
                (std::vector<int32_t>{int32_t(4100 + PageSize(a)), int32_t(original.size()),
                                      int32_t(4100 + PageSize(a) + PageSize(b))}));
    }
    ExpectPages({&b, &n, &c});
  }
}

// One page of a document is written at a time. A page whose bytes are no
// longer the last of a DCX stream (another page was written behind them) is
// refused further data instead of covering the other page's header.
TEST_F(ThreePages, SecondPageWrittenMeanwhileIsNotCovered) {
  {
    Session session(&io, "doc.dcx");
    ASSERT_EQ(session.Open(), 0);
    PcxPage* x = nullptr;
    PcxPage* y = nullptr;
    ASSERT_EQ(TavPcxPageOpen(session.doc(), &x, 4, TAV_PAGE_INSERT), 0);
    Describe(x, a);
    const Bytes codedX = a.Coded();
    ASSERT_EQ(TavPcxPageWrite(x, codedX.data(), int32_t(codedX.size())), int32_t(codedX.size()));
    ASSERT_EQ(TavPcxPageOpen(session.doc(), &y, 5, TAV_PAGE_INSERT), 0);
    Describe(y, n);
    const Bytes codedY = n.Coded();
    ASSERT_EQ(TavPcxPageWrite(y, codedY.data(), int32_t(codedY.size())), int32_t(codedY.size()));
    EXPECT_EQ(TavPcxPageWrite(x, codedX.data(), 8), -1);
    EXPECT_EQ(session.Error(), TAV_E_NO_ROOM);
    ASSERT_EQ(TavPcxPageClose(y), 0);
    // The first page's tags describe it again: the header buffer is shared.
    Describe(x, a);
    ASSERT_EQ(TavPcxPageClose(x), 0);
  }
  ExpectPages({&a, &b, &c, &a, &n});
}

// Reading the page of a PCX document and then writing it anew: the new data
// follow the new header at 128, wherever the reading left the stream.
TEST(PcxRewrite, AfterReadingThePage) {
  const Image old = Pattern(90, 20, 1, 1, 51);
  const Image image = Pattern(40, 8, 1, 1, 52);
  test::RecordingIo io;
  {
    Session session(&io, "doc.pcx");
    ASSERT_EQ(session.Open(), 0);
    WriteImage(session, 1, TAV_PAGE_INSERT, old);
  }
  {
    Session session(&io, "doc.pcx");
    ASSERT_EQ(session.Open(), 0);
    EXPECT_EQ(ReadBack(session, 1).pixels, old.pixels);
    EXPECT_GT(io.Position(session.doc()->stream), 128);
    WriteImage(session, 1, TAV_PAGE_REPLACE, image);
  }
  const Bytes file = io.File(u"doc.pcx");
  EXPECT_EQ(Slice(file, 128, image.Coded().size()), image.Coded());
  EXPECT_EQ(PixelsAt(file, 0), image.pixels);
  Session again(&io, "doc.pcx");
  ASSERT_EQ(again.Open(), 0);
  EXPECT_EQ(ReadBack(again, 1).pixels, image.pixels);
}

}  // namespace
}  // namespace tavpcx::write
