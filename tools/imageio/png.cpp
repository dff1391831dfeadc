// PNG through libspng. Written: 1-bit gray for Bilevel (PNG's 1 is white, as in a Raster),
// 8-bit gray, indexed and RGB. Read: every bit depth and colour type, reduced as image_io.h says,
// row by row (interlaced pictures a band of rows at a time, decoding the file again for each).
#include <spng.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "codecs.h"

namespace tavpcx::imageio::detail {
namespace {

struct CtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

void Check(int rc, const char* what) {
  if (rc != 0) throw ImageError(std::string("PNG: ") + what + ": " + spng_strerror(rc));
}

// Bilevel pages are large and simple: no filter and a fast zlib level keep them small at
// several times the speed of the defaults. Other kinds get the usual adaptive filters.
constexpr int kBilevelLevel = 2;
constexpr int kOtherLevel = 6;

int WriteToOutput(spng_ctx*, void* user, void* data, size_t length) {
  try {
    static_cast<Output*>(user)->Append(data, length);
    return 0;
  } catch (...) {
    return SPNG_IO_ERROR;
  }
}

double DpiFromPhys(uint32_t ppm) {
  double dpi = ppm * 0.0254;
  // 200 dpi is stored as 7874 per metre: give back the round figure it came from.
  double whole = std::round(dpi);
  return std::fabs(dpi - whole) < 0.05 ? whole : dpi;
}

uint16_t Sample(const uint8_t* row, size_t index, int depth) {
  switch (depth) {
    case 1: return (row[index >> 3] >> (7 - (index & 7))) & 1;
    case 2: return (row[index >> 2] >> (6 - 2 * (index & 3))) & 3;
    case 4: return (row[index >> 1] >> (4 - 4 * (index & 1))) & 15;
    case 8: return row[index];
    default: {
      uint16_t v;  // host order in SPNG_FMT_PNG
      std::memcpy(&v, row + 2 * index, 2);
      return v;
    }
  }
}

// A colour value of depth bits over white with opacity alpha, at 8 bits.
uint8_t Composite(uint32_t value, uint32_t alpha, uint32_t max) {
  uint64_t over = (uint64_t{value} * alpha + uint64_t{max} * (max - alpha) + max / 2) / max;
  return Scale8(static_cast<uint32_t>(over), max);
}

}  // namespace

namespace {

// Sets the coder up for a picture of the shape whose palette needs `entries` entries.
void StartPng(spng_ctx* ctx, const Raster& shape, uint32_t entries, Output& out) {
  spng_ihdr ihdr = {};
  ihdr.width = shape.width;
  ihdr.height = shape.height;
  ihdr.bit_depth = shape.kind == PixelKind::Bilevel ? 1 : 8;
  ihdr.color_type = shape.kind == PixelKind::Rgb24      ? SPNG_COLOR_TYPE_TRUECOLOR
                    : shape.kind == PixelKind::Palette8 ? SPNG_COLOR_TYPE_INDEXED
                                                        : SPNG_COLOR_TYPE_GRAYSCALE;
  Check(spng_set_ihdr(ctx, &ihdr), "header");
  if (shape.kind == PixelKind::Palette8) {
    spng_plte plte = {};
    plte.n_entries = std::max<uint32_t>(entries, static_cast<uint32_t>(shape.palette.size() / 3));
    for (size_t i = 0; i < shape.palette.size() / 3; ++i) {
      plte.entries[i].red = shape.palette[3 * i];
      plte.entries[i].green = shape.palette[3 * i + 1];
      plte.entries[i].blue = shape.palette[3 * i + 2];
    }
    Check(spng_set_plte(ctx, &plte), "palette");
  }
  if (shape.xdpi > 0 && shape.ydpi > 0) {
    spng_phys phys = {};
    phys.ppu_x = static_cast<uint32_t>(std::lround(shape.xdpi / 0.0254));
    phys.ppu_y = static_cast<uint32_t>(std::lround(shape.ydpi / 0.0254));
    phys.unit_specifier = 1;  // metre
    Check(spng_set_phys(ctx, &phys), "resolution");
  }
  const bool bilevel = shape.kind == PixelKind::Bilevel;
  Check(spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, bilevel ? kBilevelLevel : kOtherLevel),
        "options");
  if (bilevel) Check(spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING), "options");
  Check(spng_set_png_stream(ctx, WriteToOutput, &out), "output");
}

}  // namespace

