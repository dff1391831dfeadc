// Appends are all or nothing: the page limit of a DCX document is checked
// before anything is written, and appends that fail on the way (a full
// disk) are taken off again, leaving the document byte for byte as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <tav/tavdoc.hpp>
#include <vector>

#include "support/temp_files.h"

#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace tavpcx::doc;
using tavpcx::test::ReadFileBytes;
using tavpcx::test::TempDir;
using Access = Document::Access;

// A page whose stored bytes are about `height` x 216 bytes of noise, told
// apart by salt.
StoredPage NoisePage(int32_t height, uint32_t salt) {
  Image image;
  image.width = 1728;
  image.height = height;
  image.format = PixelFormat::Bilevel;
  image.pixels.resize(image.Stride() * size_t(height));
  uint32_t x = 0x9E3779B9u * (salt + 1);
  for (uint8_t& b : image.pixels) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  return Encode(image);
}

StoredPage TinyPage(uint8_t n) {
  Image image;
  image.width = 16;
  image.height = 1;
  image.format = PixelFormat::Bilevel;
  image.pixels = {n, n};
  return Encode(image);
}

// What a failing command throws past a document it leaves unclosed.
struct GivenUp {};

TEST(TavDocAppends, ADcxDocumentTakesNoPageBeyondItsLimitAndWritesNothingForOne) {
  TempDir dir;
  const std::string path = dir.File("fax.dcx").string();
  {
    Document doc = Document::Create(path, DocKind::Dcx);
    EXPECT_EQ(doc.MaxPages(), 1024);
    for (int p = 0; p < 1020; ++p) doc.Append(TinyPage(uint8_t(p)));
    doc.Close();
  }
  const std::vector<uint8_t> before = ReadFileBytes(path);
  for (const Access access : {Access::Edit, Access::EditInPlace}) {
    SCOPED_TRACE(access == Access::Edit ? "edit" : "in place");
    try {
      Document doc = Document::Open(path, access);
      EXPECT_EQ(doc.MaxPages(), 1024);
      for (int p = 0; p < 10; ++p) {
        if (p < 4) {
          doc.Append(TinyPage(0xEE));
          continue;
        }
        try {
          doc.Append(TinyPage(0xEE));
          ADD_FAILURE() << "page " << 1021 + p << " was taken";
        } catch (const Error& e) {
          EXPECT_EQ(e.code(), -4501);
          EXPECT_EQ(e.page(), 1025);
          EXPECT_NE(e.cause().find("a DCX document holds at most 1024 pages"), std::string::npos)
              << e.what();
        }
      }
      try {
        doc.Insert(1, TinyPage(0xEE));
        ADD_FAILURE() << "an insert went beyond the limit";
      } catch (const Error& e) {
        EXPECT_EQ(e.code(), -4501);
      }
      EXPECT_EQ(doc.PageCount(), 1024);
      // Given up by an exception (as a failing command is): the held edit
      // leaves nothing; in place, the pages that fitted were written.
      throw GivenUp{};
    } catch (const GivenUp&) {
    }
    if (access == Access::Edit) {
      EXPECT_EQ(ReadFileBytes(path), before);
    }
  }
  // In place, the four that fitted were written as they came; closed, the
  // document holds them all, read back whole.
  Document back = Document::Open(path);
  EXPECT_EQ(back.PageCount(), 1024);
  EXPECT_EQ(Decode(back.Read(1024)).pixels[0], 0xEE);
}

TEST(TavDocAppends, APcxDocumentHoldsOnePage) {
  TempDir dir;
  const std::string path = dir.File("one.pcx").string();
  Document doc = Document::Create(path, DocKind::Pcx);
  EXPECT_EQ(doc.MaxPages(), 1);
  doc.Append(TinyPage(1));
  EXPECT_THROW(doc.Append(TinyPage(2)), Error);
  doc.Close();
  EXPECT_EQ(Document::Open(path).MaxPages(), 1);
}

// A small tmpfs of its own, mounted when the test runs as root and mounting
// is allowed.
class TavDocFullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef __linux__
    GTEST_SKIP() << "mounting a small file system is done on Linux only";
#else
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    char pattern[] = "/tmp/tavdoc_full_disk_XXXXXX";
    if (mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no folder to mount on";
    root_ = pattern;
    if (mount("tmpfs", pattern, "tmpfs", 0, "size=1m") != 0) {
      const std::string reason = std::strerror(errno);
      fs::remove(root_);
      root_.clear();
      GTEST_SKIP() << "the tmpfs mount is not allowed here: " << reason;
    }
    mounted_ = true;
#endif
  }
  void TearDown() override {
#ifdef __linux__
    if (mounted_) umount2(root_.c_str(), MNT_DETACH);
    if (!root_.empty()) fs::remove(root_);
#endif
  }
  // Fills what the disk has left but `room` bytes.
  void Fill(size_t room) {
    const fs::path filler = root_ / "filler";
    {
      std::ofstream out(filler, std::ios::binary);
      const std::string block(4096, '\0');
      while (out.write(block.data(), std::streamsize(block.size())) && out.flush()) {
      }
    }
    const auto size = fs::file_size(filler);
    ASSERT_GT(size, room);
    fs::resize_file(filler, size - room);
  }
  fs::path root_;
  bool mounted_ = false;
};

TEST_F(TavDocFullDisk, AppendsThatRunOutOfRoomLeaveTheDocumentAsItWas) {
  const std::string path = (root_ / "fax.dcx").string();
  for (const Access access : {Access::Edit, Access::EditInPlace}) {
    SCOPED_TRACE(access == Access::Edit ? "edit" : "in place");
    fs::remove(path);
    fs::remove(root_ / "filler");
    {
      Document doc = Document::Create(path, DocKind::Dcx);
      for (uint32_t p = 0; p < 3; ++p) doc.Append(NoisePage(40, p));
      doc.Close();
    }
    const std::vector<uint8_t> before = ReadFileBytes(path);
    // Room for about two of the five new pages of about 40 KB.
    Fill(100 * 1024);
    std::string failure;
    try {
      Document doc = Document::Open(path, access);
      for (uint32_t p = 0; p < 5; ++p) doc.Append(NoisePage(200, 10 + p));
      doc.Close();
    } catch (const Error& e) {
      failure = e.what();
      EXPECT_EQ(e.code(), -4509) << e.what();
    }
    EXPECT_NE(failure.find("the document is unchanged"), std::string::npos) << failure;
    EXPECT_EQ(ReadFileBytes(path), before);
  }
}

}  // namespace
