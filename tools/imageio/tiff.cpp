// TIFF through libtiff, in memory or on a file through Output. Written: Bilevel in CCITT
// Group 4 (0 = white, as fax readers expect), the other kinds with Deflate. Read: every page;
// the usual strip layouts directly, anything else through libtiff's RGBA reading.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "codecs.h"

namespace tavpcx::imageio::detail {
namespace {

// ---- Streams over memory and Output -------------------------------------------------------

struct Source {
  std::span<const uint8_t> bytes;
  uint64_t pos = 0;
};

tmsize_t SourceRead(thandle_t h, void* buf, tmsize_t size) {
  auto* s = static_cast<Source*>(h);
  if (size < 0 || s->pos >= s->bytes.size()) return 0;
  size_t n = std::min<uint64_t>(static_cast<uint64_t>(size), s->bytes.size() - s->pos);
  std::memcpy(buf, s->bytes.data() + s->pos, n);
  s->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t NoWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t SourceSeek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<Source*>(h);
  uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->bytes.size() : 0;
  s->pos = base + off;
  return s->pos;
}
int NoClose(thandle_t) { return 0; }
toff_t SourceSize(thandle_t h) { return static_cast<Source*>(h)->bytes.size(); }
int SourceMap(thandle_t h, void** base, toff_t* size) {
  auto* s = static_cast<Source*>(h);
  *base = const_cast<uint8_t*>(s->bytes.data());
  *size = s->bytes.size();
  return 1;
}
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

struct Sink {
  Output* out;
  uint64_t pos = 0;
  bool failed = false;
};

tmsize_t SinkRead(thandle_t h, void* buf, tmsize_t size) {
  auto* s = static_cast<Sink*>(h);
  if (size < 0) return 0;
  size_t n = s->out->ReadAt(s->pos, buf, static_cast<size_t>(size));
  s->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t SinkWrite(thandle_t h, void* buf, tmsize_t size) {
  auto* s = static_cast<Sink*>(h);
  try {
    s->out->WriteAt(s->pos, buf, static_cast<size_t>(size));
  } catch (...) {
    s->failed = true;
    return -1;
  }
  s->pos += static_cast<uint64_t>(size);
  return size;
}
toff_t SinkSeek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<Sink*>(h);
  uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->out->Size() : 0;
  s->pos = base + off;
  return s->pos;
}
toff_t SinkSize(thandle_t h) { return static_cast<Sink*>(h)->out->Size(); }

// libtiff's messages go to the open file's record instead of standard error; the first
// error becomes the text of the ImageError.
struct Messages {
  std::string first_error;
};
int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<Messages*>(user);
  if (m->first_error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    m->first_error = std::string(module ? module : "TIFF") + ": " + text;
  }
  return 1;
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffClose>;

TiffPtr Open(const char* mode, thandle_t handle, bool reading, Messages& messages) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &messages);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxRasterBytes));
  TIFF* tif = reading ? TIFFClientOpenExt("memory", mode, handle, SourceRead, NoWrite, SourceSeek,
                                          NoClose, SourceSize, SourceMap, NoUnmap, options)
                      : TIFFClientOpenExt("output", mode, handle, SinkRead, SinkWrite, SinkSeek,
                                          NoClose, SinkSize, NoMap, NoUnmap, options);
  TIFFOpenOptionsFree(options);
  return TiffPtr(tif);
}

[[noreturn]] void Fail(const Messages& messages, const std::string& what) {
  throw ImageError("TIFF: " + (messages.first_error.empty() ? what : messages.first_error));
}

// ---- Reading ------------------------------------------------------------------------------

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

