/*
 * Drives the document and page calls the way a host does, and turns images into coded page data
 * and back for comparison. A Session creates the instance and sets its tags before Open(), and the
 * write helpers then open a page, describe it by tags, store the coded bytes and close it. Written
 * pages come back by two routes: ReadBack goes through the driver, while DcxDirectory and PixelsAt
 * parse the raw file bytes. Failures are reported as test failures, and an ASSERT leaves just the
 * helper it stands in, so the calling test runs on.
 */
#include "write/write_support.h"

#include <algorithm>

#include "support/tag_values.h"

namespace tavpcx::write {
namespace {

namespace codec = host::codec;

// The count is one more than the name's length, so the terminating NUL is stored too: "doc" sets 4
// values.
void SetNameTag(PcxDoc* doc, const std::string& name) {
  Tag tag = TagListFind(TavPcxDocTags(doc), TAV_TAG_FILE_NAME);
  ASSERT_NE(tag, nullptr);
  ASSERT_EQ(TagSetValues(tag, 0, TAV_FT_ASCII, int32_t(name.size() + 1), name.c_str()), 0);
}

void SetDocLong(PcxDoc* doc, int32_t id, int32_t value) {
  Tag tag = TagListFind(TavPcxDocTags(doc), id);
  ASSERT_NE(tag, nullptr) << "tag " << id;
  ASSERT_EQ(TagSetLong(tag, value), 0);
}

// Finds the page's tag or adds a new one with a count of 0, which the calling setter then fills.
// The type matters only for a new tag; one already in the list is returned as it is.
Tag PageTag(PcxPage* page, int32_t id, int32_t type) {
  TagList tags = TavPcxPageTags(page);
  Tag tag = TagListFind(tags, id);
  if (tag == nullptr) {
    tag = TagCreate(id, type, 0);
    EXPECT_EQ(TagListAdd(tags, tag), 0);
  }
  return tag;
}

// Assembles the bytes low end first whatever the machine's byte order; at() throws when fewer than
// four bytes remain.
uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
         uint32_t(b.at(at + 3)) << 24;
}

}  // namespace

// ---- Session ----

Session::Session(test::RecordingIo* io, const std::string& name, int32_t kind, int32_t capacity) {
  Init(io, name, kind, capacity);
}

Session::Session(const std::filesystem::path& path, int32_t kind, int32_t capacity) {
  Init(nullptr, path.string(), kind, capacity);
}

// The constructors delegate here because the ASSERT macros return from the function, which a
// constructor does not allow. After a failed step the remaining tags are left unset.
void Session::Init(test::RecordingIo* io, const std::string& name, int32_t kind, int32_t capacity) {
  ASSERT_EQ(TavPcxNew(&doc_), 0);
  if (io != nullptr) {
    ASSERT_EQ(TavPcxSetIOFns(doc_, io->Table()), 0);
  }
  SetNameTag(doc_, name);
  SetDocLong(doc_, TAV_TAG_DOC_KIND, kind);
  SetDocLong(doc_, TAV_TAG_PAGE_CAPACITY, capacity);
}

// Frees the instance without calling Close() here, so a test that wants the close's result calls
// Close() itself first.
Session::~Session() {
  if (doc_ != nullptr) TavPcxFree(doc_);
}

int32_t Session::Open() { return TavPcxDocOpen(doc_); }
int32_t Session::Close() { return TavPcxDocClose(doc_); }

std::vector<int32_t> Session::Offsets() const {
  // The document's page-offsets tag, as a host reads it from the tag list.
  return test::LongValues(TagListFind(TavPcxDocTags(doc_), TAV_TAG_PAGE_OFFSETS), 1);
}

// ---- Images ----

int32_t Image::BytesPerLine() const { return codec::EvenBytesPerLine(width, bits); }

