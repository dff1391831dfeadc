// TIFF pages read through libtiff, row by row: the usual strip layouts directly, anything
// else through libtiff's RGBA reading in bands of whole strips or tiles.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "tiff_io.h"
#include "tiff_orient.h"

namespace tavpcx::imageio::detail {

using namespace tiff;

namespace {

// The largest strip or tile that libtiff's RGBA reading may decode at once.
constexpr uint64_t kMaxStripBytes = uint64_t{64} << 20;

double ReadDpi(TIFF* tif, ttag_t tag) {
  float value = 0;
  uint16_t unit = RESUNIT_INCH;
  if (!TIFFGetField(tif, tag, &value) || !(value > 0) || !(value < 1e7)) return 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (unit == RESUNIT_CENTIMETER) return value * 2.54;
  return unit == RESUNIT_INCH ? value : 0;
}

uint32_t Sample(const uint8_t* row, size_t index, int bits) {
  switch (bits) {
    case 1: return (row[index >> 3] >> (7 - (index & 7))) & 1;
    case 2: return (row[index >> 2] >> (6 - 2 * (index & 3))) & 3;
    case 4: return (row[index >> 1] >> (4 - 4 * (index & 1))) & 15;
    case 8: return row[index];
    default: {
      uint16_t v;  // libtiff gives host order
      std::memcpy(&v, row + 2 * index, 2);
      return v;
    }
  }
}

// libtiff passes over a cut file quietly where it can: a tag whose values lie past the end is
// dropped (a colour map, and the page reads as gray), and a coder fills a short strip with
// white. A cut file is an error here, so every tag's values and every strip must be inside.
void CheckExtents(TIFF* tif, std::span<const uint8_t> bytes, const Messages& messages) {
  // Tiles where the page has them: libtiff counts the strips of a tiled page as one.
  const uint32_t strips = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  uint64_t stored = 0;
  for (uint32_t i = 0; i < strips; ++i) {
    const uint64_t offset = TIFFGetStrileOffset(tif, i);
    const uint64_t count = TIFFGetStrileByteCount(tif, i);
    if (offset > bytes.size() || count > bytes.size() - offset)
      Fail(messages, "the file ends inside the pixels of a page");
    stored += count;
  }
  // Strips may share bytes, but no page holds more than the file.
  stored = std::min<uint64_t>(stored, bytes.size());
  // A few stored bytes cannot claim a huge page: each coder expands by a bounded factor
  // (Group 3 and 4 code a row in at least one bit). Checked before the page is allocated.
  uint32_t height = 0;
  uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const uint64_t decoded = static_cast<uint64_t>(TIFFScanlineSize64(tif)) * height *
                           (planar == PLANARCONFIG_SEPARATE ? samples : 1);
  uint64_t limit = UINT64_MAX;
  switch (compression) {
    case COMPRESSION_NONE: limit = stored; break;
    case COMPRESSION_PACKBITS: limit = stored * 64; break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: limit = stored * 1100; break;
    case COMPRESSION_LZW: limit = stored * 2800; break;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
      if (height > stored * 8 + 8) Fail(messages, "a page's data are too short for its rows");
      break;
    // Others (JPEG, LZMA, Zstandard...) get a factor that only flat pictures approach.
    default: limit = stored * 65536; break;
  }
  if (decoded > limit) Fail(messages, "a page's data are too short for its pixels");
  if (TIFFIsBigTIFF(tif)) return;
  const bool big = bytes[0] == 'M';
  const uint64_t dir = TIFFCurrentDirOffset(tif);
  if (dir + 2 > bytes.size()) Fail(messages, "the file ends inside a directory");
  const uint64_t entries = Get(bytes, dir, 2, big);
  if (dir + 2 + entries * 12 > bytes.size()) Fail(messages, "the file ends inside a directory");
  static const uint8_t kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  for (uint64_t e = 0; e < entries; ++e) {
    const uint64_t at = dir + 2 + e * 12;
    const uint64_t type = Get(bytes, at + 2, 2, big);
    const uint64_t size =
        (type < sizeof kTypeSize ? kTypeSize[type] : 0) * Get(bytes, at + 4, 4, big);
    if (size > 4 && Get(bytes, at + 8, 4, big) + size > bytes.size())
      Fail(messages, "the file ends inside the values of a tag");
  }
}

// What a page's tags say about its samples.
struct Layout {
  uint16_t bits = 1, samples = 1, photometric = 0, extra = 0, planar = PLANARCONFIG_CONTIG;
  uint16_t format = SAMPLEFORMAT_UINT, inks = INKSET_CMYK;
  uint16_t* extra_types = nullptr;
  bool tiled = false;

