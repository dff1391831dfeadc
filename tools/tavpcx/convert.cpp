/*
 * Turns pictures, read row by row, into coded pages: a band of rows is read, converted to the
 * page's pixel format, coded and joined to the bands before it. EncodeRows checks the size,
 * settles the page type and picks one of three encoders; Recode takes a stored page through the
 * same banding without changing its pixels, except where a DCX page needs RGB. The bands meet in a
 * Coder, whose CodedPage spills long data into a TempFile and later gives itself to a document.
 * StoredRows and ToRaster go the other way, from stored or decoded pages to rasters. Coders and
 * bands are used once, in source order, and are spent when their page is taken.
 */
#include "convert.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "files.h"
#include "page_list.h"

namespace tavpcx::tool {
namespace {

using imageio::PixelKind;
using imageio::Raster;

// Rows are converted and coded in bands of about this many bytes.
constexpr size_t kBandBytes = size_t(1) << 20;

// NaN fails both comparisons, so it gives 0 like negative and too large values, and lround sees a
// bounded number. 71.9 becomes 72.
int32_t Dpi(double v) { return v > 0 && v < 65536 ? int32_t(std::lround(v)) : 0; }

// The weights add up to 1000 and 500 rounds to nearest, so a gray keeps its level: 255 gives
// 255500 / 1000 = 255. Pure red gives 76745 / 1000 = 76.
uint8_t Luma(uint8_t r, uint8_t g, uint8_t b) {
  return uint8_t((299 * r + 587 * g + 114 * b + 500) / 1000);
}

// Luminance of every pixel of a row, one byte each.
void GrayRow(const Raster& r, const uint8_t* row, uint8_t* o) {
  for (uint32_t x = 0; x < r.width; ++x) {
    switch (r.kind) {
      // The leftmost pixel is the highest bit, and a set bit is white.
      case PixelKind::Bilevel: o[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0; break;
      case PixelKind::Gray8: o[x] = row[x]; break;
      case PixelKind::Palette8: {
        const size_t i = size_t(row[x]) * 3;
        // An index whose three bytes are not all in the palette counts as black, as in RgbRow.
        o[x] =
            i + 2 < r.palette.size() ? Luma(r.palette[i], r.palette[i + 1], r.palette[i + 2]) : 0;
        break;
      }
      case PixelKind::Rgb24: o[x] = Luma(row[3 * x], row[3 * x + 1], row[3 * x + 2]); break;
    }
  }
}

// The output must have room for three bytes a pixel, also for gray sources, whose levels are first
// written into its front third.
void RgbRow(const Raster& r, const uint8_t* row, uint8_t* o) {
  switch (r.kind) {
    case PixelKind::Rgb24: std::memcpy(o, row, size_t(r.width) * 3); return;
    case PixelKind::Palette8:
      for (uint32_t x = 0; x < r.width; ++x) {
        const size_t i = size_t(row[x]) * 3;
        for (int k = 0; k < 3; ++k) o[3 * x + k] = i + 2 < r.palette.size() ? r.palette[i + k] : 0;
      }
      return;
    default:
      GrayRow(r, row, o);
      // The levels lie in o[0] to o[width - 1], so they are spread from the right: pixel x writes
      // bytes 3x to 3x + 2, which covers no level still to be read. From the left, pixel 0 would
      // overwrite the levels of pixels 1 and 2.
      for (uint32_t x = r.width; x-- > 0;) o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = o[x];
      return;
  }
}

// Also says whether a level other than black or white was met.
bool BinaryRow(const Raster& r, const uint8_t* row, uint8_t* o, std::vector<uint8_t>& gray,
               int32_t threshold) {
  // Bilevel rows are copied with their padding bits, and the threshold plays no part.
  const size_t stride = (size_t(r.width) + 7) / 8;
  if (r.kind == PixelKind::Bilevel) {
    std::memcpy(o, row, stride);
    return false;
  }
  // The caller's scratch buffer, kept from row to row to spare an allocation.
  gray.resize(r.width);
  GrayRow(r, row, gray.data());
  // The loop below sets white bits but clears none, so black pixels and padding rely on these
  // zeros.
  std::memset(o, 0, stride);
  bool lossy = false;
  for (uint32_t x = 0; x < r.width; ++x) {
    lossy = lossy || (gray[x] != 0 && gray[x] != 255);
    // With threshold 128, level 127 stays black and 128 turns white; both count as lossy. Pixel 10
    // is bit 0x80 >> 2 = 0x20 of byte 1.
    if (gray[x] >= threshold) o[x / 8] |= uint8_t(0x80 >> (x % 8));
  }
  return lossy;
}

// Whether a row shows a colour that is not a gray.
bool HasColour(const Raster& r, const uint8_t* row) {
  // Bilevel and gray rows leave c null and so never show a colour; a palette index past the end is
  // skipped too, since it is drawn black.
  for (uint32_t x = 0; x < r.width; ++x) {
    const uint8_t* c = nullptr;
    if (r.kind == PixelKind::Rgb24) {
      c = row + 3 * size_t(x);
    } else if (r.kind == PixelKind::Palette8 && size_t(row[x]) * 3 + 2 < r.palette.size()) {
      c = &r.palette[size_t(row[x]) * 3];
    }
    if (c != nullptr && (c[0] != c[1] || c[1] != c[2])) return true;
  }
  return false;
}

// Calling an empty std::function would throw, hence the test.
void Tell(const Conversion& c, Loss loss) {
  if (c.note) c.note(loss);
}

// An empty band: the caller sets height and pixels before coding it. A resolution asked for wins
// over the picture's own, separately for x and y.
doc::Image Band(const Raster& r, const Conversion& c, doc::PixelFormat format) {
  doc::Image image;
  image.width = int32_t(r.width);
  image.height = 0;
  image.format = format;
  image.bits = 8;
  image.xResolution = c.xdpi > 0 ? c.xdpi : Dpi(r.xdpi);
  image.yResolution = c.ydpi > 0 ? c.ydpi : Dpi(r.ydpi);
  return image;
}

// The coded bands of one page, joined: a PCX page codes every line on its own.
// Beyond kHeldCodedBytes the bytes go to a temporary file, unless the page is
// to be decoded again here (held), or the system gives no such file.
class Coder {
 public:
  explicit Coder(bool held = false) : held_(held) {}
  // The page's information is that of the first band, so its height and stored size are wrong
  // until Take puts in the totals. Bands must come in page order and share width, format and
  // resolution.
  void Add(const doc::Image& band) {
    doc::StoredPage coded = doc::Encode(band);
    if (rows_ == 0) {
      page_.page.info = coded.info;
      page_.page.from = coded.from;
    }
    Put(coded.data);
    rows_ += band.height;
  }
  int32_t Rows() const { return rows_; }
  // The page held whole (a held coder's).
  doc::StoredPage& Page() { return Take().page; }
  // Call it after the last Add. It gives a reference to the coder's own page, which callers move
  // from, so the coder is not used again.
  CodedPage& Take() {
    page_.page.info.height = rows_;
    page_.page.info.storedBytes = page_.Size();
    return page_;
  }

 private:
  void Put(const std::vector<uint8_t>& bytes) { page_.Append(bytes, held_); }

  CodedPage page_;
  bool held_;
  int32_t rows_ = 0;
};

// The stride must not be 0. An RGB row of 1000 pixels takes 3000 bytes, which gives 349 rows; a
// row longer than a band still gives 1.
uint32_t BandRows(size_t stride) { return uint32_t(std::max<size_t>(1, kBandBytes / stride)); }

// Refuses, before any work, a picture that no page can hold, with the
// library's own words.
void CheckStorable(const Raster& r) {
  if (r.width < 1 || r.height < 1 || r.width > 32767 || r.height > 32767) {
    doc::Image shape;
    // Clamped, so that a huge unsigned size does not turn negative in the message.
    shape.width = int32_t(std::min<uint32_t>(r.width, INT32_MAX));
    shape.height = int32_t(std::min<uint32_t>(r.height, INT32_MAX));
    doc::Encode(shape);
  }
}

// Exactly the picture's colours, in the order they first appear, while there
// are at most 256 of them.
class ColourIndex {
 public:
  // Indices of a row of RGB pixels; false at a 257th colour.
  bool Map(const uint8_t* rgb, uint32_t width, uint8_t* out) {
    // On false, out is partly written and the palette holds 256 colours, some perhaps first met in
    // this very row; the caller has to convert the row another way.
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = rgb + 3 * size_t(x);
      const uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      auto it = index_.find(key);
      if (it == index_.end()) {
        if (index_.size() == 256) return false;
        // The size before the insertion is the new index: the first colour gets 0, the 256th gets
        // 255, the last that fits a byte.
        it = index_.emplace(key, uint8_t(index_.size())).first;
        palette_.push_back({p[0], p[1], p[2]});
      }
      out[x] = it->second;
    }
    return true;
  }
  const std::vector<doc::Color>& Palette() const { return palette_; }

 private:
  std::unordered_map<uint32_t, uint8_t> index_;
  std::vector<doc::Color> palette_;
};

// The rows coded so far as palette indices, coded again as RGB.
void PaletteToRgb(Coder& palette, const std::vector<doc::Color>& colours, const Raster& shape,
                  const Conversion& c, Coder& rgb) {
  // With no band coded the page has no information to decode by. This happens when the first band
  // already has too many colours.
  if (palette.Rows() == 0) return;
  doc::StoredPage& page = palette.Page();
  // The information dates from the first band, before later colours were known, so the full list
  // goes in.
  page.info.colorMap = colours;
  page.info.colorMap.resize(256);
  doc::PageRows rows(std::move(page));
  std::vector<uint8_t> indices(rows.Stride());
  doc::Image band = Band(shape, c, doc::PixelFormat::Rgb);
  const uint32_t most = BandRows(size_t(shape.width) * 3);
  while (rows.Next(indices)) {
    const size_t at = band.pixels.size();
    band.pixels.resize(at + size_t(shape.width) * 3);
    for (uint32_t x = 0; x < shape.width; ++x) {
      // Clamping keeps the lookup inside the list, which is not empty once a row has been mapped.
      const doc::Color& c = colours[std::min<size_t>(indices[x], colours.size() - 1)];
      band.pixels[at + 3 * x] = c.r;
      band.pixels[at + 3 * x + 1] = c.g;
      band.pixels[at + 3 * x + 2] = c.b;
    }
    if (uint32_t(++band.height) == most) {
      rgb.Add(band);
      band.pixels.clear();
      band.height = 0;
    }
  }
  if (band.height > 0) rgb.Add(band);
}

}  // namespace

// The constructor is private, so std::make_shared cannot be used here. The object owns the stream
// and closes it.
std::shared_ptr<TempFile> TempFile::Make() {
  std::FILE* file = PrivateTempFile();
  if (file == nullptr) return nullptr;
  return std::shared_ptr<TempFile>(new TempFile(file));
}

TempFile::~TempFile() { std::fclose(file_); }

namespace {
// Plain fseek takes a long, which has 32 bits on Windows and could not reach past 2 GiB.
bool SeekTo(std::FILE* file, int64_t at) {
#if defined(_WIN32)
  return _fseeki64(file, at, SEEK_SET) == 0;
#else
  return fseeko(file, off_t(at), SEEK_SET) == 0;
#endif
}
}  // namespace

int64_t TempFile::Append(const uint8_t* bytes, size_t size) {
  const int64_t at = end_;
  if (size == 0) return at;
  // ReadAt moves the same stream's position, and stdio wants a seek between reading and writing.
  // As end_ advances after a full write alone, the next append overwrites what a failed one left.
  if (!SeekTo(file_, at) || std::fwrite(bytes, 1, size, file_) != size) {
    throw std::runtime_error(std::string("cannot keep a coded page in a temporary file: ") +
                             std::strerror(errno));
  }
  end_ += int64_t(size);
  return at;
}

void TempFile::ReadAt(int64_t at, uint8_t* out, size_t size) const {
  if (size == 0) return;
  // A short read, such as one past the end of the data, throws as well.
  if (std::fflush(file_) != 0 || !SeekTo(file_, at) || std::fread(out, 1, size, file_) != size) {
    throw std::runtime_error("cannot read a coded page back from its temporary file");
  }
}

void CodedPage::Append(std::span<const uint8_t> bytes, bool hold) {
  std::vector<uint8_t>& data = page.data;
  // A piece is never split: with 31 MiB held, a piece of 2 MiB goes out whole. Once the file
  // exists, later pieces follow it there even if they would fit in memory, or the order of the
  // bytes would break.
  if (!out && (hold || data.size() + bytes.size() <= kHeldCodedBytes)) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return;
  }
  if (!out) {
    out = TempFile::Make();
    // Without a file the data keep growing in memory, and the next piece over the limit asks for a
    // file again.
    if (!out) {
      data.insert(data.end(), bytes.begin(), bytes.end());
      return;
    }
    // Appending nothing writes nothing and returns the file's end, which is where this page's
    // bytes will begin. They must stay contiguous from there, as ReadAt counts from outAt.
    outAt = out->Append(bytes.data(), 0);
  }
  out->Append(bytes.data(), bytes.size());
  outBytes += int64_t(bytes.size());
}

