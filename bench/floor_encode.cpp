// The floor of writing fax pages as PNG or TIFF G4: the encoder alone, on
// pixels already decoded. Reads 1-bit PBM pages (the pixels tavpcx decodes
// from the DCX, as the bench's generator wrote them) and writes them with
// the libraries and settings tavpcx uses: libspng, 1-bit gray, zlib level 2,
// no filtering, pHYs; libtiff, CCITT Group 4, min-is-white, one strip a page,
// the resolution in inches. Pages go to `jobs` threads in contiguous runs:
// PNG writes one file a page; TIFF writes one many-page file per thread (one
// file with -j 1), the same coding work without putting the pages of all the
// threads in order into one file.
//
//   floor_encode png|tiff JOBS OUT DPI PBM...
//     png:  OUT is a printf pattern of the page number (out/p%03d.png)
//     tiff: OUT is the file (out.tiff; out.tiff.2, .3 ... for the other threads)

#include <spng.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Page {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> bits;  // PBM rows: 1 is black
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "floor_encode: %s\n", what.c_str());
  std::exit(1);
}

Page ReadPbm(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) Die(std::string(path) + ": cannot open");
  Page p;
  if (std::fscanf(f, "P4 %u %u", &p.width, &p.height) != 2 || std::fgetc(f) == EOF)
    Die(std::string(path) + ": not a raw PBM");
  p.bits.resize(size_t((p.width + 7) / 8) * p.height);
  if (std::fread(p.bits.data(), 1, p.bits.size(), f) != p.bits.size())
    Die(std::string(path) + ": short");
  std::fclose(f);
  return p;
}

int ToFile(spng_ctx*, void* user, void* data, size_t length) {
  return std::fwrite(data, 1, length, static_cast<std::FILE*>(user)) == length ? 0 : SPNG_IO_ERROR;
}

void WritePng(const Page& page, double dpi, const std::string& path) {
  // PNG's 1 is white.
  std::vector<unsigned char> white(page.bits.size());
  for (size_t i = 0; i < white.size(); ++i) white[i] = static_cast<unsigned char>(~page.bits[i]);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) Die(path + ": cannot create");
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_ihdr ihdr = {};
  ihdr.width = page.width;
  ihdr.height = page.height;
  ihdr.bit_depth = 1;
  ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  spng_set_ihdr(ctx, &ihdr);
  spng_phys phys = {};
  phys.ppu_x = phys.ppu_y = static_cast<uint32_t>(std::lround(dpi / 0.0254));
  phys.unit_specifier = 1;
  spng_set_phys(ctx, &phys);
  spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 2);
  spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
  spng_set_png_stream(ctx, ToFile, f);
  if (spng_encode_image(ctx, white.data(), white.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0)
    Die(path + ": cannot encode");
  spng_ctx_free(ctx);
  if (std::fclose(f) != 0) Die(path + ": cannot write");
}

void WriteTiff(const std::vector<Page>& pages, size_t from, size_t to, double dpi,
               const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) Die(path + ": cannot create");
  for (size_t i = from; i < to; ++i) {
    const Page& p = pages[i];
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.height);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(dpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(dpi));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    const size_t stride = (p.width + 7) / 8;
    for (unsigned y = 0; y < p.height; ++y) {
      // libtiff may change the row it is given.
      unsigned char row[4096];
      std::memcpy(row, p.bits.data() + y * stride, stride);
      if (TIFFWriteScanline(tif, row, y, 0) < 0) Die(path + ": cannot write a row");
    }
    if (!TIFFWriteDirectory(tif)) Die(path + ": cannot write a page");
  }
  TIFFClose(tif);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) Die("usage: floor_encode png|tiff JOBS OUT DPI PBM...");
  const std::string format = argv[1];
  const unsigned jobs = std::max(1, std::atoi(argv[2]));
  const std::string out = argv[3];
  const double dpi = std::atof(argv[4]);
  const size_t n = size_t(argc - 5);
  std::vector<Page> pages(n);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < jobs && t < n; ++t) {
    const size_t from = n * t / jobs, to = n * (t + 1) / jobs;
    threads.emplace_back([&, t, from, to] {
      // Each thread reads its own pages first.
      for (size_t i = from; i < to; ++i) {
        pages[i] = ReadPbm(argv[5 + i]);
        if ((pages[i].width + 7) / 8 > 4096) Die("page too wide");
      }
      if (format == "png") {
        for (size_t i = from; i < to; ++i) {
          char name[4096];
          std::snprintf(name, sizeof name, out.c_str(), int(i + 1));
          WritePng(pages[i], dpi, name);
        }
      } else {
        WriteTiff(pages, from, to, dpi, t == 0 ? out : out + "." + std::to_string(t + 1));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return 0;
}
