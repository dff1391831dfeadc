// What the driver writes (with the host's encoder making the coded data),
// read by other programs: ImageMagick, Pillow and netpbm must see exactly
// the pixels we wrote, and the pages of a DCX document in their order, also
// after pages were inserted, replaced and deleted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "write/write_support.h"

namespace tavpcx::write {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
#define SKIP_ON_WINDOWS() GTEST_SKIP() << "the peer programs run beside the Linux build only"
#else
#define SKIP_ON_WINDOWS() (void)0
#endif

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

void Run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

Bytes ReadOrEmpty(const fs::path& p) {
  if (!fs::exists(p)) return {};
  return test::ReadFileBytes(p);
}

// ImageMagick: one page (index in a DCX file) as 8-bit RGB.
Bytes ImageMagickRgb(const test::TempDir& dir, const fs::path& file, int index) {
  const fs::path out = dir.File("im-" + std::to_string(index) + ".rgb");
  Run("convert " + Quote(file.string() + "[" + std::to_string(index) + "]") +
      " -depth 8 rgb:" + Quote(out) + " 2>&1");
  return ReadOrEmpty(out);
}

// ImageMagick 6 shows every one-bit PCX image with 0 as white and 1 as
// black, whatever its header palette (so its view of the peer files'
// one-bit samples differs from their reference PNGs too); Pillow and netpbm
// show 0 as black, as the palette says. Its view is then our bits inverted.
Bytes ImageMagickView(const Image& image) {
  Bytes rgb = image.Rgb();
  if (image.bits == 1 && image.planes == 1) {
    for (uint8_t& v : rgb) v = uint8_t(255 - v);
  }
  return rgb;
}

// The number of pages that ImageMagick's identify lists.
int IdentifyPages(const test::TempDir& dir, const fs::path& file) {
  const fs::path out = dir.File("identify.txt");
  Run("identify " + Quote(file) + " > " + Quote(out));
  std::ifstream in(out);
  int lines = 0;
  for (std::string line; std::getline(in, line);) lines += line.empty() ? 0 : 1;
  return lines;
}

// Pillow: every frame as RGB, and the frame count.
std::vector<Bytes> PillowFrames(const test::TempDir& dir, const fs::path& file) {
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "n = getattr(im, 'n_frames', 1)\n"
      "open(sys.argv[2] + '/count', 'w').write(str(n))\n"
      "for i in range(n):\n"
      "    im.seek(i)\n"
      "    open(sys.argv[2] + '/frame%d' % i, 'wb').write(im.convert('RGB').tobytes())\n";
  const fs::path py = dir.File("frames.py");
  const fs::path out = dir.File("pillow");
  fs::create_directories(out);
  test::WriteFileBytes(py, Bytes(script.begin(), script.end()));
  Run("/usr/bin/python3 " + Quote(py) + " " + Quote(file) + " " + Quote(out));
  std::ifstream count(out / "count");
  int n = 0;
  count >> n;
  std::vector<Bytes> frames;
  for (int i = 0; i < n; ++i) frames.push_back(ReadOrEmpty(out / ("frame" + std::to_string(i))));
  return frames;
}

// netpbm's pcxtoppm: the image as a binary PPM, its samples returned.
Bytes NetpbmRgb(const test::TempDir& dir, const fs::path& file) {
  const fs::path out = dir.File("netpbm.ppm");
  Run("pcxtoppm " + Quote(file) + " > " + Quote(out) + " 2>/dev/null");
  const Bytes ppm = ReadOrEmpty(out);
  // "P6", width, height, maxval, each after white space, then one more.
  size_t at = 0;
  int fields = 0;
  while (at < ppm.size() && fields < 4) {
    while (at < ppm.size() && std::isspace(ppm[at])) ++at;
    if (at < ppm.size() && ppm[at] == '#') {
      while (at < ppm.size() && ppm[at] != '\n') ++at;
      continue;
    }
    while (at < ppm.size() && !std::isspace(ppm[at])) ++at;
    ++fields;
  }
  EXPECT_EQ(fields, 4);
  if (at >= ppm.size()) return {};
  return Bytes(ppm.begin() + long(at) + 1, ppm.end());
}

struct SubFormat {
  const char* name;
  int32_t bits, planes, photometric;
};

class PeersReadOurPcx : public ::testing::TestWithParam<SubFormat> {};

TEST_P(PeersReadOurPcx, ExactlyThePixelsWeWrote) {
  SKIP_ON_WINDOWS();
  const SubFormat& f = GetParam();
  test::TempDir dir;
  for (const auto& [width, height] : {std::pair{203, 7}, std::pair{16, 3}, std::pair{1, 1}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    Image image = Pattern(width, height, f.bits, f.planes, uint32_t(width));
    image.photometric = f.photometric;
    if (f.photometric != 3) image.colorMap.clear();
    // A new file for each size.
    const fs::path path = dir.File("ours" + std::to_string(width) + ".pcx");
    {
      Session session(path);
      ASSERT_EQ(session.Open(), 0);
      WriteImage(session, 1, TAV_PAGE_INSERT, image);
    }
    const Bytes rgb = image.Rgb();
    {
      Session session(path);
      ASSERT_EQ(session.Open(), 0);
      EXPECT_EQ(ReadBack(session, 1).pixels, image.pixels) << "our reader";
    }
    EXPECT_EQ(ImageMagickRgb(dir, path, 0), ImageMagickView(image)) << "ImageMagick";
    // Pillow and pcxtoppm misread three-plane images one pixel wide (they
    // do so with the one Pillow writes as well).
    if (f.planes == 3 && width == 1) continue;
    const std::vector<Bytes> frames = PillowFrames(dir, path);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], rgb) << "Pillow";
    EXPECT_EQ(NetpbmRgb(dir, path), rgb) << "pcxtoppm";
  }
}

