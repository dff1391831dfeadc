// The pixel limit of decoding: pages over it are refused from their header.
#include <gtest/gtest.h>

#include <string>
#include <tav/tavdoc.hpp>
#include <vector>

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

}  // namespace