void WritePng(const Raster& image, Output& out) {
  CheckRaster(image);
  Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) throw ImageError("PNG: out of memory");
  // Every index used needs an entry: those past the palette are black, as in the PNM writer.
  uint32_t entries = 0;
  if (image.kind == PixelKind::Palette8) {
    uint8_t highest = 0;
    const size_t count = image.Stride() * image.height;
    for (size_t i = 0; i < count; ++i) highest = std::max(highest, image.pixels[i]);
    entries = highest + 1u;
  }
  StartPng(ctx.get(), image, entries, out);
  Check(spng_encode_image(ctx.get(), image.pixels.data(), image.Stride() * image.height,
                          SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
        "encoding");
}

void WritePngRows(RowSource& rows, Output& out) {
  const Raster& shape = rows.Shape();
  CheckShape(shape);
  Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) throw ImageError("PNG: out of memory");
  StartPng(ctx.get(), shape, 0, out);
  Check(spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                          SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE),
        "encoding");
  const size_t stride = shape.Stride();
  ForEachBand(rows, [&](uint8_t* band, uint32_t count) {
    for (uint32_t y = 0; y < count; ++y) {
      const int status = spng_encode_row(ctx.get(), band + size_t{y} * stride, stride);
      // The last row ends the picture.
      if (status != 0 && status != SPNG_EOI) Check(status, "encoding");
    }
  });
}

