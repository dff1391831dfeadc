// PNM: P4, P5 and P6 written; P1 to P6 read row by row, with any maxval, several images in
// one stream.
#include <cstring>
#include <memory>
#include <string>

#include "codecs.h"

namespace tavpcx::imageio::detail {
namespace {

// Writes a Raster as binary PNM, whole or band by band, and reads plain and raw images back one
// row at a time. A Parser holds the read position over the input: ReadHeader moves it from the
// magic to the first pixel, and PnmReader takes the rows from there in file order, with no way
// back. ListPnmPages walks a stream with the same ReadHeader and yields the offsets that
// OpenPnmPage takes. Since raw sizes are checked once in the header, the raw row code reads
// without further bounds checks.
void AppendHeader(Output& out, char magic, const Raster& image, bool maxval) {
  std::string header = std::string("P") + magic + "\n" + std::to_string(image.width) + " " +
                       std::to_string(image.height) + "\n" + (maxval ? "255\n" : "");
  out.Append(header.data(), header.size());
}

// The mask of the bits that hold pixels in the last byte of a packed row.
uint8_t LastByteMask(uint32_t width) {
  // A width of 10 uses 2 bits of the last byte and gives 0xC0. A multiple of 8 needs its own case:
  // shifting by 8 would give 0 and wipe a full byte.
  unsigned used = width % 8;
  return used == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - used));
}