// The range must lie within Size(), since what memory does not cover is read from out. With 100
// bytes held, reading 30 at 90 copies 10 from memory and takes 20 from outAt on.
void CodedPage::ReadAt(int64_t at, uint8_t* to, size_t size) const {
  const int64_t held = int64_t(page.data.size());
  if (at < held) {
    const size_t n = size_t(std::min<int64_t>(held - at, int64_t(size)));
    std::memcpy(to, page.data.data() + at, n);
    at += int64_t(n);
    to += n;
    size -= n;
  }
  if (size > 0) out->ReadAt(outAt + (at - held), to, size);
}

void CodedPage::AppendTo(doc::Document& document) const {
  if (Whole()) {
    document.Append(page);
  } else {
    // Here page.data is just the first part, so the page passes itself as doc::PageData and the
    // document gets the bytes through Size and ReadAt. InsertInto and ReplaceIn choose the same
    // way.
    document.Append(page.info, page.from, *this);
  }
}

void CodedPage::InsertInto(doc::Document& document, int32_t before) const {
  if (Whole()) {
    document.Insert(before, page);
  } else {
    document.Insert(before, page.info, page.from, *this);
  }
}

void CodedPage::ReplaceIn(doc::Document& document, int32_t pageNo) const {
  if (Whole()) {
    document.Replace(pageNo, page);
  } else {
    document.Replace(pageNo, page.info, page.from, *this);
  }
}