// Pages that libtiff decodes row by row into a layout we convert directly; false for the rest.
bool ReadScanlines(TIFF* tif, Raster& image, Messages& messages) {
  uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, extra = 0;
  uint16_t* extra_types = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
    photometric = bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
  uint16_t format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  if (TIFFIsTiled(tif) || format != SAMPLEFORMAT_UINT) return false;
  const bool gray = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
  // Gray with one alpha sample, composited here: libtiff's RGBA reading leaves gray with
  // unassociated alpha unmultiplied. Other extra samples go that way.
  const bool gray_alpha = gray && samples == 2 && extra == 1 && planar == PLANARCONFIG_CONTIG &&
                          (bits == 8 || bits == 16);
  const bool associated = gray_alpha && extra_types && extra_types[0] == EXTRASAMPLE_ASSOCALPHA;
  if (extra != 0 && !gray_alpha) return false;
  const bool invert = photometric == PHOTOMETRIC_MINISWHITE;
  const bool palette = photometric == PHOTOMETRIC_PALETTE;
  const bool rgb = photometric == PHOTOMETRIC_RGB;
  if (samples == 1 && gray && (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16))
    image.kind = bits == 1 ? PixelKind::Bilevel : PixelKind::Gray8;
  else if (gray_alpha)
    image.kind = PixelKind::Gray8;
  else if (samples == 1 && palette && (bits == 1 || bits == 2 || bits == 4 || bits == 8))
    image.kind = PixelKind::Palette8;
  else if (samples == 3 && rgb && (bits == 8 || bits == 16))
    image.kind = PixelKind::Rgb24;
  else
    return false;

  if (palette) {
    uint16_t *red, *green, *blue;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) Fail(messages, "no colour map");
    for (uint32_t i = 0; i < (1u << bits); ++i) {
      image.palette.push_back(Scale8(red[i], 65535));
      image.palette.push_back(Scale8(green[i], 65535));
      image.palette.push_back(Scale8(blue[i], 65535));
    }
  }
  AllocatePixels(image);
  const tmsize_t line = TIFFScanlineSize(tif);
  // What a row must hold: one plane of it when the planes are separate.
  const uint64_t need =
      (uint64_t{image.width} * (planar == PLANARCONFIG_SEPARATE ? 1 : samples) * bits + 7) / 8;
  if (line <= 0 || static_cast<uint64_t>(line) < need) Fail(messages, "bad row size");
  std::vector<uint8_t> row(static_cast<size_t>(line));
  const size_t stride = image.Stride();
  const uint32_t max = (1u << bits) - 1;
  const int planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
  for (uint32_t y = 0; y < image.height; ++y) {
    uint8_t* out = image.pixels.data() + y * stride;
    for (int plane = 0; plane < planes; ++plane) {
      if (TIFFReadScanline(tif, row.data(), y, static_cast<uint16_t>(plane)) < 0)
        Fail(messages, "cannot read row " + std::to_string(y));
      if (image.kind == PixelKind::Bilevel) {
        // MINISBLACK sets white, as a Raster does.
        for (size_t i = 0; i < stride; ++i)
          out[i] = invert ? static_cast<uint8_t>(~row[i]) : row[i];
        if (image.width % 8) out[stride - 1] &= static_cast<uint8_t>(0xFF << (8 - image.width % 8));
      } else if (image.kind == PixelKind::Palette8) {
        for (uint32_t x = 0; x < image.width; ++x)
          out[x] = static_cast<uint8_t>(Sample(row.data(), x, bits));
      } else if (gray_alpha) {
        for (uint32_t x = 0; x < image.width; ++x) {
          uint32_t v = Sample(row.data(), 2 * x, bits);
          const uint32_t a = Sample(row.data(), 2 * x + 1, bits);
          if (invert) v = max - v;
          // Over white: a premultiplied value only gains the paper behind it.
          const uint64_t over = associated
                                    ? std::min<uint64_t>(max, uint64_t{v} + max - a)
                                    : (uint64_t{v} * a + uint64_t{max} * (max - a) + max / 2) / max;
          out[x] = Scale8(static_cast<uint32_t>(over), max);
        }
      } else if (planes == 1) {
        const size_t count = size_t{image.width} * samples;
        for (size_t i = 0; i < count; ++i) {
          uint8_t v = Scale8(Sample(row.data(), i, bits), max);
          out[i] = invert ? static_cast<uint8_t>(255 - v) : v;
        }
      } else {
        for (uint32_t x = 0; x < image.width; ++x)
          out[size_t{x} * 3 + plane] = Scale8(Sample(row.data(), x, bits), max);
      }
    }
  }
  return true;
}

