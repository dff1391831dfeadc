#include "convert.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "page_list.h"

namespace tavpcx::tool {
namespace {

using imageio::PixelKind;
using imageio::Raster;

int32_t Dpi(double v) { return v > 0 && v < 65536 ? int32_t(std::lround(v)) : 0; }

uint8_t Luma(uint8_t r, uint8_t g, uint8_t b) {
  return uint8_t((299 * r + 587 * g + 114 * b + 500) / 1000);
}

// Luminance of every pixel, one byte each.
std::vector<uint8_t> Grays(const Raster& r) {
  const size_t n = size_t(r.width) * r.height;
  std::vector<uint8_t> out(n);
  const size_t stride = r.Stride();
  for (uint32_t y = 0; y < r.height; ++y) {
    const uint8_t* row = r.pixels.data() + y * stride;
    uint8_t* o = out.data() + size_t(y) * r.width;
    for (uint32_t x = 0; x < r.width; ++x) {
      switch (r.kind) {
        case PixelKind::Bilevel: o[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0; break;
        case PixelKind::Gray8: o[x] = row[x]; break;
        case PixelKind::Palette8: {
          const size_t i = size_t(row[x]) * 3;
          o[x] =
              i + 2 < r.palette.size() ? Luma(r.palette[i], r.palette[i + 1], r.palette[i + 2]) : 0;
          break;
        }
        case PixelKind::Rgb24: o[x] = Luma(row[3 * x], row[3 * x + 1], row[3 * x + 2]); break;
      }
    }
  }
  return out;
}

std::vector<uint8_t> Rgbs(const Raster& r) {
  if (r.kind == PixelKind::Rgb24) return r.pixels;
  const size_t stride = r.Stride();
  std::vector<uint8_t> out(size_t(r.width) * r.height * 3);
  if (r.kind != PixelKind::Palette8) {
    const std::vector<uint8_t> g = Grays(r);
    for (size_t i = 0; i < g.size(); ++i) out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = g[i];
    return out;
  }
  for (uint32_t y = 0; y < r.height; ++y) {
    for (uint32_t x = 0; x < r.width; ++x) {
      const size_t i = size_t(r.pixels[y * stride + x]) * 3;
      uint8_t* o = out.data() + (size_t(y) * r.width + x) * 3;
      for (int k = 0; k < 3; ++k) o[k] = i + 2 < r.palette.size() ? r.palette[i + k] : 0;
    }
  }
  return out;
}

doc::Image Shape(const Raster& r, int32_t dpi) {
  doc::Image image;
  image.width = int32_t(r.width);
  image.height = int32_t(r.height);
  image.xResolution = dpi > 0 ? dpi : Dpi(r.xdpi);
  image.yResolution = dpi > 0 ? dpi : Dpi(r.ydpi);
  return image;
}

doc::Image AsBinary(Raster& r, int32_t dpi) {
  doc::Image image = Shape(r, dpi);
  image.format = doc::PixelFormat::Bilevel;
  if (r.kind == PixelKind::Bilevel) {
    image.pixels = std::move(r.pixels);
    return image;
  }
  const std::vector<uint8_t> g = Grays(r);
  const size_t stride = (size_t(r.width) + 7) / 8;
  image.pixels.assign(stride * r.height, 0);
  for (uint32_t y = 0; y < r.height; ++y) {
    for (uint32_t x = 0; x < r.width; ++x) {
      if (g[size_t(y) * r.width + x] >= 128) image.pixels[y * stride + x / 8] |= 0x80 >> (x % 8);
    }
  }
  return image;
}

doc::Image AsGray(Raster& r, int32_t dpi) {
  doc::Image image = Shape(r, dpi);
  image.format = doc::PixelFormat::Gray;
  image.bits = 8;
  image.pixels = r.kind == PixelKind::Gray8 ? std::move(r.pixels) : Grays(r);
  return image;
}

doc::Image AsRgb(Raster& r, int32_t dpi) {
  doc::Image image = Shape(r, dpi);
  image.format = doc::PixelFormat::Rgb;
  image.pixels = r.kind == PixelKind::Rgb24 ? std::move(r.pixels) : Rgbs(r);
  return image;
}

// Exactly the raster's colours, or false when there are more than 256.
bool AsPalette(const Raster& r, int32_t dpi, doc::Image& image) {
  image = Shape(r, dpi);
  image.format = doc::PixelFormat::Palette;
  image.bits = 8;
  if (r.kind == PixelKind::Palette8) {
    for (size_t i = 0; i + 2 < r.palette.size(); i += 3) {
      image.palette.push_back({r.palette[i], r.palette[i + 1], r.palette[i + 2]});
    }
    if (image.palette.empty()) image.palette.push_back({});
    image.pixels = r.pixels;
    return true;
  }
  const std::vector<uint8_t> rgb = Rgbs(r);
  std::unordered_map<uint32_t, uint8_t> index;
  image.pixels.resize(size_t(r.width) * r.height);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const uint32_t key =
        uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    auto it = index.find(key);
    if (it == index.end()) {
      if (index.size() == 256) return false;
      it = index.emplace(key, uint8_t(index.size())).first;
      image.palette.push_back({rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]});
    }
    image.pixels[i] = it->second;
  }
  return true;
}

}  // namespace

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

doc::Image ToPage(Raster&& raster, PageType type, int32_t dpi) {
  doc::Image image;
  switch (type) {
    case PageType::Binary: return AsBinary(raster, dpi);
    case PageType::Gray: return AsGray(raster, dpi);
    case PageType::Rgb: return AsRgb(raster, dpi);
    case PageType::Palette:
      if (!AsPalette(raster, dpi, image)) {
        throw std::runtime_error("has more than 256 colours: use --type rgb");
      }
      return image;
    case PageType::Auto: break;
  }
  switch (raster.kind) {
    case PixelKind::Bilevel: return AsBinary(raster, dpi);
    case PixelKind::Gray8: return AsGray(raster, dpi);
    default:
      if (AsPalette(raster, dpi, image)) return image;
      return AsRgb(raster, dpi);
  }
}

doc::Image Retype(doc::Image&& image, PageType type, int32_t dpi) {
  if (type == PageType::Auto) {
    if (dpi > 0) image.xResolution = image.yResolution = dpi;
    return std::move(image);
  }
  return ToPage(ToRaster(std::move(image)), type, dpi);
}

}  // namespace tavpcx::tool