StoredRows::StoredRows(doc::PageRows&& rows) : rows_(std::move(rows)) {
  const doc::Image& s = rows_.Shape();
  shape_.width = uint32_t(s.width);
  shape_.height = uint32_t(s.height);
  shape_.xdpi = s.xResolution;
  shape_.ydpi = s.yResolution;
  switch (s.format) {
    case doc::PixelFormat::Bilevel: shape_.kind = PixelKind::Bilevel; break;
    case doc::PixelFormat::Gray:
      shape_.kind = PixelKind::Gray8;
      // 2 bits give 3, 4 bits give 15, and 8 bits give 255, for which Read skips the scaling.
      top_ = (1 << s.bits) - 1;
      break;
    case doc::PixelFormat::Palette:
      shape_.kind = PixelKind::Palette8;
      for (const doc::Color& c : s.palette)
        shape_.palette.insert(shape_.palette.end(), {c.r, c.g, c.b});
      break;
    case doc::PixelFormat::Rgb: shape_.kind = PixelKind::Rgb24; break;
  }
}

uint32_t StoredRows::Read(uint8_t* out, uint32_t rows) {
  const size_t stride = shape_.Stride();
  uint32_t given = 0;
  for (; given < rows; ++given, out += stride) {
    // The rows may end inside a band; the count returned then falls short, and 0 tells the
    // callers' loops to stop.
    if (!rows_.Next(std::span<uint8_t>(out, stride))) break;
    if (top_ != 255) {
      // Spreads the levels over the full range: 2-bit 0, 1, 2, 3 become 0, 85, 170, 255, and 4-bit
      // 7 becomes 119.
      for (size_t i = 0; i < stride; ++i) out[i] = uint8_t(255 * out[i] / top_);
    }
  }
  return given;
}