INSTANTIATE_TEST_SUITE_P(
    SubFormats, PeersReadOurPcx,
    ::testing::Values(SubFormat{"Binary", 1, 1, 1}, SubFormat{"Gray8", 8, 1, 1},
                      SubFormat{"Gray8WhiteIsZero", 8, 1, 0}, SubFormat{"Palette8", 8, 1, 3},
                      SubFormat{"Color24", 8, 3, 2}),
    [](const ::testing::TestParamInfo<SubFormat>& info) { return std::string(info.param.name); });

// Every page through every DCX reader, in order.
void ExpectDcxPages(const test::TempDir& dir, const fs::path& path,
                    const std::vector<const Image*>& images) {
  std::vector<Bytes> expected;
  for (const Image* image : images) expected.push_back(image->Rgb());
  EXPECT_EQ(IdentifyPages(dir, path), int(images.size()));
  EXPECT_EQ(PillowFrames(dir, path), expected) << "Pillow";
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(ImageMagickRgb(dir, path, int(i)), ImageMagickView(*images[i]))
        << "ImageMagick, page " << i;
  }
  Session session(path);
  ASSERT_EQ(session.Open(), 0);
  ASSERT_EQ(session.PageCount(), int32_t(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(ReadBack(session, int32_t(i) + 1).pixels, images[i]->pixels)
        << "our reader, page " << i;
  }
}

TEST(PeersReadOurDcx, BinaryAndColourPages) {
  SKIP_ON_WINDOWS();
  test::TempDir dir;
  const Image a = Pattern(1728, 20, 1, 1, 1), b = Pattern(203, 50, 1, 1, 2),
              c = Pattern(64, 1, 1, 1, 3);
  const fs::path binary = dir.File("binary.dcx");
  {
    Session session(binary, TAV_KIND_DCX);
    ASSERT_EQ(session.Open(), 0);
    WriteImage(session, 1, TAV_PAGE_INSERT, a);
    WriteImageInPieces(session, 2, TAV_PAGE_INSERT, b, 77);
    WriteImage(session, 3, TAV_PAGE_INSERT, c);
  }
  ExpectDcxPages(dir, binary, {&a, &b, &c});

  const Image x = Pattern(99, 13, 8, 3, 4), y = Pattern(17, 40, 8, 3, 5);
  const fs::path colour = dir.File("colour.dcx");
  {
    Session session(colour, TAV_KIND_DCX);
    ASSERT_EQ(session.Open(), 0);
    WriteImage(session, 1, TAV_PAGE_INSERT, x);
    WriteImage(session, 2, TAV_PAGE_INSERT, y);
  }
  ExpectDcxPages(dir, colour, {&x, &y});
}

TEST(PeersReadOurDcx, AfterInsertReplaceDeleteAndCompaction) {
  SKIP_ON_WINDOWS();
  test::TempDir dir;
  const Image a = Pattern(300, 30, 1, 1, 6), b = Pattern(150, 44, 1, 1, 7),
              c = Pattern(77, 9, 1, 1, 8);
  const Image n = Pattern(500, 12, 1, 1, 9), y = Pattern(40, 40, 1, 1, 10);
  const fs::path path = dir.File("edited.dcx");
  {
    Session session(path, TAV_KIND_DCX);
    ASSERT_EQ(session.Open(), 0);
    WriteImage(session, 1, TAV_PAGE_INSERT, a);
    WriteImage(session, 2, TAV_PAGE_INSERT, b);
    WriteImage(session, 3, TAV_PAGE_INSERT, c);
  }
  {
    Session session(path);
    ASSERT_EQ(session.Open(), 0);
    WriteImage(session, 2, TAV_PAGE_INSERT, n);              // A, N, B, C
    WriteImage(session, 4, TAV_PAGE_REPLACE, y);             // A, N, B, Y
    ASSERT_EQ(TavPcxDocPageDelete(session.doc(), 1, 1), 0);  // N, B, Y
    // The latest open was for writing: the close compacts.
    PcxPage* page = nullptr;
    ASSERT_EQ(TavPcxPageOpen(session.doc(), &page, 9, TAV_PAGE_INSERT), 0);
    ASSERT_EQ(TavPcxPageClose(page), 0);
  }
  const Bytes file = test::ReadFileBytes(path);
  size_t pages = 0;
  for (const Image* image : {&n, &b, &y}) pages += 128 + image->Coded().size();
  EXPECT_EQ(file.size(), 4100 + pages);
  ExpectDcxPages(dir, path, {&n, &b, &y});
}

}  // namespace
}  // namespace tavpcx::write
