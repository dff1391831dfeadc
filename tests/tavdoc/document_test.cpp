// The document library as a program uses it: documents on disk and in
// memory, pages written from pixels and copied as stored, edits, errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tav/tavdoc.hpp>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tavpcx::doc;

// Takes pages through the full cycle and checks what comes back. Pattern makes repeatable pixels,
// Encode turns them into a stored page, a Document writes it and is closed, and a Document opened
// afresh hands the page to Decode and ExpectSamePixels. The row tests need no document: they feed
// coded bytes, some written by hand through Crossing, straight to PageRows. Refusals are checked
// by the error's code and words, and for edits by comparing the file's bytes before and after.
// Tests that use the disk declare their TempDir before any Document, so the directory is removed
// only after the documents are gone.
class TempDir {
 public:
  TempDir() {
    // A later object can sit at the same address, so the counter keeps the names apart within one
    // process.
    path_ = fs::temp_directory_path() /
            ("tavdoc_test_" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "_" +
             std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code reports a failed removal there instead of throwing, which in
    // a destructor would end the program.
    fs::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

std::vector<uint8_t> FileBytes(const std::string& path) {
  // Binary mode and stream buffer iterators keep every byte, white space included. A file that
  // cannot be opened gives an empty vector.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A pattern with runs and noise, every value within the depth.
Image Pattern(PixelFormat format, int32_t bits, int32_t width, int32_t height, uint32_t salt) {
  Image image;
  image.width = width;
  image.height = height;
  image.format = format;
  image.bits = bits;
  image.xResolution = 200;
  image.yResolution = 100;
  // Mask for one byte of pixels: 2 bits give 3 and 4 bits give 15. A bilevel byte packs eight
  // pixels, so it takes the full 255 and not the 1 that its depth would give.
  const uint32_t top =
      format == PixelFormat::Bilevel || format == PixelFormat::Rgb ? 255u : (1u << bits) - 1u;
  if (format == PixelFormat::Palette) {
    // One colour for each value the mask lets through, 16 at 4 bits and 256 at 8, so no pixel
    // points past the palette.
    for (uint32_t i = 0; i <= top; ++i) {
      image.palette.push_back({uint8_t(i * 7 + salt), uint8_t(255 - i), uint8_t(i * 37)});
    }
  }
  image.pixels.resize(image.Stride() * size_t(height));
  // Start of a xorshift sequence, the same on each run. The state must not be zero, since the
  // shifts below would keep it there; the salt makes pages of equal shape differ.
  uint32_t x = 2463534242u ^ (salt * 0x9E3779B9u);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Of every 159 bytes the first 53 are one constant and the rest noise. Unmasked, 0xC7 has both
    // top bits set like a run byte, so the coder cannot store it as a plain literal; at 4 bits it
    // becomes 7.
    image.pixels[i] = uint8_t(((i / 53) % 3 == 0 ? 0xC7u : x) & top);
  }
  if (format == PixelFormat::Bilevel && width % 8 != 0) {
    // Bits past the last pixel read back as zero.
    for (int32_t y = 0; y < height; ++y) {
      // For width 13 the last byte of a row holds 5 pixels: 0xFF << 3 cut to a byte is 0xF8, which
      // keeps those five and clears the other three bits.
      image.pixels[(size_t(y) + 1) * image.Stride() - 1] &= uint8_t(0xFF << (8 - width % 8));
    }
  }
  return image;
}

void ExpectSamePixels(const Image& got, const Image& want) {
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(int(got.format), int(want.format));
  // The other two formats have a fixed depth, so their bits field is not compared.
  if (want.format == PixelFormat::Gray || want.format == PixelFormat::Palette) {
    EXPECT_EQ(got.bits, want.bits);
  }
  if (want.format == PixelFormat::Palette) {
    EXPECT_EQ(got.palette, want.palette);
  }
  EXPECT_EQ(got.pixels, want.pixels);
}

struct RoundTrip {
  const char* name;
  PixelFormat format;
  // Counted per sample, so rgb has 8 here and 24 as its depth.
  int32_t bits;
  int32_t width;
  int32_t depth;        // of the stored page
  int32_t photometric;  // as the driver reads it back
};

const RoundTrip kRoundTrips[] = {
    {"bilevel", PixelFormat::Bilevel, 1, 1728, 1, 1},
    {"bilevel_odd_width", PixelFormat::Bilevel, 1, 13, 1, 1},
    {"gray2", PixelFormat::Gray, 2, 31, 2, 1},
    {"gray4", PixelFormat::Gray, 4, 33, 4, 3},
    {"gray8", PixelFormat::Gray, 8, 65, 8, 3},
    {"palette4", PixelFormat::Palette, 4, 17, 4, 3},
    {"palette8", PixelFormat::Palette, 8, 130, 8, 3},
    {"rgb", PixelFormat::Rgb, 8, 67, 24, 2},
};

TEST(TavDoc, PagesFromPixelsReadBackAsThePixelsInBothKinds) {
  TempDir dir;
  for (const RoundTrip& c : kRoundTrips) {
    for (const DocKind kind : {DocKind::Pcx, DocKind::Dcx}) {
      SCOPED_TRACE(std::string(c.name) + (kind == DocKind::Pcx ? " pcx" : " dcx"));
      // Only gray8 and palette8 in a DCX are refused; the 24-bit page goes into both kinds.
      const bool refused = kind == DocKind::Dcx && c.depth == 8;
      const std::string path =
          dir.File(std::string(c.name) + (kind == DocKind::Pcx ? ".pcx" : ".dcx"));
      const Image image = Pattern(c.format, c.bits, c.width, 21, 3);
      {
        Document doc = Document::Create(path, kind);
        if (refused) {
          try {
            doc.Append(Encode(image));
            ADD_FAILURE() << "an 8-bit page went into a DCX document";
          } catch (const Error& e) {
            EXPECT_EQ(e.code(), 0);
            EXPECT_NE(e.cause().find("trailing palette"), std::string::npos) << e.what();
          }
          doc.Close();
          EXPECT_FALSE(fs::exists(path)) << "a document without pages is removed";
          continue;
        }
        doc.Append(Encode(image));
        doc.Close();
      }
      Document doc = Document::Open(path);
      EXPECT_EQ(int(doc.kind()), int(kind));
      ASSERT_EQ(doc.PageCount(), 1);
      const PageInfo info = doc.Info(1);
      EXPECT_EQ(info.width, c.width);
      EXPECT_EQ(info.height, 21);
      EXPECT_EQ(info.Depth(), c.depth);
      EXPECT_EQ(info.photometric, c.photometric);
      EXPECT_EQ(info.planarConfig, c.depth == 24 ? 5000 : 1);
      EXPECT_EQ(info.xResolution, 200);
      EXPECT_EQ(info.yResolution, 100);
      // Lines are rounded up to an even number of bytes: 13 bilevel pixels give (13 + 15) / 16 * 2
      // = 2. For rgb this is the line of one plane, 67 pixels in 68 bytes.
      EXPECT_EQ(info.bytesPerLine, ((c.width * c.bits + 15) / 16) * 2);
      const StoredPage stored = doc.Read(1);
      EXPECT_EQ(info.storedBytes, int64_t(stored.data.size()));
      const std::vector<uint8_t> coded = Encode(image).data;
      // A 4-bit page of a PCX file is followed by the trailing palette the
      // driver writes behind it, which reading does not tell apart.
      const size_t behind = kind == DocKind::Pcx && c.depth == 4 ? 49 : 0;
      // This has to stop the test on a mismatch, because the comparison below reads coded.size()
      // bytes from the stored data.
      ASSERT_EQ(stored.data.size(), coded.size() + behind);
      EXPECT_TRUE(std::equal(coded.begin(), coded.end(), stored.data.begin()));
      // Gray pages of 4 and 8 bits carry photometric 3 just as palette pages do, yet they must
      // decode as Gray, which the format check in here covers.
      ExpectSamePixels(Decode(stored), image);
    }
  }
}

TEST(TavDoc, RowsComeOneByOneAndStopAfterTheLast) {
  const Image image = Pattern(PixelFormat::Rgb, 8, 9, 4, 5);
  PageRows rows(Encode(image));
  std::vector<uint8_t> row(rows.Stride());
  for (int32_t y = 0; y < 4; ++y) {
    ASSERT_TRUE(rows.Next(row));
    // A row is 9 pixels of 3 bytes, 27 in all, without the padding that the coded plane lines
    // have.
    EXPECT_TRUE(std::equal(row.begin(), row.end(), image.pixels.begin() + y * 27));
  }
  EXPECT_FALSE(rows.Next(row));
}

// A 2 x 3 RGB page of 2-byte plane lines, coded with runs that cross plane
// lines and scan lines: rows come decoded one scan line at a time, the run
// carried from line to line.
StoredPage Crossing(std::vector<uint8_t> coded) {
  StoredPage page;
  page.info.width = 2;
  page.info.height = 3;
  page.info.bitsPerSample = 8;
  page.info.samplesPerPixel = 3;
  page.info.photometric = 2;
  // 2 bytes x 3 planes x 3 rows make the 18 image bytes that coded data must fill exactly.
  page.info.bytesPerLine = 2;
  page.data = std::move(coded);
  return page;
}

TEST(TavDoc, RowsCarryRunsAcrossPlaneAndScanLines) {
  // 7 x 11 crosses from red into blue, 9 x 44 from row 2 into row 3.
  const StoredPage page = Crossing({0xC7, 0x11, 0x22, 0x33, 0xC9, 0x44});
  PageRows rows(page);
  std::vector<uint8_t> row(rows.Stride());
  // The data decode to 7 x 11, 22, 33 and 9 x 44. Row 1 uses six of the 11s. Row 2 has the planes
  // 11 22, 33 44 and 44 44, which interleave to the pixels 11 33 44 and 22 44 44. The six 44s left
  // over fill row 3.
  const std::vector<std::vector<uint8_t>> expected = {
      {0x11, 0x11, 0x11, 0x11, 0x11, 0x11},
      {0x11, 0x33, 0x44, 0x22, 0x44, 0x44},
      {0x44, 0x44, 0x44, 0x44, 0x44, 0x44},
  };
  for (const auto& want : expected) {
    ASSERT_TRUE(rows.Next(row));
    EXPECT_EQ(row, want);
  }
  EXPECT_FALSE(rows.Next(row));
  EXPECT_EQ(Decode(page).pixels,
            (std::vector<uint8_t>{0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x33, 0x44, 0x22, 0x44,
                                  0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}));
}

// Damage anywhere in the page is refused by the constructor, before any
// row, in the codec's words with the row, plane and byte counted from 1;
// a refused page keeps its data.
TEST(TavDoc, RowsRefuseDamageAnywhereBeforeTheFirstRow) {
  // The place follows from the bytes decoded so far. The first case yields 7 + 1 = 8 bytes; at 6
  // bytes a row the ninth is row 2, plane 2, byte 1, and 18 - 8 = 10 are missing. The third has 9
  // bytes when its run of 10 starts, so it would reach 19.
  const struct {
    std::vector<uint8_t> coded;
    const char* what;
  } cases[] = {
      {{0xC7, 0x11, 0x22},
       "d.dcx: page 2: row 2: coded data end after 3 bytes at plane 2, byte 1: 10 of 18 image "
       "bytes missing"},
      {{0xC7, 0x11, 0x22, 0x33, 0xC9},
       "d.dcx: page 2: row 2: run byte at offset 4 is the last coded byte, its value is missing, "
       "at plane 2, byte 2"},
      {{0xC7, 0x11, 0x22, 0x33, 0xCA, 0x44},
       "d.dcx: page 2: row 2: run of 10 bytes at offset 4, plane 2, byte 2, reaches 1 bytes past "
       "the end of the image"},
      {{0xC7, 0x11, 0x22, 0x33, 0xC8, 0x44},
       "d.dcx: page 2: row 3: coded data end after 6 bytes at plane 3, byte 2: 1 of 18 image "
       "bytes missing"},
  };
  for (const auto& c : cases) {
    for (const bool taken : {false, true}) {
      SCOPED_TRACE(c.what);
      StoredPage page = Crossing(c.coded);
      try {
        if (taken) {
          // Passing an rvalue lets PageRows take the data over, but only once the whole page has
          // been checked: after a throw the caller's page must still be complete.
          PageRows rows(std::move(page), "d.dcx", 2);
        } else {
          PageRows rows(page, "d.dcx", 2);
        }
        ADD_FAILURE() << "taken";
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), c.what);
        EXPECT_EQ(e.code(), 0);
      }
      EXPECT_EQ(page.data, c.coded);
    }
  }
  // Taken whole, the page's data are the object's.
  StoredPage good = Crossing({0xC7, 0x11, 0x22, 0x33, 0xC9, 0x44});
  PageRows rows(std::move(good));
  EXPECT_TRUE(good.data.empty());
}

TEST(TavDoc, DamagedDataAndBadImagesAreRefusedWithTheirPlace) {
  StoredPage page = Encode(Pattern(PixelFormat::Gray, 8, 40, 10, 1));
  page.data.resize(page.data.size() / 2);
  try {
    Decode(page, "x.pcx", 3);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.page(), 3);
    // rfind with position 0 tests for a prefix. The row depends on where the cut falls in the
    // pattern, so it is left open.
    EXPECT_EQ(std::string(e.what()).rfind("x.pcx: page 3: row ", 0), 0u) << e.what();
  }
  Image wrong = Pattern(PixelFormat::Gray, 8, 40, 10, 1);
  wrong.pixels.pop_back();
  EXPECT_THROW(Encode(wrong), Error);
  Image wide = Pattern(PixelFormat::Bilevel, 1, 8, 1, 1);
  wide.width = 40000;
  EXPECT_THROW(Encode(wide), Error);
}