// Rows top .. top + rows of the page from libtiff's RGBA pixels, over white.
void PutRgba(Raster& image, const uint32_t* rgba, uint32_t top, uint32_t rows) {
  const size_t stride = image.Stride();
  const size_t count = size_t{image.width} * rows;
  const size_t first = size_t{image.width} * top;
  for (size_t j = 0; j < count; ++j) {
    const size_t i = first + j;
    // The colours come premultiplied by their alpha: over white adds the rest of the paper.
    const uint32_t p = rgba[j];
    const uint32_t a = TIFFGetA(p);
    const uint8_t r = static_cast<uint8_t>(std::min(255u, TIFFGetR(p) + 255 - a));
    switch (image.kind) {
      case PixelKind::Bilevel:
        if (r >= 128) {
          const size_t x = i % image.width;
          image.pixels[(i / image.width) * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        break;
      case PixelKind::Gray8: image.pixels[i] = r; break;
      default:
        image.pixels[3 * i] = r;
        image.pixels[3 * i + 1] = static_cast<uint8_t>(std::min(255u, TIFFGetG(p) + 255 - a));
        image.pixels[3 * i + 2] = static_cast<uint8_t>(std::min(255u, TIFFGetB(p) + 255 - a));
        break;
    }
  }
}

// Any other page, as libtiff's RGBA reader renders it, over white.
void ReadRgba(TIFF* tif, Raster& image, Messages& messages) {
  // Gray pages (tiled, or with alpha) stay gray, and bilevel ones bilevel.
  uint16_t photometric = PHOTOMETRIC_RGB, bits = 1, samples = 1, extra = 0;
  uint16_t* extra_types = nullptr;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
  const bool gray = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
  image.kind = !gray                                     ? PixelKind::Rgb24
               : bits == 1 && samples == 1 && extra == 0 ? PixelKind::Bilevel
                                                         : PixelKind::Gray8;
  image.palette.clear();
  AllocatePixels(image);
  // Decoded in bands of whole strips or tiles, so that only one band of RGBA is held, except
  // for pages stored in another orientation, which libtiff turns only as a whole.
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  uint32_t band = image.height;
  if (orientation == ORIENTATION_TOPLEFT) {
    uint32_t rows = 0;
    if (TIFFIsTiled(tif))
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &rows);
    else
      TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    // Whole strips or tiles, never parts (each band decodes those it touches), as many as
    // fit in about 16 MB of RGBA.
    rows = std::clamp<uint32_t>(rows, 1, image.height);
    const uint64_t fit = (uint64_t{16} << 20) / (uint64_t{image.width} * 4) / rows;
    band =
        static_cast<uint32_t>(std::min<uint64_t>(image.height, std::max<uint64_t>(fit, 1) * rows));
  }
  if (uint64_t{image.width} * band * 4 > kMaxRasterBytes) Fail(messages, "image too large");
  char text[1024] = "";
  TIFFRGBAImage reader;
  if (!TIFFRGBAImageOK(tif, text) || !TIFFRGBAImageBegin(&reader, tif, 0, text))
    Fail(messages, std::string("cannot decode this page: ") + text);
  reader.req_orientation = ORIENTATION_TOPLEFT;
  std::vector<uint32_t> rgba(size_t{image.width} * band);
  for (uint32_t top = 0; top < image.height; top += band) {
    const uint32_t rows = std::min(band, image.height - top);
    reader.row_offset = static_cast<int>(top);
    reader.col_offset = 0;
    if (!TIFFRGBAImageGet(&reader, rgba.data(), image.width, rows)) {
      TIFFRGBAImageEnd(&reader);
      Fail(messages, "cannot decode this page");
    }
    PutRgba(image, rgba.data(), top, rows);
  }
  TIFFRGBAImageEnd(&reader);
}

uint64_t Get(std::span<const uint8_t> b, uint64_t at, int size, bool big) {
  uint64_t v = 0;
  for (int i = 0; i < size; ++i) v |= uint64_t{b[at + i]} << (8 * (big ? size - 1 - i : i));
  return v;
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

// ---- Writing ------------------------------------------------------------------------------

void SetPage(TIFF* tif, const Raster& image, bool group4_one_strip) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, image.kind == PixelKind::Rgb24 ? 3 : 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, image.kind == PixelKind::Bilevel ? 1 : 8);
  switch (image.kind) {
    case PixelKind::Bilevel:
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
      break;
    case PixelKind::Gray8:
    case PixelKind::Rgb24:
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                   image.kind == PixelKind::Gray8 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
      break;
    case PixelKind::Palette8: {
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      uint16_t map[3][256] = {};
      for (size_t i = 0; i < image.palette.size() / 3; ++i)
        for (int c = 0; c < 3; ++c)
          map[c][i] = static_cast<uint16_t>(image.palette[3 * i + c] * 257);
      TIFFSetField(tif, TIFFTAG_COLORMAP, map[0], map[1], map[2]);
      break;
    }
  }
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
               group4_one_strip ? image.height : TIFFDefaultStripSize(tif, 0));
  if (image.xdpi > 0 && image.ydpi > 0) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(image.xdpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(image.ydpi));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
}

