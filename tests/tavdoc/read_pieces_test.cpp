// Stored pages read and decoded in pieces: ReadPieces hands out the bytes
// that Read gives, from wherever the page is kept, and PageRows over
// PageData gives the rows of the whole page, also when its pieces are a few
// bytes each, and refuses damage in the same words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <tav/tavdoc.hpp>
#include <vector>

#include "held_bytes.h"
#include "support/peak_memory.h"
#include "support/temp_files.h"

namespace {

using namespace tavpcx::doc;
using tavpcx::test::HeldBytes;
using tavpcx::test::ReadFileBytes;
using tavpcx::test::TempDir;
using tavpcx::test::WriteFileBytes;
using Access = Document::Access;
using Bytes = std::vector<uint8_t>;

// Data served from memory in reads of at most `unit` bytes (0: as asked),
// each checked to lie within the data and within the unit.
class Served final : public PageData {
 public:
  explicit Served(Bytes bytes, size_t unit = 0) : bytes_(std::move(bytes)), unit_(unit) {}
  int64_t Size() const override { return int64_t(bytes_.size()); }
  size_t MaxReadSize() const override { return unit_; }
  void ReadAt(int64_t at, uint8_t* out, size_t size) const override {
    if (at < 0 || at + int64_t(size) > Size()) throw std::logic_error("read beyond the data");
    if (unit_ != 0 && size > unit_) throw std::logic_error("read larger than the unit");
    if (size == 0) throw std::logic_error("empty read");
    std::memcpy(out, bytes_.data() + at, size);
    ++reads;
  }
  mutable int reads = 0;

 private:
  Bytes bytes_;
  size_t unit_;
};

// The pieces ReadPieces hands out, put together, and how large they came.
struct Collected {
  Bytes bytes;
  size_t pieces = 0;
  size_t largest = 0;
  bool empty = false;
};

PageInfo ReadAll(const Document& doc, int32_t page, Collected& got) {
  return doc.ReadPieces(page, [&](std::span<const uint8_t> piece) {
    got.bytes.insert(got.bytes.end(), piece.begin(), piece.end());
    got.largest = std::max(got.largest, piece.size());
    got.empty = got.empty || piece.empty();
    ++got.pieces;
  });
}

// Gray for PCX documents; RGB for DCX ones, which take no 8-bit gray page
// from elsewhere.
Image Picture(PixelFormat format, int32_t width, int32_t height, uint8_t salt) {
  Image image;
  image.width = width;
  image.height = height;
  image.format = format;
  image.bits = 8;
  image.pixels.resize(image.Stride() * size_t(height));
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = uint8_t((i / 7) % 5 == 0 ? 0xC9 : i * 13 + salt);
  }
  return image;
}

Image Bilevel(uint8_t salt) {
  Image image;
  image.width = 40;
  image.height = 6;
  image.format = PixelFormat::Bilevel;
  image.pixels.assign(30, salt);
  image.pixels[3] = 0xC3;
  return image;
}

// A 24-bit page of 32766 x lines pixels whose coded bytes, all below 0xC0,
// stand for themselves: as many coded bytes as decoded ones (98298 a line).
PageInfo RunlessInfo(int32_t lines) {
  PageInfo info;
  info.width = 32766;
  info.height = lines;
  info.bitsPerSample = 8;
  info.samplesPerPixel = 3;
  info.photometric = 2;
  info.bytesPerLine = 32766;
  info.xResolution = info.yResolution = 200;
  return info;
}

uint8_t RunlessByte(int64_t at) { return uint8_t((at * 131 + (at >> 14)) % 0xC0); }

// Such data made as they are read, never held.
class Runless final : public PageData {
 public:
  explicit Runless(int64_t size) : size_(size) {}
  int64_t Size() const override { return size_; }
  void ReadAt(int64_t at, uint8_t* out, size_t size) const override {
    for (size_t k = 0; k < size; ++k) out[k] = RunlessByte(at + int64_t(k));
  }

 private:
  int64_t size_;
};

