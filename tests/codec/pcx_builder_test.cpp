// The fixtures that the other suites build their files with: a wrong byte here
// would make every later test check the wrong thing.
#include "support/pcx_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "support/temp_files.h"

namespace tavpcx::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The iterators aren't checked, so from + count must not exceed b.size(); the tests assert the
// total size first where it matters.
Bytes Slice(const Bytes& b, size_t from, size_t count) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

TEST(PcxHeaderBuilder, LaysEveryFieldOutLittleEndian) {
  PcxHeaderFields h = PcxHeaderFields().Image(100, 50, 8).Dpi(200, 100).Palette16(1, Rgb{1, 2, 3});
  // Set after Image(), so xMax stays 99 and the line stays 100 bytes although the window is now
  // 102 wide. As 16 bits, -2 is FE FF.
  h.xMin = -2;  // window (-2,0)-(99,49)
  h.version = 3;
  const Bytes b = h.Bytes();
  ASSERT_EQ(b.size(), 128u);
  EXPECT_EQ(Slice(b, 0, 16), (Bytes{0x0A, 0x03, 0x01, 0x08, 0xFE, 0xFF, 0x00, 0x00, 0x63, 0x00,
                                    0x31, 0x00, 0xC8, 0x00, 0x64, 0x00}));
  EXPECT_EQ(Slice(b, 16, 6), (Bytes{0, 0, 0, 1, 2, 3}));  // entry 0 of the ramp, then entry 1
  // Offset 61 is 16 + 15 * 3, the last of the sixteen palette entries.
  EXPECT_EQ(Slice(b, 61, 3), (Bytes{255, 255, 255}));
  EXPECT_EQ(Slice(b, 64, 6), (Bytes{0x00, 0x01, 0x64, 0x00, 0x01, 0x00}));  // 100 bytes per line
  EXPECT_EQ(Slice(b, 70, 58), Bytes(58, 0));
  // Reading the bytes back must restore the negative xMin too, so the parser has to treat the
  // coordinates as signed.
  EXPECT_EQ(PcxHeaderFields::Parse(b), h);
}

TEST(PcxHeaderBuilder, ImageRoundsLinesToEvenBytes) {
  // 100 one-bit pixels need 12.5 bytes, rounded up to 13 and then to the even 14. Below, 5 pixels
  // of 4 bits take 20 bits, so 3 bytes become 4.
  EXPECT_EQ(PcxHeaderFields().Image(100, 1).bytesPerLine, 14);
  EXPECT_EQ(PcxHeaderFields().Image(16, 1).bytesPerLine, 2);
  EXPECT_EQ(PcxHeaderFields().Image(641, 1, 8).bytesPerLine, 642);
  EXPECT_EQ(PcxHeaderFields().Image(5, 1, 4).bytesPerLine, 4);
  const PcxHeaderFields rgb = PcxHeaderFields().Image(3, 2, 8, 3);
  EXPECT_EQ(rgb.planes, 3);
  EXPECT_EQ(rgb.xMax, 2);
  EXPECT_EQ(rgb.yMax, 1);
  // One byte short of the 128-byte header.
  EXPECT_THROW(PcxHeaderFields::Parse(Bytes(127)), std::out_of_range);
}

TEST(PcxFileBuilder, HeaderDataAndTrailingPalette) {
  std::vector<Rgb> colours = {Rgb{10, 20, 30}, Rgb{40, 50, 60}};
  // C4 01 is a run of four bytes of value 1, exactly the one line of this 4-pixel image.
  const Bytes file =
      PcxFile(PcxHeaderFields().Image(4, 1, 8)).Data({0xC4, 0x01}).Palette256(colours).Bytes();
  // The palette block is a marker byte and 256 entries of 3 bytes, 769 in total, however few
  // colours are given.
  ASSERT_EQ(file.size(), 128u + 2u + 769u);
  EXPECT_EQ(Slice(file, 0, 128), PcxHeaderFields().Image(4, 1, 8).Bytes());
  EXPECT_EQ(Slice(file, 128, 2), (Bytes{0xC4, 0x01}));
  EXPECT_EQ(file[file.size() - 769], 0x0C);
  EXPECT_EQ(Slice(file, file.size() - 768, 7), (Bytes{10, 20, 30, 40, 50, 60, 0}));
  EXPECT_EQ(Slice(file, file.size() - 3, 3), (Bytes{0, 0, 0}));  // padded with black

  const Bytes gray = PcxFile().Palette256(GrayRamp256()).Bytes();
  EXPECT_EQ(Slice(gray, gray.size() - 3, 3), (Bytes{255, 255, 255}));

  const Bytes sixteen =
      PcxFile().TrailingPalette(std::vector<Rgb>(16, Rgb{7, 8, 9})).Raw({0xEE}).Bytes();
  // A trailing palette of sixteen isn't padded: marker plus 48 bytes makes 49, and the raw byte
  // follows it.
  EXPECT_EQ(sixteen.size(), 128u + 49u + 1u);
  EXPECT_EQ(sixteen[128], 0x0C);

  // Supplied header bytes replace the built header at their own length, here 20, which lets a test
  // make a truncated file.
  EXPECT_EQ(PcxFile().HeaderBytes(Bytes(20, 0x0A)).Data({1}).Bytes().size(), 21u);
}

