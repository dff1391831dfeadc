// The files that other programs wrote, from the test suites of other image
// libraries, kept beside the project: one table of what each file is, for
// every test that reads them. A case names the file, the tags the driver
// gives its page, the reader whose picture of it ours must match, and what
// the host codec makes of the page's data.
#pragma once

#include <tav/tavpcxn.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <tav/pcxcodec.hpp>
#include <vector>

namespace tavpcx::test {

enum class Peer { kNetpbm, kImageMagick, kPillow };

enum class PeerOutcome {
  kRefused,        // the driver does not accept the header, by design
  kSamePixels,     // decodes, and the reference reader sees the same colours
  kSamePartition,  // decodes; the reader means other colours by the same values
  kDecodeRefused,  // the driver serves it; the host codec refuses the data
};

struct PeerFileCase {
  const char* file = "";
  PeerOutcome outcome = PeerOutcome::kSamePixels;

  // The tags of the driver's one page.
  int32_t kind = TAV_KIND_PCX;
  int32_t width = 0, length = 0, bits = 0, samples = 0, photometric = 0;
  size_t colorMapValues = 0;
  int32_t xPosition = 0, yPosition = 0;
  uint32_t dpi = 300;  // both resolutions after inference

  // The reader compared with, and what it decodes when not the file itself.
  Peer reference = Peer::kNetpbm;
  const char* referenceFile = nullptr;
  const char* why = "";  // for refusals and for the reference chosen

  // The host codec on the first page's data, where known: its error, the
  // coded bytes the image uses (what follows is palette or padding), and
  // where a refusal's message says it stopped.
  bool codecKnown = false;
  host::codec::CodecError codecError = host::codec::CodecError::kNone;
  size_t codecConsumed = 0;
  const char* codecWhere = "";
  // Pillow's pixels of the file are exactly the host codec's.
  bool pillowSamePixels = false;
};

std::ostream& operator<<(std::ostream& out, const PeerFileCase& c);

// Every case, and those that say what the codec makes of the data, or that
// Pillow sees the codec's pixels.
const std::vector<PeerFileCase>& PeerFileCases();
std::vector<PeerFileCase> PeerFileCasesWithCodec();
std::vector<PeerFileCase> PeerFileCasesForPillow();

// The file's name as a test name: letters and digits, the rest '_'.
std::string PeerFileTestName(const char* file);

// Where the files are: beside the project, not in it.
std::filesystem::path PeerFile(const char* name);

}  // namespace tavpcx::test