TEST(TavDocReadPieces, GiveTheBytesOfReadWhereverThePageIsKept) {
  TempDir dir;
  const std::string path = dir.File("fax.dcx").string();
  // 20 MiB of stored data: more than one piece.
  const PageInfo big = RunlessInfo(214);
  const int64_t bigBytes = int64_t(98298) * 214;
  {
    Document d = Document::Create(path, DocKind::Dcx);
    d.Append(Encode(Picture(PixelFormat::Rgb, 300, 40, 1)));
    d.Append(big, DocKind::Dcx, Runless(bigBytes));
    d.Append(Encode(Bilevel(0x5A)));
    d.Close();
  }
  // An 8-bit PCX page: the trailing palette comes after its data.
  const std::string pcx = dir.File("one.pcx").string();
  {
    Document d = Document::Create(pcx, DocKind::Pcx);
    d.Append(Encode(Picture(PixelFormat::Gray, 64, 9, 2)));
    d.Close();
  }
  const StoredPage added = Encode(Picture(PixelFormat::Rgb, 90, 33, 3));
  struct Case {
    const char* name;
    uint64_t held;
    std::function<Document()> open;
    int32_t page;
  };
  // Edits on a copy, so that each case meets the same document.
  const auto copy = [&] {
    const std::string edit = dir.File("edit.dcx").string();
    WriteFileBytes(edit, ReadFileBytes(path));
    return edit;
  };
  const auto edited = [&] {
    Document d = Document::Open(copy(), Access::Edit);
    d.Insert(2, added);
    d.Append(big, DocKind::Dcx, Runless(bigBytes));
    return d;
  };
  const std::vector<Case> cases = {
      {"read", 64 << 20, [&] { return Document::Open(path); }, 1},
      {"read, more than a piece", 64 << 20, [&] { return Document::Open(path); }, 2},
      {"edit, own page", 64 << 20, [&] { return Document::Open(copy(), Access::Edit); }, 3},
      {"in place", 64 << 20, [&] { return Document::Open(copy(), Access::EditInPlace); }, 2},
      {"PCX", 64 << 20, [&] { return Document::Open(pcx); }, 1},
      {"bytes", 64 << 20, [&] { return Document::OpenBytes(ReadFileBytes(path), "held"); }, 3},
      {"new page, held", 64 << 20, edited, 2},
      {"new page, held, more than a piece", 64 << 20, edited, 5},
      {"new page, spilled", 0, edited, 2},
      {"new page, spilled, more than a piece", 0, edited, 5},
      {"original page behind new ones", 0, edited, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldBytes held(c.held);
    Document d = c.open();
    const StoredPage whole = d.Read(c.page);
    Collected got;
    const PageInfo info = ReadAll(d, c.page, got);
    EXPECT_TRUE(got.bytes == whole.data) << got.bytes.size() << " bytes, not " << whole.data.size();
    EXPECT_EQ(info.storedBytes, int64_t(whole.data.size()));
    EXPECT_EQ(info.width, whole.info.width);
    EXPECT_EQ(info.height, whole.info.height);
    EXPECT_EQ(info.Depth(), whole.info.Depth());
    EXPECT_EQ(info.bytesPerLine, whole.info.bytesPerLine);
    EXPECT_EQ(info.colorMap, whole.info.colorMap);
    EXPECT_LE(got.largest, size_t(16) << 20);
    EXPECT_FALSE(got.empty);
    EXPECT_EQ(got.pieces, (whole.data.size() + (size_t(16) << 20) - 1) >> 24) << "pieces";
    d.Close();
  }
  const StoredPage back = Document::Open(path).Read(2);
  ASSERT_EQ(int64_t(back.data.size()), bigBytes);
  EXPECT_EQ(back.data[12345], RunlessByte(12345));
}

// A page whose data end early is refused as Read refuses it, once its
// pieces (what there is of its data) are out.
TEST(TavDocReadPieces, RefuseAPageCutShortAsReadDoes) {
  TempDir dir;
  const std::string path = dir.File("fax.dcx").string();
  {
    Document d = Document::Create(path, DocKind::Dcx);
    d.Append(Encode(Picture(PixelFormat::Rgb, 200, 30, 4)));
    d.Append(Encode(Picture(PixelFormat::Rgb, 200, 30, 5)));
    d.Close();
  }
  const Bytes bytes = ReadFileBytes(path);
  const auto offset = [&](size_t at) {
    return size_t(bytes[at]) | size_t(bytes[at + 1]) << 8 | size_t(bytes[at + 2]) << 16 |
           size_t(bytes[at + 3]) << 24;
  };
  const size_t second = offset(8);
  // Cut within the second page's data; the first page told taller than
  // its data are, the stream going on behind it.
  Bytes cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(second + 128 + 300));
  WriteFileBytes(dir.File("cut.dcx"), cut);
  Bytes tall = bytes;
  tall[offset(4) + 10] = uint8_t(tall[offset(4) + 10] + 5);
  WriteFileBytes(dir.File("tall.dcx"), tall);
  Bytes pcx;
  {
    Document d = Document::Create(dir.File("one.pcx").string(), DocKind::Pcx);
    d.Append(Encode(Picture(PixelFormat::Gray, 200, 30, 6)));
    d.Close();
    pcx = ReadFileBytes(dir.File("one.pcx"));
    pcx.resize(128 + 77);
  }
  const struct {
    const char* name;
    std::function<Document()> open;
    int32_t page;
    Bytes data;  // the bytes handed out
    const char* words;
  } cases[] = {
      {"cut file", [&] { return Document::Open(dir.File("cut.dcx").string()); }, 2,
       Bytes(cut.begin() + std::ptrdiff_t(second + 128), cut.end()), "truncated at byte "},
      {"cut in memory", [&] { return Document::OpenBytes(pcx, "held.pcx"); }, 1,
       Bytes(pcx.begin() + 128, pcx.end()), "held.pcx: page 1: truncated at byte 205 (77 bytes"},
      {"too tall", [&] { return Document::Open(dir.File("tall.dcx").string()); }, 1,
       Bytes(bytes.begin() + std::ptrdiff_t(offset(4) + 128),
             bytes.begin() + std::ptrdiff_t(second)),
       "page 1: damaged: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document d = c.open();
    std::string wanted;
    try {
      d.Read(c.page);
      ADD_FAILURE() << "Read took it";
    } catch (const Error& e) {
      wanted = std::string(ErrorKindName(e.kind())) + " " + std::to_string(e.code()) + " " +
               std::to_string(e.page()) + " " + e.what();
    }
    EXPECT_NE(wanted.find(c.words), std::string::npos) << wanted;
    EXPECT_EQ(wanted.rfind("damaged 0 ", 0), 0u) << wanted;
    Collected got;
    try {
      ReadAll(d, c.page, got);
      ADD_FAILURE() << "ReadPieces took it";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(ErrorKindName(e.kind())) + " " + std::to_string(e.code()) + " " +
                    std::to_string(e.page()) + " " + e.what(),
                wanted);
    }
    EXPECT_TRUE(got.bytes == c.data) << got.bytes.size() << " bytes, not " << c.data.size();
  }
}

