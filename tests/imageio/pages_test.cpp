// Files of many pages: TIFF and PDF written page by page, and what the peers find in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "image_io_test_support.h"
#include "support/temp_files.h"
#include "tools/imageio/image_io.h"

namespace tavpcx::imageio {
namespace {

using test::Bytes;
using test::PatternRaster;

std::string Text(const std::filesystem::path& path) {
  Bytes bytes = tavpcx::test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// A fax-like page: white with rows of black blocks.
Raster FaxPage(uint32_t width, uint32_t height) {
  Raster page = test::MakeRaster(PixelKind::Bilevel, width, height, {});
  // Starts all white, as a set bit is white, so the loops below only have to clear bytes.
  page.pixels.assign(page.Stride() * height, 0xFF);
  // The margins are written as y + 40 < height and i + 10 < Stride() because the values are
  // unsigned: height - 40 would wrap to a huge number on a page of fewer than 40 rows. Bands of 12
  // rows start at every multiple of 30, so the first, cut by the margin, has only rows 40 and 41.
  // Within a band every fifth byte stays white: in row 60, byte 10 gives 72 % 5 = 2 and is black,
  // byte 14 gives 100 % 5 = 0 and is white.
  for (uint32_t y = 40; y + 40 < height; ++y)
    if (y % 30 < 12)
      for (size_t i = 10; i + 10 < page.Stride(); ++i)
        if ((i * 7 + y / 30) % 5 != 0) page.pixels[y * page.Stride() + i] = 0x00;
  // Padding bits clear, as every reader gives them.
  if (width % 8)
    for (uint32_t y = 0; y < height; ++y)
      page.pixels[(y + 1) * page.Stride() - 1] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
  return page;
}

// One page each of bilevel, gray and palette, all of different sizes, so that pages in the wrong
// order can't pass. Only the first has a resolution; the PDF test relies on the others having
// none.
std::vector<Raster> ThreePages() {
  std::vector<Raster> pages = {FaxPage(300, 200), PatternRaster(PixelKind::Gray8, 31, 17),
                               PatternRaster(PixelKind::Palette8, 20, 9)};
  pages[0].xdpi = 204;
  pages[0].ydpi = 98;
  return pages;
}

TEST(ManyPages, TiffPagesReadBackInOrderAndThePeersAgree) {
  if (!FormatAvailable(FileFormat::Tiff)) GTEST_SKIP() << "built without libtiff";
  tavpcx::test::TempDir dir;
  const auto path = dir.File("three.tif");
  std::vector<Raster> pages = ThreePages();
  {
    PageWriter writer(FileFormat::Tiff, path.string());
    for (const Raster& page : pages) writer.Add(page);
    writer.Finish();
  }
  Bytes file = tavpcx::test::ReadFileBytes(path);
  std::vector<Raster> back = test::ReadAll(file);
  // The loop below indexes back up to 2, so a wrong count has to stop the test here.
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i].kind, pages[i].kind) << i;
    EXPECT_EQ(back[i].pixels, pages[i].pixels) << i;
  }
  // Only the first page is checked, being the one that was given a resolution.
  EXPECT_EQ(back[0].xdpi, 204);
  // Written to memory, the same pages give the same bytes.
  Bytes in_memory;
  PageWriter writer(FileFormat::Tiff, in_memory);
  for (const Raster& page : pages) writer.Add(page);
  writer.Finish();
  EXPECT_EQ(in_memory, file);

  // A plain return instead of a skip: the read-back checks above have already run and should count
  // as a pass.
  if (!test::PeersRunHere()) return;
  auto out = dir.File("identify.txt");
  ASSERT_TRUE(
      test::Run("identify -format '%w %h %C\\n' " + test::Quote(path) + " > " + test::Quote(out)));
  // The compression follows the kind of page: bilevel is stored as Group 4, gray and palette as
  // Zip.
  EXPECT_EQ(Text(out), "300 200 Group4\n31 17 Zip\n20 9 Zip\n");
  std::vector<test::PeerImage> frames = test::PillowRead(path);
  ASSERT_EQ(frames.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(frames[i].rgb, test::ToRgb(pages[i])) << i;
}

TEST(ManyPages, PdfPagesHaveTheirSizesAndPictures) {
  if (!FormatAvailable(FileFormat::Pdf)) GTEST_SKIP() << "built without qpdf";
  tavpcx::test::TempDir dir;
  const auto path = dir.File("three.pdf");
  std::vector<Raster> pages = ThreePages();
  // A fourth kind and a full-size page join the three. The expected texts below name these five
  // pages in this order, so a page added here needs a line in each of them.
  pages.push_back(PatternRaster(PixelKind::Rgb24, 5, 3));
  pages.push_back(FaxPage(1728, 2200));
  // At 200 dpi, 1728 x 2200 pixels are 1728 / 200 * 72 = 622.08 by 2200 / 200 * 72 = 792 points.
  pages.back().xdpi = pages.back().ydpi = 200;
  PageWriter writer(FileFormat::Pdf, path.string());
  for (const Raster& page : pages) writer.Add(page);
  writer.Finish();
  Bytes file = tavpcx::test::ReadFileBytes(path);
  // Guards the begin() + 5 below, which needs at least five bytes.
  ASSERT_GT(file.size(), 5u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 5), "%PDF-");
  // A fax page stays small: Group 4 codes it in a small part of its 475 kB of bits.
  EXPECT_LT(file.size(), 60000u);