TEST(TavDoc, OpenFailuresNameTheDocumentAndTheDriversCode) {
  TempDir dir;
  const std::string missing = dir.File("missing.dcx");
  const std::string text = dir.File("text.pcx");
  // The temporary stream is closed at the end of this statement, so the whole text is on disk
  // before Open reads it.
  std::ofstream(text) << "this is no picture at all, nor anything like one; it is text\n"
                      << std::string(200, 'x');
  struct Case {
    std::string name;
    Document::Access access;
    int32_t code;
    std::string cause;
  };
  for (const Case& c :
       {Case{missing, Document::Access::Read, -4515, "no such file"},
        Case{missing, Document::Access::Edit, -4515, "no such file"},
        Case{text, Document::Access::Read, -4453, "a text file, not a PCX or DCX document"}}) {
    try {
      Document::Open(c.name, c.access);
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_EQ(e.document(), c.name);
      // The failure concerns the whole document, so no page appears between the name and the
      // cause.
      EXPECT_EQ(std::string(e.what()),
                c.name + ": " + c.cause + " (" + std::to_string(c.code) + ")");
    }
  }
  EXPECT_FALSE(fs::exists(missing)) << "opening never creates";
}

// Three distinct bilevel pages A, B, C in a DCX document.
std::vector<Image> Abc() {
  return {Pattern(PixelFormat::Bilevel, 1, 64, 30, 1), Pattern(PixelFormat::Bilevel, 1, 80, 20, 2),
          Pattern(PixelFormat::Bilevel, 1, 96, 10, 3)};
}

