// The codec against files and readers that are not ours: the peer files of
// other libraries' test suites, and Pillow reading what we encode and writing
// what we decode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tav/pcxcodec.hpp>
#include <vector>

#include "support/pcx_builder.h"
#include "support/peer_files.h"
#include "support/temp_files.h"

namespace tavpcx::host::codec {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;
using test::PcxHeaderFields;
using test::PeerFile;
using test::PeerFileCase;

// The peers' files live beside the project, not in it.
#define SKIP_WITHOUT_PEER_FILE(name)            \
  if (!std::filesystem::exists(PeerFile(name))) \
  GTEST_SKIP() << "the other readers' files are not beside the project: " << PeerFile(name)

// Where the first page's header starts: 0 for a PCX file, the first
// directory entry for a DCX file.
size_t FirstPageOffset(const Bytes& file) {
  // The size test covers the magic and the first entry, so the reads below stay inside the file.
  // Entry bytes 04 10 00 00 give 4100; the top byte is widened before its shift to keep it out of
  // the sign bit of an int.
  if (file.size() >= 8 && file[0] == 0xB1 && file[1] == 0x68 && file[2] == 0xDE && file[3] == 0x3A)
    return file[4] | (file[5] << 8) | (file[6] << 16) | (static_cast<size_t>(file[7]) << 24);
  return 0;
}

// The data is a view into the file's bytes, not a copy, so the buffer given to FirstPage must
// outlive the Page.
struct Page {
  PcxHeaderFields header;
  std::span<const uint8_t> data;  // everything behind the header
  // The window's bounds are inclusive: xMin 0 and xMax 99 make 100 pixels.
  int32_t width() const { return header.xMax - header.xMin + 1; }
  int32_t height() const { return header.yMax - header.yMin + 1; }
  PcxLayout layout() const { return PcxLayout{header.bytesPerLine, header.planes, height()}; }
};

Page FirstPage(const Bytes& file) {
  const size_t at = FirstPageOffset(file);
  Page p;
  // Parsing comes before the subspan because it throws on a header shorter than 128 bytes, whereas
  // a subspan starting past the end is undefined.
  p.header = PcxHeaderFields::Parse(file, at);
  p.data = std::span<const uint8_t>(file).subspan(at + 128);
  return p;
}

class PeerFiles : public ::testing::TestWithParam<PeerFileCase> {};

TEST_P(PeerFiles, DecodeWithinTheData) {
  const PeerFileCase& c = GetParam();
  SKIP_WITHOUT_PEER_FILE(c.file);
  const Bytes file = test::ReadFileBytes(PeerFile(c.file));
  const Page page = FirstPage(file);
  Bytes out;
  const CodecResult r = DecodePcxRle(page.data, page.layout(), out);
  EXPECT_EQ(r.error, c.codecError) << r.message;
  // Compared for failing files as well: the table states how much input the decoder has used when
  // it stops.
  EXPECT_EQ(r.consumed, c.codecConsumed);
  EXPECT_THAT(r.message, HasSubstr(c.codecWhere));
  if (r.ok()) {
    EXPECT_EQ(out.size(), DecodedSize(page.layout()));
    // What we decode, we encode so that we decode it again unchanged.
    Bytes coded;
    // The new coding isn't compared with the peer's bytes, since another encoder may split its
    // runs differently; what counts is that the decoded lines survive the round trip.
    ASSERT_TRUE(EncodePcxRle(out, page.layout(), coded).ok());
    Bytes again;
    ASSERT_TRUE(DecodePcxRle(coded, page.layout(), again).ok());
    EXPECT_EQ(again, out);
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerFiles, ::testing::ValuesIn(test::PeerFileCasesWithCodec()),
                         [](const auto& info) { return test::PeerFileTestName(info.param.file); });

// ---- Pillow ----

#if defined(_WIN32)
bool PillowAvailable() { return false; }
#else
// The shell's status is nonzero both when the interpreter is missing and when the import fails, so
// either one skips the tests.
bool PillowAvailable() {
  return std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
}
#endif

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body; in a
// helper it would leave the test running.
#define SKIP_WITHOUT_PILLOW()                                                          \
  do {                                                                                 \
    if (!PillowAvailable()) GTEST_SKIP() << "Pillow runs beside the Linux build only"; \
  } while (0)

// Writes Pillow's pixels of a PCX file to out: one byte per pixel (0 or 1 for
// a 1-bit image, the index for a palette or gray image), three for RGB.
void PillowPixels(const std::filesystem::path& pcx, const std::filesystem::path& out) {
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1]); im.load()\n"
      "if im.mode == '1': data = bytes(1 if v else 0 for v in im.getdata())\n"
      "elif im.mode in ('P', 'L'): data = bytes(im.getdata())\n"
      "else: data = im.convert('RGB').tobytes()\n"
      "open(sys.argv[2], 'wb').write(data)\n";
  // The script lands beside the output file, so out has to be in a scratch directory. A later call
  // in the same directory overwrites it.
  const std::filesystem::path py = out.parent_path() / "pixels.py";
  test::WriteFileBytes(py, Bytes(script.begin(), script.end()));
  const std::string cmd =
      "/usr/bin/python3 '" + py.string() + "' '" + pcx.string() + "' '" + out.string() + "'";
  // A failed assertion leaves this function but not the calling test, which goes on to read out.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Our pixels of the first page: decoded and unpacked.
Bytes OurPixels(const Bytes& file) {
  const Page page = FirstPage(file);
  Bytes lines;
  const CodecResult r = DecodePcxRle(page.data, page.layout(), lines);
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value.
  EXPECT_TRUE(r.ok()) << r.message;
  Bytes pixels;
  // Decoded lines still carry padding and, for colour, separate planes. Unpacking drops the one
  // and interleaves the other, giving the layout PillowPixels writes.
  const CodecResult u = UnpackPcxLines(lines, page.width(), page.height(), page.header.bitsPerPixel,
                                       page.header.planes, page.header.bytesPerLine, pixels);
  EXPECT_TRUE(u.ok()) << u.message;
  return pixels;
}

class PeerFilesAgainstPillow : public ::testing::TestWithParam<PeerFileCase> {};

TEST_P(PeerFilesAgainstPillow, SamePixels) {
  SKIP_WITHOUT_PILLOW();
  SKIP_WITHOUT_PEER_FILE(GetParam().file);
  test::TempDir dir;
  const auto path = PeerFile(GetParam().file);
  PillowPixels(path, dir.File("pillow.bin"));
  // The temporary holding the file lives until the whole comparison ends, so the view OurPixels
  // takes of it stays valid.
  EXPECT_EQ(OurPixels(test::ReadFileBytes(path)), test::ReadFileBytes(dir.File("pillow.bin")));
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerFilesAgainstPillow,
                         ::testing::ValuesIn(test::PeerFileCasesForPillow()),
                         [](const auto& info) { return test::PeerFileTestName(info.param.file); });

struct Depth {
  int32_t bits, planes;
};

// A pattern with long runs (across line ends and past 63), noise and values
// from 0xC0 up, kept within the bit depth.
Bytes Pattern(int32_t width, int32_t height, Depth d) {
  // Three planes mean three samples per pixel; other plane counts give one index per pixel.
  const size_t samples = static_cast<size_t>(width) * height * (d.planes == 3 ? 3 : 1);
  const uint32_t maxValue = (1u << d.bits) - 1u;
  Bytes pixels(samples);
  // The seed is fixed, so each run tests the same pixels, and nonzero, because the shifts and xors
  // below would keep a zero at zero forever.
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < samples; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Blocks of 150 samples alternate between the constant 0xC7 and noise. With one plane and
    // width 203, samples 300 to 449 are a run that crosses the line end at 406. At 8 bits 0xC7
    // lies in the range of count bytes, so even a single one must be coded as a run; at 1 bit the
    // mask turns it into 1.
    pixels[i] = static_cast<uint8_t>(((i / 150) % 2 ? x : 0xC7u) & maxValue);
  }
  return pixels;
}

