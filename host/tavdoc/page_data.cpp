// Checks of stored data against the page it belongs to, and the re-lining
// of data whose lines are not of the driver's length.
#include <tav/pcxcodec.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <tav/pcxcodec.hpp>
#include <vector>

#include "document_impl.h"

namespace tavpcx::doc {
namespace internal {

// The bytes that coded data decode to, counted up to `wanted` without
// decoding: a byte with both top bits set is a run of its low six bits' count
// of the byte after it (nothing when no byte follows), any other byte stands
// for itself. Data that give fewer bytes than their page holds cannot be
// right, however they are read.
//
// Every page read is counted on the thread that reads the document, so the
// walk goes eight bytes at a time with no branch on the data. A byte is a
// run's value exactly when the byte before it began a run; a table indexed
// by which of the eight bytes look like run bytes, and by whether the first
// is a value, gives which of them begin runs (as a byte mask), how many
// stand for themselves, and whether the next word's first byte is a value.
namespace {
struct WordCount {
  uint64_t runStarts = 0;  // 0xFF in the bytes that begin a run
  uint32_t literals = 0;
  uint32_t nextIsValue = 0;
};

constexpr std::array<WordCount, 512> kWordCounts = [] {
  std::array<WordCount, 512> t{};
  for (uint32_t value = 0; value < 2; ++value) {
    for (uint32_t looks = 0; looks < 256; ++looks) {
      WordCount& w = t[value * 256 + looks];
      uint32_t isValue = value;
      for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t run = (looks >> k) & 1;
        if (!isValue && run) w.runStarts |= uint64_t(0xFF) << (8 * k);
        if (!isValue && !run) ++w.literals;
        isValue = !isValue && run;
      }
      w.nextIsValue = isValue;
    }
  }
  return t;
}();
}  // namespace

void FillCount::Add(const uint8_t* bytes, size_t size) {
  constexpr uint64_t kTopBits = 0x8080808080808080u;
  constexpr uint64_t kCounts = 0x3F3F3F3F3F3F3F3Fu;
  constexpr uint64_t kEven = 0x00FF00FF00FF00FFu;
  if (size == 0) return;
  int64_t n = n_;
  uint32_t value = value_;  // 1: the next byte is the value of the run before it
  size_t k = 0;
  while (k + 8 <= size) {
    // Lanes of 16 bits hold the counts of at most 4096 bytes.
    const size_t end = std::min(size & ~size_t(7), k + 4096);
    uint64_t pairs = 0;  // run counts summed in four 16-bit lanes
    for (; k < end; k += 8) {
      uint64_t w;
      std::memcpy(&w, bytes + k, 8);
      if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
      // Bit 7 of each byte that has both top bits set, gathered into bits 56..63.
      const uint64_t looks = (((w & (w << 1) & kTopBits) >> 7) * 0x0102040810204080u) >> 56;
      const WordCount& c = kWordCounts[value * 256 + uint32_t(looks)];
      const uint64_t counts = w & kCounts & c.runStarts;
      pairs += (counts & kEven) + ((counts >> 8) & kEven);
      n += c.literals;
      value = c.nextIsValue;
    }
    for (; pairs != 0; pairs >>= 16) n += int64_t(pairs & 0xFFFF);
  }
  for (; k < size; ++k) {
    const uint32_t b = bytes[k];
    if (value) {
      value = 0;
    } else if (b >= 0xC0) {
      n += b & 0x3F;
      value = 1;
    } else {
      ++n;
    }
  }
  n_ = n;
  value_ = value;
  last_ = bytes[size - 1];
}

int64_t DecodedLength(const std::vector<uint8_t>& data, int64_t wanted) {
  // In steps, so that data long past the page's end are not all counted.
  constexpr size_t kStep = size_t(1) << 16;
  FillCount count;
  for (size_t at = 0; at < data.size();) {
    const size_t n = std::min(data.size() - at, kStep);
    count.Add(data.data() + at, n);
    at += n;
    if (count.SoFar() >= wanted && at < data.size()) return count.SoFar();
  }
  return count.AtEnd();
}

// "N bytes of data decode to D of the T bytes of a page of W x H pixels"
std::string ShortData(const StoredPage& page, int64_t decoded, int64_t wanted) {
  return ShortDataOf(page.info, int64_t(page.data.size()), decoded, wanted);
}

// Whether a page's lines are of another length than the one the driver
// writes into the header (other writers use the fewest bytes, or pad more):
// such data would decode skewed under the driver's header.
bool LinesToRecode(const PageInfo& i) {
  return i.bytesPerLine != host::codec::EvenBytesPerLine(i.width, i.bitsPerSample);
}

// The page coded again with lines of the driver's length, the same pixels:
// each plane line cut or padded (with zeros) past its last pixel's byte. A
// plane line at a time, so that what this holds beside the data is a line.
StoredPage Relined(const StoredPage& sp, const std::string& document, int32_t pageNo) {
  namespace codec = host::codec;
  const PageInfo& i = sp.info;
  const int32_t to = codec::EvenBytesPerLine(i.width, i.bitsPerSample);
  const size_t from = size_t(std::max(i.bytesPerLine, 0));
  std::vector<uint8_t> line(std::max(from, size_t(to)), 0);
  StoredPage out;
  out.info = i;
  out.info.bytesPerLine = to;
  out.from = sp.from;
  out.data.reserve(sp.data.size() + sp.data.size() / 8);
  TavPcxRun run{0, 0};
  size_t in = 0;
  const int64_t planeLines = int64_t(i.samplesPerPixel) * i.height;
  for (int64_t k = 0; k < planeLines; ++k) {
    size_t used = 0;
    if (TavPcxDecodeLine(sp.data.data() + in, sp.data.size() - in, &used, &run, line.data(),
                         int32_t(from)) != TAV_CODEC_OK) {
      throw Error(ErrorKind::Damaged, 0, document, pageNo,
                  "row " + std::to_string(k / i.samplesPerPixel + 1) +
                      ": the coded data end inside the row");
    }
    in += used;
    // Past the kept bytes the longer line is zeros.
    if (size_t(to) > from) std::fill(line.begin() + std::ptrdiff_t(from), line.end(), 0);
    const codec::CodecResult encoded = codec::EncodePcxRle(
        std::span<const uint8_t>(line.data(), size_t(to)), codec::PcxLayout{to, 1, 1}, out.data);
    if (!encoded.ok()) throw Error(ErrorKind::Other, 0, document, pageNo, encoded.message);
  }
  out.info.storedBytes = int64_t(out.data.size());
  return out;
}

int64_t FillWanted(const PageInfo& i) {
  if (i.bytesPerLine < 1 || i.samplesPerPixel < 1 || i.height < 1) return -1;
  // A picture over the pixel limit is refused with its size when it is
  // decoded; that says more than how short its data are.
  if (const uint64_t limit = MaxPixels();
      limit != 0 && uint64_t(std::max(i.width, 0)) * uint64_t(i.height) > limit) {
    return -1;
  }
  return int64_t(i.bytesPerLine) * i.samplesPerPixel * i.height;
}

}  // namespace internal
using namespace internal;

