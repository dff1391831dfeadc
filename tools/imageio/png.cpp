// PNG through libspng. Written: 1-bit gray for Bilevel (PNG's 1 is white, as in a Raster),
// 8-bit gray, indexed and RGB. Read: every bit depth and colour type, reduced as image_io.h says.
#include <spng.h>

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

void WritePng(const Raster& image, Output& out) {
  CheckRaster(image);
  Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) throw ImageError("PNG: out of memory");
  spng_ihdr ihdr = {};
  ihdr.width = image.width;
  ihdr.height = image.height;
  ihdr.bit_depth = image.kind == PixelKind::Bilevel ? 1 : 8;
  ihdr.color_type = image.kind == PixelKind::Rgb24      ? SPNG_COLOR_TYPE_TRUECOLOR
                    : image.kind == PixelKind::Palette8 ? SPNG_COLOR_TYPE_INDEXED
                                                        : SPNG_COLOR_TYPE_GRAYSCALE;
  Check(spng_set_ihdr(ctx.get(), &ihdr), "header");
  if (image.kind == PixelKind::Palette8) {
    // Every index used needs an entry: those past the palette are black, as in the PNM writer.
    uint8_t highest = 0;
    const size_t count = image.Stride() * image.height;
    for (size_t i = 0; i < count; ++i) highest = std::max(highest, image.pixels[i]);
    spng_plte plte = {};
    plte.n_entries =
        std::max<uint32_t>(highest + 1u, static_cast<uint32_t>(image.palette.size() / 3));
    for (size_t i = 0; i < image.palette.size() / 3; ++i) {
      plte.entries[i].red = image.palette[3 * i];
      plte.entries[i].green = image.palette[3 * i + 1];
      plte.entries[i].blue = image.palette[3 * i + 2];
    }
    Check(spng_set_plte(ctx.get(), &plte), "palette");
  }
  if (image.xdpi > 0 && image.ydpi > 0) {
    spng_phys phys = {};
    phys.ppu_x = static_cast<uint32_t>(std::lround(image.xdpi / 0.0254));
    phys.ppu_y = static_cast<uint32_t>(std::lround(image.ydpi / 0.0254));
    phys.unit_specifier = 1;  // metre
    Check(spng_set_phys(ctx.get(), &phys), "resolution");
  }
  const bool bilevel = image.kind == PixelKind::Bilevel;
  Check(
      spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, bilevel ? kBilevelLevel : kOtherLevel),
      "options");
  if (bilevel)
    Check(spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING), "options");
  Check(spng_set_png_stream(ctx.get(), WriteToOutput, &out), "output");
  Check(spng_encode_image(ctx.get(), image.pixels.data(), image.Stride() * image.height,
                          SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
        "encoding");
}

