// Byte builders for PCX headers, PCX files and DCX files: small, readable
// fixtures made in code. Everything is little-endian, laid out byte by byte.
//
//   auto header = PcxHeaderFields().Image(100, 50, 8);          // 8-bit, 100 x 50
//   auto pcx = PcxFile(header).Data({0xC2, 0x00}).Palette256(GrayRamp256()).Bytes();
//   DcxBuilder dcx;
//   dcx.Page(pcxA).Page(pcxB);
//   auto bytes = dcx.Bytes();                                    // directory, then A, then B
//   auto offsets = dcx.Offsets();                                // {4100, 4100 + A.size()}
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <vector>

namespace tavpcx::test {

constexpr uint32_t kDcxMagic = 0x3ADE68B1;
constexpr uint32_t kDcxDefaultSlots = 1024;
constexpr size_t kPcxHeaderBytes = 128;

// Little-endian pieces and concatenation.
void AppendLe16(std::vector<uint8_t>& out, uint32_t v);
void AppendLe32(std::vector<uint8_t>& out, uint32_t v);
std::vector<uint8_t> Le16(uint32_t v);
std::vector<uint8_t> Le32(uint32_t v);
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts);
std::vector<uint8_t> Repeat(uint8_t value, size_t count);

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Entry i is (i, i, i).
std::vector<Rgb> GrayRamp256();

// Every field of the 128-byte header, under its own name. The defaults are
// the header of a new page: manufacturer 10, version 5, RLE, 1 bit, 1 plane,
// window (0,0)-(0,-1), 300 x 300 dpi, palette16 entry i = (17i, 17i, 17i),
// 318 bytes per line, paletteInfo 1; a valid 1-bit header.
struct PcxHeaderFields {
  uint8_t manufacturer = 10;
  uint8_t version = 5;
  uint8_t encoding = 1;
  uint8_t bitsPerPixel = 1;
  int16_t xMin = 0;
  int16_t yMin = 0;
  int16_t xMax = 0;
  int16_t yMax = -1;
  int16_t hDpi = 300;
  int16_t vDpi = 300;
  std::array<Rgb, 16> palette16 = DefaultPalette16();
  uint8_t reserved = 0;
  uint8_t planes = 1;
  int16_t bytesPerLine = 318;
  uint16_t paletteInfo = 1;
  std::array<uint8_t, 58> filler{};

  static std::array<Rgb, 16> DefaultPalette16();

  // A width x height image at the origin: window (0,0)-(w-1,h-1), the given
  // depth, and bytesPerLine the even byte count of one plane's line.
  PcxHeaderFields& Image(int width, int height, int bits = 1, int planeCount = 1);
  PcxHeaderFields& Window(int x0, int y0, int x1, int y1);
  PcxHeaderFields& Dpi(int horizontal, int vertical);
  PcxHeaderFields& Depth(int bits, int planeCount);
  PcxHeaderFields& Palette16(int index, Rgb colour);

  // Exactly 128 bytes.
  std::vector<uint8_t> Bytes() const;
  // The fields of the first 128 bytes at data (for inspecting written files).
  static PcxHeaderFields Parse(const uint8_t* data);
  static PcxHeaderFields Parse(const std::vector<uint8_t>& bytes, size_t offset = 0);

  friend bool operator==(const PcxHeaderFields&, const PcxHeaderFields&) = default;
};
std::ostream& operator<<(std::ostream& os, const PcxHeaderFields& h);

// Even number of bytes holding one plane's line of width pixels of bits each.
int EvenBytesPerLine(int width, int bits);

// A whole PCX file: the header, then a body made of the pieces in the order
// they were added.
class PcxFile {
 public:
  PcxFile() = default;
  explicit PcxFile(PcxHeaderFields header) : header_(header) {}

  PcxFile& Header(const PcxHeaderFields& header);
  // Raw header bytes in place of the fields, any length (a short one makes a
  // truncated file).
  PcxFile& HeaderBytes(std::vector<uint8_t> raw);
  // Coded image data, appended to the body.
  PcxFile& Data(std::vector<uint8_t> bytes);
  // The marker 0x0C and 256 entries; fewer entries are padded with black.
  PcxFile& Palette256(const std::vector<Rgb>& entries);
  // The marker 0x0C and exactly these entries (a 16-entry block, say).
  PcxFile& TrailingPalette(const std::vector<Rgb>& entries);
  // Any bytes, appended to the body.
  PcxFile& Raw(std::vector<uint8_t> bytes);

  std::vector<uint8_t> Bytes() const;

 private:
  PcxHeaderFields header_;
  std::optional<std::vector<uint8_t>> rawHeader_;
  std::vector<uint8_t> body_;
};

// A DCX file: the magic, a directory of Slots() entries, then the pages.
// Page() places a page at the first free offset after the directory and
// everything placed so far; PageAt() at a chosen offset (gaps are zero,
// a later page overwrites an earlier one where they overlap). The directory
// lists the pages' offsets in the order they were added, then zeros, unless
// Directory() gives the slot values outright.
class DcxBuilder {
 public:
  DcxBuilder& Slots(uint32_t count);
  DcxBuilder& Magic(uint32_t magic);
  DcxBuilder& Page(std::vector<uint8_t> pcx);
  DcxBuilder& PageAt(uint32_t offset, std::vector<uint8_t> pcx);
  // Slot values written as given (then zeros), in place of the page offsets.
  DcxBuilder& Directory(std::vector<uint32_t> entries);
  // Bytes appended after everything else.
  DcxBuilder& Tail(std::vector<uint8_t> bytes);

  uint32_t DirectorySize() const { return (slots_ + 1) * 4; }
  // Offsets of the pages, in the order they were added.
  std::vector<uint32_t> Offsets() const;
  std::vector<uint8_t> Bytes() const;

 private:
  struct Placed {
    std::optional<uint32_t> offset;
    std::vector<uint8_t> bytes;
  };
  uint32_t slots_ = kDcxDefaultSlots;
  uint32_t magic_ = kDcxMagic;
  std::vector<Placed> pages_;
  std::optional<std::vector<uint32_t>> directory_;
  std::vector<uint8_t> tail_;
};

}  // namespace tavpcx::test
