// Reads every page of a PCX or DCX document and writes it as a netpbm file:
// PBM for bilevel pages, PGM for gray, PPM for colour.
//
//   dcx_to_images fax.dcx page      ->  page-1.pbm, page-2.pbm, ...
#include <cstdio>
#include <string>
#include <tav/tavdoc.hpp>
#include <vector>

using namespace tavpcx::doc;

static void WritePage(const Image& image, const std::string& stem) {
  const char* magic = "P6";
  std::string extension = ".ppm";
  if (image.format == PixelFormat::Bilevel) magic = "P4", extension = ".pbm";
  if (image.format == PixelFormat::Gray) magic = "P5", extension = ".pgm";
  const std::string name = stem + extension;
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error(name + ": cannot create");
  std::fprintf(f, "%s\n%d %d\n", magic, image.width, image.height);
  if (image.format != PixelFormat::Bilevel) std::fprintf(f, "%d\n", (1 << image.bits) - 1);
  if (image.format == PixelFormat::Gray || image.format == PixelFormat::Rgb) {
    std::fwrite(image.pixels.data(), 1, image.pixels.size(), f);
  } else if (image.format == PixelFormat::Bilevel) {
    // PBM: 1 is black, and the bits after a row's last pixel are 0.
    const size_t stride = image.Stride();
    const uint8_t last = uint8_t(0xFF << ((8 - image.width % 8) % 8));
    for (size_t i = 0; i < image.pixels.size(); ++i) {
      const uint8_t mask = (i + 1) % stride == 0 ? last : 0xFF;
      std::fputc(uint8_t(~image.pixels[i]) & mask, f);
    }
  } else {
    for (uint8_t index : image.pixels) {
      const Color c = image.palette[index];
      const uint8_t rgb[3] = {c.r, c.g, c.b};
      std::fwrite(rgb, 1, 3, f);
    }
  }
  std::fclose(f);
  std::printf("%s\n", name.c_str());
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dcx_to_images DOCUMENT STEM\n");
    return 2;
  }
  try {
    Document doc = Document::Open(argv[1]);
    for (int32_t page = 1; page <= doc.PageCount(); ++page) {
      const Image image = Decode(doc.Read(page), doc.name(), page);
      WritePage(image, std::string(argv[2]) + "-" + std::to_string(page));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dcx_to_images: %s\n", e.what());
    return 1;
  }
  return 0;
}