TEST(TavDocReadPieces, WhatTheirTakerThrowsPassesThroughAndTheDocumentGoesOn) {
  struct Stop {
    size_t at;
  };
  TempDir dir;
  const std::string path = dir.File("fax.dcx").string();
  const PageInfo big = RunlessInfo(200);
  const int64_t bigBytes = int64_t(98298) * 200;
  {
    Document d = Document::Create(path, DocKind::Dcx);
    d.Append(big, DocKind::Dcx, Runless(bigBytes));
    d.Append(Encode(Bilevel(0x11)));
    d.Close();
  }
  const Bytes before = ReadFileBytes(path);
  HeldBytes held(0);
  Document d = Document::Open(path, Access::Edit);
  d.Append(big, DocKind::Dcx, Runless(bigBytes));  // spilled
  d.Append(Encode(Bilevel(0x22)));
  for (const int32_t page : {1, 3, 4}) {
    SCOPED_TRACE(page);
    size_t seen = 0;
    try {
      d.ReadPieces(page, [&](std::span<const uint8_t> piece) {
        seen += piece.size();
        throw Stop{seen};
      });
      ADD_FAILURE() << "no exception";
    } catch (const Stop& stop) {
      EXPECT_EQ(stop.at, seen);
    }
    Collected got;
    ReadAll(d, page, got);
    EXPECT_TRUE(got.bytes == d.Read(page).data);
  }
  // Nothing was written by the reads, and the edit commits.
  EXPECT_EQ(ReadFileBytes(path), before);
  d.Close();
  Document back = Document::Open(path);
  ASSERT_EQ(back.PageCount(), 4);
  EXPECT_EQ(back.Info(3).storedBytes, bigBytes);
  Collected got;
  ReadAll(back, 4, got);
  EXPECT_TRUE(got.bytes == Encode(Bilevel(0x22)).data);
}