// Decodes each page instead of trusting its header, so damaged data throw here. The pages used
// with it differ in width, which makes the list show both which pages remain and their order.
std::vector<int32_t> Widths(const std::string& path) {
  Document doc = Document::Open(path);
  std::vector<int32_t> widths;
  for (int32_t p = 1; p <= doc.PageCount(); ++p) widths.push_back(Decode(doc.Read(p)).width);
  return widths;
}

// Committed aside and renamed, or compacted in place: the same pages.
class TavDocEdits : public testing::TestWithParam<Document::Access> {};

TEST_P(TavDocEdits, KeepTheOrderAndShrinkTheFile) {
  TempDir dir;
  const std::string path = dir.File("edit.dcx");
  const auto pages = Abc();
  {
    Document doc = Document::Create(path, DocKind::Dcx);
    for (const Image& p : pages) doc.Append(Encode(p));
    doc.Close();
  }
  const auto full = fs::file_size(path);
  std::vector<uint8_t> firstResult;
  {
    Document doc = Document::Open(path, GetParam());
    // Each call counts pages as the calls before it left them. The insert moves B from 2 to 3, so
    // Delete(3, 3) takes out B and C becomes page 3.
    doc.Insert(2, Encode(Pattern(PixelFormat::Bilevel, 1, 16, 5, 4)));  // A D B C
    doc.Replace(1, Encode(Pattern(PixelFormat::Rgb, 8, 24, 5, 5)));     // E D B C
    doc.Delete(3, 3);                                                   // E D C
    EXPECT_EQ(doc.PageCount(), 3);
    EXPECT_EQ(doc.Info(2).width, 16) << "pages read as edited before the commit";
    EXPECT_EQ(Decode(doc.Read(3)).width, 96);
    doc.Close();
  }
  EXPECT_EQ(Widths(path), (std::vector<int32_t>{24, 16, 96}));
  {
    Document doc = Document::Open(path, GetParam());
    const auto before = fs::file_size(path);
    // Removes E and D, so that only C, stored before either edit, is left.
    doc.Delete(1, 2);
    doc.Close();
    // The size is read after Close because the file shrinks only when the edit is committed.
    EXPECT_LT(fs::file_size(path), before) << "deleted pages leave the file at close";
    EXPECT_LT(fs::file_size(path), full);
  }
  EXPECT_EQ(Widths(path), (std::vector<int32_t>{96}));
  Document doc = Document::Open(path);
  // C has been carried through two commits and must still match its first pixels.
  ExpectSamePixels(Decode(doc.Read(1)), pages[2]);
  std::vector<std::string> names;
  // Joining an empty name gives the directory itself. A commit made aside writes a second file,
  // which must be gone by now.
  for (const auto& entry : fs::directory_iterator(dir.File(""))) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"edit.dcx"}) << "nothing left beside the document";
}

