// Reading files of other programs with the driver and the host codec, and
// asking those programs (ImageMagick, Pillow, netpbm) what they decode from
// the same files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <tav/pcxcodec.hpp>
#include <vector>

#include "support/peer_files.h"

namespace tavpcx::test {

using Bytes = std::vector<uint8_t>;

// ---- The driver's view of a file --------------------------------------------

struct DriverPage {
  int32_t status = 0;  // of TavPcxPageOpen
  int32_t width = 0, length = 0, bits = 0, samples = 0, photometric = -1, planar = 0;
  int32_t bytesPerLine = 0, xPosition = 0, yPosition = 0, version = 0, compression = 0;
  uint32_t xResolution = 0, yResolution = 0;
  bool hasColorMap = false, hasPaletteAux = false;
  std::vector<uint16_t> colorMap;
  Bytes stored;         // everything TavPcxPageRead delivered
  int32_t endCode = 0;  // the code of the read that ended the data
};

struct DriverDoc {
  int32_t openStatus = 0;  // of TavPcxDocOpen
  int32_t kind = 0;
  int32_t pageCount = 0;
  std::vector<DriverPage> pages;  // every page, in order
};

// Opens the file through the driver's own file streams, reads every page's
// tags and data (in pieces of piece bytes), and closes it again.
DriverDoc ReadWithDriver(const std::filesystem::path& file, int32_t piece = 4096);
// The same for any stream name (a URL, say).
DriverDoc ReadNamedWithDriver(const std::string& name, int32_t piece = 4096);

// ---- An independent reading of the same bytes ---------------------------------

// The page data that a file holds for page index (from 0), by the layout of
// the formats: a PCX file's data run from 128 to its 256-colour palette
// marker (769 bytes before the end) or to its end; a DCX page's from its
// offset + 128 to the next higher page offset or the end of the file.
Bytes StoredPageBytes(const Bytes& file, size_t index);
// The page offsets of a DCX directory, up to its first zero entry.
std::vector<uint32_t> DcxOffsets(const Bytes& file);

// ---- Decoding with the host codec ---------------------------------------------

struct Decoded {
  host::codec::CodecResult decode;
  host::codec::CodecResult unpack;
  Bytes pixels;  // one byte per sample, row by row (three per pixel for RGB)
  bool ok() const { return decode.ok() && unpack.ok(); }
};

Decoded Decode(const DriverPage& page);

struct RgbImage {
  int width = 0;
  int height = 0;
  Bytes rgb;  // three bytes per pixel, row by row
};

// How palette values become colours when comparing with a peer.
enum class Colours {
  kByTags,    // three samples are RGB; PhotometricInterpretation 3 indexes the
              // ColorMap; 0 and 1 are gray levels (0 white / 0 black)
  kColorMap,  // every one-plane value indexes the ColorMap
};

RgbImage ToRgb(const DriverPage& page, const Bytes& pixels, Colours colours);

// ---- Peers ------------------------------------------------------------------------

// Whether the peers can run where the tests run (not under Wine).
bool PeersRunHere();
bool HaveProgram(const std::string& name);
bool HavePillow();
// Runs a shell command with its output sent to log; true when it exits 0.
bool RunShell(const std::string& command, const std::filesystem::path& log);
std::string Quote(const std::filesystem::path& path);
// Runs a Python program with Debian's interpreter (which has Pillow).
bool RunPython(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& folder);

const char* PeerName(Peer peer);
// Whether PeerDecode can answer for that file here: on Linux when the peer
// is installed; under Wine when the build machine decoded the file (only
// the other suites' files, page 0).
bool PeerCanDecode(Peer peer, const std::filesystem::path& file, int index);
// Has the peer decode page index (from 0) of file to RGB, working in folder;
// false with the reason in *why when it cannot.
bool PeerDecode(Peer peer, const std::filesystem::path& file, int index,
                const std::filesystem::path& folder, RgbImage* image, std::string* why);

// A binary PPM (P6, or P5 widened to RGB), maxval 255.
bool ReadPpm(const std::filesystem::path& path, RgbImage* image, std::string* why);
void WritePpm(const std::filesystem::path& path, const RgbImage& image);

// The first differing pixel, or "" when the images are the same.
std::string FirstDifference(const RgbImage& ours, const RgbImage& theirs);
// For images whose palettes mean different colours to different readers:
// "" when values and peer colours correspond one to one.
std::string PartitionDifference(const Bytes& values, int width, int height, const RgbImage& theirs);

}  // namespace tavpcx::test
