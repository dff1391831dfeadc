/*
 * Holds the table of expectations for files written by other programs, and the lookups that tests
 * use to walk it. Small helpers each take a case by value, change a few fields and return it, so a
 * row reads from the inside out: Image or Refused makes the case, and the wrappers around it add
 * the reference reader, resolution, codec result and so on. PeerFileCases builds the table once,
 * and the two filtered lists are copied from it by flags that the wrappers set.
 */
#include "support/peer_files.h"

#include <cctype>

namespace tavpcx::test {
namespace {

using host::codec::CodecError;

// Leaves the tag fields at their defaults, which say nothing about the refused file. The strings
// are kept as pointers here and in the other helpers, so they must outlive the case, as literals
// do.
PeerFileCase Refused(const char* file, const char* why) {
  PeerFileCase c;
  c.file = file;
  c.outcome = PeerOutcome::kRefused;
  c.why = why;
  return c;
}

PeerFileCase Image(const char* file, PeerOutcome outcome, int32_t width, int32_t length,
                   int32_t bits, int32_t samples, int32_t photometric, size_t colorMapValues) {
  PeerFileCase c;
  c.file = file;
  c.outcome = outcome;
  c.width = width;
  c.length = length;
  c.bits = bits;
  c.samples = samples;
  c.photometric = photometric;
  c.colorMapValues = colorMapValues;
  return c;
}

// Replaces any reason set further in, as Reference does too.
PeerFileCase With(PeerFileCase c, Peer reference, const char* why) {
  c.reference = reference;
  c.why = why;
  return c;
}

// Another reader's decoding of the file, kept beside it as an image.
PeerFileCase Reference(PeerFileCase c, const char* file, const char* why) {
  c.reference = Peer::kImageMagick;
  c.referenceFile = file;
  c.why = why;
  return c;
}

PeerFileCase Dcx(PeerFileCase c) {
  c.kind = TAV_KIND_DCX;
  return c;
}

PeerFileCase Origin(PeerFileCase c, int32_t x, int32_t y) {
  c.xPosition = x;
  c.yPosition = y;
  return c;
}

PeerFileCase Dpi(PeerFileCase c, uint32_t dpi) {
  c.dpi = dpi;
  return c;
}

// The codec decodes the data, using consumed coded bytes.
PeerFileCase Coded(PeerFileCase c, size_t consumed) {
  c.codecKnown = true;
  c.codecConsumed = consumed;
  return c;
}

// The codec refuses the data, having used consumed bytes, and says where.
PeerFileCase CodecFails(PeerFileCase c, CodecError error, size_t consumed, const char* where,
                        const char* why) {
  c.codecKnown = true;
  c.codecError = error;
  c.codecConsumed = consumed;
  c.codecWhere = where;
  // An empty why keeps the reason the inner case already has.
  if (*why != '\0') c.why = why;
  return c;
}

PeerFileCase PillowAgrees(PeerFileCase c) {
  c.pillowSamePixels = true;
  return c;
}

// Byte counts written as differences show what is left out of the coded data. A full palette block
// is 1 + 3 * 256 = 769 bytes, so 1249 - 769 leaves 480; 22361 - 128 - 789 also takes off the
// header and 20 zero bytes, and leaves 21444. A row without Coded or CodecFails makes no claim
// about the codec, even if it has PillowAgrees.
std::vector<PeerFileCase> MakeCases() {
  using O = PeerOutcome;
  return {
      PillowAgrees(Coded(With(Dcx(Image("im-input.dcx", O::kSamePixels, 70, 46, 8, 3, 2, 0)),
                              Peer::kImageMagick, "pcxtoppm reads no DCX"),
                         10716)),
      PillowAgrees(Coded(Image("im-input.pcx", O::kSamePixels, 70, 46, 8, 3, 2, 0), 10716)),
      Refused("kimg-16color.pcx", "1 bit x 4 planes"),
      Coded(With(Image("kimg-CGA_FSD.pcx", O::kSamePartition, 320, 200, 2, 1, 1, 48), Peer::kNetpbm,
                 "a CGA palette: the header's bytes mean other colours to other readers"),
            13487),
      Refused("kimg-ICONDOC.pcx", "1 bit x 3 planes, version 4"),
      PillowAgrees(Coded(Image("kimg-bw.pcx", O::kSamePixels, 32, 32, 8, 3, 2, 0), 1521)),
      // pcxtoppm wants the marker right after the data, Pillow stops, and
      // ImageMagick's colours are not the palette's; the reference image of
      // the file's own suite agrees with the palette. 20 zero bytes and the
      // 769-byte palette follow the image.
      Coded(Reference(Image("kimg-ccbug_463951.pcx", O::kSamePixels, 581, 400, 8, 1, 3, 768),
                      "kimg-ccbug_463951.png",
                      "20 zero bytes between the data and the palette marker"),
            22361 - 128 - 789),
      Refused("kimg-dice_rgba.pcx", "8 bits x 4 planes (RGBA)"),
      Coded(Image("kimg-indexed4.pcx", O::kSamePixels, 32, 32, 4, 1, 3, 48), 378),
      PillowAgrees(
          Coded(Image("kimg-indexed8.pcx", O::kSamePixels, 32, 32, 8, 1, 3, 768), 1249 - 769)),
      Coded(Image("kimg-mono.pcx", O::kSamePixels, 581, 400, 1, 1, 1, 48), 32202),
      PillowAgrees(Coded(Image("kimg-rgb.pcx", O::kSamePixels, 32, 32, 8, 3, 2, 0), 1697)),
      PillowAgrees(Image("kimg-rgb-gimp-2.8.10.pcx", O::kSamePixels, 32, 32, 8, 3, 2, 0)),
      // Hostile and damaged files: refused, and the message says where.
      CodecFails(Image("pil-01r_00.pcx", O::kDecodeRefused, 88, 52, 8, 1, 3, 768),
                 CodecError::kOverlongRun, 27, "line 48, plane 0, byte 9",
                 "12 bytes per line hold no 88 pixels; the runs reach past the image so described"),
      PillowAgrees(Coded(With(Dcx(Image("pil-hopper.dcx", O::kSamePixels, 128, 128, 8, 3, 2, 0)),
                              Peer::kPillow, "pcxtoppm reads no DCX"),
                         50796)),
      PillowAgrees(
          Coded(Image("pil-odd_stride.pcx", O::kSamePixels, 371, 150, 8, 1, 3, 768), 14185 - 769)),
      CodecFails(Refused("pil-ossfuzz-4836216264589312.pcx", "encoding 0x20, 1 bit x 2 planes"),
                 CodecError::kBadLayout, 0, "bytesPerLine 0", ""),
      Refused("pil-p_4_planes.pcx", "1 bit x 4 planes"),
      CodecFails(
          Origin(Image("pil-pcx_overrun.bin", O::kDecodeRefused, 447, 144, 1, 1, 1, 48), 1, 1),
          CodecError::kTruncated, 129, "line 10, plane 0, byte 33",
          "the data end long before 144 lines"),
      Refused("pil-pcx_overrun2.bin", "1 bit x 2 planes"),
      PillowAgrees(Coded(
          Origin(Image("pil-pil184.pcx", O::kSamePixels, 447, 144, 1, 1, 1, 48), 1, 1), 5236)),
      PillowAgrees(
          Coded(Dpi(Image("sdl-sample.pcx", O::kSamePixels, 23, 42, 8, 3, 2, 0), 100), 3150)),
  };
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const PeerFileCase& c) { return out << c.file; }

const std::vector<PeerFileCase>& PeerFileCases() {
  // Built on the first call and kept until the program ends, so references to the table and its
  // cases stay valid.
  static const std::vector<PeerFileCase> cases = MakeCases();
  return cases;
}

std::vector<PeerFileCase> PeerFileCasesWithCodec() {
  std::vector<PeerFileCase> out;
  for (const PeerFileCase& c : PeerFileCases()) {
    if (c.codecKnown) out.push_back(c);
  }
  return out;
}

// Selects by the Pillow flag alone, so a case may come without a known codecConsumed; check
// codecKnown before using that field.
std::vector<PeerFileCase> PeerFileCasesForPillow() {
  std::vector<PeerFileCase> out;
  for (const PeerFileCase& c : PeerFileCases()) {
    if (c.pillowSamePixels) out.push_back(c);
  }
  return out;
}

std::filesystem::path PeerFile(const char* name) {
  // TAV_PEERS_DIR has to be defined by the build. The path is only put together, not checked for
  // existence.
  return std::filesystem::path(TAV_PEERS_DIR) / name;
}

// The extension stays in the name, which keeps im-input.dcx and im-input.pcx apart as im_input_dcx
// and im_input_pcx. Names that differ only in punctuation would collide.
std::string PeerFileTestName(const char* file) {
  std::string name = file;
  for (char& ch : name) {
    // The cast matters because isalnum is undefined for a negative char.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

}  // namespace tavpcx::test