namespace {

uint32_t Crc32(const uint8_t* data, size_t size) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// libspng checks a chunk's CRC only when it reads the chunk to its end, and it stops reading
// after the last row: a damaged IDAT or IEND passed unseen. Here every chunk up to IEND is
// checked first. As libpng does by default, a critical chunk with a wrong CRC is damage and an
// ancillary one is left to the decoder, which drops it.
void CheckChunks(std::span<const uint8_t> bytes, bool indexed) {
  size_t pos = 8;
  bool palette = false, data = false;
  for (;;) {
    if (bytes.size() - pos < 12) throw ImageError("PNG: damaged: the file ends inside a chunk");
    const uint32_t length = Be32(&bytes[pos]);
    const std::string type(reinterpret_cast<const char*>(&bytes[pos + 4]), 4);
    if (length > 0x7FFFFFFFu || bytes.size() - pos - 12 < length)
      throw ImageError("PNG: damaged: the file ends inside the " + type + " chunk");
    const bool critical = (bytes[pos + 4] & 0x20) == 0;
    if (critical && Crc32(&bytes[pos + 4], size_t{length} + 4) != Be32(&bytes[pos + 8 + length]))
      throw ImageError("PNG: damaged: the CRC of the " + type + " chunk does not match its data");
    if (type == "PLTE") palette = true;
    if (type == "IDAT" && !data) {
      data = true;
      if (indexed && !palette)
        throw ImageError("PNG: the palette is missing: a palette image without a PLTE chunk");
    }
    if (type == "IEND") return;
    pos += size_t{length} + 12;
  }
}

// The rows of an interlaced picture held at once.
constexpr uint64_t kInterlacedBandBytes = uint64_t{64} << 20;

// Adam7: the first column and the column step of each pass.
constexpr uint32_t kPassX[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t kPassDx[7] = {8, 8, 4, 4, 2, 2, 1};

class PngReader final : public PageReader {
 public:
  explicit PngReader(std::span<const uint8_t> bytes) : bytes_(bytes), ctx_(NewContext(bytes)) {
    spng_ihdr ihdr;
    Check(spng_get_ihdr(ctx_.get(), &ihdr), "header");
    depth_ = ihdr.bit_depth;
    type_ = ihdr.color_type;
    interlaced_ = ihdr.interlace_method != 0;
    CheckPixelLimit(ihdr.width, ihdr.height);
    CheckChunks(bytes, type_ == SPNG_COLOR_TYPE_INDEXED);
    SetShape(ihdr);
    // The first of these reads the chunks before the pixels: its failure is the file's.
    ReadResolution();
    ReadTransparency();
    StartDecoding();
  }

  uint64_t WorkingBytes() const override {
    return decoded_row_.size() + (interlaced_ ? uint64_t{shape_.Stride()} * band_rows_ : 0);
  }

  uint32_t Read(uint8_t* out, uint32_t rows) override {
    const size_t stride = shape_.Stride();
    uint32_t given = 0;
    for (; given < rows && next_ < shape_.height; ++given, ++next_, out += stride) {
      if (!interlaced_) {
        Row(out);
        continue;
      }
      if (whole_.empty() || next_ >= band_top_ + band_count_) DecodeBand();
      std::memcpy(out, whole_.data() + size_t{next_ - band_top_} * stride, stride);
    }
    if (next_ == shape_.height) {
      whole_.clear();
      whole_.shrink_to_fit();
    }
    return given;
  }

 private:
  void DecodeRow() {
    const int rc = spng_decode_row(ctx_.get(), decoded_row_.data(), decoded_row_.size());
    if (rc != 0 && rc != SPNG_EOI) Check(rc, "decoding");
  }

  // Pixel i of a decoded row into pixel x of a row of the raster.
  void Pixel(const uint8_t* in, uint32_t i, uint32_t x, uint8_t* out) const {
    switch (shape_.kind) {
      case PixelKind::Bilevel: {
        const bool white = Sample(in, i, depth_) != 0 || (keyed_ && key_[0] == 0);
        const auto bit = static_cast<uint8_t>(0x80 >> (x & 7));
        out[x >> 3] = white ? static_cast<uint8_t>(out[x >> 3] | bit)
                            : static_cast<uint8_t>(out[x >> 3] & ~bit);
        return;
      }
      case PixelKind::Palette8: out[x] = static_cast<uint8_t>(Sample(in, i, depth_)); return;
      default: break;
    }
    const size_t at = size_t{i} * channels_;
    if (channels_ == 1 || channels_ == 3) {
      bool match = keyed_;
      for (int c = 0; c < channels_; ++c) {
        const uint16_t v = Sample(in, at + c, depth_);
        match = match && v == key_[c];
        out[x * channels_ + c] = Scale8(v, max_);
      }
      if (match) std::memset(out + size_t{x} * channels_, 255, channels_);
    } else {
      const int colours = channels_ - 1;
      const uint32_t alpha = Sample(in, at + colours, depth_);
      for (int c = 0; c < colours; ++c)
        out[x * colours + c] = Composite(Sample(in, at + c, depth_), alpha, max_);
    }
  }

  void Row(uint8_t* out) {
    DecodeRow();
    const uint32_t width = shape_.width;
    const size_t stride = shape_.Stride();
    // Where PNG's layout is the Raster's, the row is taken as it is.
    const bool same_layout =
        (depth_ == 8 && (type_ == SPNG_COLOR_TYPE_GRAYSCALE || type_ == SPNG_COLOR_TYPE_INDEXED ||
                         type_ == SPNG_COLOR_TYPE_TRUECOLOR)) ||
        shape_.kind == PixelKind::Bilevel;
    if (same_layout) {
      std::memcpy(out, decoded_row_.data(), stride);
      if (keyed_ && shape_.kind == PixelKind::Bilevel) {
        if (key_[0] == 0) std::memset(out, 0xFF, stride);
      } else if (keyed_) {
        const size_t n = channels_;
        for (size_t i = 0; i < stride; i += n) {
          bool match = true;
          for (size_t c = 0; c < n; ++c) match = match && out[i + c] == key_[c];
          if (match) std::memset(&out[i], 255, n);
        }
      }
    } else {
      for (uint32_t x = 0; x < width; ++x) Pixel(decoded_row_.data(), x, x, out);
    }
    if (shape_.kind == PixelKind::Bilevel && width % 8)
      out[stride - 1] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
  }

  void SetShape(const spng_ihdr& ihdr) {
    Raster& image = shape_;
    image.width = ihdr.width;
    image.height = ihdr.height;
    if (type_ == SPNG_COLOR_TYPE_GRAYSCALE)
      image.kind = depth_ == 1 ? PixelKind::Bilevel : PixelKind::Gray8;
    else if (type_ == SPNG_COLOR_TYPE_INDEXED)
      image.kind = PixelKind::Palette8;
    else if (type_ == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA)
      image.kind = PixelKind::Gray8;
    else
      image.kind = PixelKind::Rgb24;
    channels_ = type_ == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                : type_ == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                : type_ == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                           : 1;
    max_ = (1u << depth_) - 1;
  }

  void ReadResolution() {
    spng_phys phys;
    const int phys_rc = spng_get_phys(ctx_.get(), &phys);
    if (phys_rc != 0 && phys_rc != SPNG_ECHUNKAVAIL) Check(phys_rc, "chunks");
    if (phys_rc == 0 && phys.unit_specifier == 1 && phys.ppu_x && phys.ppu_y) {
      shape_.xdpi = DpiFromPhys(phys.ppu_x);
      shape_.ydpi = DpiFromPhys(phys.ppu_y);
    }
  }

  // The palette over white, or the transparent key colour.
  void ReadTransparency() {
    spng_ctx* ctx = ctx_.get();
    spng_trns trns{};
    const bool has_trns = spng_get_trns(ctx, &trns) == 0;
    if (type_ == SPNG_COLOR_TYPE_INDEXED) {
      spng_plte plte;
      Check(spng_get_plte(ctx, &plte), "palette");
      for (uint32_t i = 0; i < plte.n_entries; ++i) {
        uint8_t alpha = has_trns && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255;
        shape_.palette.push_back(OverWhite(plte.entries[i].red, alpha));
        shape_.palette.push_back(OverWhite(plte.entries[i].green, alpha));
        shape_.palette.push_back(OverWhite(plte.entries[i].blue, alpha));
      }
    }
    // A transparent key colour is shown as white paper; keys are compared before scaling.
    keyed_ = has_trns && (type_ == SPNG_COLOR_TYPE_GRAYSCALE || type_ == SPNG_COLOR_TYPE_TRUECOLOR);
    key_[0] = type_ == SPNG_COLOR_TYPE_GRAYSCALE ? trns.gray : trns.red;
    key_[1] = trns.green;
    key_[2] = trns.blue;
  }

  void StartDecoding() {
    spng_ctx* ctx = ctx_.get();
    size_t decoded_size = 0;
    Check(spng_decoded_image_size(ctx, SPNG_FMT_PNG, &decoded_size), "size");
    // Deflate expands at most about 1032 times: a header claiming more pixels than the file
    // could hold is damage, refused before allocating for it.
    if (decoded_size / 1100 > bytes_.size()) throw ImageError("PNG: damaged: pixels missing");
    decoded_row_.resize(decoded_size / shape_.height);
    band_rows_ = static_cast<uint32_t>(
        std::clamp<uint64_t>(kInterlacedBandBytes / shape_.Stride(), 1, shape_.height));
    Check(spng_decode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE), "decoding");
  }

  static Ctx NewContext(std::span<const uint8_t> bytes) {
    Ctx ctx(spng_ctx_new(0));
    if (!ctx) throw ImageError("PNG: out of memory");
    Check(spng_set_chunk_limits(ctx.get(), 64 << 20, 64 << 20), "limits");
    Check(spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()), "input");
    return ctx;
  }