  if (!test::PeersRunHere() || !test::Run("command -v pdfimages >/dev/null 2>&1"))
    GTEST_SKIP() << "poppler's tools do not run here";
  auto info = dir.File("info.txt");
  // The status is that of grep, so the command also fails when no size line is found. The first
  // page comes out as 300 / 204 * 72 = 105.882 by 200 / 98 * 72 = 146.939 points.
  ASSERT_TRUE(test::Run("pdfinfo -f 1 -l 5 " + test::Quote(path) + " | grep '^Page .*size:' > " +
                        test::Quote(info)));
  // Points from pixels and dots per inch; 72 dpi where the resolution is unknown.
  EXPECT_EQ(Text(info),
            "Page    1 size:  105.882 x 146.939 pts\n"
            "Page    2 size:  31 x 17 pts\n"
            "Page    3 size:  20 x 9 pts\n"
            "Page    4 size:  5 x 3 pts\n"
            "Page    5 size:  622.08 x 792 pts\n");
  auto list = dir.File("list.txt");
  // The first two lines of the list are its heading. The columns kept are width, height, colour
  // and encoding.
  ASSERT_TRUE(test::Run("pdfimages -list " + test::Quote(path) +
                        " | awk 'NR > 2 {print $4, $5, $6, $9}' > " + test::Quote(list)));
  // The palette page must stay indexed in the PDF and not grow to RGB, and both bilevel pages must
  // be CCITT coded.
  EXPECT_EQ(Text(list),
            "300 200 gray ccitt\n31 17 gray image\n20 9 index image\n5 3 rgb image\n"
            "1728 2200 gray ccitt\n");
  // The pictures as poppler decodes them, as PBM, PGM or PPM.
  ASSERT_TRUE(test::Run("pdfimages " + test::Quote(path) + " " + test::Quote(dir.File("img"))));
  std::vector<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename().string().starts_with("img-")) names.push_back(entry.path());
  // A directory is listed in no particular order. The numbers in the names are padded with zeros,
  // so sorting by name gives the order of the pictures in the file.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(names[i].filename().string());
    std::vector<Raster> decoded = test::ReadAll(tavpcx::test::ReadFileBytes(names[i]));
    ASSERT_EQ(decoded.size(), 1u);
    // Compared as RGB because a PNM file has no palette to hold the third page's indices.
    EXPECT_EQ(test::ToRgb(decoded[0]), test::ToRgb(pages[i]));
  }
}

TEST(ManyPages, PagesCodedOnThreadsGiveTheSameFile) {
  std::vector<Raster> pages = ThreePages();
  pages.push_back(PatternRaster(PixelKind::Rgb24, 40, 30));
  // PNG is left out, as a PNG writer refuses the second page.
  for (FileFormat format : {FileFormat::Pnm, FileFormat::Tiff, FileFormat::Pdf}) {
    if (!FormatAvailable(format)) continue;
    Bytes direct;
    {
      PageWriter writer(format, direct);
      for (const Raster& page : pages) writer.Add(page);
      writer.Finish();
    }
    // Sized before the threads start: each thread then assigns only its own element, with no lock
    // and no reallocation, and the page order is set by the index, whichever thread ends first.
    std::vector<EncodedPage> coded(pages.size());
    std::vector<std::thread> threads;
    // i is captured by value, since the loop changes it while the threads run; the rest is
    // captured by reference and outlives them because of the joins below.
    for (size_t i = 0; i < pages.size(); ++i)
      threads.emplace_back([&, i] { coded[i] = EncodePage(pages[i], format); });
    for (std::thread& thread : threads) thread.join();
    Bytes from_coded;
    PageWriter writer(format, from_coded);
    for (EncodedPage& page : coded) writer.Add(std::move(page));
    writer.Finish();
    EXPECT_EQ(from_coded, direct) << static_cast<int>(format);
    // PDF is written but not read back here, so for it the byte comparison has to do.
    if (format != FileFormat::Pdf) {
      EXPECT_EQ(test::ReadAll(direct).size(), pages.size());
    }
  }
}