void ReadPng(std::span<const uint8_t> bytes, const std::function<void(Raster&&)>& each) {
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) throw ImageError("PNG: out of memory");
  Check(spng_set_chunk_limits(ctx.get(), 64 << 20, 64 << 20), "limits");
  Check(spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()), "input");
  spng_ihdr ihdr;
  Check(spng_get_ihdr(ctx.get(), &ihdr), "header");
  const int depth = ihdr.bit_depth;
  const int type = ihdr.color_type;

  Raster image;
  image.width = ihdr.width;
  image.height = ihdr.height;
  if (type == SPNG_COLOR_TYPE_GRAYSCALE)
    image.kind = depth == 1 ? PixelKind::Bilevel : PixelKind::Gray8;
  else if (type == SPNG_COLOR_TYPE_INDEXED)
    image.kind = PixelKind::Palette8;
  else if (type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA)
    image.kind = PixelKind::Gray8;
  else
    image.kind = PixelKind::Rgb24;

  spng_phys phys;
  if (spng_get_phys(ctx.get(), &phys) == 0 && phys.unit_specifier == 1 && phys.ppu_x &&
      phys.ppu_y) {
    image.xdpi = DpiFromPhys(phys.ppu_x);
    image.ydpi = DpiFromPhys(phys.ppu_y);
  }
  spng_trns trns;
  const bool has_trns = spng_get_trns(ctx.get(), &trns) == 0;
  if (type == SPNG_COLOR_TYPE_INDEXED) {
    spng_plte plte;
    Check(spng_get_plte(ctx.get(), &plte), "palette");
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
      uint8_t alpha = has_trns && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255;
      image.palette.push_back(OverWhite(plte.entries[i].red, alpha));
      image.palette.push_back(OverWhite(plte.entries[i].green, alpha));
      image.palette.push_back(OverWhite(plte.entries[i].blue, alpha));
    }
  }

  // A transparent key colour is shown as white paper; keys are compared before scaling.
  const bool keyed =
      has_trns && (type == SPNG_COLOR_TYPE_GRAYSCALE || type == SPNG_COLOR_TYPE_TRUECOLOR);
  const uint16_t key[3] = {type == SPNG_COLOR_TYPE_GRAYSCALE ? trns.gray : trns.red, trns.green,
                           trns.blue};

  size_t decoded_size = 0;
  Check(spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &decoded_size), "size");
  if (decoded_size > kMaxRasterBytes) throw ImageError("PNG: image too large");
  // Deflate expands at most about 1032 times: a header claiming more pixels than the file
  // could hold is damage, refused before allocating for it.
  if (decoded_size / 1100 > bytes.size()) throw ImageError("PNG: damaged: pixels missing");
  AllocatePixels(image);
  const size_t stride = image.Stride();
  // Where PNG's layout is the Raster's, decode in place; otherwise convert row by row.
  const bool same_layout =
      depth == 8 && (type == SPNG_COLOR_TYPE_GRAYSCALE || type == SPNG_COLOR_TYPE_INDEXED ||
                     type == SPNG_COLOR_TYPE_TRUECOLOR);
  if (same_layout || image.kind == PixelKind::Bilevel) {
    Check(spng_decode_image(ctx.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG, 0),
          "decoding");
    if (keyed && image.kind == PixelKind::Bilevel) {
      if (key[0] == 0) std::memset(image.pixels.data(), 0xFF, image.pixels.size());
    } else if (keyed) {
      const size_t n = type == SPNG_COLOR_TYPE_GRAYSCALE ? 1 : 3;
      for (size_t i = 0; i < image.pixels.size(); i += n) {
        bool match = true;
        for (size_t c = 0; c < n; ++c) match = match && image.pixels[i + c] == key[c];
        if (match) std::memset(&image.pixels[i], 255, n);
      }
    }
  } else {
    std::vector<uint8_t> decoded(decoded_size);
    Check(spng_decode_image(ctx.get(), decoded.data(), decoded.size(), SPNG_FMT_PNG, 0),
          "decoding");
    const size_t in_stride = decoded_size / image.height;
    const int channels = type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                         : type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                         : type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                                   : 1;
    const uint32_t max = (1u << depth) - 1;
    for (uint32_t y = 0; y < image.height; ++y) {
      const uint8_t* in = decoded.data() + y * in_stride;
      uint8_t* out = image.pixels.data() + y * stride;
      for (uint32_t x = 0; x < image.width; ++x) {
        const size_t at = size_t{x} * channels;
        if (type == SPNG_COLOR_TYPE_INDEXED) {
          out[x] = static_cast<uint8_t>(Sample(in, at, depth));
        } else if (channels == 1 || channels == 3) {
          bool match = keyed;
          for (int c = 0; c < channels; ++c) {
            const uint16_t v = Sample(in, at + c, depth);
            match = match && v == key[c];
            out[x * channels + c] = Scale8(v, max);
          }
          if (match) std::memset(out + x * channels, 255, channels);
        } else {
          const int colours = channels - 1;
          const uint32_t alpha = Sample(in, at + colours, depth);
          for (int c = 0; c < colours; ++c)
            out[x * colours + c] = Composite(Sample(in, at + c, depth), alpha, max);
        }
      }
    }
  }
  if (image.kind == PixelKind::Bilevel && image.width % 8) {
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - image.width % 8));
    for (uint32_t y = 0; y < image.height; ++y) image.pixels[(y + 1) * stride - 1] &= mask;
  }
  each(std::move(image));
}

}  // namespace tavpcx::imageio::detail
