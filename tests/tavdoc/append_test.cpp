// Appends are all or nothing: the page limit of a DCX document is checked
// before anything is written, and appends that fail on the way (a full
// disk) are taken off again, leaving the document byte for byte as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <tav/tavdoc.hpp>
#include <vector>

#include "held_bytes.h"
#include "support/peak_memory.h"
#include "support/small_disk.h"
#include "support/temp_files.h"

#ifdef __linux__
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace tavpcx::doc;
using tavpcx::test::HeldBytes;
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

// The folder of temporary files, for one test: TMPDIR, and TMP and TEMP
// that Windows looks at.
class TempFolder {
 public:
  explicit TempFolder(const std::string& path) {
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
      const char* was = std::getenv(name);
      saved_.push_back({name, was != nullptr, was != nullptr ? was : ""});
      Set(name, path.c_str());
    }
  }
  ~TempFolder() {
    for (const Saved& s : saved_) Set(s.name, s.had ? s.value.c_str() : nullptr);
  }

 private:
  struct Saved {
    const char* name;
    bool had;
    std::string value;
  };
  static void Set(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
#endif
  }
  std::vector<Saved> saved_;
};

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

// New pages beyond the bound wait in a temporary file: the same edits
// commit the same bytes whether all, some or none of their pages are held in
// memory, and reading a new page back gives what was added.
TEST(TavDocHeldPages, EditsCommitTheSameBytesWhereverTheirNewPagesWait) {
  EXPECT_EQ(HeldPageBytes(), uint64_t(64) << 20);
  TempDir dir;
  const std::string base = dir.File("base.dcx").string();
  {
    Document doc = Document::Create(base, DocKind::Dcx);
    for (uint32_t p = 0; p < 3; ++p) doc.Append(NoisePage(30, p));
    doc.Close();
  }
  std::vector<StoredPage> added;
  for (uint32_t p = 0; p < 4; ++p) added.push_back(NoisePage(100 + 10 * int32_t(p), 20 + p));
  // Appends only (written in place) and a mix (written beside and renamed).
  for (const bool appendsOnly : {true, false}) {
    std::vector<std::vector<uint8_t>> results;
    // All held, the first two held and the rest spilled, none held.
    for (const uint64_t bound :
         {uint64_t(64) << 20, uint64_t(added[0].data.size() + added[1].data.size()), uint64_t(0)}) {
      SCOPED_TRACE(std::string(appendsOnly ? "appends" : "mixed") + ", bound " +
                   std::to_string(bound));
      HeldBytes held(bound);
      const std::string path = dir.File("edit.dcx").string();
      tavpcx::test::WriteFileBytes(path, ReadFileBytes(base));
      Document doc = Document::Open(path, Access::Edit);
      if (appendsOnly) {
        for (const StoredPage& page : added) doc.Append(page);
      } else {
        doc.Append(added[0]);
        doc.Insert(1, added[1]);
        doc.Replace(3, added[2]);
        doc.Insert(6, added[3]);
        doc.Delete(2, 2);
      }
      const int32_t at = appendsOnly ? 7 : 5;
      const StoredPage back = doc.Read(at);
      EXPECT_EQ(back.data, added[3].data);
      EXPECT_EQ(back.info.height, added[3].info.height);
      EXPECT_EQ(doc.Info(at).storedBytes, int64_t(added[3].data.size()));
      doc.Close();
      results.push_back(ReadFileBytes(path));
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
    Document check = Document::Open(dir.File("edit.dcx").string());
    EXPECT_EQ(check.PageCount(), 7 - (appendsOnly ? 0 : 2));
    EXPECT_EQ(check.Read(appendsOnly ? 4 : 1).data, appendsOnly ? added[0].data : added[1].data);
  }
}

// The new pages' file leaves no name behind: none in the folder while the
// edit is open where the system makes unnamed files, none after Close.
TEST(TavDocHeldPages, TheirFileLeavesNothingInTheTemporaryFolder) {
  TempDir dir;
  const std::string path = dir.File("doc.dcx").string();
  {
    Document doc = Document::Create(path, DocKind::Dcx);
    doc.Append(TinyPage(1));
    doc.Close();
  }
  const fs::path folder = dir.File("tmp");
  fs::create_directory(folder);
  TempFolder temp(folder.string());
  HeldBytes held(0);
  {
    Document doc = Document::Open(path, Access::Edit);
    doc.Append(NoisePage(50, 1));
    doc.Insert(1, NoisePage(50, 2));
#ifdef __linux__
    EXPECT_TRUE(fs::is_empty(folder));
#endif
    doc.Close();
  }
  EXPECT_TRUE(fs::is_empty(folder));
  Document back = Document::Open(path);
  ASSERT_EQ(back.PageCount(), 3);
  EXPECT_EQ(back.Read(1).data, NoisePage(50, 2).data);
  EXPECT_EQ(back.Read(3).data, NoisePage(50, 1).data);
}

#ifdef __linux__
// The peak memory (KiB) of a child that appends 48 pages of about 1 MiB each
// to a document opened for editing, with the bound given.
long PeakOfAppends(const std::string& path, uint64_t bound) {
  return tavpcx::test::PeakOfChild([&] {
    SetHeldPageBytes(bound);
    Document doc = Document::Open(path, Access::Edit);
    for (uint32_t p = 0; p < 48; ++p) doc.Append(NoisePage(4850, p));
    doc.Close();
    return 0;
  });
}

TEST(TavDocHeldPages, NewPagesBeyondTheBoundAreNotHeldInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's quarantine keeps freed blocks, so peaks say nothing";
#endif
  TempDir dir;
  const std::string held = dir.File("held.dcx").string();
  const std::string spilled = dir.File("spilled.dcx").string();
  {
    Document doc = Document::Create(held, DocKind::Dcx);
    doc.Append(TinyPage(1));
    doc.Close();
  }
  fs::copy_file(held, spilled);
  const long all = PeakOfAppends(held, uint64_t(64) << 20);
  const long bounded = PeakOfAppends(spilled, uint64_t(4) << 20);
  ASSERT_GT(all, 0);
  ASSERT_GT(bounded, 0);
  // 48 MiB of new pages: held, they show in the peak; beyond 4 MiB they wait
  // in the file.
  EXPECT_LT(bounded, all - 32 * 1024) << "held " << all << " KiB, bounded " << bounded << " KiB";
  EXPECT_EQ(ReadFileBytes(spilled), ReadFileBytes(held));
}
#endif

// A small tmpfs of its own.
class TavDocFullDisk : public tavpcx::test::SmallDiskTest {
 protected:
  TavDocFullDisk() : SmallDiskTest("1m") {}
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

// A new page that the full disk cannot take in the temporary file is refused
// at the append, saying so; the pages added before it are committed.
TEST_F(TavDocFullDisk, ANewPageTheTemporaryFileCannotTakeIsRefusedAtTheAppend) {
  TempDir dir;
  const std::string path = dir.File("fax.dcx").string();
  {
    Document doc = Document::Create(path, DocKind::Dcx);
    doc.Append(TinyPage(1));
    doc.Close();
  }
  TempFolder folder(root_.string());
  HeldBytes held(0);
  // Room for two new pages of about 20 KB, not for a third of 200 KB.
  Fill(100 * 1024);
  std::vector<StoredPage> added;
  {
    Document doc = Document::Open(path, Access::Edit);
    for (uint32_t p = 0; p < 3; ++p) {
      added.push_back(NoisePage(p < 2 ? 100 : 1000, p));
      if (p < 2) {
        doc.Append(added.back());
        continue;
      }
      try {
        doc.Append(added.back());
        ADD_FAILURE() << "the third page was taken";
      } catch (const Error& e) {
        EXPECT_EQ(e.code(), -4509);
        EXPECT_EQ(e.kind(), ErrorKind::NoSpace);
        EXPECT_EQ(e.page(), 4);
        EXPECT_NE(e.cause().find("the disk is full"), std::string::npos) << e.what();
        EXPECT_NE(e.cause().find("the page was not added"), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(doc.PageCount(), 3);
    doc.Close();
  }
  Document back = Document::Open(path);
  ASSERT_EQ(back.PageCount(), 3);
  EXPECT_EQ(back.Read(2).data, added[0].data);
  EXPECT_EQ(back.Read(3).data, added[1].data);
}

}  // namespace