uint64_t ConversionBytes(const Raster& shape) {
  // The source band, the converted one and their coded form.
  return 3 * uint64_t(kBandBytes) + 4 * uint64_t(shape.width) * 3;
}

namespace {

// The type a page gets: Auto decides by the picture and the document.
PageType ResolveType(const Raster& shape, const Conversion& c) {
  // A type asked for is kept even for a DCX page. Bilevel is tested before DCX, so it stays binary
  // and no note is given. Auto as the result means that a palette is to be tried.
  if (c.type != PageType::Auto) return c.type;
  if (shape.kind == PixelKind::Bilevel) return PageType::Binary;
  if (c.forDcx) {
    Tell(c, Loss::AutoRgb);
    return PageType::Rgb;
  }
  return shape.kind == PixelKind::Gray8 ? PageType::Gray : PageType::Auto;
}

// The source's rows, a band at a time.
struct SourceBands {
  explicit SourceBands(RowSource& source)
      : rows(source),
        shape(source.Shape()),
        stride(shape.Stride()),
        band(BandRows(std::max<size_t>(stride, size_t(shape.width) * 3))),
        in(stride * band) {}
  // The next band's rows; 0 at the end.
  uint32_t Next() { return rows.Read(in.data(), band); }
  // Valid for y below the last count from Next, and until Next is called again.
  const uint8_t* Row(uint32_t y) const { return in.data() + size_t(y) * stride; }