  explicit Layout(TIFF* tif) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
      photometric = bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
    tiled = TIFFIsTiled(tif);
  }
  bool Gray() const {
    return photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
  }
  bool Contig() const { return planar == PLANARCONFIG_CONTIG; }
};

// One page, decoded row by row where libtiff's layout converts directly (strips of each plane
// where the planes are separate, as coders without random access need), else through
// libtiff's RGBA reading in bands of whole strips or tiles; then shown in its orientation.
class TiffReader final : public PageReader {
 public:
  TiffReader(std::span<const uint8_t> bytes, uint64_t directory)
      : bytes_(bytes), directory_(directory) {
    tif_ = OpenAt(source_);
    TIFF* tif = tif_.get();
    Raster& image = stored_;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &image.width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &image.height) || image.width == 0 ||
        image.height == 0)
      Fail(messages_, "page without a size");
    CheckPixelLimit(image.width, image.height);
    CheckExtents(tif, bytes, messages_);
    image.xdpi = ReadDpi(tif, TIFFTAG_XRESOLUTION);
    image.ydpi = ReadDpi(tif, TIFFTAG_YRESOLUTION);
    if (image.xdpi == 0 || image.ydpi == 0) image.xdpi = image.ydpi = 0;
    if (!SetUpRows()) SetUpRgba();
    SetUpOrientation();
  }

  ~TiffReader() override {
    if (rgba_begun_) TIFFRGBAImageEnd(&rgba_reader_);
  }

  uint64_t WorkingBytes() const override {
    return row_.size() * planes_ +
           (rgba_ ? uint64_t{band_} * stored_.width * 4 + strip_bytes_ : 0) +
           (turn_->AsStored() ? 0 : turn_->WorkingBytes());
  }

  uint32_t Read(uint8_t* out, uint32_t rows) override {
    const size_t stride = shape_.Stride();
    uint32_t given = 0;
    for (; given < rows && next_ < shape_.height; ++given, ++next_, out += stride) {
      if (turn_->AsStored())
        StoredRow(next_, out);
      else
        turn_->Row(next_, out, [this](uint32_t row, uint8_t* to) { StoredRow(row, to); });
    }
    if (next_ == shape_.height) {
      rgba_band_.clear();
      rgba_band_.shrink_to_fit();
    }
    return given;
  }

 private:
  // A handle of its own on the page, at its directory.
  TiffPtr OpenAt(Source& source) {
    source = Source{bytes_};
    TiffPtr tif = Open("r", &source, true, messages_);
    if (!tif) Fail(messages_, "not a readable TIFF file");
    if (TIFFCurrentDirOffset(tif.get()) != directory_ &&
        !TIFFSetSubDirectory(tif.get(), directory_))
      Fail(messages_, "damaged directory");
    return tif;
  }

  // Pages whose layout converts directly; false for the rest.
  bool SetUpRows() {
    const Layout layout(tif_.get());
    bits_ = layout.bits;
    samples_ = layout.samples;
    if (layout.tiled || layout.format != SAMPLEFORMAT_UINT) return false;
    if (!ChooseDirectKind(layout)) return false;
    if (layout.photometric == PHOTOMETRIC_PALETTE) ReadColourMap();
    PrepareRows(layout);
    return true;
  }

  // The kind of the raster for the samples that convert directly; false for the others.
  bool ChooseDirectKind(const Layout& layout) {
    Raster& image = stored_;
    const bool gray = layout.Gray();
    // Gray with one alpha sample, composited here: libtiff's RGBA reading leaves gray with
    // unassociated alpha unmultiplied. Other extra samples go that way.
    gray_alpha_ = gray && samples_ == 2 && layout.extra == 1 && layout.Contig() &&
                  (bits_ == 8 || bits_ == 16);
    // RGB with one alpha sample and CMYK likewise: libtiff's RGBA reading would hold a whole
    // strip decoded, which can be the whole page.
    rgb_alpha_ = layout.photometric == PHOTOMETRIC_RGB && samples_ == 4 && layout.extra == 1 &&
                 layout.Contig() && (bits_ == 8 || bits_ == 16);
    cmyk_ = layout.photometric == PHOTOMETRIC_SEPARATED && samples_ == 4 && layout.extra == 0 &&
            layout.inks == INKSET_CMYK && layout.Contig() && bits_ == 8;
    associated_ = (gray_alpha_ || rgb_alpha_) && layout.extra_types &&
                  layout.extra_types[0] == EXTRASAMPLE_ASSOCALPHA;
    if (layout.extra != 0 && !gray_alpha_ && !rgb_alpha_) return false;
    invert_ = layout.photometric == PHOTOMETRIC_MINISWHITE;
    const bool palette = layout.photometric == PHOTOMETRIC_PALETTE;
    const bool rgb = layout.photometric == PHOTOMETRIC_RGB;
    const int b = bits_;
    if (samples_ == 1 && gray && (b == 1 || b == 2 || b == 4 || b == 8 || b == 16))
      image.kind = b == 1 ? PixelKind::Bilevel : PixelKind::Gray8;
    else if (gray_alpha_)
      image.kind = PixelKind::Gray8;
    else if (samples_ == 1 && palette && (b == 1 || b == 2 || b == 4 || b == 8))
      image.kind = PixelKind::Palette8;
    else if ((samples_ == 3 && rgb && (b == 8 || b == 16)) || rgb_alpha_ || cmyk_)
      image.kind = PixelKind::Rgb24;
    else
      return false;
    return true;
  }

  void ReadColourMap() {
    uint16_t *red, *green, *blue;
    if (!TIFFGetField(tif_.get(), TIFFTAG_COLORMAP, &red, &green, &blue))
      Fail(messages_, "no colour map");
    for (uint32_t i = 0; i < (1u << bits_); ++i) {
      stored_.palette.push_back(Scale8(red[i], 65535));
      stored_.palette.push_back(Scale8(green[i], 65535));
      stored_.palette.push_back(Scale8(blue[i], 65535));
    }
  }

  // The row buffer, and a handle for each plane after the first where they are separate.
  void PrepareRows(const Layout& layout) {
    TIFF* tif = tif_.get();
    planes_ = layout.planar == PLANARCONFIG_SEPARATE ? samples_ : 1;
    const tmsize_t line = TIFFScanlineSize(tif);
    // What a row must hold: one plane of it when the planes are separate.
    const uint64_t need = (uint64_t{stored_.width} * (planes_ > 1 ? 1 : samples_) * bits_ + 7) / 8;
    if (line <= 0 || static_cast<uint64_t>(line) < need) Fail(messages_, "bad row size");
    max_ = (1u << bits_) - 1;
    row_.resize(static_cast<size_t>(line));
    uint32_t strip_rows = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &strip_rows);
    strip_rows_ = std::clamp<uint32_t>(strip_rows, 1, stored_.height);
    // Each plane's handle reads its plane row after row, as coders without random access
    // within a strip need.
    for (int plane = 1; plane < planes_; ++plane) {
      plane_sources_.push_back(std::make_unique<Source>());
      plane_tifs_.push_back(OpenAt(*plane_sources_.back()));
    }
  }

  // The page as shown: stored pages of another orientation turn; rows may become columns.
  void SetUpOrientation() {
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif_.get(), TIFFTAG_ORIENTATION, &orientation);
    turn_.emplace(orientation, stored_.width, stored_.height, stored_.kind);
    shape_ = stored_;
    if (turn_->Swaps()) {
      std::swap(shape_.width, shape_.height);
      std::swap(shape_.xdpi, shape_.ydpi);
    }
  }

  // A row of one plane (or of every sample) from libtiff into the raster's row.
  void Convert(const uint8_t* row, int plane, uint8_t* out) const {
    const Raster& image = stored_;
    const size_t stride = image.Stride();
    if (image.kind == PixelKind::Bilevel) {
      // MINISBLACK sets white, as a Raster does.
      for (size_t i = 0; i < stride; ++i) out[i] = invert_ ? static_cast<uint8_t>(~row[i]) : row[i];
      if (image.width % 8) out[stride - 1] &= static_cast<uint8_t>(0xFF << (8 - image.width % 8));
    } else if (image.kind == PixelKind::Palette8) {
      for (uint32_t x = 0; x < image.width; ++x)
        out[x] = static_cast<uint8_t>(Sample(row, x, bits_));
    } else if (gray_alpha_) {
      for (uint32_t x = 0; x < image.width; ++x) {
        uint32_t v = Sample(row, 2 * x, bits_);
        const uint32_t a = Sample(row, 2 * x + 1, bits_);
        if (invert_) v = max_ - v;
        out[x] = OverPaper(v, a);
      }
    } else if (rgb_alpha_) {
      for (uint32_t x = 0; x < image.width; ++x) {
        const uint32_t a = Sample(row, 4 * size_t{x} + 3, bits_);
        for (int c = 0; c < 3; ++c)
          out[3 * size_t{x} + c] = OverPaper(Sample(row, 4 * size_t{x} + c, bits_), a);
      }
    } else if (cmyk_) {
      // As libtiff's RGBA reading renders CMYK.
      for (uint32_t x = 0; x < image.width; ++x) {
        const uint8_t* p = row + 4 * size_t{x};
        const uint32_t k = 255u - p[3];
        for (int c = 0; c < 3; ++c)
          out[3 * size_t{x} + c] = static_cast<uint8_t>(k * (255u - p[c]) / 255);
      }
    } else if (planes_ == 1) {
      const size_t count = size_t{image.width} * samples_;
      for (size_t i = 0; i < count; ++i) {
        uint8_t v = Scale8(Sample(row, i, bits_), max_);
        out[i] = invert_ ? static_cast<uint8_t>(255 - v) : v;
      }
    } else {
      for (uint32_t x = 0; x < image.width; ++x)
        out[size_t{x} * 3 + plane] = Scale8(Sample(row, x, bits_), max_);
    }
  }

  // A sample v of opacity a (both 0..max_) over white, scaled to 8 bits: a premultiplied value
  // only gains the paper behind it.
  uint8_t OverPaper(uint32_t v, uint32_t a) const {
    const uint64_t over = associated_
                              ? std::min<uint64_t>(max_, uint64_t{v} + max_ - a)
                              : (uint64_t{v} * a + uint64_t{max_} * (max_ - a) + max_ / 2) / max_;
    return Scale8(static_cast<uint32_t>(over), max_);
  }

  // Stored row `row`, in the raster's layout. Rows in order cost one row each; another row
  // restarts at the first row of its strip (or RGBA band), as libtiff's coders need.
  void StoredRow(uint32_t row, uint8_t* out) {
    if (rgba_) return RgbaRow(row, out);
    if (row < stored_next_ || row / strip_rows_ != stored_next_ / strip_rows_)
      stored_next_ = row - row % strip_rows_;
    for (; stored_next_ < row; ++stored_next_) ReadPlanes(stored_next_, nullptr);
    ReadPlanes(row, out);
    stored_next_ = row + 1;
  }

  // Every plane of stored row `row`, converted into out (nullptr: read and dropped).
  void ReadPlanes(uint32_t row, uint8_t* out) {
    for (int plane = 0; plane < planes_; ++plane) {
      TIFF* tif = plane == 0 ? tif_.get() : plane_tifs_[size_t(plane - 1)].get();
      if (TIFFReadScanline(tif, row_.data(), row, static_cast<uint16_t>(plane)) < 0)
        Fail(messages_, "cannot read row " + std::to_string(row));
      if (out != nullptr) Convert(row_.data(), plane, out);
    }
  }

  // Any other page, as libtiff's RGBA reader renders it, over white.
  void SetUpRgba() {
    TIFF* tif = tif_.get();
    Raster& image = stored_;
    rgba_ = true;
    // Gray pages (tiled, or with alpha) stay gray, and bilevel ones bilevel.
    const Layout layout(tif);
    image.kind = !layout.Gray()                                                 ? PixelKind::Rgb24
                 : layout.bits == 1 && layout.samples == 1 && layout.extra == 0 ? PixelKind::Bilevel
                                                                                : PixelKind::Gray8;
    image.palette.clear();
    row_.clear();
    // Decoded in bands of whole strips or tiles, never parts (each band decodes those it
    // touches), as many as fit in a band's bytes, so that only one band of RGBA is held.
    uint32_t rows = 0;
    if (layout.tiled)
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &rows);
    else
      TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    rows = std::clamp<uint32_t>(rows, 1, image.height);
    const uint64_t fit = kBandBytes / (uint64_t{image.width} * 4) / rows;
    band_ =
        static_cast<uint32_t>(std::min<uint64_t>(image.height, std::max<uint64_t>(fit, 1) * rows));
    if (uint64_t{image.width} * band_ * 4 > kMaxRasterBytes) Fail(messages_, "image too large");
    char text[1024] = "";
    if (!TIFFRGBAImageOK(tif, text))
      Fail(messages_, std::string("cannot decode this page: ") + text);
    // libtiff's RGBA reading decodes a whole strip or tile at a time.
    strip_bytes_ = static_cast<uint64_t>(layout.tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif));
    if (strip_bytes_ > kMaxStripBytes)
      Fail(messages_,
           "pages of this layout are decoded a strip at a time, and a strip of this "
           "page holds " +
               std::to_string(strip_bytes_ >> 20) + " MiB (at most " +
               std::to_string(kMaxStripBytes >> 20) + " MiB)");
    if (!TIFFRGBAImageBegin(&rgba_reader_, tif, 0, text))
      Fail(messages_, std::string("cannot decode this page: ") + text);
    rgba_begun_ = true;
    // The rows as stored: the orientation is applied afterwards, as for the other layouts.
    rgba_reader_.req_orientation = rgba_reader_.orientation;
  }

  void RgbaRow(uint32_t row, uint8_t* out) {
    const Raster& image = stored_;
    if (rgba_first_ == UINT32_MAX || row < rgba_first_ || row >= rgba_first_ + band_) {
      rgba_first_ = row - row % band_;
      const uint32_t rows = std::min(band_, image.height - rgba_first_);
      rgba_band_.resize(size_t{image.width} * band_);
      rgba_reader_.row_offset = static_cast<int>(rgba_first_);
      rgba_reader_.col_offset = 0;
      if (!TIFFRGBAImageGet(&rgba_reader_, rgba_band_.data(), image.width, rows))
        Fail(messages_, "cannot decode this page");
    }
    const uint32_t* rgba = rgba_band_.data() + size_t{image.width} * (row - rgba_first_);
    if (image.kind == PixelKind::Bilevel) std::memset(out, 0, image.Stride());
    for (uint32_t x = 0; x < image.width; ++x) {
      // The colours come premultiplied by their alpha: over white adds the rest of the paper.
      const uint32_t p = rgba[x];
      const uint32_t a = TIFFGetA(p);
      const uint8_t r = static_cast<uint8_t>(std::min(255u, TIFFGetR(p) + 255 - a));
      switch (image.kind) {
        case PixelKind::Bilevel:
          if (r >= 128) out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
          break;
        case PixelKind::Gray8: out[x] = r; break;
        default:
          out[3 * x] = r;
          out[3 * x + 1] = static_cast<uint8_t>(std::min(255u, TIFFGetG(p) + 255 - a));
          out[3 * x + 2] = static_cast<uint8_t>(std::min(255u, TIFFGetB(p) + 255 - a));
          break;
      }
    }
  }

  std::span<const uint8_t> bytes_;
  uint64_t directory_;
  Source source_;
  Messages messages_;
  TiffPtr tif_;
  Raster stored_;  // the page as stored, before it is turned into shape_
  std::optional<TurnedRows> turn_;
  uint16_t bits_ = 1, samples_ = 1;
  bool gray_alpha_ = false, rgb_alpha_ = false, cmyk_ = false, associated_ = false;
  bool invert_ = false, rgba_ = false;
  int planes_ = 1;
  uint32_t max_ = 1;
  std::vector<uint8_t> row_;
  uint32_t strip_rows_ = 1;   // the stored rows of a strip
  uint32_t stored_next_ = 0;  // the stored row libtiff reads next
  // Separate planes: the handles of the planes after the first.
  std::vector<std::unique_ptr<Source>> plane_sources_;
  std::vector<TiffPtr> plane_tifs_;
  // RGBA reading: the rows of a band, the first of the band held, and the bytes of a strip or
  // tile decoded.
  uint32_t band_ = 0;
  uint32_t rgba_first_ = UINT32_MAX;
  uint64_t strip_bytes_ = 0;
  TIFFRGBAImage rgba_reader_{};
  bool rgba_begun_ = false;
  std::vector<uint32_t> rgba_band_;
  uint32_t next_ = 0;  // the shown row Read gives next
};

}  // namespace

