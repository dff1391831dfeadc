// Damaged files: cut short, with bytes changed, or claiming sizes no memory holds. Each gives
// an ImageError or, where the damage spared the pixels, the original pages; never a crash.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "image_io_test_support.h"
#include "tools/imageio/image_io.h"

namespace tavpcx::imageio {
namespace {

using test::Bytes;
using test::PatternRaster;

// Error means an ImageError was thrown. Same means the page count, pixels and kinds match the
// original. Other means the file was read but gave something else.
enum class Outcome { Error, Same, Other };

// Catches ImageError alone, so an exception of another type leaves the function and fails the
// calling test. The page count is compared first, which keeps the index into original in range.
Outcome Read(const Bytes& file, const std::vector<Raster>& original) {
  try {
    std::vector<Raster> pages = test::ReadAll(file);
    if (pages.size() != original.size()) return Outcome::Other;
    for (size_t i = 0; i < pages.size(); ++i)
      if (pages[i].pixels != original[i].pixels || pages[i].kind != original[i].kind)
        return Outcome::Other;
    return Outcome::Same;
  } catch (const ImageError&) {
    return Outcome::Error;
  }
}

// The pages serve twice: Encode writes them, and Read compares the decoded result with them.
struct Sample {
  const char* name;
  FileFormat format;
  std::vector<Raster> pages;
};

std::vector<Sample> Samples() {
  std::vector<Sample> samples;
  for (FileFormat format : {FileFormat::Pnm, FileFormat::Png, FileFormat::Tiff}) {
    // A format that is not available adds no samples, so the tests over this list pass without
    // covering it.
    if (!FormatAvailable(format)) continue;
    const char* name = format == FileFormat::Pnm   ? "PNM"
                       : format == FileFormat::Png ? "PNG"
                                                   : "TIFF";
    samples.push_back({name, format, {PatternRaster(PixelKind::Rgb24, 23, 9)}});
    // A width of 61 is not a multiple of 8: at one bit per pixel a row takes 8 bytes and leaves 3
    // padding bits, so row ends are tested too.
    samples.push_back({name, format, {PatternRaster(PixelKind::Bilevel, 61, 12)}});
    if (format != FileFormat::Pnm)
      samples.push_back({name, format, {PatternRaster(PixelKind::Palette8, 13, 5)}});
  }
  return samples;
}

Bytes Encode(const Sample& sample) {
  Bytes file;
  PageWriter writer(sample.format, file);
  for (const Raster& page : sample.pages) writer.Add(page);
  writer.Finish();
  return file;
}

// Tries every proper prefix of the file, from 0 bytes to one short of the whole. The full file
// must first read back as Same, or the results for the cuts would prove nothing.
TEST(Damaged, ACutFileNeverGivesOtherPixels) {
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.name);
    const Bytes file = Encode(sample);
    ASSERT_EQ(Read(file, sample.pages), Outcome::Same);
    size_t errors = 0;
    for (size_t size = 0; size < file.size(); ++size) {
      Outcome outcome = Read(Bytes(file.begin(), file.begin() + size), sample.pages);
      EXPECT_NE(outcome, Outcome::Other) << "cut at " << size;
      // The comparison adds 1 for an error and 0 otherwise, so cuts that still gave the original
      // pages stay uncounted.
      errors += outcome == Outcome::Error;
    }
    // Only the last few bytes (an end marker) may go missing unnoticed.
    EXPECT_GE(errors, file.size() - 16);
  }
}

TEST(Damaged, ChangedBytesGiveAnErrorOrPages) {
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.name);
    const Bytes file = Encode(sample);
    for (size_t at = 0; at < file.size(); ++at) {
      for (uint8_t change : {uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0x01}}) {
        // Starting from a fresh copy keeps the damage to one byte per read. For a byte 0x08 the
        // three changes give 0xF7, 0x88 and 0x09.
        Bytes damaged = file;
        damaged[at] ^= change;
        Read(damaged, sample.pages);  // any outcome but a crash or another exception
      }
    }
  }
}

// PNG chunk checksums, so that a crafted header gets past them.
uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // The subtraction makes a mask: a low bit of 1 gives 0xFFFFFFFF and the polynomial is applied,
    // a low bit of 0 gives 0 and the step is a plain shift.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
  }
  return ~crc;
}

