// Document open and close: telling PCX from DCX, reading the directory,
// creating missing documents, refusing what cannot be read, and leaving an
// untouched document untouched.
#include <gtest/gtest.h>
#include <tav/tavpcxn.h>

#include <climits>
#include <string>
#include <vector>

#include "doc_test_util.h"
#include "document/stream_bookkeeping.h"
#include "support/tracked_position.h"

namespace tavpcx::document {
namespace {

using test::Cat;
using test::DcxBuilder;
using test::IoCall;
using test::Le32;

// From the page size noted for the compaction tests (3000 data bytes make 3128), these pages take
// 328, 428 and 528 bytes. With the default 1024 slots the directory ends at (1024 + 1) * 4 = 4100,
// so the pages begin at 4100, 4428 and 4856 and the stream ends at 5384.
const std::vector<uint8_t> kPageA = Page(0xA1, 200);
const std::vector<uint8_t> kPageB = Page(0xB2, 300);
const std::vector<uint8_t> kPageC = Page(0xC3, 400);

DcxBuilder ThreePages() {
  DcxBuilder dcx;
  dcx.Page(kPageA).Page(kPageB).Page(kPageC);
  return dcx;
}

std::vector<uint8_t> DirectoryOf(std::vector<uint32_t> entries) {
  DcxBuilder dcx;
  dcx.Directory(std::move(entries));
  return dcx.Bytes();
}

// What a created document must hold: the magic, then one zero word per slot. Ten slots make (10 +
// 1) * 4 = 44 bytes. It is built by hand, so the expected bytes do not depend on DcxBuilder.
std::vector<uint8_t> EmptyDirectory(uint32_t slots) {
  std::vector<uint8_t> bytes = Le32(test::kDcxMagic);
  bytes.resize((slots + 1) * 4, 0);
  return bytes;
}

// What every failed open leaves: the code recorded, the stream closed, no
// pages, nothing written, created or removed.
void ExpectCleanFailure(DocOnIo& d, int32_t status, int32_t expected) {
  // The open's status comes in as an argument, so the open has already run when these checks
  // begin. The counters cover what the RecordingIo has seen so far, so the caller needs a document
  // with no earlier writes, creations or removals.
  EXPECT_EQ(status, expected);
  EXPECT_EQ(TavPcxError(d.doc()), expected);
  EXPECT_EQ(d.io().OpenHandles(), 0);
  EXPECT_EQ(d.doc()->stream, -1);
  EXPECT_EQ(TavPcxDocPageCount(d.doc()), 0);
  EXPECT_EQ(d.io().Count(IoCall::Write), 0u);
  EXPECT_EQ(d.io().Count(IoCall::Create), 0u);
  EXPECT_EQ(d.io().Count(IoCall::Remove), 0u);
}

TEST(DocOpen, StreamsThatAreNeitherKindAreRefused) {
  const std::vector<uint8_t> pcx = test::PcxFile(test::PcxHeaderFields().Image(16, 4)).Bytes();
  test::PcxHeaderFields badDepth = test::PcxHeaderFields().Image(16, 4);
  badDepth.bitsPerPixel = 3;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  // The code depends on how far the open got. Fewer than four bytes cannot be told apart at all
  // and are a short read. Once the kind is being decided, a stream that does not hold together has
  // a bad header, including a DCX whose first entry is incomplete. After a good first entry the
  // stream counts as DCX, and running out of bytes is a short read again. The entries 0, 4, 8 and
  // 11 lie below 12, the end of the smallest directory: the magic and two slots.
  const Case cases[] = {
      {"empty stream", {}, TAV_E_SHORT_READ},
      {"three bytes", {0x0A, 0x05, 0x01}, TAV_E_SHORT_READ},
      {"four bytes without the magic", {0x0A, 0x05, 0x01, 0x01}, TAV_E_BAD_HEADER},
      {"127 bytes of a PCX header", Slice(pcx, 0, 127), TAV_E_BAD_HEADER},
      {"a header the PCX check refuses", test::PcxFile(badDepth).Bytes(), TAV_E_BAD_HEADER},
      {"the magic alone", Le32(test::kDcxMagic), TAV_E_BAD_HEADER},
      {"the magic and half an entry", Cat({Le32(test::kDcxMagic), {12, 0}}), TAV_E_BAD_HEADER},
      {"first entry 0", DirectoryOf({}), TAV_E_BAD_HEADER},
      {"first entry 4", DirectoryOf({4}), TAV_E_BAD_HEADER},
      {"first entry 8", DirectoryOf({8}), TAV_E_BAD_HEADER},
      {"first entry 11", DirectoryOf({11}), TAV_E_BAD_HEADER},
      {"second entry cut short", Cat({Le32(test::kDcxMagic), Le32(4100), {1, 2}}),
       TAV_E_SHORT_READ},
      {"directory ending after an entry", Cat({Le32(test::kDcxMagic), Le32(4100)}),
       TAV_E_SHORT_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocOnIo d;
    d.SetFile(c.bytes);
    // The file is set and opened in two steps because the checks need the calls of this open, and
    // DocOnIo::Open forgets them.
    ExpectCleanFailure(d, TavPcxDocOpen(d.doc()), c.code);
    EXPECT_EQ(d.doc()->header, nullptr) << "an opened stream that fails is closed";
    EXPECT_EQ(d.File(), c.bytes);
  }
}

TEST(DocOpen, DirectoryOfThreePages) {
  DocOnIo d;
  SetLong(d.doc(), TAV_TAG_PAGE_CAPACITY, 77);  // replaced by the capacity read
  const DcxBuilder dcx = ThreePages();
  const std::vector<uint8_t> bytes = dcx.Bytes();
  ASSERT_EQ(d.Open(bytes), 0) << d.io().Trace();

  EXPECT_EQ(TavPcxDocPageCount(d.doc()), 3);
  EXPECT_EQ(Values(d.doc()->pageOffsetsTag), Ints(dcx.Offsets()));
  // The capacity follows from where the first page begins: 4100 / 4 - 1 = 1024 slots, the one word
  // taken off being the magic.
  EXPECT_EQ(d.doc()->maxPages, 1024);
  EXPECT_EQ(GetLong(d.doc(), TAV_TAG_PAGE_CAPACITY), 1024);
  EXPECT_EQ(GetLong(d.doc(), TAV_TAG_DOC_KIND), TAV_KIND_DCX);
  // The scan of the directory and the seek for the stream's length both move the position, so the
  // open has to go back to the start. The position kept in the document must agree with the
  // stream's, or a later access would skip a seek it needs.
  EXPECT_EQ(d.io().Position(d.doc()->stream), 0);
  EXPECT_TRUE(test::PlacesWithoutSeek(d.doc(), d.io(), 0));
  EXPECT_EQ(d.doc()->dataEnd, int32_t(bytes.size()));
  EXPECT_EQ(d.doc()->created, 0);
  EXPECT_EQ(d.doc()->deletedOffsetsTag, nullptr);
  EXPECT_EQ(TavPcxError(d.doc()), 0);
}

TEST(DocOpen, PcxStreamIsOnePageAtOffsetZero) {
  // A PCX stream has no directory, so the open makes up a list with the single offset 0 and a
  // capacity of one page. The 128 header bytes it checked stay in the document until the close.
  DocOnIo d("one.pcx");
  SetLong(d.doc(), TAV_TAG_DOC_KIND, TAV_KIND_DCX);  // replaced by the kind found
  const std::vector<uint8_t> bytes =
      test::PcxFile(test::PcxHeaderFields().Image(100, 50, 8)).Data({0xC2, 0x00, 0x11}).Bytes();
  ASSERT_EQ(d.Open(bytes), 0);

  EXPECT_EQ(TavPcxDocPageCount(d.doc()), 1);
  EXPECT_EQ(Values(d.doc()->pageOffsetsTag), std::vector<int32_t>{0});
  ASSERT_NE(d.doc()->header, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(d.doc()->header, d.doc()->header + 128), Slice(bytes, 0, 128));
  EXPECT_EQ(d.doc()->maxPages, 1);
  EXPECT_EQ(GetLong(d.doc(), TAV_TAG_DOC_KIND), TAV_KIND_PCX);
  EXPECT_EQ(d.io().Position(d.doc()->stream), 0);
  EXPECT_TRUE(test::PlacesWithoutSeek(d.doc(), d.io(), 0));
  EXPECT_EQ(d.doc()->dataEnd, int32_t(bytes.size()));
}

// With every slot in use there is no closing zero; the word after the
// directory is the first page's and must not become a page.
TEST(DocOpen, FullDirectoryIsReadToItsLastSlotAndNoFurther) {
  std::vector<uint32_t> entries;
  // The offsets run from 4100 to 4100 + 16 * 1023 = 20468. The one page holds 128 + 16384 bytes
  // and ends at 20612, so every entry points inside the stream.
  for (uint32_t i = 0; i < 1024; ++i) entries.push_back(4100 + 16 * i);
  DcxBuilder dcx;
  dcx.Directory(entries).PageAt(4100, Page(0x55, 16 * 1024));
  const std::vector<uint8_t> bytes = dcx.Bytes();
  // Guards the test itself: were the word at 4100 zero, a scan that ran past the last slot would
  // stop there and still find 1024 pages.
  ASSERT_NE(Le32At(bytes, 4100), 0u);

  DocOnIo d;
  d.SetFile(bytes);
  ASSERT_EQ(TavPcxDocOpen(d.doc()), 0);
  EXPECT_EQ(TavPcxDocPageCount(d.doc()), 1024);
  EXPECT_EQ(Values(d.doc()->pageOffsetsTag), Ints(entries));
  EXPECT_EQ(d.io().Count(IoCall::Read), 1025u) << "the magic and 1024 entries";
}

// A document created with a smaller capacity has a shorter directory: its
// first page follows the last slot. The scan stops before that page, and the
// capacity is what fits, so that the directory is never rewritten over a page.
TEST(DocOpen, ShortDirectoryKeepsItsCapacity) {
  struct Case {
    const char* what;
    uint32_t slots;
    int pages;
    int32_t capacity;
    size_t reads;  // the magic, the entries, and a closing zero if there is one
  };
  // Ten slots put the first page at 44, and 44 / 4 - 1 gives the ten back. Its reads are the
  // magic, three entries and the closing zero, five in all. With three slots all used there is no
  // zero to read, so the scan must stop by count after four reads. With 2000 slots the first page
  // begins at 8004, which would give 2000, but the capacity is held at 1024.
  const Case cases[] = {
      {"ten slots, three pages", 10, 3, 10, 5},
      {"three slots, all used", 3, 3, 3, 4},
      {"three slots, two used", 3, 2, 3, 4},
      {"two slots, the fewest a document is created with", 2, 2, 2, 3},
      {"1024 slots, all used", 1024, 1024, 1024, 1025},
      {"2000 slots, read as 1024", 2000, 2, 1024, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DcxBuilder dcx;
    dcx.Slots(c.slots);
    for (int p = 0; p < c.pages; ++p) dcx.Page(Page(uint8_t(p), 4));
    const std::vector<uint8_t> bytes = dcx.Bytes();
    DocOnIo d;
    d.SetFile(bytes);
    ASSERT_EQ(TavPcxDocOpen(d.doc()), 0) << d.io().Trace();
    EXPECT_EQ(Values(d.doc()->pageOffsetsTag), Ints(dcx.Offsets()));
    EXPECT_EQ(d.doc()->maxPages, c.capacity);
    EXPECT_EQ(GetLong(d.doc(), TAV_TAG_PAGE_CAPACITY), c.capacity);
    EXPECT_EQ(d.io().Count(IoCall::Read), c.reads);

    // Rewritten after a write, the directory keeps its size.
    d.io().ClearCalls();
    // Setting the mode by hand is enough to make the close treat the document as written to. No
    // page was changed, so the rewritten directory must reproduce the file byte for byte.
    d.doc()->pageMode = TAV_PAGE_INSERT;
    EXPECT_EQ(TavPcxDocClose(d.doc()), 0);
    const auto writes = WritePositions(d.io());
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].position, 0);
    // For ten slots this is 44 bytes, ending exactly where the first page begins. A directory of
    // the full 4100 bytes would overwrite the pages here. In the case of 2000 slots just the first
    // 1024 are rewritten, and the rest of the file keeps its bytes.
    EXPECT_EQ(writes[0].count, (c.capacity + 1) * 4);
    EXPECT_EQ(d.File(), bytes);
  }
}

TEST(DocOpen, FirstPageAfterAGapLeavesTheFullCapacity) {
  DcxBuilder dcx;
  // 9000 / 4 - 1 would be 2249 slots, so the limit of 1024 applies. The bytes between 4100 and
  // 9000 belong to neither the directory nor a page.
  dcx.PageAt(9000, kPageA).Page(kPageB);
  DocOnIo d;
  ASSERT_EQ(d.Open(dcx.Bytes()), 0);
  EXPECT_EQ(d.doc()->maxPages, 1024);
  EXPECT_EQ(Values(d.doc()->pageOffsetsTag), Ints(dcx.Offsets()));
}

// Offsets are taken as the directory gives them; what they point at is the
// business of the page that is opened there.
TEST(DocOpen, HostileOffsetsAreListedAsTheyStand) {
  struct Case {
    const char* what;
    std::vector<uint32_t> entries;
    std::vector<int32_t> listed;
  };
  // A first entry of 12 is the lowest accepted and leaves room for two slots, so 12 and 100 are
  // both read and no closing zero is looked for. The entry 0x80000000 must pass the same lower
  // limit, which a signed comparison would not allow, and is then listed as INT32_MIN.
  const Case cases[] = {
      {"past the stream end", {4100, 999999}, {4100, 999999}},
      {"into the directory", {12, 100}, {12, 100}},
      {"duplicated", {4100, 4100, 4100}, {4100, 4100, 4100}},
      {"at or above 2^31", {0x80000000u, 0xFFFFFFFFu}, {INT32_MIN, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocOnIo d;
    DcxBuilder dcx;
    dcx.Directory(c.entries).PageAt(4100, kPageA);
    const std::vector<uint8_t> bytes = dcx.Bytes();
    ASSERT_EQ(d.Open(bytes), 0);
    EXPECT_EQ(Values(d.doc()->pageOffsetsTag), c.listed);
    // With no page opened for writing the close leaves the directory as it was, so odd offsets go
    // back to the file neither dropped nor repaired.
    EXPECT_EQ(TavPcxDocClose(d.doc()), 0);
    EXPECT_EQ(d.io().Count(IoCall::Write), 0u);
    EXPECT_EQ(d.File(), bytes);
  }
}

TEST(DocOpen, StreamFailuresDuringTheOpen) {
  const std::vector<uint8_t> dcx = ThreePages().Bytes();
  const std::vector<uint8_t> pcx = test::PcxFile(test::PcxHeaderFields().Image(16, 4)).Bytes();
  struct Case {
    const char* what;
    const std::vector<uint8_t>* bytes;
    IoCall call;  // Read with code 0: a short read of `bytes` at the nth
    int nth;
    int32_t injected;
    int32_t code;
  };
  // The numbers follow the order of the calls. A DCX open reads the magic, then the entries one by
  // one, so the fourth read is the third entry; its first seek goes to the end. A PCX open reads
  // four bytes, seeks to the start, reads the header and then seeks to the end. An injected seek
  // result of 4 is no error code but a wrong position, and must be refused just like a failure.
  const Case cases[] = {
      {"first read fails", &dcx, IoCall::Read, 1, TAV_E_READ_FAILED, TAV_E_READ_FAILED},
      {"first entry unreadable", &dcx, IoCall::Read, 2, TAV_E_READ_FAILED, TAV_E_BAD_HEADER},
      {"later entry fails", &dcx, IoCall::Read, 4, TAV_E_READ_FAILED, TAV_E_READ_FAILED},
      {"later entry short", &dcx, IoCall::Read, 4, 0, TAV_E_SHORT_READ},
      {"DCX: seek to the end fails", &dcx, IoCall::Seek, 1, TAV_E_INVALID_HANDLE,
       TAV_E_SEEK_FAILED},
      {"PCX: seek to the start fails", &pcx, IoCall::Seek, 1, TAV_E_INVALID_HANDLE,
       TAV_E_SEEK_FAILED},
      {"PCX: seek to the start lands elsewhere", &pcx, IoCall::Seek, 1, 4, TAV_E_SEEK_FAILED},
      {"PCX: header read fails", &pcx, IoCall::Read, 2, TAV_E_READ_FAILED, TAV_E_BAD_HEADER},
      {"PCX: header read short", &pcx, IoCall::Read, 2, 0, TAV_E_BAD_HEADER},
      {"PCX: seek to the end fails", &pcx, IoCall::Seek, 2, TAV_E_INVALID_HANDLE,
       TAV_E_SEEK_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocOnIo d;
    d.SetFile(*c.bytes);
    // Code 0 marks the short reads, which deliver two bytes and report no error, so the open has
    // to notice the missing bytes from the count.
    if (c.call == IoCall::Read && c.injected == 0) {
      d.io().ShortRead(c.nth, 2);
    } else {
      d.io().FailNth(c.call, c.nth, c.injected);
    }
    ExpectCleanFailure(d, TavPcxDocOpen(d.doc()), c.code);
    EXPECT_EQ(d.doc()->header, nullptr);
    EXPECT_EQ(d.File(), *c.bytes);
  }
}

TEST(DocOpen, AFailedReturnToTheStartOnlyLeavesThePositionUnknown) {
  DocOnIo d;
  const std::vector<uint8_t> bytes = ThreePages().Bytes();
  d.SetFile(bytes);
  // The first seek goes to the end and gives dataEnd; the second goes back to the start. By then
  // the page list and the length are known, so the open can succeed as long as the document does
  // not claim to know its position.
  d.io().FailNth(IoCall::Seek, 2, TAV_E_INVALID_HANDLE);
  ASSERT_EQ(TavPcxDocOpen(d.doc()), 0);
  EXPECT_TRUE(test::PositionIsUnknown(d.doc(), d.io()));
  EXPECT_EQ(d.doc()->dataEnd, int32_t(bytes.size()));
  EXPECT_EQ(TavPcxDocPageCount(d.doc()), 3);
  EXPECT_EQ(TavPcxError(d.doc()), 0);
}

TEST(DocOpen, OpenFailureWithoutCreatingIsRecorded) {
  DocOnIo d;
  // These flags lack TAV_SF_CREATE, so a failing open is the final answer. With the tag left
  // unset, as in the creation tests, the open goes on to create the stream.
  SetLong(d.doc(), TAV_TAG_STREAM_FLAGS, 0x2);
  d.SetFile(ThreePages().Bytes());
  d.io().FailNth(IoCall::Open, 1, TAV_E_ACCESS_DENIED);
  ExpectCleanFailure(d, TavPcxDocOpen(d.doc()), TAV_E_ACCESS_DENIED);
}

TEST(DocOpen, RefuseTagStopsTheOpenBeforeAnythingElse) {
  DocOnIo d;
  SetLong(d.doc(), TAV_TAG_REFUSE_OPEN, 1);
  d.SetFile(ThreePages().Bytes());
  EXPECT_EQ(TavPcxDocOpen(d.doc()), TAV_E_BAD_HEADER);
  EXPECT_EQ(TavPcxError(d.doc()), 0) << "this refusal is not recorded";
  EXPECT_EQ(d.io().Count(IoCall::Any), 0u);

  // The refusal comes before the instance is used up, so the same instance can still open once the
  // tag is cleared. An open that fails on the stream itself leaves no such second chance.
  SetLong(d.doc(), TAV_TAG_REFUSE_OPEN, 0);
  EXPECT_EQ(TavPcxDocOpen(d.doc()), 0);
  EXPECT_EQ(TavPcxDocPageCount(d.doc()), 3);
}

// An instance carries one document in its life.
TEST(DocOpen, SecondOpenIsRefused) {
  {
    SCOPED_TRACE("while the document is open");
    DocOnIo d;
    ASSERT_EQ(d.Open(ThreePages().Bytes()), 0);
    // The refused open must not touch the document already there: the stream handle, the page list
    // and the one open handle are compared with what they were before.
    const int32_t stream = d.doc()->stream;
    EXPECT_EQ(TavPcxDocOpen(d.doc()), TAV_E_CANNOT_OPEN);
    EXPECT_EQ(TavPcxError(d.doc()), TAV_E_CANNOT_OPEN);
    EXPECT_EQ(d.io().Count(IoCall::Any), 0u);
    EXPECT_EQ(d.doc()->stream, stream);
    EXPECT_EQ(TavPcxDocPageCount(d.doc()), 3);
    EXPECT_EQ(d.io().OpenHandles(), 1);
  }
  {
    SCOPED_TRACE("after a close");
    DocOnIo d;
    ASSERT_EQ(d.Open(ThreePages().Bytes()), 0);
    ASSERT_EQ(TavPcxDocClose(d.doc()), 0);
    EXPECT_EQ(TavPcxDocPageCount(d.doc()), 3) << "the close leaves the page list as it is";
    d.io().ClearCalls();
    EXPECT_EQ(TavPcxDocOpen(d.doc()), TAV_E_CANNOT_OPEN);
    EXPECT_EQ(TavPcxError(d.doc()), TAV_E_CANNOT_OPEN);
    EXPECT_EQ(d.io().Count(IoCall::Any), 0u);
  }
  {
    SCOPED_TRACE("after a failed open");
    DocOnIo d;
    d.SetFile({});
    ASSERT_EQ(TavPcxDocOpen(d.doc()), TAV_E_SHORT_READ);
    // The stream is now a good one, so the second refusal can only come from the instance, which
    // the failed open has used up.
    d.SetFile(ThreePages().Bytes());
    d.io().ClearCalls();
    EXPECT_EQ(TavPcxDocOpen(d.doc()), TAV_E_CANNOT_OPEN);
    EXPECT_EQ(d.io().Count(IoCall::Any), 0u);
  }
}

TEST(DocClose, DocumentsNotWrittenToAreNotRewritten) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool deletePage;
    int32_t pageMode;
  };
  // Neither a deletion nor a page opened for reading makes the close write. TAV_PAGE_READ is there
  // to show that a mode being set is not enough; it must be one that writes. A PCX has no
  // directory and is left alone even after TAV_PAGE_INSERT with its one page deleted.
  const Case cases[] = {
      {"DCX", ThreePages().Bytes(), false, 0},
      {"DCX with a page deleted", ThreePages().Bytes(), true, 0},
      {"DCX, last page open for reading", ThreePages().Bytes(), true,
       TAV_PAGE_READ | TAV_PAGE_KEEP_RESOLUTION},
      {"PCX", test::PcxFile(test::PcxHeaderFields().Image(16, 4)).Data({1, 2, 3}).Bytes(), false,
       0},
      {"PCX with its page deleted",
       test::PcxFile(test::PcxHeaderFields().Image(16, 4)).Data({1, 2, 3}).Bytes(), true,
       TAV_PAGE_INSERT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocOnIo d;
    ASSERT_EQ(d.Open(c.bytes), 0);
    if (c.deletePage) {
      ASSERT_EQ(TavPcxDocPageDelete(d.doc(), 1, 1), 0);
    }
    d.doc()->pageMode = c.pageMode;
    EXPECT_EQ(TavPcxDocClose(d.doc()), 0);
    EXPECT_EQ(d.io().Count(IoCall::Write), 0u) << d.io().Trace();
    EXPECT_EQ(d.io().Count(IoCall::Close), 1u);
    EXPECT_EQ(d.io().OpenHandles(), 0);
    EXPECT_EQ(d.File(), c.bytes);
    // Without a compaction the deleted offsets are still held when the close begins, so the close
    // itself has to free them. It also gives up the PCX header, and the second close below must
    // cope with both being gone.
    EXPECT_EQ(d.doc()->deletedOffsetsTag, nullptr);
    EXPECT_EQ(d.doc()->header, nullptr);
    EXPECT_EQ(TavPcxDocClose(d.doc()), 0) << "a second close does nothing";
    EXPECT_EQ(d.io().Count(IoCall::Close), 1u);
  }
}

TEST(DocClose, AfterWritingTheDirectoryIsWrittenOnceMore) {
  DocOnIo d;
  const std::vector<uint8_t> bytes = ThreePages().Bytes();
  ASSERT_EQ(d.Open(bytes), 0);
  d.doc()->pageMode = TAV_PAGE_INSERT;
  EXPECT_EQ(TavPcxDocClose(d.doc()), 0);
  const auto writes = WritePositions(d.io());
  ASSERT_EQ(writes.size(), 1u) << d.io().Trace();
  EXPECT_EQ(writes[0].position, 0);
  // The whole directory goes out, not just the three entries in use: (1024 + 1) * 4 bytes, with
  // zeros in the free slots.
  EXPECT_EQ(writes[0].count, 4100);
  EXPECT_EQ(d.File(), bytes);
}

// After a compaction the directory goes out once; only when that write fails
// is it tried again, since the stream's old directory then points into pages
// that have moved.
TEST(DocClose, AfterACompactionTheDirectoryIsWrittenOnce) {
  DcxBuilder packed;
  packed.Page(kPageB).Page(kPageC);
  // Returns the places of the directory writes within the list of writes. Position 0 and 4100
  // bytes tell them from the page moves, which are 428 and 528 bytes long and begin at 4100 or
  // later.
  auto directoryWrites = [](const test::RecordingIo& io) {
    std::vector<size_t> at;
    const auto writes = WritePositions(io);
    for (size_t i = 0; i < writes.size(); ++i) {
      if (writes[i].position == 0 && writes[i].count == 4100) at.push_back(i);
    }
    return at;
  };
  // The first run finds out which write is the directory's, and the second run lets that very
  // write fail. The test thus does not depend on how many writes the moves and the cut need.
  size_t directoryWrite = 0;
  {
    DocOnIo d;
    ASSERT_EQ(d.Open(ThreePages().Bytes()), 0);
    ASSERT_EQ(TavPcxDocPageDelete(d.doc(), 1, 1), 0);
    d.doc()->pageMode = TAV_PAGE_INSERT;
    d.io().ClearCalls();
    EXPECT_EQ(TavPcxDocClose(d.doc()), 0);
    const auto at = directoryWrites(d.io());
    ASSERT_EQ(at.size(), 1u) << d.io().Trace();
    EXPECT_EQ(at[0] + 1, WritePositions(d.io()).size()) << "the last write";
    EXPECT_EQ(d.File(), packed.Bytes());
    directoryWrite = at[0];
  }
  DocOnIo d;
  ASSERT_EQ(d.Open(ThreePages().Bytes()), 0);
  ASSERT_EQ(TavPcxDocPageDelete(d.doc(), 1, 1), 0);
  d.doc()->pageMode = TAV_PAGE_INSERT;
  d.io().ClearCalls();
  // FailNth counts from one and the index from zero, hence the added one.
  d.io().FailNth(IoCall::Write, int(directoryWrite) + 1, TAV_E_DISK_FULL);
  EXPECT_EQ(TavPcxDocClose(d.doc()), 0);
  EXPECT_EQ(directoryWrites(d.io()).size(), 2u) << d.io().Trace();
  EXPECT_EQ(d.File(), packed.Bytes());
  // The retry succeeded and the file is whole, so the first failure must not show in the last
  // error.
  EXPECT_EQ(TavPcxError(d.doc()), 0);
}

// A slot that never received a page holds 0, which in the stream would end
// the list and hide every later page.
TEST(DocClose, EmptySlotIsLeftOutOfTheDirectory) {
  DocOnIo d;
  const DcxBuilder dcx = ThreePages();
  ASSERT_EQ(d.Open(dcx.Bytes()), 0);
  const std::vector<int32_t> offsets = Ints(dcx.Offsets());
  // Written as it stands, this list would read back as page A alone, because the scan ends at the
  // zero in the second slot. The close takes the zero out of the list in memory too, so the list
  // and the stream agree afterwards.
  SetValues(d.doc()->pageOffsetsTag, {offsets[0], 0, offsets[1], offsets[2]});
  d.doc()->pageMode = TAV_PAGE_INSERT;
  EXPECT_EQ(TavPcxDocClose(d.doc()), 0);
  EXPECT_EQ(Values(d.doc()->pageOffsetsTag), offsets);
  EXPECT_EQ(d.File(), dcx.Bytes());
}

TEST(DocClose, CloseOfAnInstanceWithoutADocumentDoesNothing) {
  DocOnIo d;
  EXPECT_EQ(TavPcxDocClose(d.doc()), 0);
  EXPECT_EQ(d.io().Count(IoCall::Any), 0u);
}

TEST(DocCreate, MissingDcxGetsAnEmptyDirectoryAndGoesAgainWithoutPages) {
  struct Case {
    int32_t capacity;
    uint32_t bytes;
  };
  // The sizes are (capacity + 1) * 4. The two ends of the accepted range are here: 2 slots give 12
  // bytes, the lowest first page offset an open accepts, and 16382 give 65532, the largest
  // multiple of four that fits 16 bits.
  for (const Case c : {Case{1024, 4100}, Case{2, 12}, Case{10, 44}, Case{16382, 65532}}) {
    SCOPED_TRACE(c.capacity);
    DocOnIo d("new.dcx");
    SetLong(d.doc(), TAV_TAG_DOC_KIND, TAV_KIND_DCX);
    SetLong(d.doc(), TAV_TAG_PAGE_CAPACITY, c.capacity);
    ASSERT_EQ(TavPcxDocOpen(d.doc()), 0) << d.io().Trace();

    const auto creates = d.io().CallsOf(IoCall::Create);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].kind, TAV_KIND_DCX);
    EXPECT_EQ(creates[0].flags, 0u);
    EXPECT_EQ(d.File(), EmptyDirectory(uint32_t(c.capacity)));
    EXPECT_EQ(Le32At(d.File(), 0), test::kDcxMagic);
    EXPECT_EQ(TavPcxDocPageCount(d.doc()), 0);
    // Unlike the open of an existing document, a creation leaves the stream at the end of the
    // directory, which is also dataEnd.
    EXPECT_EQ(d.io().Position(d.doc()->stream), int32_t(c.bytes));
    EXPECT_TRUE(test::PlacesWithoutSeek(d.doc(), d.io(), int32_t(c.bytes)));
    EXPECT_EQ(d.doc()->dataEnd, int32_t(c.bytes));
    EXPECT_EQ(d.doc()->maxPages, c.capacity);
    EXPECT_EQ(d.doc()->created, 1);
    EXPECT_EQ(GetLong(d.doc(), TAV_TAG_DOC_KIND), TAV_KIND_DCX);

    EXPECT_EQ(TavPcxDocClose(d.doc()), 0);
    EXPECT_FALSE(d.io().HasFile(d.name()));
    EXPECT_EQ(d.io().Count(IoCall::Remove), 1u);
    EXPECT_EQ(d.io().OpenHandles(), 0);
  }
}

TEST(DocCreate, MissingPcxIsCreatedWithoutWritingAndGoesAgainWithoutPages) {
  DocOnIo d("new.pcx");
  // No kind is set here, and the missing stream becomes a PCX. There is no directory to write, so
  // the file stays empty until a page arrives, and its data end is 0.
  ASSERT_EQ(TavPcxDocOpen(d.doc()), 0);
  EXPECT_EQ(d.io().Count(IoCall::Create), 1u);
  EXPECT_EQ(d.io().Count(IoCall::Write), 0u);
  EXPECT_TRUE(d.io().HasFile(d.name()));
  EXPECT_TRUE(d.File().empty());
  EXPECT_EQ(TavPcxDocPageCount(d.doc()), 0);
  EXPECT_EQ(d.doc()->dataEnd, 0);
  EXPECT_EQ(d.doc()->maxPages, 1);
  EXPECT_EQ(d.doc()->created, 1);
  EXPECT_EQ(GetLong(d.doc(), TAV_TAG_DOC_KIND), TAV_KIND_PCX);

  EXPECT_EQ(TavPcxDocClose(d.doc()), 0);
  EXPECT_FALSE(d.io().HasFile(d.name()));
  EXPECT_EQ(d.io().Count(IoCall::Write), 0u);
}

// The removal belongs to the close of the document. The instance's own end
// closes again and must not remove a stream made under the name since.
TEST(DocCreate, CreatedStreamIsRemovedOnceOnly) {
  DocOnIo d("new.dcx");
  SetLong(d.doc(), TAV_TAG_DOC_KIND, TAV_KIND_DCX);
  ASSERT_EQ(TavPcxDocOpen(d.doc()), 0);
  ASSERT_EQ(TavPcxDocClose(d.doc()), 0);
  ASSERT_EQ(d.io().Count(IoCall::Remove), 1u);

  const std::vector<uint8_t> someoneElses = ThreePages().Bytes();
  // The page list is still empty and the name is in use again, so a close that asked just whether
  // this instance had created a stream without pages would remove the new one.
  d.SetFile(someoneElses);
  EXPECT_EQ(TavPcxDocClose(d.doc()), 0);
  EXPECT_EQ(d.io().Count(IoCall::Remove), 1u);
  EXPECT_EQ(d.File(), someoneElses);
}

TEST(DocCreate, CreatedDocumentWithPagesIsKept) {
  DocOnIo d("new.dcx");
  SetLong(d.doc(), TAV_TAG_DOC_KIND, TAV_KIND_DCX);
  ASSERT_EQ(TavPcxDocOpen(d.doc()), 0);
  // The list alone decides: no page data is in the stream and no writing mode is set, yet one
  // listed offset is enough to keep the stream.
  SetValues(d.doc()->pageOffsetsTag, {4100});  // as a written page leaves it
  EXPECT_EQ(TavPcxDocClose(d.doc()), 0);
  EXPECT_TRUE(d.io().HasFile(d.name()));
  EXPECT_EQ(d.io().Count(IoCall::Remove), 0u);
}

TEST(DocCreate, KindThatCannotBeCreatedIsRefused) {
  for (int32_t kind : {0, 0x00020000, 0x00030000, -1}) {
    SCOPED_TRACE(kind);
    DocOnIo d;
    SetLong(d.doc(), TAV_TAG_DOC_KIND, kind);
    // The shared checks also require that no creation was attempted, so the kind has to be judged
    // before the stream is made.
    ExpectCleanFailure(d, TavPcxDocOpen(d.doc()), TAV_E_BAD_HEADER);
    EXPECT_FALSE(d.io().HasFile(d.name()));
  }
}

// One slot would put the first page at 8, below what a directory may list;
// above 16382 slots the directory's size does not fit its 16 bits.
TEST(DocCreate, CapacityWithoutAWorkableDirectoryIsRefusedBeforeCreating) {
  // One slot gives a first page at 8, while an open accepts 12 or more. In 16 bits the sizes for
  // 16383, 16384 and 16385 slots, 65536, 65540 and 65544, would wrap to 0, 4 and 8 and look like
  // tiny directories. INT32_MAX overflows as soon as the word for the magic is added.
  for (int32_t capacity : {1, 0, -1, 16383, 16384, 16385, INT32_MAX}) {
    SCOPED_TRACE(capacity);
    {
      DocOnIo d;
      SetLong(d.doc(), TAV_TAG_DOC_KIND, TAV_KIND_DCX);
      SetLong(d.doc(), TAV_TAG_PAGE_CAPACITY, capacity);
      ExpectCleanFailure(d, TavPcxDocOpen(d.doc()), TAV_E_NO_ROOM);
      EXPECT_FALSE(d.io().HasFile(d.name()));
    }
    {
      SCOPED_TRACE("flags that replace an existing stream");
      DocOnIo d;
      SetLong(d.doc(), TAV_TAG_DOC_KIND, TAV_KIND_DCX);
      SetLong(d.doc(), TAV_TAG_PAGE_CAPACITY, capacity);
      // With these flags a creation would empty the stream that is already there. The capacity
      // must therefore be refused before the create call, and the old bytes are compared to show
      // that it was.
      SetLong(d.doc(), TAV_TAG_STREAM_FLAGS, TAV_SF_CREATE | TAV_SF_NO_OPEN | 0x2);
      const std::vector<uint8_t> existing = ThreePages().Bytes();
      d.SetFile(existing);
      ExpectCleanFailure(d, TavPcxDocOpen(d.doc()), TAV_E_NO_ROOM);
      EXPECT_EQ(d.File(), existing);
    }
  }
}

// Where nothing would be created, a missing stream is reported as missing,
// whatever the capacity.
TEST(DocCreate, CapacityIsNotJudgedWhenNothingWouldBeCreated) {
  DocOnIo d;
  SetLong(d.doc(), TAV_TAG_DOC_KIND, TAV_KIND_DCX);
  SetLong(d.doc(), TAV_TAG_PAGE_CAPACITY, 0);
  SetLong(d.doc(), TAV_TAG_STREAM_FLAGS, 0x2);
  // A capacity of 0 would give TAV_E_NO_ROOM if it were judged, so getting the injected code back
  // shows which check answered.
  d.io().FailNth(IoCall::Open, 1, TAV_E_NOT_FOUND);
  ExpectCleanFailure(d, TavPcxDocOpen(d.doc()), TAV_E_NOT_FOUND);
}

TEST(DocCreate, CreateFailureIsRecorded) {
  DocOnIo d;
  SetLong(d.doc(), TAV_TAG_DOC_KIND, TAV_KIND_DCX);
  d.io().FailNth(IoCall::Create, 1, TAV_E_ACCESS_DENIED);
  // ExpectCleanFailure does not fit here, since it allows no create call and this open makes one
  // that fails.
  EXPECT_EQ(TavPcxDocOpen(d.doc()), TAV_E_ACCESS_DENIED);
  EXPECT_EQ(TavPcxError(d.doc()), TAV_E_ACCESS_DENIED);
  EXPECT_EQ(d.io().OpenHandles(), 0);
  EXPECT_FALSE(d.io().HasFile(d.name()));
}

TEST(DocCreate, DirectoryThatCannotBeWrittenTakesTheNewStreamAway) {
  DocOnIo d;
  SetLong(d.doc(), TAV_TAG_DOC_KIND, TAV_KIND_DCX);
  // The first write is the empty directory, and the stream already exists by then. The open has to
  // undo its own creation, closing the handle and removing the stream, or a later open would find
  // a file it must refuse.
  d.io().FailNth(IoCall::Write, 1, TAV_E_DISK_FULL);
  EXPECT_EQ(TavPcxDocOpen(d.doc()), TAV_E_DISK_FULL);
  EXPECT_EQ(TavPcxError(d.doc()), TAV_E_DISK_FULL);
  EXPECT_EQ(d.io().OpenHandles(), 0);
  EXPECT_EQ(d.doc()->stream, -1);
  EXPECT_FALSE(d.io().HasFile(d.name()));
  EXPECT_EQ(d.io().Count(IoCall::Remove), 1u);
}

// Every allocation of a DCX creation failed in turn: the open either works
// or fails with no memory, and a failure leaves no stream behind.
TEST(DocCreate, AllocationFailuresLeaveNothingBehind) {
  AllocFailureGuard guard;
  int64_t allocations = 0;
  {
    DocOnIo d;
    SetLong(d.doc(), TAV_TAG_DOC_KIND, TAV_KIND_DCX);
    // Counted from after the setup, so that the number covers the open alone. The loop below arms
    // the failure at the same point, which makes its nth allocation the open's nth.
    const int64_t before = platform::AllocCount();
    ASSERT_EQ(TavPcxDocOpen(d.doc()), 0);
    allocations = platform::AllocCount() - before;
  }
  ASSERT_GE(allocations, 1) << "the directory block at least is allocated";
  int failures = 0;
  for (int64_t nth = 1; nth <= allocations; ++nth) {
    SCOPED_TRACE(nth);
    DocOnIo d;
    SetLong(d.doc(), TAV_TAG_DOC_KIND, TAV_KIND_DCX);
    platform::SetAllocFailure(nth);
    const int32_t status = TavPcxDocOpen(d.doc());
    // Switched off before the checks, whose own allocations must not be the ones to fail.
    platform::SetAllocFailure(0);
    // An open may get by without some allocation. It then has to deliver the complete directory,
    // not a half-made one.
    if (status == 0) {
      EXPECT_EQ(d.File(), EmptyDirectory(1024));
      continue;
    }
    ++failures;
    EXPECT_EQ(status, TAV_E_NO_MEMORY);
    EXPECT_EQ(TavPcxError(d.doc()), TAV_E_NO_MEMORY);
    EXPECT_EQ(d.io().OpenHandles(), 0);
    EXPECT_FALSE(d.io().HasFile(d.name()));
  }
  // At least one failure must have come through, or the loop would have proved nothing about
  // cleaning up.
  EXPECT_GE(failures, 1);
}

// The same on real files through the built-in streams.
TEST(DocOnDisk, ExistingDcxIsReadAndLeftAlone) {
  DocOnFile f("three.dcx");
  const DcxBuilder dcx = ThreePages();
  f.SetFile(dcx.Bytes());
  ASSERT_EQ(TavPcxDocOpen(f.doc()), 0);
  EXPECT_EQ(Values(f.doc()->pageOffsetsTag), Ints(dcx.Offsets()));
  EXPECT_EQ(f.doc()->dataEnd, int32_t(dcx.Bytes().size()));
  // There is no recorder behind a real file, so the return to the start is read from the position
  // the document keeps.
  EXPECT_EQ(f.doc()->filePos, 0);
  EXPECT_EQ(TavPcxDocClose(f.doc()), 0);
  EXPECT_EQ(f.File(), dcx.Bytes());
}

TEST(DocOnDisk, EmptyFileIsRefused) {
  DocOnFile f("empty.pcx");
  f.SetFile({});
  // An empty file that exists is read and refused, and it stays on the disk. A missing one is
  // created just as empty but is not read, so that open succeeds.
  EXPECT_EQ(TavPcxDocOpen(f.doc()), TAV_E_SHORT_READ);
  EXPECT_EQ(TavPcxError(f.doc()), TAV_E_SHORT_READ);
  EXPECT_TRUE(f.Exists());
}

TEST(DocOnDisk, MissingDcxIsCreatedAndRemoved) {
  DocOnFile f("new.dcx");
  SetLong(f.doc(), TAV_TAG_DOC_KIND, TAV_KIND_DCX);
  ASSERT_EQ(TavPcxDocOpen(f.doc()), 0);
  EXPECT_EQ(f.File(), EmptyDirectory(1024));
  EXPECT_EQ(TavPcxDocClose(f.doc()), 0);
  EXPECT_FALSE(f.Exists());
}

TEST(DocOnDisk, MissingPcxIsCreatedEmptyAndRemoved) {
  DocOnFile f("new.pcx");
  ASSERT_EQ(TavPcxDocOpen(f.doc()), 0);
  ASSERT_TRUE(f.Exists());
  EXPECT_TRUE(f.File().empty());
  EXPECT_EQ(TavPcxDocClose(f.doc()), 0);
  EXPECT_FALSE(f.Exists());
}

TEST(DocOnDisk, MissingFileWithoutCreatingIsTheOpenFailure) {
  DocOnFile f("missing.dcx");
  SetLong(f.doc(), TAV_TAG_DOC_KIND, TAV_KIND_DCX);
  SetLong(f.doc(), TAV_TAG_PAGE_CAPACITY, 0);
  SetLong(f.doc(), TAV_TAG_STREAM_FLAGS, 0x2);
  // The built-in streams report a missing file as TAV_E_CANNOT_OPEN, where a host's table may give
  // a code of its own. The capacity of 0 again must not turn this into TAV_E_NO_ROOM.
  EXPECT_EQ(TavPcxDocOpen(f.doc()), TAV_E_CANNOT_OPEN);
  EXPECT_EQ(TavPcxError(f.doc()), TAV_E_CANNOT_OPEN);
  EXPECT_FALSE(f.Exists());
}

}  // namespace
}  // namespace tavpcx::document
