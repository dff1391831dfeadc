// PNM: P4, P5 and P6 written; P1 to P6 read, with any maxval, several images in one stream.
#include <cstring>
#include <string>

#include "codecs.h"

namespace tavpcx::imageio::detail {
namespace {

void AppendHeader(Output& out, char magic, const Raster& image, bool maxval) {
  std::string header = std::string("P") + magic + "\n" + std::to_string(image.width) + " " +
                       std::to_string(image.height) + "\n" + (maxval ? "255\n" : "");
  out.Append(header.data(), header.size());
}

// The mask of the bits that hold pixels in the last byte of a packed row.
uint8_t LastByteMask(uint32_t width) {
  unsigned used = width % 8;
  return used == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - used));
}

class Parser {
 public:
  explicit Parser(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool AtEnd() const { return pos_ >= bytes_.size(); }
  size_t Remaining() const { return bytes_.size() - pos_; }
  const uint8_t* Here() const { return bytes_.data() + pos_; }
  void Skip(size_t n) { pos_ += n; }

  // Whitespace and comments, as they may stand between header fields.
  void SkipSpace() {
    while (pos_ < bytes_.size()) {
      uint8_t c = bytes_[pos_];
      if (c == '#') {
        while (pos_ < bytes_.size() && bytes_[pos_] != '\n' && bytes_[pos_] != '\r') ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        ++pos_;
      } else {
        return;
      }
    }
  }

  // A decimal number after optional whitespace; at most limit.
  uint32_t Number(uint32_t limit, const char* what) {
    SkipSpace();
    if (pos_ >= bytes_.size() || bytes_[pos_] < '0' || bytes_[pos_] > '9')
      throw ImageError(std::string("PNM: ") + (AtEnd() ? "truncated at " : "bad ") + what);
    uint64_t value = 0;
    while (pos_ < bytes_.size() && bytes_[pos_] >= '0' && bytes_[pos_] <= '9') {
      value = value * 10 + (bytes_[pos_++] - '0');
      if (value > limit) throw ImageError(std::string("PNM: ") + what + " out of range");
    }
    return static_cast<uint32_t>(value);
  }

  // One plain PBM pixel: '0' or '1', whitespace allowed between them.
  bool PlainBit() {
    SkipSpace();
    if (pos_ >= bytes_.size()) throw ImageError("PNM: truncated pixels");
    uint8_t c = bytes_[pos_++];
    if (c != '0' && c != '1') throw ImageError("PNM: bad pixel");
    return c == '1';
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

bool IsMagic(const uint8_t* p, size_t size) {
  return size >= 2 && p[0] == 'P' && p[1] >= '1' && p[1] <= '6';
}

void ReadOne(Parser& in, const std::function<void(Raster&&)>& each) {
  const char magic = static_cast<char>(in.Here()[1]);
  in.Skip(2);
  const bool plain = magic <= '3';
  const int kind = (magic - '1') % 3;  // 0 bitmap, 1 gray, 2 colour
  Raster image;
  image.kind = kind == 0 ? PixelKind::Bilevel : kind == 1 ? PixelKind::Gray8 : PixelKind::Rgb24;
  image.width = in.Number(0x7FFFFFFF, "width");
  image.height = in.Number(0x7FFFFFFF, "height");
  if (image.width == 0 || image.height == 0) throw ImageError("PNM: empty image");
  uint32_t maxval = 1;
  if (kind != 0) {
    maxval = in.Number(65535, "maxval");
    if (maxval == 0) throw ImageError("PNM: maxval 0");
  }
  // Exactly one whitespace character separates the header from raw pixels.
  if (in.AtEnd()) throw ImageError("PNM: truncated header");
  if (!plain) {
    uint8_t c = *in.Here();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f')
      throw ImageError("PNM: bad header");
    in.Skip(1);
  }

  const size_t stride = static_cast<size_t>(RowBytes(image.width, image.kind));
  if (stride == 0) throw ImageError("PNM: image too large");
  const uint32_t samples = static_cast<uint32_t>(stride / image.width);  // gray 1, colour 3
  if (plain) {
    // Every plain pixel or sample takes at least one character: a size that the rest of the
    // file cannot hold is refused before allocating for it.
    const uint64_t values = uint64_t{image.width} * image.height * (kind == 2 ? 3 : 1);
    if (values > in.Remaining()) throw ImageError("PNM: truncated pixels");
  } else {
    // Raw pixels must all be there: checked before any allocation.
    uint64_t need = kind == 0 ? stride : uint64_t{image.width} * samples * (maxval > 255 ? 2 : 1);
    if (need * image.height > in.Remaining()) throw ImageError("PNM: truncated pixels");
  }
  AllocatePixels(image);
  uint8_t* dst = image.pixels.data();

  if (kind == 0) {
    const uint8_t mask = LastByteMask(image.width);
    for (uint32_t y = 0; y < image.height; ++y, dst += stride) {
      if (plain) {
        for (uint32_t x = 0; x < image.width; ++x)
          if (!in.PlainBit()) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      } else {
        // PBM sets a bit for black; a Raster for white.
        const uint8_t* src = in.Here();
        for (size_t i = 0; i < stride; ++i) dst[i] = static_cast<uint8_t>(~src[i]);
        in.Skip(stride);
      }
      dst[stride - 1] &= mask;
    }
  } else if (plain) {
    for (size_t i = 0; i < image.pixels.size(); ++i) {
      uint32_t v = in.Number(65535, "sample");
      if (v > maxval) throw ImageError("PNM: sample above maxval");
      dst[i] = Scale8(v, maxval);
    }
  } else if (maxval == 255) {
    std::memcpy(dst, in.Here(), image.pixels.size());
    in.Skip(image.pixels.size());
  } else {
    const bool wide = maxval > 255;
    const uint8_t* src = in.Here();
    for (size_t i = 0; i < image.pixels.size(); ++i) {
      uint32_t v = wide ? (uint32_t{src[2 * i]} << 8 | src[2 * i + 1]) : src[i];
      if (v > maxval) throw ImageError("PNM: sample above maxval");
      dst[i] = Scale8(v, maxval);
    }
    in.Skip(image.pixels.size() * (wide ? 2 : 1));
  }
  each(std::move(image));
}

}  // namespace

void WritePnm(const Raster& image, Output& out) {
  CheckRaster(image);
  const size_t stride = image.Stride();
  const size_t size = stride * image.height;
  switch (image.kind) {
    case PixelKind::Bilevel: {
      AppendHeader(out, '4', image, false);
      // The hot path of fax extraction: one pass inverting whole rows straight into the
      // output, padding bits cleared.
      std::vector<uint8_t> body;
      uint8_t* dst = out.AppendSpace(size);
      if (!dst) {
        body.resize(size);
        dst = body.data();
      }
      const uint8_t mask = LastByteMask(image.width);
      const uint8_t* src = image.pixels.data();
      for (uint32_t y = 0; y < image.height; ++y, src += stride, dst += stride) {
        for (size_t i = 0; i < stride; ++i) dst[i] = static_cast<uint8_t>(~src[i]);
        dst[stride - 1] &= mask;
      }
      if (!body.empty()) out.Append(body);
      break;
    }
    case PixelKind::Gray8:
      AppendHeader(out, '5', image, true);
      out.Append(image.pixels.data(), size);
      break;
    case PixelKind::Rgb24:
      AppendHeader(out, '6', image, true);
      out.Append(image.pixels.data(), size);
      break;
    case PixelKind::Palette8: {
      AppendHeader(out, '6', image, true);
      uint8_t table[768] = {};
      std::memcpy(table, image.palette.data(), image.palette.size());
      std::vector<uint8_t> body(size * 3);
      for (size_t i = 0; i < size; ++i) std::memcpy(&body[3 * i], &table[3 * image.pixels[i]], 3);
      out.Append(body);
      break;
    }
  }
}

void ReadPnm(std::span<const uint8_t> bytes, const std::function<void(Raster&&)>& each) {
  Parser in(bytes);
  if (!IsMagic(in.Here(), in.Remaining())) throw ImageError("not a PNM file");
  do {
    ReadOne(in, each);
    in.SkipSpace();
  } while (IsMagic(in.Here(), in.Remaining()));
}

}  // namespace tavpcx::imageio::detail