class PillowReadsOurs : public ::testing::TestWithParam<Depth> {};

TEST_P(PillowReadsOurs, SamePixels) {
  SKIP_WITHOUT_PILLOW();
  const Depth d = GetParam();
  // The odd width forces padding: at 1 bit, 203 pixels fill 26 bytes with 5 bits to spare, and at
  // 8 bits a line grows to 204 bytes.
  const int32_t width = 203, height = 7;
  const Bytes pixels = Pattern(width, height, d);
  const int32_t bpl = EvenBytesPerLine(width, d.bits);
  Bytes lines;
  ASSERT_TRUE(PackPcxLines(pixels, width, height, d.bits, d.planes, bpl, lines).ok());
  Bytes coded;
  ASSERT_TRUE(EncodePcxRle(lines, PcxLayout{bpl, d.planes, height}, coded).ok());

  PcxHeaderFields header = PcxHeaderFields().Image(width, height, d.bits, d.planes);
  // Black for 0 and white for 1, so that a reader that heeds the palette also sees sample 1 as
  // white, which the script writes as 1.
  header.Palette16(0, test::Rgb{0, 0, 0}).Palette16(1, test::Rgb{255, 255, 255});
  test::PcxFile file(header);
  file.Data(coded);
  // In the gray ramp the index equals the level, so the script yields the same byte whether Pillow
  // opens the file as a palette or a gray image. Three planes carry their colours directly and
  // need no palette.
  if (d.bits == 8 && d.planes == 1) file.Palette256(test::GrayRamp256());

  test::TempDir dir;
  const auto path = dir.Write("ours.pcx", file.Bytes());
  PillowPixels(path, dir.File("pillow.bin"));
  EXPECT_EQ(test::ReadFileBytes(dir.File("pillow.bin")), pixels);
}

