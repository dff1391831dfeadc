/*
 * Assembles PCX and DCX test images in memory, with numbers pushed out low byte first.
 * PcxHeaderFields turns named fields into header bytes and reads them back; PcxFile puts a header,
 * structured or raw, before a body that grows in call order; DcxBuilder lays finished PCX byte
 * strings behind a directory. DcxBuilder's setters only store their input, and the layout is
 * worked out when Offsets() or Bytes() is called, so Slots() may follow Page() and still move the
 * pages that have no fixed offset.
 */
#include "support/pcx_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tavpcx::test {

// Bits above the low 16 are dropped without an error: 0x12345 is written as 45 23.
void AppendLe16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void AppendLe32(std::vector<uint8_t>& out, uint32_t v) {
  AppendLe16(out, v & 0xFFFFu);
  AppendLe16(out, v >> 16);
}

std::vector<uint8_t> Le16(uint32_t v) {
  std::vector<uint8_t> out;
  AppendLe16(out, v);
  return out;
}

std::vector<uint8_t> Le32(uint32_t v) {
  std::vector<uint8_t> out;
  AppendLe32(out, v);
  return out;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<uint8_t> Repeat(uint8_t value, size_t count) {
  return std::vector<uint8_t>(count, value);
}

std::vector<Rgb> GrayRamp256() {
  std::vector<Rgb> out(256);
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<uint8_t>(i);
    out[i] = Rgb{v, v, v};
  }
  return out;
}

std::array<Rgb, 16> PcxHeaderFields::DefaultPalette16() {
  std::array<Rgb, 16> out{};
  for (int i = 0; i < 16; ++i) {
    // The step of 17 spreads the 16 grays over the whole byte range, from 0 to 17 * 15 = 255.
    const auto v = static_cast<uint8_t>(17 * i);
    out[i] = Rgb{v, v, v};
  }
  return out;
}

// Rounds up twice, first to whole bytes, then to an even count. For 581 pixels of 1 bit, (581 + 7)
// / 8 = 73 and (73 + 1) & ~1 = 74; a count of 72 stays, since 73 & ~1 = 72. The product is formed
// in 64 bits so that a large width does not overflow int.
int EvenBytesPerLine(int width, int bits) {
  const int64_t bitsNeeded = static_cast<int64_t>(width) * bits;
  const int64_t bytes = (bitsNeeded + 7) / 8;
  return static_cast<int>((bytes + 1) & ~int64_t{1});
}

// Overwrites window, depth and bytesPerLine together, so a test that wants them to disagree
// changes the one field afterwards. The int16_t casts keep the low 16 bits: width 32769 gives xMax
// 32768, stored as -32768.
PcxHeaderFields& PcxHeaderFields::Image(int width, int height, int bits, int planeCount) {
  Window(0, 0, width - 1, height - 1);
  Depth(bits, planeCount);
  bytesPerLine = static_cast<int16_t>(EvenBytesPerLine(width, bits));
  return *this;
}

PcxHeaderFields& PcxHeaderFields::Window(int x0, int y0, int x1, int y1) {
  xMin = static_cast<int16_t>(x0);
  yMin = static_cast<int16_t>(y0);
  xMax = static_cast<int16_t>(x1);
  yMax = static_cast<int16_t>(y1);
  return *this;
}

PcxHeaderFields& PcxHeaderFields::Dpi(int horizontal, int vertical) {
  hDpi = static_cast<int16_t>(horizontal);
  vDpi = static_cast<int16_t>(vertical);
  return *this;
}

PcxHeaderFields& PcxHeaderFields::Depth(int bits, int planeCount) {
  bitsPerPixel = static_cast<uint8_t>(bits);
  planes = static_cast<uint8_t>(planeCount);
  return *this;
}

PcxHeaderFields& PcxHeaderFields::Palette16(int index, Rgb colour) {
  // A negative index becomes a huge size_t, so at() throws std::out_of_range for it just as for 16
  // and above.
  palette16.at(static_cast<size_t>(index)) = colour;
  return *this;
}