// Run-length codes of whole plane lines one after another, the runs
// crossing plane lines and scan lines: runs of 1 to 63 bytes and of none.
Bytes CodeAcross(const Bytes& lines) {
  Bytes coded;
  uint32_t x = 0x2545F491u;
  for (size_t k = 0; k < lines.size();) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    size_t n = 1;
    while (k + n < lines.size() && n < 63 && lines[k + n] == lines[k]) ++n;
    if (x % 11 == 0) coded.insert(coded.end(), {0xC0, uint8_t(x >> 8)});
    if (n == 1 && lines[k] < 0xC0 && x % 3 != 0) {
      coded.push_back(lines[k]);
    } else {
      coded.insert(coded.end(), {uint8_t(0xC0 | n), lines[k]});
    }
    k += n;
  }
  return coded;
}

// Plane lines of stretches of one byte (up to 100 long, so that runs cross
// every kind of edge) and of noise.
Bytes Lines(size_t size, uint32_t salt) {
  Bytes lines;
  uint32_t x = 0x9E3779B9u ^ salt;
  while (lines.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    lines.insert(lines.end(), x % 4 == 0 ? 1 + (x >> 8) % 100 : 1, uint8_t(x >> 16));
  }
  lines.resize(size);
  return lines;
}

std::vector<Bytes> RowsOf(PageRows& rows) {
  std::vector<Bytes> out;
  Bytes row(rows.Stride());
  while (rows.Next(row)) out.push_back(row);
  return out;
}

PageInfo Shape(int32_t width, int32_t height, int32_t bits, int32_t samples, int32_t photometric,
               int32_t bytesPerLine) {
  PageInfo info;
  info.width = width;
  info.height = height;
  info.bitsPerSample = bits;
  info.samplesPerPixel = samples;
  info.photometric = photometric;
  info.planarConfig = samples == 3 ? 5000 : 1;
  info.bytesPerLine = bytesPerLine;
  info.xResolution = 300;
  info.yResolution = 150;
  if (samples == 1 && bits > 1) {
    const int32_t n = 1 << bits;
    for (int32_t i = 0; i < n; ++i) {
      const auto v = uint8_t(255 * i / (n - 1));
      info.colorMap.push_back(photometric == 3 ? Color{uint8_t(i * 3), v, 9} : Color{v, v, v});
    }
  }
  return info;
}

const size_t kUnits[] = {0, 1, 2, 3, 4, 5, 6, 7};