INSTANTIATE_TEST_SUITE_P(Access, TavDocEdits,
                         testing::Values(Document::Access::Edit, Document::Access::EditInPlace),
                         [](const auto& info) {
                           // The returned text becomes part of the test's name, where GoogleTest
                           // accepts only letters, digits and underscores and wants each name
                           // once.
                           return info.param == Document::Access::Edit ? "Aside" : "InPlace";
                         });

TEST(TavDoc, EditRefusalsChangeNothing) {
  TempDir dir;
  const std::string path = dir.File("refuse.dcx");
  {
    Document doc = Document::Create(path, DocKind::Dcx);
    for (const Image& p : Abc()) doc.Append(Encode(p));
    doc.Close();
  }
  const auto before = FileBytes(path);
  Document doc = Document::Open(path, Document::Access::Edit);
  EXPECT_THROW(doc.Delete(1, 3), Error);  // every page
  EXPECT_THROW(doc.Delete(2, 4), Error);  // past the end
  // The document has 3 pages, so 5 would leave a gap behind the last one; counting starts at 1, so
  // 0 names no page.
  EXPECT_THROW(doc.Insert(5, Encode(Abc()[0])), Error);
  EXPECT_THROW(doc.Replace(0, Encode(Abc()[0])), Error);
  EXPECT_THROW(doc.Append(Encode(Pattern(PixelFormat::Gray, 8, 8, 8, 1))), Error);
  doc.Close();
  // Refused calls must leave nothing to commit, so Close has to keep the file identical to the
  // byte and not merely equal in its pages.
  EXPECT_EQ(FileBytes(path), before);

  Document readOnly = Document::Open(path);
  try {
    readOnly.Delete(1, 1);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.cause(), "the document is open for reading only");
  }
  try {
    readOnly.Info(4);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), path + ": page 4: no such page (the document has 3 pages)");
  }
}