void Document::Impl::CheckWhole(const StoredPage& sp, int32_t page) const {
  const int64_t wanted = FillWanted(sp.info);
  if (wanted < 0) return;
  CheckFill(sp.info, int64_t(sp.data.size()), DecodedLength(sp.data, wanted), page);
}

void Document::Impl::CheckFill(const PageInfo& i, int64_t stored, int64_t decoded,
                               int32_t page) const {
  const int64_t wanted = FillWanted(i);
  if (wanted < 0 || decoded >= wanted) return;
  const int64_t size = StreamSize();
  const int64_t start = PageStart(page);
  const std::string fill = ShortDataOf(i, stored, decoded, wanted);
  if (size >= 0 && start >= 0 && start + kPcxHeaderBytes + stored >= size) {
    throw Error(ErrorKind::Damaged, 0, name, page,
                "truncated at byte " + std::to_string(size) + " (" + fill + ")");
  }
  throw Error(ErrorKind::Damaged, 0, name, page, "damaged: " + fill);
}

void Document::Impl::CheckInfo(const PageInfo& i, int32_t pageNo) const {
  const bool known = (i.samplesPerPixel == 1 && (i.bitsPerSample == 1 || i.bitsPerSample == 2 ||
                                                 i.bitsPerSample == 4 || i.bitsPerSample == 8)) ||
                     (i.samplesPerPixel == 3 && i.bitsPerSample == 8);
  if (!known) {
    Refuse(pageNo, "a page of " + std::to_string(i.bitsPerSample) + " bits x " +
                       std::to_string(i.samplesPerPixel) + " samples cannot be stored");
  }
  if (i.width < 1 || i.width > kMaxEdge || i.height < 1 || i.height > kMaxEdge) {
    Refuse(pageNo, "a page of " + std::to_string(i.width) + " x " + std::to_string(i.height) +
                       " pixels cannot be stored (1 to 32767 each way)");
  }
  // The header holds the window's edges, origin plus size, in 16 bits.
  if (i.xPosition < -kMaxEdge || int64_t(i.xPosition) + i.width > kMaxEdge ||
      i.yPosition < -kMaxEdge || int64_t(i.yPosition) + i.height > kMaxEdge) {
    Refuse(pageNo, "a page at " + std::to_string(i.xPosition) + "," + std::to_string(i.yPosition) +
                       " of " + std::to_string(i.width) + " x " + std::to_string(i.height) +
                       " pixels reaches beyond -32767 .. 32767");
  }
  if (i.xResolution < 0 || i.xResolution > kMaxEdge || i.yResolution < 0 ||
      i.yResolution > kMaxEdge) {
    Refuse(pageNo, "a resolution of " + std::to_string(i.xResolution) + " x " +
                       std::to_string(i.yResolution) + " dpi cannot be stored (0 to 32767)");
  }
  if (i.pcxVersion < 0 || i.pcxVersion > 255) {
    Refuse(pageNo, "PCX version " + std::to_string(i.pcxVersion) + " does not fit its byte");
  }
  // Lines of another length than the driver's are coded again on writing
  // (Relined); lines too short for the width cannot be right.
  const int32_t least = host::codec::MinBytesPerLine(i.width, i.bitsPerSample);
  if (i.bytesPerLine < least || i.bytesPerLine > kMaxEdge) {
    Refuse(pageNo, "lines of " + std::to_string(i.bytesPerLine) + " bytes cannot hold " +
                       std::to_string(i.width) + " pixels of " + std::to_string(i.bitsPerSample) +
                       (i.bitsPerSample == 1 ? " bit" : " bits"));
  }
}

void Document::Impl::CheckWritable(const StoredPage& page, int32_t pageNo) const {
  const PageInfo& i = page.info;
  CheckInfo(i, pageNo);
  const int64_t wanted = int64_t(i.bytesPerLine) * i.samplesPerPixel * i.height;
  if (const int64_t decoded = DecodedLength(page.data, wanted); decoded < wanted) {
    Refuse(pageNo, ShortData(page, decoded, wanted));
  }
  CheckFrom(i, page.from, pageNo);
}

void Document::Impl::CheckFrom(const PageInfo& i, DocKind from, int32_t pageNo) const {
  if (kind == DocKind::Dcx && i.samplesPerPixel == 1 && i.bitsPerSample == 8 &&
      from != DocKind::Dcx) {
    Fail(0, pageNo,
         "an 8-bit gray or palette page needs a trailing palette, which a DCX page cannot "
         "hold; store it as binary or rgb");
  }
}

}  // namespace tavpcx::doc