// The parser views the bytes without owning them. Skip does not check its argument, so a caller
// must already know that many bytes remain; past the end, Remaining would wrap round to a huge
// count.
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
      // The line end that closes a comment is left in place, and the next turn of the loop takes
      // it as whitespace.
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
      // Tested after each digit, so value stays near limit and cannot overflow however long the
      // run of digits is.
      if (value > limit) throw ImageError(std::string("PNM: ") + what + " out of range");
    }
    return static_cast<uint32_t>(value);
  }

  // One plain PBM pixel: '0' or '1', whitespace allowed between them.
  bool PlainBit() {
    SkipSpace();
    if (pos_ >= bytes_.size()) throw ImageError("PNM: truncated pixels");
    // Takes a single character, so "101" is three pixels here, where Number would read one value.
    uint8_t c = bytes_[pos_++];
    if (c != '0' && c != '1') throw ImageError("PNM: bad pixel");
    return c == '1';
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

bool IsMagic(const uint8_t* p, size_t size) {
  // The size is tested first, so p is not read when fewer than two bytes remain.
  return size >= 2 && p[0] == 'P' && p[1] >= '1' && p[1] <= '6';
}

struct Header {
  char magic = '1';
  bool plain = true;
  int kind = 0;  // 0 bitmap, 1 gray, 2 colour
  uint32_t width = 0, height = 0, maxval = 1;
  // The length of a row in the Raster, not in the file: ten RGB pixels take 30 bytes here, but 60
  // in a raw file whose maxval is above 255.
  size_t stride = 0;
  uint64_t pixelBytes = 0;  // raw forms: the bytes of the pixels
};

// The header of the image at the parser's place, checked against what the rest of the file can
// hold; the parser is left at its first pixel.
Header ReadHeader(Parser& in) {
  Header h;
  // The caller must have passed IsMagic at this place, which guarantees the two bytes used here.
  h.magic = static_cast<char>(in.Here()[1]);
  in.Skip(2);
  h.plain = h.magic <= '3';
  // The plain and raw digits of one kind lie three apart: '2' and '5' both give 1, gray.
  h.kind = (h.magic - '1') % 3;
  h.width = in.Number(0x7FFFFFFF, "width");
  h.height = in.Number(0x7FFFFFFF, "height");
  if (h.width == 0 || h.height == 0) throw ImageError("PNM: empty image");
  CheckPixelLimit(h.width, h.height);
  // A bitmap has no maxval field; reading one would swallow its first pixels.
  if (h.kind != 0) {
    h.maxval = in.Number(65535, "maxval");
    if (h.maxval == 0) throw ImageError("PNM: maxval 0");
  }
  // Exactly one whitespace character separates the header from raw pixels.
  if (in.AtEnd()) throw ImageError("PNM: truncated header");
  if (!h.plain) {
    uint8_t c = *in.Here();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f')
      throw ImageError("PNM: bad header");
    // Skipping more than one would be wrong, because the first raw pixel byte may itself have the
    // value of a space or line end. Plain images need no skip, as PlainBit and Number pass over
    // whitespace themselves.
    in.Skip(1);
  }
  const PixelKind kind = h.kind == 0   ? PixelKind::Bilevel
                         : h.kind == 1 ? PixelKind::Gray8
                                       : PixelKind::Rgb24;
  h.stride = static_cast<size_t>(RowBytes(h.width, kind));
  if (h.stride == 0) throw ImageError("PNM: image too large");
  const uint32_t samples = h.kind == 2 ? 3 : 1;
  if (h.plain) {
    // Every plain pixel or sample takes at least one character: a size that the rest of the
    // file cannot hold is refused before allocating for it.
    const uint64_t values = uint64_t{h.width} * h.height * samples;
    // A 10 x 10 P3 image has 300 samples, so fewer than 300 remaining bytes cannot hold it. This
    // is only a lower bound: Row can still run out of input and throw.
    if (values > in.Remaining()) throw ImageError("PNM: truncated pixels");
  } else {
    // Raw pixels must all be there: checked before any allocation.
    const uint64_t row =
        h.kind == 0 ? h.stride : uint64_t{h.width} * samples * (h.maxval > 255 ? 2 : 1);
    h.pixelBytes = row * h.height;
    if (h.pixelBytes > in.Remaining()) throw ImageError("PNM: truncated pixels");
  }
  return h;
}

class PnmReader final : public PageReader {
 public:
  PnmReader(std::span<const uint8_t> bytes, uint64_t offset) : in_(bytes) {
    // The offset must lie within the bytes, as those from ListPnmPages do.
    in_.Skip(static_cast<size_t>(offset));
    if (!IsMagic(in_.Here(), in_.Remaining())) throw ImageError("not a PNM file");
    h_ = ReadHeader(in_);
    shape_.width = h_.width;
    shape_.height = h_.height;
    shape_.kind = h_.kind == 0   ? PixelKind::Bilevel
                  : h_.kind == 1 ? PixelKind::Gray8
                                 : PixelKind::Rgb24;
  }

  // Rows are converted straight from the input into the caller's buffer, so no row is held in
  // between.
  uint64_t WorkingBytes() const override { return 0; }

  uint32_t Read(uint8_t* out, uint32_t rows) override {
    uint32_t given = 0;
    // Gives fewer rows than asked for at the end of the picture, then 0. The buffer must have room
    // for rows times the Raster's stride.
    for (; given < rows && next_ < h_.height; ++given, ++next_, out += h_.stride) Row(out);
    return given;
  }

 private:
  void Row(uint8_t* dst) {
    const size_t stride = h_.stride;
    if (h_.kind == 0) {
      if (h_.plain) {
        // Only white pixels are set below, so black pixels and padding rely on this clearing.
        std::memset(dst, 0, stride);
        for (uint32_t x = 0; x < h_.width; ++x)
          if (!in_.PlainBit()) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      } else {
        // PBM sets a bit for black; a Raster for white.
        const uint8_t* src = in_.Here();
        for (size_t i = 0; i < stride; ++i) dst[i] = static_cast<uint8_t>(~src[i]);
        in_.Skip(stride);
      }
      // Inverting a raw row turns zero padding into ones; they are cleared so that padding is 0
      // whichever form was read.
      dst[stride - 1] &= LastByteMask(h_.width);
    } else if (h_.plain) {
      // For gray and RGB the stride equals the number of samples in a row, so one loop serves
      // both.
      for (size_t i = 0; i < stride; ++i) {
        uint32_t v = in_.Number(65535, "sample");
        if (v > h_.maxval) throw ImageError("PNM: sample above maxval");
        dst[i] = Scale8(v, h_.maxval);
      }
    } else if (h_.maxval == 255) {
      // With this maxval a byte is already at the Raster's scale and cannot exceed the maximum, so
      // neither test nor scaling is needed.
      std::memcpy(dst, in_.Here(), stride);
      in_.Skip(stride);
    } else {
      const bool wide = h_.maxval > 255;
      const uint8_t* src = in_.Here();
      for (size_t i = 0; i < stride; ++i) {
        // Wide samples have the high byte first: 0x01 0x2C is 300.
        uint32_t v = wide ? (uint32_t{src[2 * i]} << 8 | src[2 * i + 1]) : src[i];
        if (v > h_.maxval) throw ImageError("PNM: sample above maxval");
        dst[i] = Scale8(v, h_.maxval);
      }
      in_.Skip(stride * (wide ? 2 : 1));
    }
  }

  Parser in_;
  Header h_;
  uint32_t next_ = 0;
};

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
      // The header must be appended before this space is taken, since the pixels follow it. If the
      // output gives no space, the rows go to body and are appended at the end.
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
      // The size is not 0 after CheckRaster, so body is empty exactly when the rows went straight
      // into the output.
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
      // Zero filled, so an index past the palette comes out black. CheckRaster has limited the
      // palette to 768 bytes, so the copy fits.
      uint8_t table[768] = {};
      std::memcpy(table, image.palette.data(), image.palette.size());
      std::vector<uint8_t> body(size * 3);
      for (size_t i = 0; i < size; ++i) std::memcpy(&body[3 * i], &table[3 * image.pixels[i]], 3);
      out.Append(body);
      break;
    }
  }
}