TEST(TavDoc, StoredPagesAreCopiedByteForByteBetweenDocuments) {
  TempDir dir;
  const std::string dcx = dir.File("many.dcx");
  const std::string pcx = dir.File("colour.pcx");
  {
    Document doc = Document::Create(pcx, DocKind::Pcx);
    doc.Append(Encode(Pattern(PixelFormat::Palette, 8, 50, 7, 9)));
    // A PCX file takes a single page. The palette page already in it must survive this refusal, as
    // the copy made from it further down shows.
    EXPECT_THROW(doc.Append(Encode(Pattern(PixelFormat::Gray, 8, 5, 5, 1))), Error);
    doc.Close();
  }
  {
    Document doc = Document::Create(dcx, DocKind::Dcx);
    for (const Image& p : Abc()) doc.Append(Encode(p));
    doc.Close();
  }
  Document source = Document::Open(dcx);
  const std::string copy = dir.File("copy.pcx");
  {
    Document out = Document::Create(copy, DocKind::Pcx);
    // The page goes over as stored, without decoding, from a DCX into a PCX document.
    out.Append(source.Read(2));
    out.Close();
  }
  // The whole vectors can be compared because this page has 1 bit; a 4-bit one would read back
  // from the PCX file with the palette behind its data.
  EXPECT_EQ(Document::Open(copy).Read(1).data, source.Read(2).data);
  // An 8-bit page of a PCX file keeps its colours in a PCX file, not in a DCX.
  const StoredPage colour = Document::Open(pcx).Read(1);
  Document again = Document::Create(dir.File("again.pcx"), DocKind::Pcx);
  // The Document this page was read from was a temporary and is already gone, so a StoredPage has
  // to hold its own data.
  again.Append(colour);
  again.Close();
  const Image back = Decode(Document::Open(dir.File("again.pcx")).Read(1));
  // The same arguments make Pattern build the same image again, so the palette is compared along
  // with the pixels.
  ExpectSamePixels(back, Pattern(PixelFormat::Palette, 8, 50, 7, 9));
}