std::vector<uint64_t> ListTiffPages(std::span<const uint8_t> bytes, size_t most, bool& more) {
  // The chain is walked here, not by libtiff, which reads a chain that loops back as a few
  // pages and a warning.
  const bool big = bytes[0] == 'M';
  const bool bigtiff = Get(bytes, 2, 2, big) == 43;
  const int word = bigtiff ? 8 : 4;
  const int count_size = bigtiff ? 8 : 2;
  const int entry_size = bigtiff ? 20 : 12;
  if (bytes.size() < (bigtiff ? 16u : 8u))
    throw ImageError("TIFF: the file ends inside its header");
  if (bigtiff && Get(bytes, 4, 2, big) != 8) throw ImageError("TIFF: bad header");
  uint64_t at = Get(bytes, bigtiff ? 8 : 4, word, big);
  std::vector<uint64_t> places;
  std::map<uint64_t, size_t> seen;  // directory, page
  more = false;
  while (at != 0) {
    if (places.size() == most) {
      more = true;
      break;
    }
    const auto it = seen.find(at);
    if (it != seen.end())
      throw ImageError("TIFF: the chain of pages loops: page " + std::to_string(places.size()) +
                       " leads back to page " + std::to_string(it->second + 1));
    seen.emplace(at, places.size());
    if (at > bytes.size() || bytes.size() - at < static_cast<uint64_t>(count_size))
      throw ImageError("TIFF: the file ends inside a directory");
    const uint64_t entries = Get(bytes, at, count_size, big);
    const uint64_t next_at = at + count_size + entries * entry_size;
    if (entries > bytes.size() || next_at + word > bytes.size())
      throw ImageError("TIFF: the file ends inside a directory");
    places.push_back(at);
    at = Get(bytes, next_at, word, big);
  }
  if (places.empty()) throw ImageError("TIFF: the file has no pages");
  return places;
}

std::unique_ptr<PageReader> OpenTiffPage(std::span<const uint8_t> bytes, uint64_t directory) {
  return std::make_unique<TiffReader>(bytes, directory);
}

}  // namespace tavpcx::imageio::detail
