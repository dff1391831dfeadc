// Files that ImageMagick, Pillow and netpbm write from small images made
// here, read with the driver and decoded with the host codec, against what
// the writing program itself decodes from the same file.
#include <gtest/gtest.h>
#include <tav/tavpcxn.h>

#include <filesystem>
#include <string>
#include <vector>

#include "interop/interop_support.h"
#include "support/temp_files.h"

namespace tavpcx::test {
namespace {

// The height is as small as it can be while a multicolour source still outgrows a palette: 37 x 11
// makes 407 pixels. At 1 bit a line is 4 whole bytes and 5 bits, at 4 bits 18 and a half bytes.
constexpr int kWidth = 37;  // odd, so that every writer pads its lines
constexpr int kHeight = 11;

// The number of colours decides which PCX layouts a writer can use, so each case pairs its source
// with a command that suits it.
enum class Source { kManyColours, kTwelveColours, kFourColours, kBilevel };

// Builds the picture by formula, without randomness, so a failing pixel can be worked out by hand
// from x and y.
RgbImage MakeSource(Source source) {
  static const uint8_t kColours[12][3] = {
      {0, 0, 0},     {255, 255, 255}, {255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {255, 255, 0},
      {0, 255, 255}, {255, 0, 255},   {128, 64, 32}, {32, 128, 64}, {64, 32, 128}, {200, 200, 200}};
  RgbImage image;
  image.width = kWidth;
  image.height = kHeight;
  image.rgb.resize(size_t(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &image.rgb[(size_t(y) * kWidth + size_t(x)) * 3];
      switch (source) {
        case Source::kManyColours:
          // Red depends on x alone and green on y alone, and neither wraps (36 * 7 = 252, 10 * 23
          // = 230). All 407 pixels therefore differ, more than the 256 colours an 8-bit palette
          // can hold.
          p[0] = uint8_t(x * 7), p[1] = uint8_t(y * 23), p[2] = uint8_t((x + y) * 5);
          break;
        case Source::kTwelveColours:
        case Source::kFourColours: {
          const int n = source == Source::kTwelveColours ? 12 : 4;
          // Colours come in runs of three pixels, shifted by one entry per line. At x = 7, y = 4
          // the index is 2 + 4 = 6, which is entry 6 of twelve but entry 6 % 4 = 2, red, of four.
          const uint8_t* c = kColours[(x / 3 + y) % n];
          p[0] = c[0], p[1] = c[1], p[2] = c[2];
          break;
        }
        case Source::kBilevel: {
          // The sum is x * (y + 1), so a pixel is black where x or y + 1 is a multiple of 3: (1,
          // 2) gives 3 and black, (1, 1) gives 2 and white. Column 0 is all black.
          const uint8_t v = (x * y + x) % 3 == 0 ? 0 : 255;
          p[0] = p[1] = p[2] = v;
          break;
        }
      }
    }
  }
  return image;
}

// What the driver must report for one page: {8, 3} is an RGB page, {4, 1} a 16-colour page with
// packed pixels.
struct Variant {
  int32_t bits;
  int32_t samples;
};

// One file to generate and what must come of it. The entries of pages stand in file order, and why
// is printed only when pages is empty.
struct GeneratedCase {
  const char* name;
  Peer writer;
  Source source;
  const char* extension;       // of the written file
  std::string command;         // {in} the source PPM, {out} the file, {tmp} a scratch file
  std::vector<Variant> pages;  // empty: the driver refuses the file by design
  // Applies to the driver's pixels only, when ToRgb gives them colours; the peer's image arrives
  // as RGB already.
  Colours colours = Colours::kByTags;
  const char* why = "";
  // When the writer means the other colour by each bit: only the partition
  // is compared with it, the colours with these other readers.
  std::vector<Peer> polarityReaders = {};
};

// gtest prints the parameter through this operator; without it a failure would show the raw bytes
// of the struct.
std::ostream& operator<<(std::ostream& out, const GeneratedCase& c) { return out << c.name; }

// Replaces every occurrence of key. The search resumes behind the inserted value, so a value that
// contains the key is not expanded again. The key must not be empty: it would match at every
// position and the loop would not end.
std::string Fill(std::string text, const std::string& key, const std::string& value) {
  for (size_t at = text.find(key); at != std::string::npos;
       at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

// The name in missing is set before the check, so it is filled in on success too; callers read it
// only after false.
bool WriterAvailable(Peer peer, std::string* missing) {
  switch (peer) {
    case Peer::kImageMagick: *missing = "convert"; return HaveProgram("convert");
    case Peer::kNetpbm:
      *missing = "ppmtopcx and pcxtoppm";
      // Both directions are needed, because the file is compared with what its own writer's
      // package decodes from it.
      return HaveProgram("ppmtopcx") && HaveProgram("pcxtoppm");
    case Peer::kPillow: *missing = "Pillow for /usr/bin/python3"; return HavePillow();
  }
  return false;
}

// Pillow writes through a program of its own: mode is the command.
const char* const kPillowWrite =
    "import sys\n"
    "from PIL import Image\n"
    "Image.open(sys.argv[1]).convert(sys.argv[3]).save(sys.argv[2], 'PCX')\n";

// Whether palette16 entry 0 of page index is white: the photometric rule of
// one- and two-bit pages.
bool FirstEntryWhite(const Bytes& file, size_t index) {
  // A file that starts with B1 68 has a header for each page at that page's offset. Any other file
  // has its one header at 0, and index plays no part.
  const std::vector<uint32_t> offsets = DcxOffsets(file);
  const size_t at =
      (file.size() >= 4 && file[0] == 0xB1 && file[1] == 0x68) ? offsets.at(index) : 0;
  // In a single PCX file these are bytes 16, 17 and 18. The checked access throws on a file too
  // short, which fails the test instead of reading past the end.
  return file.at(at + 16) == 255 && file.at(at + 17) == 255 && file.at(at + 18) == 255;
}

class GeneratedFiles : public ::testing::TestWithParam<GeneratedCase> {};

// Each case has its writer make a file, reads it with the driver, checks the tags and stored
// bytes, then compares the decoded pixels with the writer's own decoding. The source image is not
// the reference, since options such as -colors or mode L change the pixels before they are
// written.
TEST_P(GeneratedFiles, DriverAndCodecSeeWhatTheWriterSees) {
  const GeneratedCase& c = GetParam();
  if (!PeersRunHere()) GTEST_SKIP() << "the other programs run on Linux only";
  std::string missing;
  if (!WriterAvailable(c.writer, &missing)) GTEST_SKIP() << missing << " not installed";

  TempDir dir;
  const std::filesystem::path in = dir.File("source.ppm");
  const std::filesystem::path out = dir.File(std::string("written.") + c.extension);
  WritePpm(in, MakeSource(c.source));
  bool written = false;
  if (c.writer == Peer::kPillow) {
    // The order of the arguments must match argv[1] to argv[3] in kPillowWrite; command is the
    // bare mode here, not a shell line.
    written = RunPython(kPillowWrite, {in.string(), out.string(), c.command}, dir.path());
  } else {
    // Paths are quoted because the result goes through a shell. A command without {tmp} passes
    // through the last step unchanged.
    std::string command = Fill(Fill(Fill(c.command, "{in}", Quote(in)), "{out}", Quote(out)),
                               "{tmp}", Quote(dir.File("scratch.gif")));
    written = RunShell(command, dir.File("peer.log"));
  }
  ASSERT_TRUE(written && std::filesystem::exists(out)) << "the writer failed: " << c.command;

  const Bytes file = ReadFileBytes(out);
  const DriverDoc doc = ReadWithDriver(out, 100);
  if (c.pages.empty()) {
    // The header check accepts 1x1, 2x1, 4x1, 8x1 and 8x3 with encoding 1 only.
    EXPECT_EQ(doc.openStatus, TAV_E_BAD_HEADER) << "refused by design: " << c.why;
    return;
  }
  ASSERT_EQ(doc.openStatus, 0);
  EXPECT_EQ(doc.kind, std::string(c.extension) == "dcx" ? TAV_KIND_DCX : TAV_KIND_PCX);
  // This must stop the test on a mismatch, because the loop indexes doc.pages by the expected
  // count.
  ASSERT_EQ(doc.pageCount, int32_t(c.pages.size()));
  for (size_t i = 0; i < c.pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    const DriverPage& page = doc.pages[i];
    ASSERT_EQ(page.status, 0);
    EXPECT_EQ(page.width, kWidth);
    EXPECT_EQ(page.length, kHeight);
    EXPECT_EQ(page.bits, c.pages[i].bits);
    EXPECT_EQ(page.samples, c.pages[i].samples);
    const bool rgb = c.pages[i].samples == 3;
    EXPECT_EQ(page.planar, rgb ? TAV_PLANAR_PCX_LINES : 1);
    // RGB pages give 2, pages of 4 or 8 bits give 3 for palette. Pages of 1 or 2 bits give 0 when
    // entry 0 is white and 1 otherwise, even with four real colours, which is why Netpbm_Packed4
    // compares through the colour map.
    EXPECT_EQ(page.photometric, rgb ? 2 : page.bits >= 4 ? 3 : FirstEntryWhite(file, i) ? 0 : 1);
    // Three bytes per entry: 256 entries make 768, and the header's 16 make 48, also for pages of
    // 1 or 2 bits.
    EXPECT_EQ(page.colorMap.size(), rgb ? 0u : page.bits == 8 ? 768u : 48u);
    EXPECT_EQ(page.stored, StoredPageBytes(file, i));
    EXPECT_EQ(page.endCode, TAV_E_END_OF_DATA);

    const Decoded decoded = Decode(page);
    ASSERT_TRUE(decoded.ok()) << decoded.decode.message << decoded.unpack.message;
    RgbImage theirs;
    std::string why;
    ASSERT_TRUE(PeerDecode(c.writer, out, int(i), dir.path(), &theirs, &why)) << why;
    const RgbImage ours = ToRgb(page, decoded.pixels, c.colours);
    if (c.polarityReaders.empty()) {
      EXPECT_EQ(FirstDifference(ours, theirs), "") << "against " << PeerName(c.writer);
      continue;
    }
    // The writer swaps the two colours, so only the grouping of pixels into equal colours can
    // agree with it.
    EXPECT_EQ(PartitionDifference(decoded.pixels, page.width, page.length, theirs), "");
    // The difference is required: if the writer ever reads its bits as the tags do, this fails and
    // shows that the case no longer needs polarityReaders.
    EXPECT_NE(FirstDifference(ours, theirs), "")
        << "the writer's polarity is no longer the other one";
    for (Peer reader : c.polarityReaders) {
      // A reader that is not installed drops only its own comparison; the checks above still
      // count.
      if (reader == Peer::kPillow && !HavePillow()) continue;
      if (reader == Peer::kNetpbm && !HaveProgram("pcxtoppm")) continue;
      RgbImage other;
      ASSERT_TRUE(PeerDecode(reader, out, int(i), dir.path(), &other, &why)) << why;
      EXPECT_EQ(FirstDifference(ours, other), "") << "against " << PeerName(reader);
    }
  }
}

// Runs when the tests are registered, on every platform, so it only builds data and starts no
// program.
std::vector<GeneratedCase> Cases() {
  using P = Peer;
  using S = Source;
  return {
      {"ImageMagick_Rgb", P::kImageMagick, S::kManyColours, "pcx", "convert {in} {out}", {{8, 3}}},
      {"ImageMagick_Palette",
       P::kImageMagick,
       S::kTwelveColours,
       "pcx",
       "convert {in} -colors 12 {out}",
       {{8, 1}}},
      // ImageMagick writes one bit per pixel for a two-colour palette image,
      // with set bits where its own palette16 says black; it reads them back
      // so, while netpbm and Pillow (and the tags) take a set bit for white.
      {"ImageMagick_Bilevel",
       P::kImageMagick,
       S::kBilevel,
       "pcx",
       "convert {in} -monochrome gif:{tmp} && convert {tmp} {out}",
       {{1, 1}},
       Colours::kByTags,
       "",
       {P::kNetpbm, P::kPillow}},
      {"ImageMagick_TwoPageDcx",
       P::kImageMagick,
       S::kManyColours,
       "dcx",
       "convert {in} '(' {in} -colors 8 ')' {out}",
       {{8, 3}, {8, 1}}},
      {"Pillow_Mode1", P::kPillow, S::kBilevel, "pcx", "1", {{1, 1}}},
      {"Pillow_ModeL", P::kPillow, S::kManyColours, "pcx", "L", {{8, 1}}},
      {"Pillow_ModeP", P::kPillow, S::kManyColours, "pcx", "P", {{8, 1}}},
      {"Pillow_ModeRgb", P::kPillow, S::kManyColours, "pcx", "RGB", {{8, 3}}},
      {"Netpbm_8bit",
       P::kNetpbm,
       S::kTwelveColours,
       "pcx",
       "ppmtopcx -8bit {in} > {out}",
       {{8, 1}}},
      {"Netpbm_24bit",
       P::kNetpbm,
       S::kManyColours,
       "pcx",
       "ppmtopcx -24bit {in} > {out}",
       {{8, 3}}},
      // Packed pixels in one plane; the header's 16 colours are the palette.
      {"Netpbm_Packed16",
       P::kNetpbm,
       S::kTwelveColours,
       "pcx",
       "ppmtopcx -packed {in} > {out}",
       {{4, 1}},
       Colours::kColorMap},
      {"Netpbm_Packed4",
       P::kNetpbm,
       S::kFourColours,
       "pcx",
       "ppmtopcx -packed {in} > {out}",
       {{2, 1}},
       Colours::kColorMap},
      {"Netpbm_OnePlane",
       P::kNetpbm,
       S::kBilevel,
       "pcx",
       "ppmtopcx -planes=1 {in} > {out}",
       {{1, 1}},
       Colours::kColorMap},
      // Planar output of one bit in several planes is refused.
      {"Netpbm_Planar",
       P::kNetpbm,
       S::kTwelveColours,
       "pcx",
       "ppmtopcx {in} > {out}",
       {},
       Colours::kByTags,
       "1 bit x 4 planes"},
      {"Netpbm_TwoPlanes",
       P::kNetpbm,
       S::kFourColours,
       "pcx",
       "ppmtopcx -planes=2 {in} > {out}",
       {},
       Colours::kByTags,
       "1 bit x 2 planes"},
      {"Netpbm_ThreePlanes",
       P::kNetpbm,
       S::kTwelveColours,
       "pcx",
       "ppmtopcx -planes=3 {in} > {out}",
       {},
       Colours::kByTags,
       "1 bit x 3 planes"},
  };
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Writers, GeneratedFiles, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Stands outside the case table because pbmtopcx has its own availability check. As a plain test
// it has no Writers/ prefix, so a filter on the parameterised names does not select it.
TEST(GeneratedFiles, PbmToPcx) {
  if (!PeersRunHere()) GTEST_SKIP() << "the other programs run on Linux only";
  if (!HaveProgram("pbmtopcx")) GTEST_SKIP() << "pbmtopcx is not part of the installed netpbm";
  TempDir dir;
  const std::filesystem::path in = dir.File("source.ppm");
  const std::filesystem::path out = dir.File("written.pcx");
  WritePpm(in, MakeSource(Source::kBilevel));
  // The source holds only 0 and 255, so a plain threshold keeps every pixel, where dithering is
  // not needed.
  ASSERT_TRUE(
      RunShell("ppmtopgm " + Quote(in) + " | pgmtopbm -threshold | pbmtopcx > " + Quote(out),
               dir.File("log")));
  const DriverDoc doc = ReadWithDriver(out);
  ASSERT_EQ(doc.openStatus, 0);
  ASSERT_EQ(doc.pageCount, 1);
  const DriverPage& page = doc.pages[0];
  EXPECT_EQ(page.bits, 1);
  EXPECT_EQ(page.stored, StoredPageBytes(ReadFileBytes(out), 0));
  const Decoded decoded = Decode(page);
  ASSERT_TRUE(decoded.ok()) << decoded.decode.message << decoded.unpack.message;
  RgbImage theirs;
  std::string why;
  ASSERT_TRUE(PeerDecode(Peer::kNetpbm, out, 0, dir.path(), &theirs, &why)) << why;
  EXPECT_EQ(FirstDifference(ToRgb(page, decoded.pixels, Colours::kColorMap), theirs), "");
}

}  // namespace
}  // namespace tavpcx::test