// The rows of a raster, handed over as a decoder hands them (fewer than asked only at the end).
class RowsOf final : public RowSource {
 public:
  // Keeps a reference to the raster, which must outlive this object, and a copy without pixels. A
  // writer that took its pixels from Shape() instead of calling Read would find none.
  explicit RowsOf(const Raster& image) : image_(image), shape_(image) { shape_.pixels.clear(); }
  const Raster& Shape() const override { return shape_; }
  uint32_t Read(uint8_t* out, uint32_t rows) override {
    // next_ can't pass the height, so the subtraction never wraps. For 9 rows asked 4 at a time
    // the results are 4, 4, 1 and then 0. The caller's buffer must hold Stride() bytes for each
    // row returned.
    const uint32_t n = std::min(rows, image_.height - next_);
    const size_t stride = image_.Stride();
    std::copy_n(image_.pixels.begin() + static_cast<ptrdiff_t>(stride * next_), stride * n, out);
    next_ += n;
    return n;
  }

 private:
  const Raster& image_;
  Raster shape_;
  uint32_t next_ = 0;
};

// A page written from its rows, a band at a time, is the file the whole raster gives: for every
// format and kind, also for pages of several bands (the rgb page is 6 MB, the band 4 MiB).
TEST(ManyPages, PagesFromTheirRowsGiveTheSameFile) {
  std::vector<Raster> pages = ThreePages();
  pages.push_back(PatternRaster(PixelKind::Rgb24, 40, 30));
  pages.push_back(PatternRaster(PixelKind::Rgb24, 1000, 2000));
  // 3000 * 1500 is 4.5 MB, so this gray page is also larger than one band of 4 MiB (4,194,304
  // bytes).
  pages.push_back(PatternRaster(PixelKind::Gray8, 3000, 1500));
  pages.push_back(FaxPage(1728, 2200));
  for (FileFormat format : {FileFormat::Pnm, FileFormat::Png, FileFormat::Tiff, FileFormat::Pdf}) {
    if (!FormatAvailable(format)) continue;
    const bool many = HoldsManyPages(format);
    // A format of many pages takes one pass with all the pages in one file; a format of single
    // pages takes one pass, and one file, per page.
    for (size_t first = 0; first < pages.size(); first += many ? pages.size() : 1) {
      const size_t end = many ? pages.size() : first + 1;
      SCOPED_TRACE(testing::Message() << static_cast<int>(format) << " page " << first);
      Bytes whole, from_rows;
      {
        PageWriter writer(format, whole);
        for (size_t i = first; i < end; ++i) writer.Add(pages[i]);
        writer.Finish();
      }
      {
        PageWriter writer(format, from_rows);
        for (size_t i = first; i < end; ++i) {
          // Made anew for each page, as a source only moves forward and can be read once.
          RowsOf rows(pages[i]);
          writer.Add(rows);
        }
        writer.Finish();
      }
      EXPECT_EQ(from_rows.size(), whole.size());
      // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of bytes; the sizes
      // are checked separately to give a first clue.
      EXPECT_TRUE(from_rows == whole);
    }
  }
}

TEST(ManyPages, PathsAreUtf8) {
  tavpcx::test::TempDir dir;
  const std::filesystem::path path = dir.path() / std::filesystem::path(u8"d\u00e9j\u00e0 vu.pnm");
  // The name goes to the writer as UTF-8 bytes. path.string() would use the platform's narrow
  // encoding, which on Windows need not be UTF-8.
  const std::u8string name = path.u8string();
  PageWriter writer(FileFormat::Pnm, std::string(name.begin(), name.end()));
  writer.Add(PatternRaster(PixelKind::Gray8, 3, 2));
  writer.Finish();
  EXPECT_EQ(test::ReadAll(tavpcx::test::ReadFileBytes(path)).size(), 1u);
}

TEST(ManyPages, WriterMisuseIsRefused) {
  Raster page = PatternRaster(PixelKind::Gray8, 4, 4);
  {
    Bytes out;
    PageWriter writer(FileFormat::Pnm, out);
    // The refused Finish must leave the writer usable: the same writer takes two pages and
    // finishes normally below.
    EXPECT_THROW(writer.Finish(), ImageError);  // no page yet
    writer.Add(page);
    writer.Add(page);  // a PNM stream holds both
    writer.Finish();
    EXPECT_EQ(test::ReadAll(out).size(), 2u);
    // Finish closes the writer for good, even for a format that could hold more pages.
    EXPECT_THROW(writer.Add(page), ImageError);
  }
  {
    Bytes out;
    PageWriter writer(FileFormat::Pnm, out);
    EXPECT_THROW(writer.Add(EncodedPage{FileFormat::Png, {}, {}}), ImageError);  // another format
  }
  if (FormatAvailable(FileFormat::Png)) {
    Bytes out;
    PageWriter writer(FileFormat::Png, out);
    writer.Add(page);
    // PNG holds one page, so the second Add is refused, unlike in the PNM stream above.
    EXPECT_THROW(writer.Add(page), ImageError);
  }
  tavpcx::test::TempDir dir;
  // The directory does not exist, and the constructor itself has to report it, before any page is
  // added.
  EXPECT_THROW(PageWriter(FileFormat::Pnm, (dir.path() / "missing" / "x.pnm").string()),
               ImageError);
}

}  // namespace
}  // namespace tavpcx::imageio