// Packing and run-length coding must agree on the line length, so both take it from
// BytesPerLine(). A codec failure is recorded, yet whatever was coded so far is still returned.
Bytes Image::Coded() const {
  Bytes lines;
  const codec::CodecResult packed =
      codec::PackPcxLines(pixels, width, height, bits, planes, BytesPerLine(), lines);
  EXPECT_TRUE(packed.ok()) << packed.message;
  Bytes coded;
  const codec::CodecResult encoded =
      codec::EncodePcxRle(lines, codec::PcxLayout{BytesPerLine(), planes, height}, coded);
  EXPECT_TRUE(encoded.ok()) << encoded.message;
  return coded;
}

Bytes Image::Rgb() const {
  Bytes out;
  const size_t count = size_t(width) * size_t(height);
  out.reserve(count * 3);
  for (size_t i = 0; i < count; ++i) {
    if (planes == 3) {
      out.insert(out.end(), pixels.begin() + long(3 * i), pixels.begin() + long(3 * i + 3));
      continue;
    }
    const uint8_t v = pixels[i];
    // One-bit samples ignore the photometric: 1 is white and 0 is black.
    if (bits == 1) {
      out.insert(out.end(), 3, v ? 255 : 0);
    } else if (photometric == 0 || photometric == 1) {
      // Stretches the depth's range to 0..255. For 4 bits, v = 5 gives 255 * 5 / 15 = 85, shown as
      // 85 under photometric 1 and as 170 under photometric 0.
      const int32_t g = 255 * v / ((1 << bits) - 1);
      out.insert(out.end(), 3, uint8_t(photometric == 1 ? g : 255 - g));
    } else {
      // The map holds all reds, then all greens, then all blues, so with 256 entries the colour of
      // v = 5 is at 5, 261 and 517.
      const size_t n = colorMap.size() / 3;
      out.push_back(uint8_t(colorMap.at(v) >> 8));
      out.push_back(uint8_t(colorMap.at(n + v) >> 8));
      out.push_back(uint8_t(colorMap.at(2 * n + v) >> 8));
    }
  }
  return out;
}

// The same arguments give the same pixels, so a test can build its expected image again. Three
// planes are marked RGB, a single 1-bit plane black and white, and every other depth palette; a
// test wanting gray changes photometric and clears colorMap afterwards.
Image Pattern(int32_t width, int32_t height, int32_t bits, int32_t planes, uint32_t salt) {
  Image image;
  image.width = width;
  image.height = height;
  image.bits = bits;
  image.planes = planes;
  image.photometric = planes == 3 ? 2 : (bits == 1 ? 1 : 3);
  const size_t samples = size_t(width) * size_t(height) * size_t(planes);
  const uint32_t maxValue = (1u << bits) - 1u;
  image.pixels.resize(samples);
  uint32_t x = 2463534242u ^ (salt * 0x9E3779B9u);
  // The generator steps for every sample, also inside the runs. Samples 0 to 96 are one run, 97 to
  // 290 are noise, and the cycle repeats every 291 samples.
  for (size_t i = 0; i < samples; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Stretches of one value (0xC7 has the run bits set) between noise.
    const uint32_t v = (i / 97) % 3 == 0 ? 0xC7u + salt : x;
    // The mask keeps values within the depth, so the run value depends on it: salt 1 gives 0xC8 at
    // 8 bits but 0 at 1 bit, and salt 2 gives 1 there.
    image.pixels[i] = uint8_t(v & maxValue);
  }
  if (image.photometric == 3) image.colorMap = ColourRamp(256);
  return image;
}

// Multiplying by 257 repeats the byte in both halves, so the high byte that Rgb() takes is the
// exact colour. Entry 10 is (10, 245, 114), as 370 & 255 is 114. Past entry 255 the colours
// repeat.
std::vector<uint16_t> ColourRamp(int32_t entries) {
  std::vector<uint16_t> map(size_t(entries) * 3);
  for (int32_t i = 0; i < entries; ++i) {
    map[size_t(i)] = uint16_t((i & 255) * 257);
    map[size_t(entries + i)] = uint16_t((255 - (i & 255)) * 257);
    map[size_t(2 * entries + i)] = uint16_t(((i * 37) & 255) * 257);
  }
  return map;
}