void WritePage(TIFF* tif, const Raster& image, bool one_strip, Messages& messages) {
  CheckRaster(image);
  SetPage(tif, image, one_strip);
  const size_t stride = image.Stride();
  std::vector<uint8_t> row(stride);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* in = image.pixels.data() + y * stride;
    if (image.kind == PixelKind::Bilevel)
      for (size_t i = 0; i < stride; ++i) row[i] = static_cast<uint8_t>(~in[i]);
    else
      std::memcpy(row.data(), in, stride);
    if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) Fail(messages, "cannot write a row");
  }
  if (!TIFFWriteDirectory(tif)) Fail(messages, "cannot write the page");
}

}  // namespace

struct TiffWriter::State {
  Sink sink;
  Messages messages;
  TiffPtr tif;
  uint32_t pages = 0;  // written so far
};

TiffWriter::TiffWriter(Output& out) : state_(new State{Sink{&out}, {}, nullptr}) {
  state_->tif = Open("w", &state_->sink, false, state_->messages);
  if (!state_->tif) {
    delete state_;
    throw ImageError("TIFF: cannot start the file");
  }
}

TiffWriter::~TiffWriter() { delete state_; }

std::vector<uint8_t> EncodeTiffPage(const Raster& page) {
  std::vector<uint8_t> file;
  VectorOutput out(file);
  Sink sink{&out};
  Messages messages;
  TiffPtr tif = Open("w", &sink, false, messages);
  if (!tif) Fail(messages, "cannot start the coder");
  WritePage(tif.get(), page, page.kind == PixelKind::Bilevel, messages);
  TIFFClose(tif.release());
  if (sink.failed || !messages.first_error.empty()) Fail(messages, "cannot code the page");
  return file;
}

void TiffWriter::Add(const EncodedPage& page) {
  TIFF* out = state_->tif.get();
  Messages& messages = state_->messages;
  if (!out) throw ImageError("TIFF: the file is already finished");
  // The coded page is a TIFF file of its own: its strips are copied as they are, under the
  // tags that coded them.
  Source source{page.bytes};
  Messages in_messages;
  TiffPtr in = Open("r", &source, true, in_messages);
  if (!in) Fail(in_messages, "not a coded page");
  uint32_t rows = 0;
  TIFFGetFieldDefaulted(in.get(), TIFFTAG_ROWSPERSTRIP, &rows);
  SetPage(out, page.header, false);
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rows);
  // Pages count from 0; the total is known only at Finish (CountPages).
  TIFFSetField(out, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(state_->pages++), uint16_t{0});
  const uint32_t strips = TIFFNumberOfStrips(in.get());
  std::vector<uint8_t> strip;
  for (uint32_t i = 0; i < strips; ++i) {
    const uint64_t size = TIFFGetStrileByteCount(in.get(), i);
    strip.resize(static_cast<size_t>(size));
    if (TIFFReadRawStrip(in.get(), i, strip.data(), static_cast<tmsize_t>(size)) !=
            static_cast<tmsize_t>(size) ||
        TIFFWriteRawStrip(out, i, strip.data(), static_cast<tmsize_t>(size)) !=
            static_cast<tmsize_t>(size))
      Fail(messages, "cannot write the page");
  }
  if (!TIFFWriteDirectory(out)) Fail(messages, "cannot write the page");
}

