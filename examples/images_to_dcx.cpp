// Builds a DCX fax document from PBM images (binary P4), one page each.
//
//   images_to_dcx fax.dcx page1.pbm page2.pbm ...
#include <cstdio>
#include <stdexcept>
#include <string>
#include <tav/tavdoc.hpp>

using namespace tavpcx::doc;

static Image ReadPbm(const std::string& name) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) throw std::runtime_error(name + ": cannot open");
  Image image;
  image.format = PixelFormat::Bilevel;
  // PBM carries no resolution, so 200 is assumed in both directions.
  image.xResolution = image.yResolution = 200;
  // The fgetc takes the single whitespace byte after the height; left unread, it would shift the
  // whole bitmap by one byte.
  if (std::fscanf(f, "P4 %d %d", &image.width, &image.height) != 2 || std::fgetc(f) == EOF) {
    std::fclose(f);
    throw std::runtime_error(name + ": not a binary PBM file");
  }
  image.pixels.resize(image.Stride() * size_t(image.height));
  const size_t got = std::fread(image.pixels.data(), 1, image.pixels.size(), f);
  std::fclose(f);
  if (got != image.pixels.size()) throw std::runtime_error(name + ": cut short");
  // Padding bits are inverted too: in a row of 10 pixels, a last byte of 0xC0 becomes 0x3F, its
  // zero padding turned white.
  for (uint8_t& byte : image.pixels) byte = uint8_t(~byte);  // PCX: 1 is white
  return image;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: images_to_dcx OUT.dcx IMAGE.pbm...\n");
    return 2;
  }
  try {
    Document doc = Document::Create(argv[1], DocKind::Dcx);
    // Pages follow the argument order; a bad image throws and ends the run before later ones are
    // read.
    for (int i = 2; i < argc; ++i) doc.Append(Encode(ReadPbm(argv[i])));
    doc.Close();  // reports anything the driver could not finish
    std::printf("%s: %d pages\n", argv[1], argc - 2);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "images_to_dcx: %s\n", e.what());
    return 1;
  }
  return 0;
}