// ---- Page tags ----

void SetLongTag(PcxPage* page, int32_t id, int32_t value) {
  Tag tag = PageTag(page, id, TAV_FT_LONG);
  ASSERT_NE(tag, nullptr);
  ASSERT_EQ(TagSetLong(tag, value), 0) << "tag " << id << " = " << value;
}

// The count is 1 because numerator and denominator together make one rational value.
void SetRationalTag(PcxPage* page, int32_t id, uint32_t numerator, uint32_t denominator) {
  Tag tag = PageTag(page, id, TAV_FT_RATIONAL);
  ASSERT_NE(tag, nullptr);
  const uint32_t pair[2] = {numerator, denominator};
  ASSERT_EQ(TagSetValues(tag, 0, TAV_FT_RATIONAL, 1, pair), 0);
}

// Sets the count first, since a tag just made by PageTag has none. An empty vector leaves the tag
// in the list with no values.
void SetColorMap(PcxPage* page, const std::vector<uint16_t>& values) {
  Tag tag = PageTag(page, TAV_TAG_COLOR_MAP, TAV_FT_SHORT);
  ASSERT_NE(tag, nullptr);
  ASSERT_EQ(TagSetCount(tag, int32_t(values.size())), 0);
  if (!values.empty()) {
    ASSERT_EQ(TagSetValues(tag, 0, TAV_FT_SHORT, int32_t(values.size()), values.data()), 0);
  }
}

// Returns the odd start value when the read fails without setting v, so later comparisons are
// unlikely to match by accident.
int32_t LongTag(PcxPage* page, int32_t id) {
  int32_t v = -12345;
  EXPECT_EQ(TagGetLong(TagListFind(TavPcxPageTags(page), id), &v), 0) << "tag " << id;
  return v;
}

void Describe(PcxPage* page, const Image& image) {
  SetLongTag(page, TAV_TAG_IMAGE_WIDTH, image.width);
  SetLongTag(page, TAV_TAG_IMAGE_LENGTH, image.height);
  SetLongTag(page, TAV_TAG_BITS_PER_SAMPLE, image.bits);
  SetLongTag(page, TAV_TAG_SAMPLES_PER_PIXEL, image.planes);
  SetLongTag(page, TAV_TAG_PHOTOMETRIC, image.photometric);
  SetLongTag(page, TAV_TAG_PLANAR_CONFIG, image.planes == 3 ? TAV_PLANAR_PCX_LINES : 1);
  if (!image.colorMap.empty()) SetColorMap(page, image.colorMap);
}

// chunk must be above 0 or the loop would not advance. The last piece takes what is left: 200
// bytes in chunks of 77 go out as 77, 77 and 46. A failed write returns with the page still open.
void WriteImageInPieces(Session& session, int32_t pageNo, int32_t mode, const Image& image,
                        int32_t chunk) {
  PcxPage* page = nullptr;
  ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, pageNo, mode), 0);
  Describe(page, image);
  const Bytes coded = image.Coded();
  for (size_t at = 0; at < coded.size(); at += size_t(chunk)) {
    const auto n = int32_t(std::min(coded.size() - at, size_t(chunk)));
    ASSERT_EQ(TavPcxPageWrite(page, coded.data() + at, n), n) << "error " << session.Error();
  }
  ASSERT_EQ(TavPcxPageClose(page), 0) << "error " << session.Error();
}

void WriteImage(Session& session, int32_t pageNo, int32_t mode, const Image& image) {
  // The chunk of 1 GiB exceeds any test image's coded size, so the loop makes a single write.
  WriteImageInPieces(session, pageNo, mode, image, 1 << 30);
}