std::vector<uint8_t> PcxHeaderFields::Bytes() const {
  std::vector<uint8_t> out;
  out.reserve(kPcxHeaderBytes);
  out.push_back(manufacturer);
  out.push_back(version);
  out.push_back(encoding);
  out.push_back(bitsPerPixel);
  // The order of this list is the file order, bytes 4 to 15, and must match the positions Parse
  // reads.
  for (int16_t v : {xMin, yMin, xMax, yMax, hDpi, vDpi}) AppendLe16(out, static_cast<uint16_t>(v));
  for (const Rgb& c : palette16) {
    out.push_back(c.red);
    out.push_back(c.green);
    out.push_back(c.blue);
  }
  out.push_back(reserved);
  out.push_back(planes);
  AppendLe16(out, static_cast<uint16_t>(bytesPerLine));
  AppendLe16(out, paletteInfo);
  out.insert(out.end(), filler.begin(), filler.end());
  // The parts add up as 4 + 12 + 48 + 1 + 1 + 2 + 2 + 58; the check catches a field added or
  // resized without the rest of the layout.
  if (out.size() != kPcxHeaderBytes) throw std::logic_error("PCX header is not 128 bytes");
  return out;
}

// Reads without a length check, so the caller must have 128 bytes at p; the vector overload checks
// that first. Values are taken as stored, with no judgement of whether they make a valid header.
PcxHeaderFields PcxHeaderFields::Parse(const uint8_t* p) {
  // The two bytes are joined as an int and then narrowed to recover the sign: FF FF is 65535 and
  // becomes -1.
  auto i16 = [p](size_t at) { return static_cast<int16_t>(p[at] | (p[at + 1] << 8)); };
  PcxHeaderFields h;
  h.manufacturer = p[0];
  h.version = p[1];
  h.encoding = p[2];
  h.bitsPerPixel = p[3];
  h.xMin = i16(4);
  h.yMin = i16(6);
  h.xMax = i16(8);
  h.yMax = i16(10);
  h.hDpi = i16(12);
  h.vDpi = i16(14);
  for (size_t i = 0; i < 16; ++i) h.palette16[i] = Rgb{p[16 + 3 * i], p[17 + 3 * i], p[18 + 3 * i]};
  h.reserved = p[64];
  h.planes = p[65];
  h.bytesPerLine = i16(66);
  h.paletteInfo = static_cast<uint16_t>(i16(68));
  std::memcpy(h.filler.data(), p + 70, h.filler.size());
  return h;
}

PcxHeaderFields PcxHeaderFields::Parse(const std::vector<uint8_t>& bytes, size_t offset) {
  // The offset is compared first because the subtraction is unsigned and would wrap to a huge
  // number for an offset past the end.
  if (offset > bytes.size() || bytes.size() - offset < kPcxHeaderBytes)
    throw std::out_of_range("fewer than 128 header bytes at offset " + std::to_string(offset));
  return Parse(bytes.data() + offset);
}

std::ostream& operator<<(std::ostream& os, const PcxHeaderFields& h) {
  // The byte fields go through int{} because a stream would print a uint8_t as a character.
  os << "{manufacturer " << int{h.manufacturer} << ", version " << int{h.version} << ", encoding "
     << int{h.encoding} << ", bitsPerPixel " << int{h.bitsPerPixel} << ", window (" << h.xMin << ","
     << h.yMin << ")-(" << h.xMax << "," << h.yMax << ")"
     << ", dpi " << h.hDpi << "x" << h.vDpi << ", reserved " << int{h.reserved} << ", planes "
     << int{h.planes} << ", bytesPerLine " << h.bytesPerLine << ", paletteInfo " << h.paletteInfo
     << ", palette16";
  for (const Rgb& c : h.palette16)
    os << " " << int{c.red} << "/" << int{c.green} << "/" << int{c.blue};
  const bool fillerZero =
      std::all_of(h.filler.begin(), h.filler.end(), [](uint8_t b) { return b == 0; });
  os << ", filler " << (fillerZero ? "zero" : "not zero") << "}";
  return os;
}

PcxFile& PcxFile::Header(const PcxHeaderFields& header) {
  header_ = header;
  // Bytes() prefers raw header bytes, so they must be dropped here for the fields to count; the
  // later of Header() and HeaderBytes() wins.
  rawHeader_.reset();
  return *this;
}

PcxFile& PcxFile::HeaderBytes(std::vector<uint8_t> raw) {
  // An empty vector still counts as set and gives a file with no header at all.
  rawHeader_ = std::move(raw);
  return *this;
}

PcxFile& PcxFile::Data(std::vector<uint8_t> bytes) { return Raw(std::move(bytes)); }