TEST(TavDocPieceRows, AreTheRowsOfTheWholePageForEveryDepthAndPieceSize) {
  const struct {
    const char* name;
    PageInfo info;
  } cases[] = {
      {"bilevel", Shape(61, 9, 1, 1, 1, 8)},
      {"bilevel, white is zero", Shape(61, 9, 1, 1, 0, 10)},
      {"2 bits", Shape(29, 7, 2, 1, 1, 8)},
      {"4 bits", Shape(17, 7, 4, 1, 1, 10)},
      {"4-bit palette", Shape(17, 7, 4, 1, 3, 9)},
      {"8 bits", Shape(21, 6, 8, 1, 1, 22)},
      {"8-bit palette", Shape(21, 6, 8, 1, 3, 21)},
      {"rgb", Shape(13, 8, 8, 3, 2, 14)},
      {"rgb, one pixel a line", Shape(1, 40, 8, 3, 2, 1)},
  };
  for (const auto& c : cases) {
    const PageInfo& i = c.info;
    const Bytes lines = Lines(size_t(i.bytesPerLine) * size_t(i.samplesPerPixel) * size_t(i.height),
                              uint32_t(i.width * 7 + i.photometric));
    Bytes coded = CodeAcross(lines);
    // Bytes behind the image (a trailing palette, say) are not its rows.
    coded.insert(coded.end(), {0x0C, 0xC5, 0xFF, 0x00});
    PageRows whole(StoredPage{i, coded, DocKind::Dcx});
    const std::vector<Bytes> want = RowsOf(whole);
    ASSERT_EQ(want.size(), size_t(i.height)) << c.name;
    for (const size_t unit : kUnits) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(unit));
      const auto data = std::make_shared<Served>(coded, unit);
      PageRows rows(i, DocKind::Dcx, data, "x.dcx", 2);
      EXPECT_EQ(int(rows.Shape().format), int(whole.Shape().format));
      EXPECT_EQ(rows.Shape().bits, whole.Shape().bits);
      EXPECT_EQ(rows.Shape().palette, whole.Shape().palette);
      EXPECT_EQ(rows.Shape().xResolution, 300);
      EXPECT_EQ(rows.Stride(), whole.Stride());
      const int readsToCheck = data->reads;
      EXPECT_GT(readsToCheck, 0) << "the constructor checks the data";
      EXPECT_TRUE(RowsOf(rows) == want);
      Bytes row(rows.Stride());
      EXPECT_FALSE(rows.Next(row));
    }
  }
  // Pages of other kinds too: as Encode codes them, and runs that cross
  // from plane to plane and from row to row.
  for (const StoredPage& page :
       {Encode(Picture(PixelFormat::Gray, 77, 13, 9)), Encode(Bilevel(0xC1)),
        StoredPage{Shape(2, 3, 8, 3, 2, 2), {0xC7, 0x11, 0x22, 0x33, 0xC9, 0x44}, DocKind::Pcx}}) {
    PageRows whole(page);
    const std::vector<Bytes> want = RowsOf(whole);
    for (const size_t unit : kUnits) {
      PageRows rows(page.info, page.from, std::make_shared<Served>(page.data, unit));
      EXPECT_TRUE(RowsOf(rows) == want) << "reads of " << unit;
    }
  }
}