  // Interlaced pictures come pass by pass: the pixels of each pass's scanlines are placed,
  // converted, into the rows of a band. A picture of more bands than one is decoded again
  // for each, so that memory stays bounded by a band however large the picture.
  void DecodeBand() {
    const size_t stride = shape_.Stride();
    if (band_count_ > 0) {
      ctx_ = NewContext(bytes_);
      Check(spng_decode_image(ctx_.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE),
            "decoding");
    }
    band_top_ = next_;
    band_count_ = std::min(band_rows_, shape_.height - next_);
    whole_.assign(stride * band_count_, 0);
    for (;;) {
      spng_row_info info;
      const int rc = spng_get_row_info(ctx_.get(), &info);
      if (rc == SPNG_EOI) break;
      Check(rc, "decoding");
      const int decoded =
          spng_decode_scanline(ctx_.get(), decoded_row_.data(), decoded_row_.size());
      if (decoded != 0 && decoded != SPNG_EOI) Check(decoded, "decoding");
      if (info.row_num >= shape_.height || info.pass < 0 || info.pass > 6)
        throw ImageError("PNG: damaged: bad interlacing");
      if (info.row_num >= band_top_ && info.row_num - band_top_ < band_count_) {
        uint8_t* out = whole_.data() + size_t{info.row_num - band_top_} * stride;
        uint32_t i = 0;
        for (uint32_t x = kPassX[info.pass]; x < shape_.width; x += kPassDx[info.pass])
          Pixel(decoded_row_.data(), i++, x, out);
      }
      if (decoded == SPNG_EOI) break;
    }
    if (shape_.kind == PixelKind::Bilevel && shape_.width % 8) {
      const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - shape_.width % 8));
      for (uint32_t y = 0; y < band_count_; ++y) whole_[(y + 1) * stride - 1] &= mask;
    }
  }

  std::span<const uint8_t> bytes_;
  Ctx ctx_;
  int depth_ = 8, type_ = 0, channels_ = 1;
  uint32_t max_ = 255;
  bool interlaced_ = false, keyed_ = false;
  uint16_t key_[3] = {};
  std::vector<uint8_t> decoded_row_, whole_;  // whole_: the rows of the band decoded
  uint32_t band_rows_ = 1, band_top_ = 0, band_count_ = 0;
  uint32_t next_ = 0;
};

}  // namespace

std::unique_ptr<PageReader> OpenPngPage(std::span<const uint8_t> bytes) {
  return std::make_unique<PngReader>(bytes);
}

}  // namespace tavpcx::imageio::detail