PcxFile& PcxFile::Raw(std::vector<uint8_t> bytes) {
  body_.insert(body_.end(), bytes.begin(), bytes.end());
  return *this;
}

PcxFile& PcxFile::Palette256(const std::vector<Rgb>& entries) {
  if (entries.size() > 256) throw std::invalid_argument("more than 256 palette entries");
  std::vector<Rgb> all = entries;
  // New entries are Rgb{}, so the block always comes to 1 + 3 * 256 = 769 bytes.
  all.resize(256);
  return TrailingPalette(all);
}

PcxFile& PcxFile::TrailingPalette(const std::vector<Rgb>& entries) {
  body_.push_back(0x0C);
  for (const Rgb& c : entries) {
    body_.push_back(c.red);
    body_.push_back(c.green);
    body_.push_back(c.blue);
  }
  return *this;
}

std::vector<uint8_t> PcxFile::Bytes() const {
  std::vector<uint8_t> out = rawHeader_ ? *rawHeader_ : header_.Bytes();
  out.insert(out.end(), body_.begin(), body_.end());
  return out;
}

DcxBuilder& DcxBuilder::Slots(uint32_t count) {
  slots_ = count;
  return *this;
}

DcxBuilder& DcxBuilder::Magic(uint32_t magic) {
  magic_ = magic;
  return *this;
}

DcxBuilder& DcxBuilder::Page(std::vector<uint8_t> pcx) {
  pages_.push_back(Placed{std::nullopt, std::move(pcx)});
  return *this;
}

DcxBuilder& DcxBuilder::PageAt(uint32_t offset, std::vector<uint8_t> pcx) {
  pages_.push_back(Placed{offset, std::move(pcx)});
  return *this;
}

DcxBuilder& DcxBuilder::Directory(std::vector<uint32_t> entries) {
  directory_ = std::move(entries);
  return *this;
}

DcxBuilder& DcxBuilder::Tail(std::vector<uint8_t> bytes) {
  tail_.insert(tail_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<uint32_t> DcxBuilder::Offsets() const {
  std::vector<uint32_t> offsets;
  uint64_t next = DirectorySize();
  for (const Placed& p : pages_) {
    const uint64_t at = p.offset ? *p.offset : next;
    // The sum is formed in 64 bits, so it cannot wrap before it is compared with the 32-bit limit
    // of a directory entry.
    if (at + p.bytes.size() > UINT32_MAX) throw std::length_error("DCX page beyond 4 GiB");
    offsets.push_back(static_cast<uint32_t>(at));
    // Keeps the furthest end so far. With 1024 slots a first page of 200 bytes lands at 4100; a
    // 50-byte page fixed at 10000 moves next to 10050, and a later one fixed at 5000 does not pull
    // it back.
    next = std::max<uint64_t>(next, at + p.bytes.size());
  }
  return offsets;
}

std::vector<uint8_t> DcxBuilder::Bytes() const {
  const std::vector<uint32_t> offsets = Offsets();
  // Given directory values replace only what is written in the slots; the pages stay where
  // Offsets() puts them, so the two can disagree on purpose.
  const std::vector<uint32_t>& entries = directory_ ? *directory_ : offsets;
  // This limit also keeps the directory copy below inside the buffer, which has room for the magic
  // and slots_ entries.
  if (entries.size() > slots_)
    throw std::invalid_argument("DCX directory of " + std::to_string(slots_) +
                                " slots cannot hold " + std::to_string(entries.size()) +
                                " entries");

  size_t size = DirectorySize();
  for (size_t i = 0; i < pages_.size(); ++i)
    size = std::max(size, static_cast<size_t>(offsets[i]) + pages_[i].bytes.size());

  std::vector<uint8_t> out(size, 0);
  std::vector<uint8_t> dir;
  AppendLe32(dir, magic_);
  for (uint32_t e : entries) AppendLe32(dir, e);
  // The directory goes in before the pages, so a page fixed at an offset inside it overwrites its
  // slots. Slots without an entry keep the buffer's zeros.
  std::copy(dir.begin(), dir.end(), out.begin());
  for (size_t i = 0; i < pages_.size(); ++i)
    std::copy(pages_[i].bytes.begin(), pages_[i].bytes.end(), out.begin() + offsets[i]);
  out.insert(out.end(), tail_.begin(), tail_.end());
  return out;
}

}  // namespace tavpcx::test