// Most significant byte first, as PNG stores its integers: 13 becomes 00 00 00 0D.
void AppendBe32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The length counts the data alone, while the CRC covers the type and the data but not the length.
// With empty data the chunk is 12 bytes: 4 of length, 4 of type and 4 of CRC. The type must have
// at least four characters.
void AppendChunk(Bytes& out, const char* type, const Bytes& data) {
  AppendBe32(out, static_cast<uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  AppendBe32(out, Crc32(body.data(), body.size()));
}

TEST(Damaged, SizesBeyondMemoryAreRefusedBeforeDecoding) {
  std::vector<std::pair<const char*, Bytes>> files;
  files.push_back({"PNM", test::ToBytes("P5 100000 100000 255\n")});
  // Within the memory limit, but more than the rest of the file could describe.
  files.push_back({"plain PNM", test::ToBytes("P1 30000 30000\n0 1")});
  if (FormatAvailable(FileFormat::Png)) {
    // 16-bit RGBA: 28.8 GB decoded; 8-bit gray: 900 MB from a few bytes of data.
    for (auto [size, depth, type] : {std::tuple{60000u, uint8_t{16}, uint8_t{6}},
                                     std::tuple{30000u, uint8_t{8}, uint8_t{0}}}) {
      Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
      Bytes ihdr;
      AppendBe32(ihdr, size);
      AppendBe32(ihdr, size);
      // These five bytes follow the two 4-byte sizes and bring the IHDR data to the 13 bytes that
      // PNG prescribes.
      ihdr.insert(ihdr.end(), {depth, type, 0, 0, 0});
      AppendChunk(png, "IHDR", ihdr);
      AppendChunk(png, "IDAT", {0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01});
      AppendChunk(png, "IEND", {});
      files.push_back({"PNG", png});
    }
  }
  if (FormatAvailable(FileFormat::Tiff)) {
    // A little-endian TIFF whose one page claims 100000 x 100000 gray pixels in 1 byte.
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const uint16_t entries[][2] = {{256, 4}, {257, 4}, {258, 3}, {259, 3}, {262, 3},
                                   {273, 4}, {277, 3}, {278, 4}, {279, 4}};
    // Runs parallel to entries: values[i] belongs to the tag in entries[i], so a change to one
    // table needs the same change in the other.
    const uint32_t values[] = {100000, 100000, 8, 1, 1, 0, 1, 100000, 1};
    tiff.push_back(9);
    tiff.push_back(0);
    for (size_t i = 0; i < 9; ++i) {
      tiff.insert(tiff.end(),
                  {static_cast<uint8_t>(entries[i][0]), static_cast<uint8_t>(entries[i][0] >> 8),
                   static_cast<uint8_t>(entries[i][1]), 0, 1, 0, 0, 0});
      // Little-endian order suits both field types, since a 16-bit value then sits in the first
      // two bytes of the 4-byte field. 100000 is written as A0 86 01 00.
      for (int b = 0; b < 4; ++b) tiff.push_back(static_cast<uint8_t>(values[i] >> (8 * b)));
    }
    // The first four zeros are the offset of the next directory, which ends the chain after one
    // page.
    tiff.insert(tiff.end(), {0, 0, 0, 0, 0});
    files.push_back({"TIFF", tiff});
  }
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    EXPECT_THROW(test::ReadAll(file), ImageError);
  }
}

// A little-endian TIFF of one gray page of the given size whose one strip holds one byte.
Bytes TinyTiff(uint32_t width, uint32_t height) {
  Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const uint16_t entries[][2] = {{256, 4}, {257, 4}, {258, 3}, {259, 3}, {262, 3},
                                 {273, 4}, {277, 3}, {278, 4}, {279, 4}};
  // The height appears twice, as the page's height and as the rows per strip, so that one strip
  // spans the whole page.
  const uint32_t values[] = {width, height, 8, 1, 1, 0, 1, height, 1};
  tiff.push_back(9);
  tiff.push_back(0);
  for (size_t i = 0; i < 9; ++i) {
    tiff.insert(tiff.end(),
                {static_cast<uint8_t>(entries[i][0]), static_cast<uint8_t>(entries[i][0] >> 8),
                 static_cast<uint8_t>(entries[i][1]), 0, 1, 0, 0, 0});
    for (int b = 0; b < 4; ++b) tiff.push_back(static_cast<uint8_t>(values[i] >> (8 * b)));
  }
  tiff.insert(tiff.end(), {0, 0, 0, 0, 0});
  return tiff;
}

// Returns just the signature and a valid IHDR chunk, 8 + 25 = 33 bytes. A caller that needs a
// complete file must append the remaining chunks.
Bytes PngHeader(uint32_t width, uint32_t height, uint8_t depth, uint8_t type) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  AppendBe32(ihdr, width);
  AppendBe32(ihdr, height);
  ihdr.insert(ihdr.end(), {depth, type, 0, 0, 0});
  AppendChunk(png, "IHDR", ihdr);
  return png;
}

// Restores the limit a test changed.
struct LimitGuard {
  // Runs even when the test leaves early, so later tests don't inherit a changed limit. It sets
  // the default, not the value found when the guard was made.
  ~LimitGuard() { SetMaxPixels(kDefaultMaxPixels); }
};

