// A real file system that fills up: a small tmpfs, mounted for the test when
// it runs as root and the mount is allowed. A page that does not fit is not
// committed: the document ends as it was, or a document created for it is
// gone. Deleting and compacting need no room and still work on the full disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/small_disk.h"
#include "write/write_support.h"

namespace tavpcx::write {
namespace {

namespace fs = std::filesystem;
using test::DcxBuilder;
using test::PcxFile;
using test::PcxHeaderFields;

// Three 1-bit pages of 4,000 data bytes each, told apart by their bytes.
Bytes StoredPage(uint8_t fill) {
  Bytes data(4000, fill);
  return PcxFile(PcxHeaderFields().Image(800, 40)).Data(data).Bytes();
}

// The page a host tries to add: 40,000 bytes, more than the disk has left.
const Bytes kBigData(40000, 0x5A);

class FullDisk : public test::SmallDiskTest {
 protected:
  FullDisk() : SmallDiskTest("256k") {}

  // Opens the document at path, writes a page of kBigData in pieces of
  // 4,000 bytes as a host does, stopping at the first refusal, and closes
  // page and document. The page close's result.
  int32_t WriteBigPage(const fs::path& path, int32_t kind, int32_t pageNo, int32_t mode,
                       int32_t bits) {
    Session session(path, kind);
    EXPECT_EQ(session.Open(), 0);
    PcxPage* page = nullptr;
    EXPECT_EQ(TavPcxPageOpen(session.doc(), &page, pageNo, mode), 0);
    if (page == nullptr) return 0;
    SetLongTag(page, TAV_TAG_IMAGE_WIDTH, 800);
    SetLongTag(page, TAV_TAG_IMAGE_LENGTH, 400);
    SetLongTag(page, TAV_TAG_BITS_PER_SAMPLE, bits);
    int32_t status = 0;
    for (size_t at = 0; at < kBigData.size(); at += 4000) {
      if (TavPcxPageWrite(page, kBigData.data() + at, 4000) != 4000) {
        status = TavPcxError(session.doc());
        break;
      }
    }
    EXPECT_EQ(status, TAV_E_DISK_FULL) << "the page was to fill the disk";
    const int32_t closed = TavPcxPageClose(page);
    EXPECT_EQ(session.Close(), 0);
    return closed;
  }
};

TEST_F(FullDisk, PageThatDoesNotFitLeavesTheDocumentAsItWas) {
  const Bytes a = StoredPage(0xA1), b = StoredPage(0xB2), c = StoredPage(0xC3);
  const Bytes original = DcxBuilder().Page(a).Page(b).Page(c).Bytes();
  const fs::path path = root_ / "doc.dcx";
  struct Case {
    const char* what;
    int32_t pageNo, mode;
  };
  const Case cases[] = {{"append", 4, TAV_PAGE_INSERT},
                        {"insert", 2, TAV_PAGE_INSERT},
                        {"replace page 2", 2, TAV_PAGE_REPLACE}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    test::WriteFileBytes(path, original);
    Fill(32 * 1024);
    EXPECT_EQ(WriteBigPage(path, TAV_KIND_DCX, k.pageNo, k.mode, 1), TAV_E_DISK_FULL);
    EXPECT_EQ(test::ReadFileBytes(path), original);
    fs::remove(root_ / "filler");
  }
}

TEST_F(FullDisk, NewDocumentWhosePageDoesNotFitIsRemoved) {
  struct Case {
    const char* what;
    const char* name;
    int32_t kind, bits;
  };
  const Case cases[] = {{"8-bit PCX", "new.pcx", TAV_KIND_PCX, 8},
                        {"DCX", "new.dcx", TAV_KIND_DCX, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Fill(8 * 1024);
    const fs::path path = root_ / k.name;
    EXPECT_EQ(WriteBigPage(path, k.kind, 1, TAV_PAGE_INSERT, k.bits), TAV_E_DISK_FULL);
    EXPECT_FALSE(fs::exists(path));
    fs::remove(root_ / "filler");
  }
}

// Deleting page 2 and compacting at the close, after a page open for
// writing that never received data: the pages move down, nothing grows.
TEST_F(FullDisk, DeletingAndCompactingStillWork) {
  const Bytes a = StoredPage(0xA1), b = StoredPage(0xB2), c = StoredPage(0xC3);
  const fs::path path = root_ / "doc.dcx";
  test::WriteFileBytes(path, DcxBuilder().Page(a).Page(b).Page(c).Bytes());
  Fill(0);
  {
    Session session(path, TAV_KIND_DCX);
    ASSERT_EQ(session.Open(), 0);
    ASSERT_EQ(TavPcxDocPageDelete(session.doc(), 2, 2), 0);
    PcxPage* page = nullptr;
    ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 3, TAV_PAGE_INSERT), 0);
    ASSERT_EQ(TavPcxPageClose(page), 0);
    ASSERT_EQ(session.Close(), 0);
    EXPECT_EQ(session.Error(), 0);
  }
  EXPECT_EQ(test::ReadFileBytes(path), DcxBuilder().Page(a).Page(c).Bytes());
}

}  // namespace
}  // namespace tavpcx::write
