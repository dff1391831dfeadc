/*
 * Builds test rasters with a predictable pattern, flattens rasters to RGB, and runs Pillow and
 * ImageMagick through the shell to get their view of a file. RGB triples are the common form:
 * ToRgb makes them from a Raster and the two peer readers return them in PeerImage, so the tests
 * compare like with like. Each peer reader has its tool write a text file of frame sizes and a
 * headerless file of samples into a temporary directory, and Collect cuts the samples into frames
 * by those sizes. A failed command or a mismatch between the two files throws.
 */
#include "image_io_test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_files.h"

namespace tavpcx::imageio::test {

using tavpcx::test::ReadFileBytes;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The palette and resolution keep Raster's defaults, and the length of pixels is not checked, so a
// caller can pass {} and fill the buffer once Stride() is known.
Raster MakeRaster(PixelKind kind, uint32_t width, uint32_t height, Bytes pixels) {
  Raster image;
  image.kind = kind;
  image.width = width;
  image.height = height;
  image.pixels = std::move(pixels);
  return image;
}

Raster PatternRaster(PixelKind kind, uint32_t width, uint32_t height) {
  Raster image = MakeRaster(kind, width, height, {});
  image.pixels.resize(image.Stride() * height);
  // The pattern runs over bytes, not pixels, and wraps at 256. Byte 2 of row 3 is (74 + 33) ^ 1 =
  // 106.
  for (uint32_t y = 0; y < height; ++y)
    for (size_t i = 0; i < image.Stride(); ++i)
      image.pixels[y * image.Stride() + i] = static_cast<uint8_t>((i * 37 + y * 11) ^ (y >> 1));
  if (kind == PixelKind::Bilevel) {
    // Clear the padding bits, which no file keeps.
    unsigned used = width % 8;
    // Width 37 uses 5 bits of the last byte, so the mask is 0xF8. A width that is a multiple of 8
    // must be left out: shifting by 8 would give a zero mask and wipe eight real pixels.
    if (used)
      for (uint32_t y = 0; y < height; ++y)
        image.pixels[(y + 1) * image.Stride() - 1] &= static_cast<uint8_t>(0xFF << (8 - used));
  }
  if (kind == PixelKind::Palette8) {
    // Entry 40 is (40, 215, 24), as 280 wraps to 24. The first component equals the index, so no
    // two entries match and a wrong index shows as a wrong colour.
    for (int i = 0; i < 256; ++i) {
      image.palette.push_back(static_cast<uint8_t>(i));
      image.palette.push_back(static_cast<uint8_t>(255 - i));
      image.palette.push_back(static_cast<uint8_t>(i * 7));
    }
  }
  return image;
}

std::vector<Raster> ReadAll(const Bytes& file) {
  std::vector<Raster> pages;
  ReadImages(file, [&](Raster&& page) { pages.push_back(std::move(page)); });
  return pages;
}

Bytes ToRgb(const Raster& image) {
  Bytes rgb;
  rgb.reserve(size_t{image.width} * image.height * 3);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.pixels.data() + y * image.Stride();
    for (uint32_t x = 0; x < image.width; ++x) {
      switch (image.kind) {
        case PixelKind::Bilevel: {
          // The leftmost pixel is the highest bit: x = 10 tests 0x20 in byte 1.
          uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
          rgb.insert(rgb.end(), {v, v, v});
          break;
        }
        case PixelKind::Gray8: rgb.insert(rgb.end(), {row[x], row[x], row[x]}); break;
        case PixelKind::Palette8: {
          // An index beyond the end of a short palette gives black instead of reading past the
          // buffer.
          size_t at = size_t{row[x]} * 3;
          for (int c = 0; c < 3; ++c)
            rgb.push_back(at + c < image.palette.size() ? image.palette[at + c] : 0);
          break;
        }
        case PixelKind::Rgb24: rgb.insert(rgb.end(), row + 3 * x, row + 3 * x + 3); break;
      }
    }
  }
  return rgb;
}

bool PeersRunHere() {
#if defined(_WIN32)
  return false;
#else
  return true;
#endif
}

// The shell takes the command, so redirections, pipes and && work; a pipe reports only its last
// command's status.
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Quote(const std::filesystem::path& path) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

namespace {

// Reads "width height" lines from sizes and width * height * 3 bytes per frame from rgb.
std::vector<PeerImage> Collect(const std::filesystem::path& sizes,
                               const std::filesystem::path& rgb) {
  std::ifstream in(sizes);
  Bytes all = ReadFileBytes(rgb);
  std::vector<PeerImage> frames;
  size_t at = 0;
  PeerImage frame;
  while (in >> frame.width >> frame.height) {
    size_t n = size_t{frame.width} * frame.height * 3;
    // Checked before the copy, which would otherwise run past the end of all.
    if (at + n > all.size()) throw std::runtime_error("peer gave fewer pixels than its sizes");
    frame.rgb.assign(all.begin() + at, all.begin() + at + n);
    at += n;
    frames.push_back(frame);
  }
  if (at != all.size()) throw std::runtime_error("peer gave more pixels than its sizes");
  return frames;
}

}  // namespace

std::vector<PeerImage> PillowRead(const std::filesystem::path& file) {
  tavpcx::test::TempDir dir;
  const char* program =
      "import sys\n"
      "from PIL import Image, ImageSequence\n"
      "im = Image.open(sys.argv[1])\n"
      "with open(sys.argv[2], 'w') as sizes, open(sys.argv[3], 'wb') as rgb:\n"
      "    for frame in ImageSequence.Iterator(im):\n"
      "        sizes.write('%d %d\\n' % frame.size)\n"
      "        rgb.write(frame.convert('RGB').tobytes())\n";
  std::filesystem::path script = dir.File("read.py");
  // The unnamed stream is destroyed at the end of this statement, so the script is flushed and
  // closed before Python starts.
  std::ofstream(script) << program;
  if (!Run("/usr/bin/python3 " + Quote(script) + " " + Quote(file) + " " +
           Quote(dir.File("sizes")) + " " + Quote(dir.File("rgb"))))
    throw std::runtime_error("Pillow could not read " + file.string());
  return Collect(dir.File("sizes"), dir.File("rgb"));
}

std::vector<PeerImage> MagickRead(const std::filesystem::path& file) {
  tavpcx::test::TempDir dir;
  // The sizes come first because rgb: output has no header; without them the frames could not be
  // told apart.
  if (!Run("identify -format '%w %h\\n' " + Quote(file) + " > " + Quote(dir.File("sizes")) +
           " && convert " + Quote(file) +
           " -background white -alpha remove -depth 8 rgb:" + Quote(dir.File("rgb"))))
    throw std::runtime_error("ImageMagick could not read " + file.string());
  return Collect(dir.File("sizes"), dir.File("rgb"));
}

}  // namespace tavpcx::imageio::test