TEST(TavDocPieceRows, RefuseDamageAsTheWholeFormDoes) {
  const PageInfo rgb = Shape(2, 3, 8, 3, 2, 2);
  const PageInfo gray = Shape(21, 6, 8, 1, 1, 22);
  const Bytes coded = CodeAcross(Lines(22 * 6, 3));
  Bytes overlong(130, 0x10);
  overlong.insert(overlong.end(), {0xC3, 0x01});
  const struct {
    PageInfo info;
    Bytes coded;
    const char* words;
  } cases[] = {
      {rgb,
       {0xC7, 0x11, 0x22},
       "d.dcx: page 2: row 2: coded data end after 3 bytes at plane 2, byte 1: 10 of 18 image "
       "bytes missing"},
      {rgb,
       {0xC7, 0x11, 0x22, 0x33, 0xC9},
       "d.dcx: page 2: row 2: run byte at offset 4 is the last coded byte, its value is missing, "
       "at plane 2, byte 2"},
      {rgb,
       {0xC7, 0x11, 0x22, 0x33, 0xCA, 0x44},
       "d.dcx: page 2: row 2: run of 10 bytes at offset 4, plane 2, byte 2, reaches 1 bytes past "
       "the end of the image"},
      {rgb, {}, "d.dcx: page 2: row 1: coded data end after 0 bytes at plane 1, byte 1"},
      {gray, Bytes(131, 0x10),
       "d.dcx: page 2: row 6: coded data end after 131 bytes at plane 1, byte 22: 1 of 132 image "
       "bytes missing"},
      {gray, overlong,
       "d.dcx: page 2: row 6: run of 3 bytes at offset 130, plane 1, byte 21, reaches 1 bytes "
       "past the end of the image"},
      // Lines far longer than their data: refused before a line is made.
      {Shape(1, 1, 8, 1, 1, 0x7FFFFFFF),
       {0x10},
       "d.dcx: page 2: row 1: coded data end after 1 bytes at plane 1, byte 2: 2147483646 of "
       "2147483647 image bytes missing"},
      {Shape(21, 6, 3, 1, 1, 22), coded, "d.dcx: page 2: cannot decode 3 bits x 1 samples"},
      {Shape(40, 6, 8, 1, 1, 22), coded, "d.dcx: page 2: lines of 22 bytes cannot hold 40 pixels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    std::string wanted;
    try {
      PageRows whole(StoredPage{c.info, c.coded, DocKind::Dcx}, "d.dcx", 2);
      ADD_FAILURE() << "the whole form took it";
    } catch (const Error& e) {
      wanted = e.what();
    }
    EXPECT_EQ(wanted.rfind(c.words, 0), 0u) << wanted;
    for (const size_t unit : kUnits) {
      try {
        PageRows rows(c.info, DocKind::Dcx, std::make_shared<Served>(c.coded, unit), "d.dcx", 2);
        ADD_FAILURE() << "reads of " << unit << " took it";
      } catch (const Error& e) {
        EXPECT_EQ(e.what(), wanted) << "reads of " << unit;
        EXPECT_EQ(e.code(), 0);
        EXPECT_EQ(e.page(), 2);
      }
    }
  }
}

// What the data throw passes through, and a Next it stopped gives its row
// at the next call; data that read otherwise the second time are refused,
// never decoded past.
TEST(TavDocPieceRows, FailuresOfTheirDataPassThrough) {
  class Flaky final : public PageData {
   public:
    explicit Flaky(Bytes bytes) : bytes_(std::move(bytes)) {}
    int64_t Size() const override { return int64_t(bytes_.size()); }
    size_t MaxReadSize() const override { return 5; }
    void ReadAt(int64_t at, uint8_t* out, size_t size) const override {
      if (++reads == failAt) throw std::runtime_error("the source went away");
      std::memcpy(out, bytes_.data() + at, size);
      if (reads > changeAfter) std::memset(out, 0xC0, size);
    }
    mutable int reads = 0;
    int failAt = -1;
    int changeAfter = 1 << 30;

   private:
    Bytes bytes_;
  };
  const PageInfo info = Shape(13, 8, 8, 3, 2, 14);
  const Bytes coded = CodeAcross(Lines(14 * 3 * 8, 11));
  PageRows whole(StoredPage{info, coded, DocKind::Dcx});
  const std::vector<Bytes> want = RowsOf(whole);

  EXPECT_THROW(PageRows(info, DocKind::Dcx, nullptr), Error);
  const auto countReads = std::make_shared<Flaky>(coded);
  int checkReads = 0;
  {
    PageRows rows(info, DocKind::Dcx, countReads);
    checkReads = countReads->reads;
    RowsOf(rows);
  }
  const int allReads = countReads->reads;
  ASSERT_GT(checkReads, 2);
  ASSERT_EQ(allReads, 2 * checkReads) << "the data are read twice";
  for (const int failAt : {1, checkReads, checkReads + 1, checkReads + 4, allReads}) {
    SCOPED_TRACE(failAt);
    const auto data = std::make_shared<Flaky>(coded);
    data->failAt = failAt;
    std::vector<Bytes> got;
    try {
      PageRows rows(info, DocKind::Dcx, data);
      Bytes row(rows.Stride());
      for (;;) {
        try {
          if (!rows.Next(row)) break;
          got.push_back(row);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "the source went away");
          EXPECT_EQ(dynamic_cast<const Error*>(&e), nullptr);
        }
      }
      EXPECT_GT(failAt, checkReads);
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "the source went away");
      EXPECT_LE(failAt, checkReads);
      continue;
    }
    EXPECT_TRUE(got == want);
  }
  const auto changing = std::make_shared<Flaky>(coded);
  changing->changeAfter = checkReads + 3;
  PageRows rows(info, DocKind::Dcx, changing, "x.dcx", 4);
  Bytes row(rows.Stride());
  try {
    while (rows.Next(row)) {
    }
    ADD_FAILURE() << "decoded past the change";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Damaged);
    EXPECT_NE(std::string(e.what()).find("x.dcx: page 4: row "), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("read otherwise than when they were checked"),
              std::string::npos)
        << e.what();
  }
}