namespace {

// Writes the page count into the PageNumber entry of every page, where it was
// left 0: the entry's two SHORTs sit in the entry itself, so the file's
// layout stays as libtiff wrote it.
void CountPages(Output& out, uint32_t pages) {
  uint8_t head[8];
  if (out.ReadAt(0, head, sizeof head) != sizeof head) return;
  const bool big = head[0] == 'M';
  const auto get = [&](const uint8_t* p, int size) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= uint32_t{p[i]} << (8 * (big ? size - 1 - i : i));
    return v;
  };
  const uint8_t total[2] = {static_cast<uint8_t>(big ? pages >> 8 : pages),
                            static_cast<uint8_t>(big ? pages : pages >> 8)};
  uint64_t ifd = get(head + 4, 4);
  for (uint32_t page = 0; ifd != 0 && page < pages; ++page) {
    uint8_t count[2];
    if (out.ReadAt(ifd, count, 2) != 2) return;
    const uint32_t n = get(count, 2);
    std::vector<uint8_t> entries(12 * size_t{n} + 4);
    if (out.ReadAt(ifd + 2, entries.data(), entries.size()) != entries.size()) return;
    for (uint32_t e = 0; e < n; ++e) {
      const uint8_t* entry = &entries[12 * size_t{e}];
      if (get(entry, 2) == TIFFTAG_PAGENUMBER && get(entry + 2, 2) == TIFF_SHORT &&
          get(entry + 4, 4) == 2)
        out.WriteAt(ifd + 2 + 12 * uint64_t{e} + 10, total, 2);
    }
    ifd = get(&entries[12 * size_t{n}], 4);
  }
}

}  // namespace

void TiffWriter::Finish() {
  TIFF* tif = state_->tif.release();
  if (!tif) return;
  TIFFClose(tif);
  if (state_->sink.failed || !state_->messages.first_error.empty())
    Fail(state_->messages, "cannot write the file");
  CountPages(*state_->sink.out, state_->pages);
}

std::vector<uint8_t> EncodeGroup4(const Raster& image) {
  // libtiff's coder is reached through a one-page, one-strip file in memory; its strip is
  // the code.
  std::vector<uint8_t> file = EncodeTiffPage(image);
  Source source{file};
  Messages messages;
  TiffPtr tif = Open("r", &source, true, messages);
  if (!tif || TIFFNumberOfStrips(tif.get()) != 1) Fail(messages, "cannot code the page");
  const uint64_t size = TIFFGetStrileByteCount(tif.get(), 0);
  std::vector<uint8_t> code(static_cast<size_t>(size));
  if (TIFFReadRawStrip(tif.get(), 0, code.data(), static_cast<tmsize_t>(size)) !=
      static_cast<tmsize_t>(size))
    Fail(messages, "cannot code the page");
  return code;
}

void ReadTiff(std::span<const uint8_t> bytes, const std::function<void(Raster&&)>& each) {
  Source source{bytes};
  Messages messages;
  TiffPtr tif = Open("r", &source, true, messages);
  if (!tif) Fail(messages, "not a readable TIFF file");
  do {
    Raster image;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &image.width) ||
        !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &image.height) || image.width == 0 ||
        image.height == 0)
      Fail(messages, "page without a size");
    CheckExtents(tif.get(), bytes, messages);
    image.xdpi = ReadDpi(tif.get(), TIFFTAG_XRESOLUTION);
    image.ydpi = ReadDpi(tif.get(), TIFFTAG_YRESOLUTION);
    if (image.xdpi == 0 || image.ydpi == 0) image.xdpi = image.ydpi = 0;
    if (!ReadScanlines(tif.get(), image, messages)) ReadRgba(tif.get(), image, messages);
    each(std::move(image));
  } while (TIFFReadDirectory(tif.get()));
  // A directory chain that ends in damage is an error, not a shorter file.
  if (!messages.first_error.empty()) Fail(messages, "damaged directory");
}

}  // namespace tavpcx::imageio::detail