TEST(DcxBuilderTest, DirectoryThenPagesBackToBack) {
  const Bytes a = {0xA1, 0xA2, 0xA3};
  const Bytes b = {0xB1};
  DcxBuilder dcx;
  dcx.Slots(3).Page(a).Page(b);
  // Four bytes of magic and three slots of four bytes. Page a starts right behind at 16 and is 3
  // bytes long, which puts b at 19; the unused third slot stays zero.
  EXPECT_EQ(dcx.DirectorySize(), 16u);
  EXPECT_EQ(dcx.Offsets(), (std::vector<uint32_t>{16, 19}));
  EXPECT_EQ(dcx.Bytes(), (Bytes{0xB1, 0x68, 0xDE, 0x3A, 16, 0, 0, 0, 19, 0, 0, 0, 0, 0, 0, 0,  //
                                0xA1, 0xA2, 0xA3, 0xB1}));
}

TEST(DcxBuilderTest, DefaultDirectoryHas1024Slots) {
  DcxBuilder dcx;
  const Bytes page = PcxFile(PcxHeaderFields().Image(8, 1)).Data({0xC2, 0x00}).Bytes();
  dcx.Page(page).Page(page);
  const Bytes bytes = dcx.Bytes();
  // 4 + 1024 * 4 is 4100. Each page is a 128-byte header and 2 data bytes, so the second one
  // starts at 4230.
  ASSERT_EQ(bytes.size(), 4100u + 2 * page.size());
  EXPECT_EQ(dcx.Offsets(), (std::vector<uint32_t>{4100, 4100 + 130}));
  EXPECT_EQ(Slice(bytes, 4, 8), Cat({Le32(4100), Le32(4230)}));
  // The 1022 unused slots, 4 bytes each, fill the directory up to the first page.
  EXPECT_EQ(Slice(bytes, 12, 4088), Bytes(4088, 0));
  EXPECT_EQ(Slice(bytes, 4100, 130), page);
}

TEST(DcxBuilderTest, ChosenOffsetsRawDirectoriesAndTails) {
  // Page 1 stored behind page 2, with a gap before it; then a page placed at
  // the next free offset after both.
  DcxBuilder dcx;
  // The first page covers 30 and 31, so the page without an offset goes to 32, the end of the
  // furthest page rather than the gap after 20. The tail byte at 33 makes the file 34 bytes.
  dcx.Slots(3).PageAt(30, {0x01, 0x01}).PageAt(20, {0x02}).Page({0x03}).Tail({0xEE});
  EXPECT_EQ(dcx.Offsets(), (std::vector<uint32_t>{30, 20, 32}));
  const Bytes bytes = dcx.Bytes();
  ASSERT_EQ(bytes.size(), 34u);
  EXPECT_EQ(Slice(bytes, 4, 12), Cat({Le32(30), Le32(20), Le32(32)}));
  EXPECT_EQ(Slice(bytes, 16, 4), Bytes(4, 0));
  EXPECT_EQ(bytes[20], 0x02);
  EXPECT_EQ(Slice(bytes, 30, 4), (Bytes{0x01, 0x01, 0x03, 0xEE}));

  DcxBuilder raw;
  // The given entries are written as they are, even though 8 points into the directory itself; the
  // page still lands behind the 12 directory bytes.
  raw.Slots(2).Directory({8, 0}).Magic(0x12345678).Page({0x55});
  EXPECT_EQ(raw.Bytes(), (Bytes{0x78, 0x56, 0x34, 0x12, 8, 0, 0, 0, 0, 0, 0, 0, 0x55}));

  DcxBuilder full;
  full.Slots(1).Page({1}).Page({2});
  // Adding a page beyond the slots is accepted; the excess is reported when the bytes are built.
  EXPECT_THROW(full.Bytes(), std::invalid_argument);
}

TEST(TempDirTest, WritesReadsAndCleansUp) {
  std::filesystem::path root;
  {
    TempDir dir;
    root = dir.path();
    ASSERT_TRUE(std::filesystem::is_directory(root));
    EXPECT_TRUE(std::filesystem::is_empty(root));
    // Text mode on Windows would alter the line feed, and could take 0x1A for the end of the file
    // on reading.
    const Bytes bytes = {0x00, 0x0A, 0x0D, 0x1A, 0xFF};  // nothing is translated
    const auto path = dir.Write("one.pcx", bytes);
    EXPECT_EQ(path, dir.File("one.pcx"));
    EXPECT_EQ(ReadFileBytes(path), bytes);
    WriteFileBytes(path, {0x01});
    EXPECT_EQ(ReadFileBytes(path), Bytes{0x01});  // rewritten, not appended
    TempDir other;
    EXPECT_NE(other.path(), root);
  }
  // Leaving the scope ran the destructor, which must remove the directory together with the file
  // still in it.
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_THROW(ReadFileBytes(root / "missing"), std::runtime_error);
}

}  // namespace
}  // namespace tavpcx::test