INSTANTIATE_TEST_SUITE_P(Depths, PillowReadsOurs,
                         ::testing::Values(Depth{1, 1}, Depth{8, 1}, Depth{8, 3}),
                         [](const ::testing::TestParamInfo<Depth>& info) {
                           // Gives names such as 8x3, as test names may not contain punctuation.
                           return std::to_string(info.param.bits) + "x" +
                                  std::to_string(info.param.planes);
                         });

TEST(PillowWritesWeRead, SamePixels) {
  SKIP_WITHOUT_PILLOW();
  test::TempDir dir;
  // Pillow saves one image per mode from a fixed pattern; we decode each.
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "w, h = 301, 9\n"
      "def v(x, y): return 0xC3 if (x // 70) % 2 == 0 else (x * 7 + y * 13) % 256\n"
      "one = Image.new('1', (w, h)); one.putdata([1 if (x + y) % 3 and x > 80 else 0"
      " for y in range(h) for x in range(w)]); one.save(sys.argv[1] + '/one.pcx')\n"
      "p = Image.new('P', (w, h)); p.putpalette([i for i in range(256) for c in range(3)])\n"
      "p.putdata([v(x, y) for y in range(h) for x in range(w)]); p.save(sys.argv[1] + '/p.pcx')\n"
      "rgb = Image.new('RGB', (w, h)); rgb.putdata([(v(x, y), v(x + 1, y), v(x, y + 5))"
      " for y in range(h) for x in range(w)]); rgb.save(sys.argv[1] + '/rgb.pcx')\n";
  // The script's palette maps index i to gray i, so p.pcx reads back alike as "P" or "L". Width
  // 301 is odd, which calls for line padding, and the first 70 columns hold 0xC3, a run longer
  // than the 63 that one count byte can express.
  test::WriteFileBytes(dir.File("make.py"), Bytes(script.begin(), script.end()));
  const std::string cmd =
      "/usr/bin/python3 '" + dir.File("make.py").string() + "' '" + dir.path().string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  for (const char* name : {"one.pcx", "p.pcx", "rgb.pcx"}) {
    SCOPED_TRACE(name);
    const auto path = dir.File(name);
    PillowPixels(path, dir.File("pillow.bin"));
    // The reference is Pillow's reading of its own file, not the script's formula, so both readers
    // start from the same bytes.
    const Bytes expected = test::ReadFileBytes(dir.File("pillow.bin"));
    // Guards against two equally empty or short results passing as equal: 301 * 9 is 2709 bytes,
    // or 8127 for RGB.
    EXPECT_EQ(expected.size(),
              static_cast<size_t>(301 * 9) * (std::string(name) == "rgb.pcx" ? 3 : 1));
    EXPECT_EQ(OurPixels(test::ReadFileBytes(path)), expected);
  }
}

}  // namespace
}  // namespace tavpcx::host::codec
