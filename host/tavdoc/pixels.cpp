// Pixels and stored pages: encoding an image into the stored form the driver
// writes, and decoding a stored page row by row. Pure functions of their
// inputs, so that a program can spread them over threads.
#include <tav/pcxcodec.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <regex>
#include <tav/pcxcodec.hpp>
#include <tav/tavdoc.hpp>

namespace tavpcx::doc {
namespace {

namespace codec = host::codec;

std::atomic<uint64_t> maxPixels{uint64_t(1) << 28};

// The codec's words, whose positions count from 0 and repeat the row that the
// message names already: "line 3, plane 0, byte 0" becomes "plane 1, byte 1".
std::string InUsersTerms(const std::string& codecMessage) {
  static const std::regex kPosition(R"(line \d+, plane (\d+), byte (\d+))");
  std::smatch m;
  if (!std::regex_search(codecMessage, m, kPosition)) return codecMessage;
  return m.prefix().str() + "plane " + std::to_string(std::stoll(m[1].str()) + 1) + ", byte " +
         std::to_string(std::stoll(m[2].str()) + 1) + m.suffix().str();
}

[[noreturn]] void Refuse(const std::string& document, int32_t page, const std::string& why) {
  throw Error(0, document, page, why);
}

std::vector<Color> GrayRamp(int32_t bits) {
  const int32_t n = 1 << bits;
  std::vector<Color> ramp(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const auto v = uint8_t(255 * i / (n - 1));
    ramp[size_t(i)] = {v, v, v};
  }
  return ramp;
}

bool IsGrayRamp(const std::vector<Color>& map, int32_t bits) {
  const size_t n = size_t(1) << bits;
  if (map.size() < n) return false;
  const std::vector<Color> ramp = GrayRamp(bits);
  return std::equal(ramp.begin(), ramp.end(), map.begin());
}

void CheckCodec(const codec::CodecResult& r, const std::string& document, int32_t page) {
  if (!r.ok()) Refuse(document, page, r.message);
}

}  // namespace

void SetMaxPixels(uint64_t pixels) { maxPixels = pixels; }
uint64_t MaxPixels() { return maxPixels; }

size_t Image::Stride() const {
  const size_t w = width > 0 ? size_t(width) : 0;
  switch (format) {
    case PixelFormat::Bilevel: return (w + 7) / 8;
    case PixelFormat::Rgb: return 3 * w;
    default: return w;
  }
}

StoredPage Encode(const Image& image) {
  const std::string none;
  if (image.width < 1 || image.height < 1 || image.width > 32767 || image.height > 32767) {
    Refuse(none, 0,
           "an image of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
               " pixels cannot be stored (1 to 32767 each way)");
  }
  int32_t bits = 8, planes = 1, photometric = 1;
  StoredPage sp;
  PageInfo& info = sp.info;
  switch (image.format) {
    case PixelFormat::Bilevel: bits = 1; break;
    case PixelFormat::Gray:
    case PixelFormat::Palette:
      bits = image.bits;
      if (bits != 2 && bits != 4 && bits != 8) {
        Refuse(none, 0, std::to_string(bits) + "-bit pixels cannot be stored (2, 4 or 8)");
      }
      if (image.format == PixelFormat::Gray) {
        info.colorMap = GrayRamp(bits);
      } else {
        photometric = 3;
        if (image.palette.empty() || image.palette.size() > (size_t(1) << bits)) {
          Refuse(none, 0,
                 "a palette of " + std::to_string(image.palette.size()) + " colours does not fit " +
                     std::to_string(bits) + " bits");
        }
        info.colorMap = image.palette;
        info.colorMap.resize(size_t(1) << bits);
      }
      break;
    case PixelFormat::Rgb:
      planes = 3;
      photometric = 2;
      break;
  }
  const size_t stride = image.Stride();
  if (image.pixels.size() != stride * size_t(image.height)) {
    Refuse(none, 0,
           "the image holds " + std::to_string(image.pixels.size()) + " bytes of pixels, not " +
               std::to_string(stride * size_t(image.height)));
  }
  const int32_t bpl = codec::EvenBytesPerLine(image.width, bits);
  info.width = image.width;
  info.height = image.height;
  info.bitsPerSample = bits;
  info.samplesPerPixel = planes;
  info.photometric = photometric;
  info.planarConfig = planes == 3 ? 5000 : 1;
  info.xResolution = image.xResolution;
  info.yResolution = image.yResolution;
  info.bytesPerLine = bpl;

  // Row by row: one padded line at a time, coded on its own (as every reader
  // takes it), so that only the coded page grows.
  std::vector<uint8_t> line(size_t(bpl) * size_t(planes), 0);
  sp.data.reserve(size_t(image.height) * size_t(bpl) * size_t(planes) / 4 + 64);
  const codec::PcxLayout layout{bpl, planes, 1};
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.pixels.data() + size_t(y) * stride;
    if (bits == 1) {
      std::memcpy(line.data(), row, stride);
    } else {
      const std::span<const uint8_t> pixels(row, stride);
      CheckCodec(codec::PackPcxLines(pixels, image.width, 1, bits, planes, bpl, line), none, 0);
    }
    CheckCodec(codec::EncodePcxRle(line, layout, sp.data), none, 0);
  }
  info.storedBytes = int64_t(sp.data.size());
  return sp;
}