  // Members are initialised in this order, and shape, stride, band and in each build on earlier
  // ones, so keep it. The row source must outlive this object, which holds references to it.
  RowSource& rows;
  const Raster& shape;
  const size_t stride;
  const uint32_t band;
  std::vector<uint8_t> in;
};

// A band of got rows of stride bytes.
void Fit(doc::Image& out, uint32_t got, size_t stride) {
  // The last band is usually shorter, and the pixels must match the height when the band is coded.
  out.height = int32_t(got);
  out.pixels.resize(stride * got);
}

// Binary, gray or RGB pages: each row converted on its own.
CodedPage EncodeEachRow(SourceBands& source, const Conversion& c, PageType type) {
  const Raster& shape = source.shape;
  const doc::PixelFormat format = type == PageType::Binary ? doc::PixelFormat::Bilevel
                                  : type == PageType::Gray ? doc::PixelFormat::Gray
                                                           : doc::PixelFormat::Rgb;
  bool thresholded = false, grayed = false;
  std::vector<uint8_t> gray;
  Coder coder;
  doc::Image out = Band(shape, c, format);
  const size_t stride = out.Stride();
  while (const uint32_t got = source.Next()) {
    Fit(out, got, stride);
    for (uint32_t y = 0; y < got; ++y) {
      const uint8_t* row = source.Row(y);
      uint8_t* o = out.pixels.data() + size_t(y) * stride;
      if (format == doc::PixelFormat::Bilevel) {
        // BinaryRow stands first because it also writes the row; behind a true flag it would be
        // skipped and the row lost. HasColour below just looks, so it can be skipped after the
        // first colour.
        thresholded = BinaryRow(shape, row, o, gray, c.threshold) || thresholded;
      } else if (format == doc::PixelFormat::Gray) {
        grayed = grayed || HasColour(shape, row);
        GrayRow(shape, row, o);
      } else {
        RgbRow(shape, row, o);
      }
    }
    coder.Add(out);
  }
  // Told after the last row, so a page gives one note however many rows lost something.
  if (thresholded) Tell(c, Loss::Threshold);
  if (grayed) Tell(c, Loss::ToGray);
  return std::move(coder.Take());
}

// A palette picture: the file's own palette and indices.
CodedPage EncodeOwnPalette(SourceBands& source, const Conversion& c) {
  const Raster& shape = source.shape;
  Coder coder;
  doc::Image out = Band(shape, c, doc::PixelFormat::Palette);
  for (size_t i = 0; i + 2 < shape.palette.size(); i += 3) {
    out.palette.push_back({shape.palette[i], shape.palette[i + 1], shape.palette[i + 2]});
  }
  // An empty palette gets one default colour, so the band is never coded without any.
  if (out.palette.empty()) out.palette.push_back({});
  while (const uint32_t got = source.Next()) {
    Fit(out, got, source.stride);
    // Source and page both use one index byte a pixel, so the band is copied in one go and the
    // indices stay as they are.
    std::memcpy(out.pixels.data(), source.in.data(), source.stride * got);
    coder.Add(out);
  }
  return std::move(coder.Take());
}

// Other pictures become a palette page while their colours fit 256; Auto
// turns to RGB at the first colour more, coding again the rows done so far.
CodedPage EncodeColours(SourceBands& source, const Conversion& c, PageType type) {
  const Raster& shape = source.shape;
  // Decoded again when the page turns to RGB.
  Coder coder(true);
  doc::Image out = Band(shape, c, doc::PixelFormat::Palette);
  ColourIndex colours;
  std::vector<uint8_t> rgb(size_t(shape.width) * 3);
  std::optional<Coder> rgbCoder;
  doc::Image rgbBand = Band(shape, c, doc::PixelFormat::Rgb);
  while (const uint32_t got = source.Next()) {
    if (!rgbCoder) {
      Fit(out, got, shape.width);
      uint32_t y = 0;
      for (; y < got; ++y) {
        RgbRow(shape, source.Row(y), rgb.data());
        if (!colours.Map(rgb.data(), shape.width, out.pixels.data() + size_t(y) * shape.width)) {
          break;
        }
      }
      if (y == got) {
        // New colours go to the end of the list, so indices in bands already coded stay right
        // although the palette grows.
        out.palette = colours.Palette();
        coder.Add(out);
        continue;
      }
      if (type == PageType::Palette) {
        throw std::runtime_error("has more than 256 colours: use --type rgb");
      }
      rgbCoder.emplace();
      // The earlier bands must enter the RGB coder before the current one, to keep the page's row
      // order. If the 257th colour comes in band 3, bands 1 and 2 are recoded here, and band 3 is
      // converted below from its first row, still unchanged in the source buffer.
      PaletteToRgb(coder, colours.Palette(), shape, c, *rgbCoder);
    }
    Fit(rgbBand, got, size_t(shape.width) * 3);
    for (uint32_t y = 0; y < got; ++y) {
      RgbRow(shape, source.Row(y), rgbBand.pixels.data() + size_t(y) * shape.width * 3);
    }
    rgbCoder->Add(rgbBand);
  }
  if (rgbCoder) return std::move(rgbCoder->Take());
  CodedPage& page = coder.Take();
  // Replaces the colours known at the first band with the full list, padded to 256 entries.
  page.page.info.colorMap = colours.Palette();
  page.page.info.colorMap.resize(256);
  return std::move(page);
}

}  // namespace