TEST(PixelLimit, PicturesOverItAreRefusedFromTheirHeaderWithTheirSize) {
  LimitGuard guard;
  // The limit is 16384 x 16384. The pictures below have 16385 x 16384 = 268451840 pixels, 16384
  // too many.
  EXPECT_EQ(MaxPixels(), uint64_t{268435456});
  std::vector<std::pair<const char*, Bytes>> files;
  // 16385 x 16384 is one row over 2^28; the data would not even hold one row.
  files.push_back({"PNM", test::ToBytes("P4 16385 16384\n")});
  if (FormatAvailable(FileFormat::Png)) files.push_back({"PNG", PngHeader(16385, 16384, 1, 0)});
  if (FormatAvailable(FileFormat::Tiff)) files.push_back({"TIFF", TinyTiff(16385, 16384)});
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    try {
      test::ReadAll(file);
      // Reached if no exception was thrown, which would otherwise let the test pass without
      // checking anything.
      ADD_FAILURE() << "read";
    } catch (const PixelLimitError& e) {
      EXPECT_STREQ(e.what(),
                   "picture of 16385 x 16384 pixels is larger than the limit of 268435456 pixels");
      EXPECT_EQ(e.width, 16385u);
      EXPECT_EQ(e.height, 16384u);
    }
  }
  // The limit is a setting: the same small picture either side of it.
  const Raster small = PatternRaster(PixelKind::Gray8, 10, 10);
  for (FileFormat format : {FileFormat::Pnm, FileFormat::Png, FileFormat::Tiff}) {
    if (!FormatAvailable(format)) continue;
    Bytes file;
    WriteImage(small, format, file);
    // The picture has 10 x 10 = 100 pixels: a limit of 99 refuses it and a limit of 100 accepts
    // it, so the limit itself is still allowed.
    SetMaxPixels(99);
    EXPECT_THROW(test::ReadAll(file), PixelLimitError);
    SetMaxPixels(100);
    EXPECT_EQ(test::ReadAll(file).at(0).pixels, small.pixels);
    SetMaxPixels(0);  // no limit
    EXPECT_EQ(test::ReadAll(file).at(0).pixels, small.pixels);
  }
}

// Gives "read" when the file decodes without an error. No expected message equals it, so a wrongly
// accepted file shows up as a mismatch.
std::string ErrorOf(const Bytes& file) {
  try {
    test::ReadAll(file);
  } catch (const ImageError& e) {
    return e.what();
  }
  return "read";
}

TEST(Damaged, BrokenStructureIsRefusedWithItsCause) {
  std::vector<std::tuple<const char*, Bytes, std::string>> cases;
  if (FormatAvailable(FileFormat::Png)) {
    Bytes png;
    WriteImage(PatternRaster(PixelKind::Gray8, 9, 4), FileFormat::Png, png);
    // The CRC of the last IDAT, the 4 bytes before IEND's 12.
    Bytes bad_data = png;
    // IEND fills the last 12 bytes, so size - 13 is the last byte of the IDAT chunk's CRC. The
    // data stays intact and the stored checksum alone is wrong.
    bad_data[png.size() - 13] ^= 0x01;
    cases.push_back({"PNG IDAT CRC", bad_data,
                     "PNG: damaged: the CRC of the IDAT chunk does not match its data"});
    Bytes bad_end = png;
    bad_end[png.size() - 1] ^= 0x40;
    cases.push_back({"PNG IEND CRC", bad_end,
                     "PNG: damaged: the CRC of the IEND chunk does not match its data"});
    // Colour type 3 needs a palette. AppendChunk computes correct CRCs, so the error can't come
    // from a checksum.
    Bytes no_palette = PngHeader(4, 1, 8, 3);
    AppendChunk(no_palette, "IDAT",
                {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0, 0, 0, 0, 0, 0x00, 0x05, 0x00, 0x01});
    AppendChunk(no_palette, "IEND", {});
    cases.push_back({"PNG palette without PLTE", no_palette,
                     "PNG: the palette is missing: a palette image without a PLTE chunk"});
  }
  if (FormatAvailable(FileFormat::Tiff)) {
    Bytes tiff;
    PageWriter writer(FileFormat::Tiff, tiff);
    writer.Add(PatternRaster(PixelKind::Gray8, 5, 3));
    writer.Add(PatternRaster(PixelKind::Gray8, 5, 3));
    writer.Finish();
    // The second directory's link to a next one, pointed back at the first.
    const uint32_t first = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | uint32_t{tiff[7]} << 24;
    // A directory is a 2-byte entry count, 12 bytes per entry, then the offset of the next
    // directory. With 9 entries that link would start at first + 110. Its two low bytes are enough
    // here because the file is tiny.
    const uint32_t second = tiff[first + 2 + 12 * (tiff[first] | tiff[first + 1] << 8)] |
                            tiff[first + 3 + 12 * (tiff[first] | tiff[first + 1] << 8)] << 8;
    ASSERT_NE(second, 0u);
    const size_t link = second + 2 + 12 * (tiff[second] | tiff[second + 1] << 8);
    // A link of zero confirms that the second directory is the last one and that the computed
    // position is plausible before it is overwritten.
    ASSERT_EQ(tiff[link] | tiff[link + 1] | tiff[link + 2] | tiff[link + 3], 0);
    for (int b = 0; b < 4; ++b) tiff[link + b] = static_cast<uint8_t>(first >> (8 * b));
    cases.push_back(
        {"TIFF chain loop", tiff, "TIFF: the chain of pages loops: page 2 leads back to page 1"});
  }
  for (const auto& [name, file, message] : cases) {
    SCOPED_TRACE(name);
    // Compares the whole text, so rewording a message in the reader means changing it here too.
    EXPECT_EQ(ErrorOf(file), message);
  }
}
}  // namespace
}  // namespace tavpcx::imageio
