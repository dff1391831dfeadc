// Fuzz target: the tool's image-file readers (PNM, PNG, TIFF) on arbitrary bytes. Whatever
// reads must be a well-formed raster, and must survive writing as PNM and reading back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imageio/image_io.h"

namespace imageio = tavpcx::imageio;

namespace {

constexpr size_t kMaxInput = 64 * 1024;

[[noreturn]] void Finding(int line, const char* what) {
  std::fprintf(stderr, "image_target.cpp:%d: check failed: %s\n", line, what);
  std::fflush(stderr);
  std::abort();
}
#define IMAGE_CHECK(condition) ((condition) ? (void)0 : Finding(__LINE__, #condition))

// The colour of every pixel, as a viewer shows it.
std::vector<uint8_t> Colours(const imageio::Raster& r) {
  // Three bytes per pixel in row order, whatever the kind, so that a page can be compared with its
  // copy even if the copy comes back as another kind.
  std::vector<uint8_t> rgb;
  for (uint32_t y = 0; y < r.height; ++y) {
    const uint8_t* row = r.pixels.data() + y * r.Stride();
    for (uint32_t x = 0; x < r.width; ++x) {
      switch (r.kind) {
        case imageio::PixelKind::Bilevel: {
          // The leftmost pixel is the highest bit: x 10 is in byte 1 under mask 0x20. A set bit
          // shows as white.
          uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
          rgb.insert(rgb.end(), {v, v, v});
          break;
        }
        case imageio::PixelKind::Gray8: rgb.insert(rgb.end(), {row[x], row[x], row[x]}); break;
        case imageio::PixelKind::Palette8:
          for (size_t c = 0; c < 3; ++c) {
            size_t at = size_t{row[x]} * 3 + c;
            // An index beyond the palette shows as black instead of reading past its end.
            rgb.push_back(at < r.palette.size() ? r.palette[at] : 0);
          }
          break;
        case imageio::PixelKind::Rgb24: rgb.insert(rgb.end(), row + 3 * x, row + 3 * x + 3); break;
      }
    }
  }
  return rgb;
}

void CheckPage(const imageio::Raster& page) {
  IMAGE_CHECK(page.width > 0 && page.height > 0);
  // Must hold before the rows are indexed below and in Colours, which do no bounds checks of their
  // own.
  IMAGE_CHECK(page.pixels.size() == page.Stride() * page.height);
  if (page.kind == imageio::PixelKind::Palette8)
    IMAGE_CHECK(page.palette.size() % 3 == 0 && page.palette.size() <= 768);
  else
    IMAGE_CHECK(page.palette.empty());
  if (page.kind == imageio::PixelKind::Bilevel && page.width % 8) {
    // Width 10 uses 2 bits of its last byte, so the mask is 0x3F and those six bits must be zero
    // in each row.
    const uint8_t padding = static_cast<uint8_t>(0xFF >> (page.width % 8));
    for (uint32_t y = 0; y < page.height; ++y)
      IMAGE_CHECK((page.pixels[(y + 1) * page.Stride() - 1] & padding) == 0);
  }
  IMAGE_CHECK(page.xdpi >= 0 && page.ydpi >= 0);
  // Small pages only: the round trip costs a copy of the pixels.
  if (page.pixels.size() > (4u << 20)) return;
  std::vector<uint8_t> pnm;
  if (page.kind == imageio::PixelKind::Palette8 && page.palette.empty()) return;  // not writable
  imageio::WriteImage(page, imageio::FileFormat::Pnm, pnm);
  int pages = 0;
  // The callback runs once per page found, and the count afterwards catches a file that reads back
  // as none or as several.
  imageio::ReadImages(pnm, [&](imageio::Raster&& back) {
    ++pages;
    IMAGE_CHECK(back.width == page.width && back.height == page.height);
    IMAGE_CHECK(Colours(back) == Colours(page));
  });
  IMAGE_CHECK(pages == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::span<const uint8_t> bytes(data, size);
  if (!imageio::LooksLikeImage(bytes)) return 0;
  // ImageError is the readers' normal way to refuse an input. Any other exception leaves this
  // function and ends the run as a finding.
  try {
    imageio::ReadImages(bytes, [](imageio::Raster&& page) { CheckPage(page); });
  } catch (const imageio::ImageError&) {
  }
  return 0;
}