#ifdef __linux__
// Pages far larger than a piece, read from a document on disk through
// ReadPieces and decoded through PageRows from data made as they are read:
// what either holds is a piece or a window, not the page.
TEST(TavDocPieceMemory, ALargePageCostsAPieceNotThePage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's quarantine keeps freed blocks, so peaks say nothing";
#endif
  // A flat page of 216 MB decoded in 6.9 MB of runs of 63 that cross its
  // lines; a runless one of 64 MiB coded.
  class Flat final : public PageData {
   public:
    explicit Flat(int64_t decoded) : decoded_(decoded) {}
    int64_t Size() const override { return 2 * ((decoded_ + 62) / 63); }
    void ReadAt(int64_t at, uint8_t* out, size_t size) const override {
      for (size_t k = 0; k < size; ++k) {
        const int64_t b = at + int64_t(k);
        const bool last = b / 2 == decoded_ / 63 && decoded_ % 63 != 0;
        out[k] = b % 2 ? 0x5A : uint8_t(0xC0 | (last ? decoded_ % 63 : 63));
      }
    }

   private:
    int64_t decoded_;
  };
  const PageInfo flat = RunlessInfo(2200);
  const PageInfo runless = RunlessInfo(683);
  const int64_t line = 98298;
  const struct {
    const char* name;
    PageInfo info;
    std::shared_ptr<const PageData> data;
    std::function<uint8_t(int64_t)> decoded;  // byte k of the page's lines
  } cases[] = {
      {"flat", flat, std::make_shared<Flat>(line * 2200), [](int64_t) { return uint8_t(0x5A); }},
      {"runless", runless, std::make_shared<Runless>(line * 683), RunlessByte},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".dcx").string();
    // Made by a child too, so that no piece of it stays in this process's
    // heap for the children below to start with.
    ASSERT_GE(tavpcx::test::PeakOfChild([&] {
                Document d = Document::Create(path, DocKind::Dcx);
                d.Append(c.info, DocKind::Dcx, *c.data);
                d.Close();
                return 0;
              }),
              0);
    const int64_t size = c.data->Size();
    const long idle = tavpcx::test::PeakOfChild([] { return 0; });
    const long opened = tavpcx::test::PeakOfChild([&] {
      Document d = Document::Open(path);
      return d.Info(1).storedBytes == size ? 0 : 2;
    });
    const long read = tavpcx::test::PeakOfChild([&] {
      Document d = Document::Open(path);
      Bytes want(size_t(1) << 16);
      int64_t at = 0;
      bool same = true;
      d.ReadPieces(1, [&](std::span<const uint8_t> piece) {
        for (size_t k = 0; k < piece.size(); k += want.size()) {
          const size_t n = std::min(want.size(), piece.size() - k);
          c.data->ReadAt(at, want.data(), n);
          same = same && std::equal(want.begin(), want.begin() + std::ptrdiff_t(n),
                                    piece.begin() + std::ptrdiff_t(k));
          at += int64_t(n);
        }
      });
      return same && at == size ? 0 : 3;
    });
    const long decoded = tavpcx::test::PeakOfChild([&] {
      PageRows rows(c.info, DocKind::Dcx, c.data, path, 1);
      Bytes row(rows.Stride());
      const int64_t bpl = c.info.bytesPerLine;
      int32_t y = 0;
      for (; rows.Next(row); ++y) {
        for (int32_t x = 0; x < c.info.width; x += 997) {
          for (int32_t plane = 0; plane < 3; ++plane) {
            if (row[size_t(3 * x + plane)] != c.decoded(y * 3 * bpl + plane * bpl + x)) return 4;
          }
        }
      }
      return y == c.info.height ? 0 : 5;
    });
    ASSERT_GT(idle, 0);
    ASSERT_GT(opened, 0);
    ASSERT_GT(read, 0) << "the pieces were not the page's data";
    ASSERT_GT(decoded, 0) << "the rows were not the page's";
    // A piece is at most 16 MiB; the window of the rows 1 MiB.
    EXPECT_LT(read - opened, 20 * 1024) << "opened " << opened << " KiB, read " << read << " KiB";
    EXPECT_LT(decoded - idle, 4 * 1024) << "idle " << idle << " KiB, decoded " << decoded << " KiB";
  }
}
#endif

}  // namespace