ReadPage ReadBack(Session& session, int32_t pageNo, bool decode) {
  ReadPage out;
  PcxPage* page = nullptr;
  EXPECT_EQ(TavPcxPageOpen(session.doc(), &page, pageNo, TAV_PAGE_READ | TAV_PAGE_KEEP_RESOLUTION),
            0)
      << "page " << pageNo << ", error " << session.Error();
  if (page == nullptr) return out;
  out.width = LongTag(page, TAV_TAG_IMAGE_WIDTH);
  out.length = LongTag(page, TAV_TAG_IMAGE_LENGTH);
  out.bits = LongTag(page, TAV_TAG_BITS_PER_SAMPLE);
  out.samples = LongTag(page, TAV_TAG_SAMPLES_PER_PIXEL);
  out.bytesPerLine = LongTag(page, TAV_TAG_BYTES_PER_LINE);
  out.photometric = LongTag(page, TAV_TAG_PHOTOMETRIC);
  uint8_t buffer[1000];
  for (;;) {
    const int32_t n = TavPcxPageRead(page, buffer, int32_t(sizeof buffer));
    // Only a negative result ends the loop; a short count is simply appended. The error check
    // after it tells the normal end of the data from a real read failure.
    if (n < 0) break;
    out.data.insert(out.data.end(), buffer, buffer + n);
  }
  EXPECT_EQ(session.Error(), TAV_E_END_OF_DATA);
  EXPECT_EQ(TavPcxPageClose(page), 0);
  if (!decode) return out;
  Bytes lines;
  const host::codec::PcxLayout layout{out.bytesPerLine, out.samples, out.length};
  const host::codec::CodecResult decoded = host::codec::DecodePcxRle(out.data, layout, lines);
  EXPECT_TRUE(decoded.ok()) << decoded.message;
  const host::codec::CodecResult unpacked = host::codec::UnpackPcxLines(
      lines, out.width, out.length, out.bits, out.samples, out.bytesPerLine, out.pixels);
  EXPECT_TRUE(unpacked.ok()) << unpacked.message;
  return out;
}

std::vector<uint32_t> DcxDirectory(const Bytes& file) {
  std::vector<uint32_t> out;
  EXPECT_GE(file.size(), 8u);
  if (file.size() < 8) return out;
  EXPECT_EQ(Le32(file, 0), test::kDcxMagic);
  // Slot 0 holds the magic number, so entries start at byte 4. The size test keeps Le32 inside a
  // truncated file: with 100 bytes, slot 24 (bytes 96 to 99) is the last one read.
  for (size_t slot = 1; slot <= test::kDcxDefaultSlots && 4 * slot + 4 <= file.size(); ++slot) {
    const uint32_t v = Le32(file, 4 * slot);
    if (v == 0) break;
    out.push_back(v);
  }
  return out;
}

Bytes PixelsAt(const Bytes& file, size_t offset) {
  const test::PcxHeaderFields h = test::PcxHeaderFields::Parse(file, offset);
  // The header's corners are inclusive, hence the + 1: xMin 0 and xMax 202 make a width of 203.
  const int32_t width = h.xMax - h.xMin + 1;
  const int32_t height = h.yMax - h.yMin + 1;
  // The span runs to the end of the file, so in a DCX file it can include later pages; the layout
  // built from the header says how much belongs to this one. The offset must leave room for a
  // whole header.
  const auto data = std::span<const uint8_t>(file).subspan(offset + test::kPcxHeaderBytes);
  Bytes lines;
  const host::codec::CodecResult decoded = host::codec::DecodePcxRle(
      data, host::codec::PcxLayout{h.bytesPerLine, h.planes, height}, lines);
  EXPECT_TRUE(decoded.ok()) << decoded.message;
  Bytes pixels;
  const host::codec::CodecResult unpacked = host::codec::UnpackPcxLines(
      lines, width, height, h.bitsPerPixel, h.planes, h.bytesPerLine, pixels);
  EXPECT_TRUE(unpacked.ok()) << unpacked.message;
  return pixels;
}

}  // namespace tavpcx::write