CodedPage EncodeRows(RowSource& rows, const Conversion& c) {
  // This must come before SourceBands, which would divide by zero for a width of 0.
  CheckStorable(rows.Shape());
  const PageType type = ResolveType(rows.Shape(), c);
  SourceBands source(rows);
  if (type == PageType::Binary || type == PageType::Gray || type == PageType::Rgb) {
    return EncodeEachRow(source, c, type);
  }
  // The type is now Auto or Palette. A palette source keeps its own colours without counting them.
  if (source.shape.kind == PixelKind::Palette8) return EncodeOwnPalette(source, c);
  return EncodeColours(source, c, type);
}

CodedPage Recode(doc::PageRows& rows, const Conversion& c) {
  doc::Image out = rows.Shape();
  if (c.forDcx && out.bits == 8 &&
      (out.format == doc::PixelFormat::Gray || out.format == doc::PixelFormat::Palette)) {
    StoredRows source(std::move(rows));
    Conversion rgb = c;
    rgb.type = PageType::Rgb;
    // Told here because the explicit Rgb type makes ResolveType return before its own note. The
    // caller's rows have been moved from by now and cannot be read again.
    Tell(c, Loss::AutoRgb);
    return EncodeRows(source, rgb);
  }
  if (c.xdpi > 0) out.xResolution = c.xdpi;
  if (c.ydpi > 0) out.yResolution = c.ydpi;
  const size_t stride = out.Stride();
  const uint32_t band = BandRows(stride);
  Coder coder;
  out.pixels.resize(stride * band);
  out.height = 0;
  for (;;) {
    // The row is read straight into its place behind those already gathered, so the buffer has to
    // be a full band long.
    const bool more =
        rows.Next(std::span<uint8_t>(out.pixels.data() + size_t(out.height) * stride, stride));
    if (more) ++out.height;
    // A band goes out when full, or short at the end: 700 rows in bands of 349 give 349, 349 and
    // 2. With 698 rows the end comes at height 0 and no empty band is coded.
    if (out.height > 0 && (!more || uint32_t(out.height) == band)) {
      out.pixels.resize(stride * size_t(out.height));
      coder.Add(out);
      out.pixels.resize(stride * band);
      out.height = 0;
    }
    if (!more) break;
  }
  return std::move(coder.Take());
}