// ---- Decoding -------------------------------------------------------------

struct PageRows::State {
  Image shape;
  // The page's coded data (owned, or a view for Decode), decoded one scan
  // line at a time: where the next one begins and the run that crosses into it.
  std::vector<uint8_t> owned;
  std::span<const uint8_t> coded;
  size_t in = 0;
  TavPcxRun run{0, 0};
  std::vector<uint8_t> line;  // one scan line: a plane line per plane
  int32_t bytesPerLine = 0;
  int32_t planes = 1;
  int32_t bits = 1;
  bool invert = false;
  int32_t next = 0;
  std::vector<uint8_t> unpacked;
  // Data in pieces instead: their source, a window of them (what is left of
  // it from used on), where the source's next piece begins, the walk through
  // them, and how much of the line it has filled (a Next that a failure of
  // the source stopped goes on from there).
  std::shared_ptr<const PageData> source;
  int64_t sourceSize = 0;
  int64_t sourceAt = 0;
  std::vector<uint8_t> window;
  size_t used = 0;
  size_t filled = 0;
  std::optional<host::codec::PcxRleStream> walk;
  size_t lineFilled = 0;
  std::string document;
  int32_t pageNo = 0;
};

namespace {
// Checks the page's information: what its rows are.
std::unique_ptr<PageRows::State> Shaped(const PageInfo& i, const std::string& document,
                                        int32_t pageNo) {
  auto st = std::make_unique<PageRows::State>();
  const bool known = (i.samplesPerPixel == 1 && (i.bitsPerSample == 1 || i.bitsPerSample == 2 ||
                                                 i.bitsPerSample == 4 || i.bitsPerSample == 8)) ||
                     (i.samplesPerPixel == 3 && i.bitsPerSample == 8);
  if (!known) {
    Refuse(document, pageNo,
           "cannot decode " + std::to_string(i.bitsPerSample) + " bits x " +
               std::to_string(i.samplesPerPixel) + " samples");
  }
  if (i.width < 1 || i.height < 0) {
    Refuse(document, pageNo,
           "a page of " + std::to_string(i.width) + " x " + std::to_string(i.height) +
               " pixels cannot be decoded");
  }
  if (const uint64_t limit = maxPixels;
      limit != 0 && uint64_t(i.width) * uint64_t(i.height) > limit) {
    throw Error(ErrorKind::TooLarge, 0, document, pageNo,
                "picture of " + std::to_string(i.width) + " x " + std::to_string(i.height) +
                    " pixels is larger than the limit of " + std::to_string(limit) + " pixels");
  }
  st->bits = i.bitsPerSample;
  st->planes = i.samplesPerPixel;
  st->bytesPerLine = i.bytesPerLine;
  if (codec::MinBytesPerLine(i.width, i.bitsPerSample) > i.bytesPerLine) {
    Refuse(document, pageNo,
           "lines of " + std::to_string(i.bytesPerLine) + " bytes cannot hold " +
               std::to_string(i.width) + " pixels");
  }
  Image& shape = st->shape;
  shape.width = i.width;
  shape.height = i.height;
  shape.xResolution = i.xResolution;
  shape.yResolution = i.yResolution;
  if (st->planes == 3) {
    shape.format = PixelFormat::Rgb;
  } else if (st->bits == 1) {
    shape.format = PixelFormat::Bilevel;
    st->invert = i.photometric == 0;
  } else {
    shape.bits = st->bits;
    if (IsGrayRamp(i.colorMap, st->bits)) {
      shape.format = PixelFormat::Gray;
    } else {
      shape.format = PixelFormat::Palette;
      shape.palette = i.colorMap;
      shape.palette.resize(size_t(1) << st->bits);
    }
  }
  return st;
}

codec::PcxLayout LayoutOf(const PageInfo& i) {
  return codec::PcxLayout{i.bytesPerLine, i.samplesPerPixel, i.height};
}

void CheckCoded(const codec::CodecResult& r, const std::string& document, int32_t pageNo) {
  if (!r.ok()) {
    Refuse(document, pageNo, "row " + std::to_string(r.line + 1) + ": " + InUsersTerms(r.message));
  }
}

// Checks the page's information and its coded data whole, decoding nothing:
// damage anywhere is refused here, before any row, so that rows given out
// never end in an error.
std::unique_ptr<PageRows::State> Prepare(const PageInfo& i, std::span<const uint8_t> coded,
                                         const std::string& document, int32_t pageNo) {
  std::unique_ptr<PageRows::State> st = Shaped(i, document, pageNo);
  CheckCoded(codec::CheckPcxRle(coded, LayoutOf(i)), document, pageNo);
  st->coded = coded;
  // Only once the data fill the page, which bounds its lines by their size.
  st->line.resize(size_t(i.bytesPerLine) * size_t(st->planes));
  return st;
}

// The window on data in pieces: a piece of the PageRows form's reads.
constexpr size_t kWindow = size_t(1) << 20;

// Prepare of data in pieces: they are read through once for the check, a
// window at a time.
std::unique_ptr<PageRows::State> PrepareSource(const PageInfo& i,
                                               std::shared_ptr<const PageData> data,
                                               const std::string& document, int32_t pageNo) {
  if (!data) {
    throw Error(ErrorKind::InvalidArgument, 0, document, pageNo, "no stored data to decode");
  }
  std::unique_ptr<PageRows::State> st = Shaped(i, document, pageNo);
  const codec::PcxLayout layout = LayoutOf(i);
  st->sourceSize = std::max<int64_t>(data->Size(), 0);
  size_t window = size_t(std::min<int64_t>(st->sourceSize, int64_t(kWindow)));
  if (const size_t unit = data->MaxReadSize(); unit != 0) window = std::min(window, unit);
  st->window.resize(window);
  codec::PcxRleStream check(layout);
  for (int64_t at = 0; at < st->sourceSize && !check.Complete();) {
    const size_t n = size_t(std::min<int64_t>(st->sourceSize - at, int64_t(window)));
    data->ReadAt(at, st->window.data(), n);
    at += int64_t(n);
    if (!check.Check(std::span<const uint8_t>(st->window.data(), n)).ok()) break;
  }
  CheckCoded(check.Finish(), document, pageNo);
  st->line.resize(size_t(i.bytesPerLine) * size_t(st->planes));
  st->walk.emplace(layout);
  st->source = std::move(data);
  st->document = document;
  st->pageNo = pageNo;
  return st;
}

// The state with the coded data it decodes from in its own hands.
std::unique_ptr<PageRows::State> Owning(std::unique_ptr<PageRows::State> st,
                                        std::vector<uint8_t>&& coded) {
  st->owned = std::move(coded);
  st->coded = st->owned;
  return st;
}
}  // namespace