TEST(TavDoc, DocumentsInMemoryReadLikeFiles) {
  TempDir dir;
  const std::string path = dir.File("mem.dcx");
  {
    Document doc = Document::Create(path, DocKind::Dcx);
    for (const Image& p : Abc()) doc.Append(Encode(p));
    doc.Close();
  }
  const auto bytes = FileBytes(path);
  Document doc = Document::OpenBytes(bytes, "in memory");
  // The given name stands in for a path, also in errors, as the junk case below checks.
  EXPECT_EQ(doc.name(), "in memory");
  ASSERT_EQ(doc.PageCount(), 3);
  EXPECT_EQ(doc.Read(3).data, Document::Open(path).Read(3).data);
  std::vector<uint8_t> junk(300, 0x41);
  try {
    Document::OpenBytes(junk, "junk");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), -4453);
    EXPECT_EQ(e.document(), "junk");
  }
}

TEST(TavDoc, FormatsAreTheDriversOwn) {
  const std::vector<FormatChoice> formats = Formats();
  // The size checks stop the test on a mismatch, since the lines after them index into these
  // vectors.
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0].name, "Paintbrush (*.PCX)");
  EXPECT_EQ(formats[0].pattern, "*.pcx");
  ASSERT_EQ(formats[0].subFormats.size(), 4u);
  EXPECT_EQ(formats[0].subFormats[0].name, "Binary");
  EXPECT_EQ(formats[0].subFormats[3].name, "24 bit Color");
  EXPECT_EQ(formats[0].subFormats[3].compressions, (std::vector<std::string>{"RLE"}));
  EXPECT_EQ(formats[1].name, "FAX (*.DCX)");
  ASSERT_EQ(formats[1].subFormats.size(), 1u);
}

}  // namespace