// The match is exact, lower case included; PageTypeName gives the same words back.
PageType ParsePageType(const std::string& text) {
  if (text == "auto") return PageType::Auto;
  if (text == "binary") return PageType::Binary;
  if (text == "gray") return PageType::Gray;
  if (text == "palette") return PageType::Palette;
  if (text == "rgb") return PageType::Rgb;
  throw UsageError("unknown page type '" + text + "' (auto, binary, gray, palette or rgb)");
}

const char* PageTypeName(PageType type) {
  switch (type) {
    case PageType::Auto: return "auto";
    case PageType::Binary: return "binary";
    case PageType::Gray: return "gray";
    case PageType::Palette: return "palette";
    case PageType::Rgb: return "rgb";
  }
  return "?";
}

Raster ToRaster(doc::Image&& image) {
  Raster r;
  r.width = uint32_t(image.width);
  r.height = uint32_t(image.height);
  r.xdpi = image.xResolution;
  r.ydpi = image.yResolution;
  switch (image.format) {
    case doc::PixelFormat::Bilevel:
      r.kind = PixelKind::Bilevel;
      r.pixels = std::move(image.pixels);
      break;
    case doc::PixelFormat::Gray: {
      r.kind = PixelKind::Gray8;
      r.pixels = std::move(image.pixels);
      if (image.bits < 8) {
        const int top = (1 << image.bits) - 1;
        // The same scaling as in StoredRows::Read, so a page gives equal levels whether decoded
        // whole or by rows.
        for (uint8_t& v : r.pixels) v = uint8_t(255 * v / top);
      }
      break;
    }
    case doc::PixelFormat::Palette:
      r.kind = PixelKind::Palette8;
      r.pixels = std::move(image.pixels);
      for (const doc::Color& c : image.palette) r.palette.insert(r.palette.end(), {c.r, c.g, c.b});
      break;
    case doc::PixelFormat::Rgb:
      r.kind = PixelKind::Rgb24;
      r.pixels = std::move(image.pixels);
      break;
  }
  return r;
}

}  // namespace tavpcx::tool
