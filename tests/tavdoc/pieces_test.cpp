// Pages whose stored data come in pieces (PageData): the documents they make
// are those of the same pages handed over whole, and data that cannot fill
// their page are refused as before, before anything is written.
#include <gtest/gtest.h>
#include <tav/tavbase.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <tav/tavdoc.hpp>
#include <vector>

#include "held_bytes.h"
#include "support/temp_files.h"

namespace {

using namespace tavpcx::doc;
using tavpcx::test::HeldBytes;
using tavpcx::test::ReadFileBytes;
using tavpcx::test::TempDir;
using Access = Document::Access;

// A page's data read from memory, noting the largest piece asked for.
class Pieces final : public PageData {
 public:
  explicit Pieces(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  int64_t Size() const override { return int64_t(bytes_.size()); }
  void ReadAt(int64_t at, uint8_t* out, size_t size) const override {
    if (at < 0 || at + int64_t(size) > Size()) throw std::logic_error("read beyond the data");
    largest = std::max(largest, size);
    std::memcpy(out, bytes_.data() + at, size);
  }
  mutable size_t largest = 0;

 private:
  const std::vector<uint8_t>& bytes_;
};

// A bilevel page of 32767 x 4096 pixels (4096-byte lines, 16 MiB decoded)
// coded as one literal byte and then runs of one byte: 32 MiB of data, so
// that the run whose count ends the first 16 MiB piece has its value in the
// next. less: bytes taken off the end.
StoredPage Striped(size_t less) {
  StoredPage page;
  page.info.width = 32767;
  page.info.height = 4096;
  page.info.bytesPerLine = 4096;
  page.info.colorMap = {{0, 0, 0}, {255, 255, 255}};
  page.info.colorMap.resize(16);
  page.data.reserve(size_t(1) << 25);
  page.data.push_back(0x0F);
  for (size_t k = 1; k < size_t(1) << 24; ++k) {
    page.data.push_back(0xC1);
    page.data.push_back(uint8_t(k));
  }
  page.data.resize(page.data.size() - less);
  page.info.storedBytes = int64_t(page.data.size());
  return page;
}

StoredPage Small(uint8_t n) {
  Image image;
  image.width = 20;
  image.height = 3;
  image.format = PixelFormat::Bilevel;
  image.pixels = {n, 0xC5, 0xF0, 0x0F, n, 0x80, 0xC1, 0xC2, n};
  return Encode(image);
}

// How a page is handed over: whole, or in pieces.
using Add = std::function<void(Document&, const StoredPage&)>;

TEST(TavDocPieces, PagesInPiecesMakeTheDocumentsOfWholePages) {
  TempDir dir;
  const StoredPage big = Striped(0);
  // Lines of another length than the driver's are coded again, whole.
  StoredPage odd;
  odd.info.width = 8;
  odd.info.height = 2;
  odd.info.bytesPerLine = 1;
  odd.info.colorMap = big.info.colorMap;
  odd.data = {0x0F, 0x3C};
  const StoredPage small = Small(0x33);
  {
    Document base = Document::Create(dir.File("base.dcx").string(), DocKind::Dcx);
    base.Append(Small(0x11));
    base.Append(Small(0x22));
    base.Close();
  }
  size_t largest = 0;
  const auto pieces = [&](const StoredPage& p, const std::function<void(const Pieces&)>& f) {
    const Pieces data(p.data);
    f(data);
    largest = std::max(largest, data.largest);
  };
  struct Way {
    const char* name;
    Add append, insert, replace;
  };
  const Way whole{"whole", [](Document& d, const StoredPage& p) { d.Append(p); },
                  [](Document& d, const StoredPage& p) { d.Insert(1, p); },
                  [](Document& d, const StoredPage& p) { d.Replace(2, p); }};
  const Way inPieces{"pieces",
                     [&](Document& d, const StoredPage& p) {
                       pieces(p, [&](const Pieces& data) { d.Append(p.info, p.from, data); });
                     },
                     [&](Document& d, const StoredPage& p) {
                       pieces(p, [&](const Pieces& data) { d.Insert(1, p.info, p.from, data); });
                     },
                     [&](Document& d, const StoredPage& p) {
                       pieces(p, [&](const Pieces& data) { d.Replace(2, p.info, p.from, data); });
                     }};
  struct Case {
    const char* name;
    uint64_t held;  // new pages' bytes held in memory by Edit access
    std::function<void(const std::string&, const Way&)> make;
  };
  const std::vector<Case> cases = {
      {"create", 64 << 20,
       [&](const std::string& path, const Way& way) {
         Document d = Document::Create(path, DocKind::Dcx);
         way.append(d, small);
         way.append(d, big);
         way.append(d, odd);
         d.Close();
       }},
      // Appends alone are written in place at Close, other edits into a copy;
      // the new pages' data held in memory, or in the temporary file.
      {"appends, held", 64 << 20,
       [&](const std::string& path, const Way& way) {
         tavpcx::test::WriteFileBytes(path, ReadFileBytes(dir.File("base.dcx")));
         Document d = Document::Open(path, Access::Edit);
         way.append(d, big);
         way.append(d, odd);
         d.Close();
       }},
      {"appends, spilled", 0,
       [&](const std::string& path, const Way& way) {
         tavpcx::test::WriteFileBytes(path, ReadFileBytes(dir.File("base.dcx")));
         Document d = Document::Open(path, Access::Edit);
         way.append(d, big);
         way.append(d, odd);
         EXPECT_EQ(d.Read(3).data, big.data);
         d.Close();
       }},
      {"edits, held", 64 << 20,
       [&](const std::string& path, const Way& way) {
         tavpcx::test::WriteFileBytes(path, ReadFileBytes(dir.File("base.dcx")));
         Document d = Document::Open(path, Access::Edit);
         way.insert(d, big);
         way.replace(d, small);
         way.append(d, odd);
         d.Close();
       }},
      {"edits, spilled", 0,
       [&](const std::string& path, const Way& way) {
         tavpcx::test::WriteFileBytes(path, ReadFileBytes(dir.File("base.dcx")));
         Document d = Document::Open(path, Access::Edit);
         way.insert(d, small);
         way.replace(d, big);
         way.append(d, odd);
         d.Close();
       }},
      {"in place", 64 << 20,
       [&](const std::string& path, const Way& way) {
         tavpcx::test::WriteFileBytes(path, ReadFileBytes(dir.File("base.dcx")));
         Document d = Document::Open(path, Access::EditInPlace);
         way.insert(d, big);
         way.replace(d, odd);
         way.append(d, small);
         d.Close();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldBytes held(c.held);
    std::vector<std::vector<uint8_t>> made;
    for (const Way* way : {&whole, &inPieces}) {
      const std::string path = dir.File(std::string(way->name) + ".dcx").string();
      c.make(path, *way);
      made.push_back(ReadFileBytes(path));
    }
    EXPECT_GT(made[0].size(), big.data.size());
    EXPECT_TRUE(made[1] == made[0]) << "the documents differ";
  }
  EXPECT_GT(largest, size_t(0));
  EXPECT_LE(largest, size_t(16) << 20);
  Document back = Document::Open(dir.File("pieces.dcx").string());
  EXPECT_EQ(back.Read(1).data, big.data);
}

TEST(TavDocPieces, DataThatCannotFillTheirPageAreRefusedAsWholeOnes) {
  TempDir dir;
  StoredPage cut = Small(0x44);
  cut.info.height = 5;
  // Short by one byte, carried across the pieces; a run whose value is
  // missing at the end; a run whose value is the next piece's first byte
  // counts once.
  const std::vector<StoredPage> pages = {Striped(2), Striped(1), cut};
  const std::string path = dir.File("fax.dcx").string();
  {
    Document d = Document::Create(path, DocKind::Dcx);
    d.Append(Small(0x11));
    d.Close();
  }
  const std::vector<uint8_t> before = ReadFileBytes(path);
  for (const Access access : {Access::Edit, Access::EditInPlace}) {
    for (const StoredPage& page : pages) {
      SCOPED_TRACE(std::to_string(page.data.size()) + " bytes, access " +
                   std::to_string(int(access)));
      const auto failure = [&](const std::function<void(Document&)>& f) {
        Document d = Document::Open(path, access);
        try {
          f(d);
        } catch (const Error& e) {
          EXPECT_EQ(d.PageCount(), 1);
          d.Close();
          EXPECT_EQ(ReadFileBytes(path), before);
          return std::string(ErrorKindName(e.kind())) + " " + e.what();
        }
        ADD_FAILURE() << "accepted";
        return std::string();
      };
      const Pieces data(page.data);
      const std::string wanted = failure([&](Document& d) { d.Append(page); });
      EXPECT_NE(wanted.find("fax.dcx: page 2: "), std::string::npos) << wanted;
      EXPECT_EQ(wanted.rfind("invalid-argument ", 0), 0u) << wanted;
      EXPECT_NE(wanted.find(" of data decode to "), std::string::npos) << wanted;
      EXPECT_EQ(failure([&](Document& d) { d.Append(page.info, page.from, data); }), wanted);
      EXPECT_EQ(failure([&](Document& d) { d.Insert(1, page.info, page.from, data); }),
                failure([&](Document& d) { d.Insert(1, page); }));
      EXPECT_EQ(failure([&](Document& d) { d.Replace(1, page.info, page.from, data); }),
                failure([&](Document& d) { d.Replace(1, page); }));
    }
  }
  // The whole page is taken, in pieces as whole.
  const StoredPage whole = Striped(0);
  Document d = Document::Open(path, Access::Edit);
  d.Append(whole.info, whole.from, Pieces(whole.data));
  d.Close();
  EXPECT_EQ(Document::Open(path).Read(2).data, whole.data);
}

// Data that fail once the page is being written: the append is undone, the
// failure said as a read failure of the page.
TEST(TavDocPieces, DataFailingWhileWrittenLeaveTheDocumentAsItWas) {
  class Failing final : public PageData {
   public:
    explicit Failing(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    int64_t Size() const override { return int64_t(bytes_.size()); }
    void ReadAt(int64_t at, uint8_t* out, size_t size) const override {
      // The check reads from the start once; the write's second piece fails.
      if (at == 0) ++starts_;
      if (starts_ > 1 && at > 0) throw std::runtime_error("the source went away");
      std::memcpy(out, bytes_.data() + at, size);
    }

   private:
    const std::vector<uint8_t>& bytes_;
    mutable int starts_ = 0;
  };
  TempDir dir;
  const std::string path = dir.File("fax.dcx").string();
  {
    Document d = Document::Create(path, DocKind::Dcx);
    d.Append(Small(0x11));
    d.Close();
  }
  const std::vector<uint8_t> before = ReadFileBytes(path);
  const StoredPage big = Striped(0);
  Document d = Document::Open(path, Access::EditInPlace);
  try {
    d.Append(big.info, big.from, Failing(big.data));
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), TAV_E_READ_FAILED);
    EXPECT_EQ(e.page(), 2);
    EXPECT_EQ(e.cause(), "the source went away; the document is unchanged");
  }
  EXPECT_EQ(ReadFileBytes(path), before);
}

}  // namespace