void WritePnmRows(RowSource& rows, Output& out) {
  const Raster& shape = rows.Shape();
  CheckShape(shape);
  const char magic = shape.kind == PixelKind::Bilevel ? '4'
                     : shape.kind == PixelKind::Gray8 ? '5'
                                                      : '6';
  AppendHeader(out, magic, shape, shape.kind != PixelKind::Bilevel);
  const size_t stride = shape.Stride();
  uint8_t table[768] = {};
  if (shape.kind == PixelKind::Palette8)
    std::memcpy(table, shape.palette.data(), std::min<size_t>(shape.palette.size(), 768));
  const uint8_t mask = LastByteMask(shape.width);
  std::vector<uint8_t> expanded;
  ForEachBand(rows, [&](uint8_t* band, uint32_t count) {
    const size_t size = stride * count;
    switch (shape.kind) {
      case PixelKind::Bilevel:
        for (uint32_t y = 0; y < count; ++y) {
          uint8_t* row = band + y * stride;
          // Inverted in place: the band is ForEachBand's own buffer, which the next Read fills
          // again.
          for (size_t i = 0; i < stride; ++i) row[i] = static_cast<uint8_t>(~row[i]);
          row[stride - 1] &= mask;
        }
        out.Append(band, size);
        break;
      case PixelKind::Gray8:
      case PixelKind::Rgb24: out.Append(band, size); break;
      case PixelKind::Palette8:
        // Resized for each band because the last may be shorter, and Append writes the whole
        // vector.
        expanded.resize(size * 3);
        for (size_t i = 0; i < size; ++i) std::memcpy(&expanded[3 * i], &table[3 * band[i]], 3);
        out.Append(expanded);
        break;
    }
  });
}

std::vector<uint64_t> ListPnmPages(std::span<const uint8_t> bytes, size_t most, bool& more) {
  Parser in(bytes);
  if (!IsMagic(in.Here(), in.Remaining())) throw ImageError("not a PNM file");
  std::vector<uint64_t> places;
  more = false;
  do {
    // Tested only once another magic has been seen, so more is true just when a further image
    // begins. With most at 0 the list is empty and more is true.
    if (places.size() == most) {
      more = true;
      break;
    }
    // The offset of the magic itself, where PnmReader expects to start.
    places.push_back(bytes.size() - in.Remaining());
    const Header h = ReadHeader(in);
    if (!h.plain) {
      // ReadHeader has checked that these bytes are present.
      in.Skip(static_cast<size_t>(h.pixelBytes));
    } else {
      // Plain images end after their last value: every one is read past.
      const uint64_t values = uint64_t{h.width} * h.height * (h.kind == 2 ? 3 : 1);
      for (uint64_t i = 0; i < values; ++i) {
        if (h.kind == 0)
          in.PlainBit();
        else
          in.Number(65535, "sample");
      }
    }
    // Allows whitespace and comments between images. Anything after them that is not a magic ends
    // the list without an error, whereas a bad header after a magic throws.
    in.SkipSpace();
  } while (IsMagic(in.Here(), in.Remaining()));
  return places;
}

std::unique_ptr<PageReader> OpenPnmPage(std::span<const uint8_t> bytes, uint64_t offset) {
  // The reader keeps a view of bytes, which must outlive it.
  return std::make_unique<PnmReader>(bytes, offset);
}

}  // namespace tavpcx::imageio::detail
