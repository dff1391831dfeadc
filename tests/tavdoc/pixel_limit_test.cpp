// The pixel limit of decoding: pages over it are refused from their header;
// pages under it are decoded a line at a time.
#include <gtest/gtest.h>

#include <string>
#include <tav/tavdoc.hpp>
#include <vector>

#include "support/peak_memory.h"

namespace {

using namespace tavpcx::doc;

// A PCX file of one 1-bit page of the given size (its origin at -32768), bytes per line as the
// header needs, and runs of white that stop long before the page is full.
std::vector<uint8_t> PcxClaiming(uint16_t width, uint16_t height) {
  std::vector<uint8_t> file(128, 0);
  const uint16_t bpl = uint16_t(((width + 15) / 16) * 2);
  const auto put16 = [&](size_t at, uint16_t v) {
    file[at] = uint8_t(v);
    file[at + 1] = uint8_t(v >> 8);
  };
  file[0] = 10;  // manufacturer
  file[1] = 5;   // version
  file[2] = 1;   // run-length coded
  file[3] = 1;   // bits per pixel
  // The window's corners are signed: from -32768 it reaches 65535 pixels.
  put16(4, 0x8000);
  put16(6, 0x8000);
  put16(8, uint16_t(0x8000 + width - 1));
  put16(10, uint16_t(0x8000 + height - 1));
  put16(12, 200);
  put16(14, 200);
  for (int i = 0; i < 3; ++i) file[16 + 3 + i] = 255;  // entry 1 white
  file[65] = 1;                                        // planes
  put16(66, bpl);
  put16(68, 1);
  for (int i = 0; i < 4096; ++i) file.insert(file.end(), {0xFF, 0xFF});
  return file;
}

struct LimitGuard {
  ~LimitGuard() { SetMaxPixels(uint64_t(1) << 28); }
};

TEST(TavDocPixelLimit, PagesOverItAreRefusedBeforeDecodingWithTheirSize) {
  LimitGuard guard;
  EXPECT_EQ(MaxPixels(), uint64_t(268435456));
  Document doc = Document::OpenBytes(PcxClaiming(65535, 65535), "huge.pcx");
  const StoredPage page = doc.Read(1);
  ASSERT_EQ(page.info.width, 65535);
  ASSERT_EQ(page.info.height, 65535);
  for (int rows = 0; rows < 2; ++rows) {
    try {
      if (rows)
        PageRows r(page, "huge.pcx", 1);
      else
        Decode(page, "huge.pcx", 1);
      ADD_FAILURE() << "decoded";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), 0);
      EXPECT_EQ(e.kind(), ErrorKind::TooLarge);
      EXPECT_STREQ(e.what(),
                   "huge.pcx: page 1: picture of 65535 x 65535 pixels is larger than the limit of "
                   "268435456 pixels");
    }
  }
  // The limit is a setting: a small page either side of it, and none at all.
  Image small;
  small.format = PixelFormat::Gray;
  small.width = 10;
  small.height = 10;
  small.pixels.assign(100, 7);
  const StoredPage stored = Encode(small);
  SetMaxPixels(99);
  EXPECT_THROW(Decode(stored), Error);
  SetMaxPixels(100);
  EXPECT_EQ(Decode(stored).pixels, small.pixels);
  SetMaxPixels(0);
  EXPECT_EQ(Decode(stored).pixels, small.pixels);
}

#ifdef __linux__
// A 4096 x 4096 RGB page (48 MiB of lines) of one colour, coded in 1.6 MB.
StoredPage BigRgbPage() {
  StoredPage page;
  page.info.width = 4096;
  page.info.height = 4096;
  page.info.bitsPerSample = 8;
  page.info.samplesPerPixel = 3;
  page.info.photometric = 2;
  page.info.bytesPerLine = 4096;
  for (int line = 0; line < 3 * 4096; ++line) {
    for (int run = 0; run < 65; ++run) page.data.insert(page.data.end(), {0xFF, 0x5A});
    page.data.insert(page.data.end(), {0xC1, 0x5A});
  }
  return page;
}

// The peak memory (KiB) of a child that makes the page and, when asked,
// reads all its rows.
long PeakOfRows(bool decode) {
  return tavpcx::test::PeakOfChild([decode] {
    StoredPage page = BigRgbPage();
    if (!decode) return 0;
    PageRows rows(std::move(page), "big.pcx", 1);
    std::vector<uint8_t> row(rows.Stride());
    int32_t n = 0;
    while (rows.Next(row)) {
      if (row[0] != 0x5A || row.back() != 0x5A) return 2;
      ++n;
    }
    return n == 4096 ? 0 : 3;
  });
}

TEST(TavDocRowMemory, RowsOfALargePageCostALineNotThePage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's quarantine keeps freed blocks, so peaks say nothing";
#endif
  const long made = PeakOfRows(false);
  const long read = PeakOfRows(true);
  ASSERT_GT(made, 0);
  ASSERT_GT(read, 0) << "the rows were not all read back";
  // The whole page's lines would be 48 MiB more.
  EXPECT_LT(read - made, 8 * 1024) << "made " << made << " KiB, read " << read << " KiB";
}
#endif

}  // namespace