namespace {
constexpr const char* kPageRows = "tavpcx::doc::PageRows";
}  // namespace

PageRows::PageRows(const StoredPage& page, std::string document, int32_t pageNo)
    : state_(kPageRows, Owning(Prepare(page.info, page.data, document, pageNo),
                               std::vector<uint8_t>(page.data))) {}
PageRows::PageRows(StoredPage&& page, std::string document, int32_t pageNo)
    : state_(kPageRows,
             Owning(Prepare(page.info, page.data, document, pageNo), std::move(page.data))) {}
PageRows::PageRows(const PageInfo& info, [[maybe_unused]] DocKind from,
                   std::shared_ptr<const PageData> data, std::string document, int32_t pageNo)
    : state_(kPageRows, PrepareSource(info, std::move(data), document, pageNo)) {}
PageRows::~PageRows() = default;
PageRows::PageRows(PageRows&&) noexcept = default;
PageRows& PageRows::operator=(PageRows&&) noexcept = default;

const Image& PageRows::Shape() const { return state_->shape; }

namespace {
// The row of the scan line in st.line.
void EmitRow(PageRows::State& st, std::span<uint8_t> row) {
  const Image& shape = st.shape;
  const size_t stride = shape.Stride();
  const std::span<const uint8_t> line(st.line);
  if (st.bits == 1) {
    std::memcpy(row.data(), line.data(), stride);
    if (st.invert) {
      for (size_t k = 0; k < stride; ++k) row[k] = uint8_t(~row[k]);
    }
    // Bits past the last pixel are zero, whatever the padding held.
    if (const int32_t rest = shape.width % 8; rest != 0) {
      row[stride - 1] &= uint8_t(0xFF << (8 - rest));
    }
    return;
  }
  codec::UnpackPcxLines(line, shape.width, 1, st.bits, st.planes, st.bytesPerLine, st.unpacked);
  std::memcpy(row.data(), st.unpacked.data(), stride);
}

bool NextRow(PageRows::State& st, std::span<uint8_t> row) {
  if (st.next >= st.shape.height) return false;
  const size_t bpl = size_t(st.bytesPerLine);
  for (int32_t p = 0; p < st.planes; ++p) {
    size_t used = 0;
    // Prepare found the data whole, so every line decodes.
    TavPcxDecodeLine(st.coded.data() + st.in, st.coded.size() - st.in, &used, &st.run,
                     st.line.data() + size_t(p) * bpl, st.bytesPerLine);
    st.in += used;
  }
  ++st.next;
  EmitRow(st, row);
  return true;
}

// Data that no longer fill the page they filled when they were checked.
[[noreturn]] void Changed(const PageRows::State& st, const std::string& why) {
  throw Error(ErrorKind::Damaged, 0, st.document, st.pageNo,
              "row " + std::to_string(st.next + 1) +
                  ": the stored data read otherwise than when they were checked (" + why + ")");
}

// NextRow of data in pieces: the scan line decoded from the window, which
// moves on through the source as it is used up.
bool NextRowOfSource(PageRows::State& st, std::span<uint8_t> row) {
  if (st.next >= st.shape.height) return false;
  const std::span<uint8_t> line(st.line);
  while (st.lineFilled < line.size()) {
    // Repeats still owed by a run come even when the window is used up.
    const codec::CodecResult r =
        st.walk->Decode(std::span<const uint8_t>(st.window).subspan(st.used, st.filled - st.used),
                        line.subspan(st.lineFilled));
    if (!r.ok()) Changed(st, InUsersTerms(r.message));
    st.used += r.consumed;
    st.lineFilled += r.produced;
    if (st.lineFilled == line.size()) break;
    if (st.used < st.filled) {
      if (r.consumed == 0 && r.produced == 0) Changed(st, "they decode to more than the page");
      continue;
    }
    if (st.sourceAt >= st.sourceSize) {
      const codec::CodecResult end = st.walk->Finish();
      Changed(st, end.ok() ? "they end early" : InUsersTerms(end.message));
    }
    const size_t n =
        size_t(std::min<int64_t>(st.sourceSize - st.sourceAt, int64_t(st.window.size())));
    st.source->ReadAt(st.sourceAt, st.window.data(), n);
    st.sourceAt += int64_t(n);
    st.used = 0;
    st.filled = n;
  }
  st.lineFilled = 0;
  ++st.next;
  EmitRow(st, row);
  return true;
}
}  // namespace

bool PageRows::Next(std::span<uint8_t> row) {
  State& st = *state_;
  if (const size_t stride = st.shape.Stride(); row.size() < stride) {
    throw Error(ErrorKind::InvalidArgument, 0, {}, 0,
                "a row of " + std::to_string(row.size()) + " bytes cannot take a line of " +
                    std::to_string(stride) + " bytes");
  }
  return st.source ? NextRowOfSource(st, row) : NextRow(st, row);
}

Image Decode(const StoredPage& page, const std::string& document, int32_t pageNo) {
  // Decoded from the caller's data: nothing is copied but the rows.
  std::unique_ptr<PageRows::State> state = Prepare(page.info, page.data, document, pageNo);
  PageRows::State& st = *state;
  Image image = st.shape;
  const size_t stride = image.Stride();
  image.pixels.resize(stride * size_t(image.height));
  for (int32_t y = 0; y < image.height; ++y) {
    NextRow(st, std::span<uint8_t>(image.pixels.data() + size_t(y) * stride, stride));
  }
  return image;
}

}  // namespace tavpcx::doc
