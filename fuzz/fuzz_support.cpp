/*
 * Turns a fuzz input into repeatable choices, drives one document instance over the stream path
 * those choices pick, and aborts on the first broken expectation. A Session binds the instance to
 * its name and stream table; the page helpers then compare what the library hands out with the raw
 * stream bytes and run the host codec over data read or about to be written. One process-wide flag
 * links faults and checks: arming a fault clears it, disarming sets it, and checks on exact
 * results run only while it is set. All draws advance a single generator, so adding or reordering
 * one changes what a saved input does from that point on.
 */
#include "fuzz_support.h"

#include <tav/tavramn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tav/pcxcodec.hpp>

#include "io/stream_rec.h"
#include "platform/platform.h"

namespace tavpcx::fuzz {
namespace {

namespace codec = host::codec;

// False while a fault is armed: checks that hold only for a stream and a
// heap that never fail are then skipped.
bool strict = true;

// Copies char by char, so it suits ASCII names, the same assumption MemIo::NameOf makes for ANSI
// tables.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

Tag PageTag(PcxPage* page, int32_t id) { return TagListFind(TavPcxPageTags(page), id); }

// A missing tag or a refused value is passed over without a word, so a caller cannot count on the
// value being set.
void SetPageLong(PcxPage* page, int32_t id, int32_t value) {
  Tag tag = PageTag(page, id);
  if (tag != nullptr) TagSetLong(tag, value);
}

// Bytes per value, from which WalkTags sizes its buffers. A type not listed counts as 1 byte, so a
// wider type needs its own case before tags of it are read.
size_t ValueWidth(int32_t type) {
  switch (type) {
    case TAV_FT_SHORT: return 2;
    case TAV_FT_LONG: return 4;
    case TAV_FT_RATIONAL: return 8;
    default: return 1;
  }
}

}  // namespace

void Finding(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  // abort need not flush streams, and it runs no destructors, so the message must be out before
  // it.
  std::fflush(stderr);
  std::abort();
}

void Trace(const char* format, ...) {
  // Looked up once per process: changing the variable after the first call has no effect.
  static const bool enabled = std::getenv("TAV_FUZZ_TRACE") != nullptr;
  if (!enabled) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

// ---- Choices ----

Choices::Choices(const uint8_t* data, size_t size) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
  // The length goes into the upper half of the state. An empty input leaves the bare FNV start
  // value, which serves as a seed like any other.
  state_ = h ^ (uint64_t(size) << 32);
}

uint32_t Choices::Next() {
  // splitmix64
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  // Keeps bits 16 to 47 of the mixed word.
  return uint32_t((z ^ (z >> 31)) >> 16);
}

// n 0 returns before the modulo and draws nothing, so the generator stays where it was; n 1 also
// gives 0 but uses up a draw.
uint32_t Choices::Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }

// ---- Faults ----

Fault Fault::Choose(Choices& choices) {
  static constexpr int32_t kCodes[] = {TAV_E_READ_FAILED,  TAV_E_DISK_FULL,      TAV_E_WRITE_FAILED,
                                       TAV_E_SEEK_FAILED,  TAV_E_INVALID_HANDLE, TAV_E_CANNOT_OPEN,
                                       TAV_E_ACCESS_DENIED};
  Fault fault;
  // Two picks of eight arm something, so about a quarter of the inputs run with a fault and the
  // rest run strict.
  const uint32_t pick = choices.Below(8);
  if (pick == 0) {
    fault.kind = kStreamCall;
    fault.nth = 1 + choices.Below(120);
  } else if (pick == 1) {
    fault.kind = kAllocation;
    fault.nth = 1 + choices.Below(40);
  }
  // Drawn whatever the pick was: Arm ignores both for kNone, and an allocation fault uses sticky
  // but not code.
  fault.sticky = choices.OneIn(3);
  fault.code = kCodes[choices.Below(sizeof kCodes / sizeof kCodes[0])];
  return fault;
}

void Fault::Arm(MemIo& io) const {
  if (kind == kNone) return;
  strict = false;
  // FailCall counts on from the calls already made: after 10 calls, nth 3 fails the 13th, and with
  // sticky those after it too.
  if (kind == kStreamCall) io.FailCall(nth, code, sticky);
  if (kind == kAllocation) platform::SetAllocFailure(nth, sticky);
}

// Resets both kinds, so it needs no record of which was armed. Without it, strict stays false and
// later inputs in the same process skip their exact checks.
void Fault::Disarm(MemIo& io) {
  io.FailCall(0, 0);
  platform::SetAllocFailure(0);
  strict = true;
}

// ---- Session ----

Session::Session(Path path, MemIo& io, const std::string& name, int32_t kind, int32_t capacity,
                 uint32_t streamFlags)
    : path_(path), io_(io), name_(path == Path::kRamStream ? "mem:" + name : name) {
  // Taken before the instance exists, so the destructor can compare against it even if other
  // streams were already live.
  streamsBefore_ = io::LiveStreamCount();
  // Each setup step must succeed, so a fault is to be armed only after construction; a failure
  // injected here would be reported as a finding.
  FUZZ_CHECK(TavPcxNew(&doc_) == 0);
  TagList tags = TavPcxDocTags(doc_);
  Tag nameTag = TagListFind(tags, TAV_TAG_FILE_NAME);
  FUZZ_CHECK(nameTag != nullptr);
  // The count includes the terminating zero: "a.pcx" is passed as 6, and as 10 once "mem:" is in
  // front.
  FUZZ_CHECK(TagSetValues(nameTag, 0, TAV_FT_ASCII, int32_t(name_.size() + 1), name_.c_str()) == 0);
  FUZZ_CHECK(TagSetLong(TagListFind(tags, TAV_TAG_DOC_KIND), kind) == 0);
  FUZZ_CHECK(TagSetLong(TagListFind(tags, TAV_TAG_PAGE_CAPACITY), capacity) == 0);
  FUZZ_CHECK(TagSetLong(TagListFind(tags, TAV_TAG_STREAM_FLAGS), int32_t(streamFlags)) == 0);
  // The table carries the version its MemIo was built with, so that version has to be TableVersion
  // of the same path. The RAM path keeps the table the instance already has.
  if (path_ != Path::kRamStream) FUZZ_CHECK(TavPcxSetIOFns(doc_, io_.Table()) == 0);
}

// io_ is only a reference: the MemIo must outlive the session, because it is still asked for its
// open handles after the free. An injected close failure does not excuse an open handle, since
// MemIo releases the handle in that case too.
Session::~Session() {
  TavPcxFree(doc_);
  // Nothing of the document may stay open once its instance is gone.
  FUZZ_CHECK(io_.OpenHandles() == 0);
  FUZZ_CHECK(io::LiveStreamCount() == streamsBefore_);
}

std::u16string Session::WideName() const { return Widen(name_); }

void Session::Put(const Bytes& bytes) {
  if (path_ == Path::kRamStream) {
    // The temporary name lives until the end of the full expression, so its pointer holds for the
    // whole call.
    FUZZ_CHECK(RamStreamPut(reinterpret_cast<const TavWChar*>(WideName().c_str()), bytes.data(),
                            int32_t(bytes.size())) == 0);
  } else {
    io_.Put(WideName(), bytes.data(), bytes.size());
  }
}

Bytes Session::Stream() const {
  if (path_ != Path::kRamStream) return io_.Get(WideName());
  const std::u16string wide = WideName();
  const auto* key = reinterpret_cast<const TavWChar*>(wide.c_str());
  // The first call, without a buffer, only asks for the size. Missing (negative) and empty (0)
  // both end as an empty result here; Exists tells them apart.
  const int32_t size = RamStreamGet(key, nullptr, 0);
  if (size <= 0) return {};
  Bytes out(static_cast<size_t>(size));
  FUZZ_CHECK(RamStreamGet(key, out.data(), size) == size);
  return out;
}

bool Session::Exists() const {
  if (path_ != Path::kRamStream) return io_.Has(WideName());
  const std::u16string wide = WideName();
  // Size 0 is an existing, empty stream; only a negative result means missing.
  return RamStreamGet(reinterpret_cast<const TavWChar*>(wide.c_str()), nullptr, 0) >= 0;
}

int32_t Session::Open() { return TavPcxDocOpen(doc_); }

int32_t Session::Kind() const { return ListLong(TavPcxDocTags(doc_), TAV_TAG_DOC_KIND, 0); }

int32_t Session::Capacity() const {
  return ListLong(TavPcxDocTags(doc_), TAV_TAG_PAGE_CAPACITY, 0);
}

// A missing tag or unreadable count gives an empty list, but a value below the count that cannot
// be read is a finding. Count 4 gives three offsets, from indexes 1 to 3.
std::vector<int32_t> Session::Offsets() const {
  std::vector<int32_t> out;
  Tag tag = TagListFind(TavPcxDocTags(doc_), TAV_TAG_PAGE_OFFSETS);
  int32_t count = 0;
  if (tag == nullptr || TagGetCount(tag, &count) != 0) return out;
  for (int32_t i = 1; i < count; ++i) {
    int32_t v = 0;
    FUZZ_CHECK(TagGetValues(tag, i, TAV_FT_LONG, 1, &v) == 0);
    out.push_back(v);
  }
  return out;
}

// ---- Pages ----

int32_t ListLong(TagList list, int32_t id, int32_t fallback) {
  Tag tag = TagListFind(list, id);
  int32_t value = 0;
  // Missing and unreadable look the same to the caller, and a stored value equal to the fallback
  // cannot be told from either.
  if (tag == nullptr || TagGetLong(tag, &value) != 0) return fallback;
  return value;
}

void WalkTags(PcxPage* page, Choices& choices, const Bytes& stream) {
  TagList tags = TavPcxPageTags(page);
  const int32_t n = TagListCount(tags);
  FUZZ_CHECK(n >= 0 && n <= 64);
  for (int32_t i = 0; i < n; ++i) {
    Tag tag = TagListGetAt(tags, i);
    FUZZ_CHECK(tag != nullptr);
    int32_t type = 0, count = 0;
    uint32_t flags = 0;
    FUZZ_CHECK(TagGetType(tag, &type) == 0);
    FUZZ_CHECK(TagGetCount(tag, &count) == 0);
    FUZZ_CHECK(TagGetFlags(tag, &flags) == 0);
    // A page opened for reading hands out its tags with bit 2 cleared.
    FUZZ_CHECK((flags & TAV_TAGF_CLEARED_ON_READ) == 0);
    FUZZ_CHECK(count >= 0 && count <= 768);
    // The 8 spare bytes keep the buffers non-empty at count 0 and take part in the comparison, so
    // a stray write by just one of the two calls shows. Three SHORT values get 14 bytes.
    const size_t bytes = size_t(count) * ValueWidth(type) + 8;
    Bytes direct(bytes, 0xA5), through(bytes, 0xA5);
    const int32_t a = TagGetValues(tag, 0, type, count, direct.data());
    const int32_t b = TavPcxPageGetData(page, tag, 0, type, count, through.data());
    // The two calls need not succeed, only give the same result; untouched bytes still match
    // because both buffers start with the same fill.
    FUZZ_CHECK(a == b);
    FUZZ_CHECK(direct == through);
  }

  // A tag whose values lie in the stream, at an offset near the stream's bytes
  // or anywhere at all.
  Tag held = TagCreate(60000, TAV_FT_LONG, 0);
  if (held == nullptr) return;
  // One draw in eight may be any 32-bit value. The others stay close to the stream: for 100 bytes
  // they run from -16 to 147, covering both ends.
  const int32_t offset = choices.OneIn(8)
                             ? int32_t(choices.Next() << 1 ^ choices.Next())
                             : int32_t(choices.Below(uint32_t(stream.size()) + 64)) - 16;
  const int32_t index = choices.OneIn(8) ? -int32_t(choices.Below(64)) : int32_t(choices.Below(64));
  const int32_t count = int32_t(choices.Below(600));
  Bytes buffer(size_t(count) + 1, 0x5A);
  // With this flag the LONG is taken as a position in the stream instead of as the data itself.
  if (TagSetLong(held, offset) == 0 && TagSetFlags(held, TAV_TAGF_IN_STREAM) == 0) {
    const int32_t status =
        TavPcxPageGetData(page, held, index, TAV_FT_UNDEFINED, count, buffer.data());
    FUZZ_CHECK(status <= 0);
    FUZZ_CHECK(buffer[size_t(count)] == 0x5A);  // nothing written past the count
    // Added in 64 bits, since an offset near the int32_t limit plus the index would overflow.
    const int64_t at = int64_t(offset) + index;
    // Only a range wholly inside the stream must succeed. With 100 bytes, position 95 and count 5
    // must read; count 6 runs past the end, and then just the form of the status is checked.
    if (strict && at >= 0 && at + count <= int64_t(stream.size())) {
      FUZZ_CHECK(status == 0);
      FUZZ_CHECK(std::equal(buffer.begin(), buffer.begin() + count, stream.begin() + at));
    }
    if (strict && at < 0) FUZZ_CHECK(status == TAV_E_SEEK_FAILED);
    if (status != 0) FUZZ_CHECK(IsKnownCode(status));
  }
  TagFree(held);
}

Bytes ReadPage(PcxDoc* doc, PcxPage* page, Choices& choices, const Bytes& stream, int64_t dataStart,
               int32_t* endCode) {
  Bytes out;
  int32_t code = 0;
  // Bounds a page that never ends. If the limit is reached, code is still 0 and the strict check
  // after the loop reports it.
  for (int guard = 0; guard < 200000; ++guard) {
    int32_t want = 0;
    switch (choices.Below(8)) {
      case 0: want = 1; break;
      case 1: want = int32_t(choices.Below(17)); break;
      // Can exceed kMaxInput, so a single read may ask for more than a whole input holds.
      case 2: want = int32_t(choices.Below(70000)); break;
      default: want = 1 + int32_t(choices.Below(700)); break;
    }
    Bytes buffer(size_t(want) + 1, 0x5A);
    const int32_t got = TavPcxPageRead(page, buffer.data(), want);
    // -1 marks the normal end as well as an error; only the document's error code tells them
    // apart.
    if (got == -1) {
      code = TavPcxError(doc);
      FUZZ_CHECK(IsKnownCode(code));
      break;
    }
    FUZZ_CHECK(got >= 0 && got <= want);
    FUZZ_CHECK(buffer[size_t(want)] == 0x5A);
    // Data left means a piece of it for every count above 0.
    FUZZ_CHECK(got > 0 || want == 0);
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
  }
  if (endCode != nullptr) *endCode = code;
  if (strict) {
    // A stream that never fails delivers every byte up to the page's end.
    FUZZ_CHECK(code == TAV_E_END_OF_DATA);
    if (dataStart >= 0) {
      // Has to come before the comparison, which is given no end for the stream and would run past
      // it.
      FUZZ_CHECK(dataStart + int64_t(out.size()) <= int64_t(stream.size()));
      FUZZ_CHECK(std::equal(out.begin(), out.end(), stream.begin() + dataStart));
    }
    // From the start again, the same bytes.
    FUZZ_CHECK(TavPcxPageReset(page) == 0);
    if (!out.empty()) {
      // Never more than was delivered before, so the read must return the full amount: with 50
      // bytes in out, at most 50 are asked for.
      const int32_t again = int32_t(std::min<size_t>(out.size(), 1 + choices.Below(300)));
      Bytes buffer(static_cast<size_t>(again));
      FUZZ_CHECK(TavPcxPageRead(page, buffer.data(), again) == again);
      FUZZ_CHECK(std::equal(buffer.begin(), buffer.end(), out.begin()));
    } else {
      // An empty page must report its end again after the reset, not just the first time.
      uint8_t byte = 0;
      FUZZ_CHECK(TavPcxPageRead(page, &byte, 1) == -1);
      FUZZ_CHECK(TavPcxError(doc) == TAV_E_END_OF_DATA);
    }
  }
  return out;
}

void DecodeByTags(PcxPage* page, const Bytes& data) {
  TagList tags = TavPcxPageTags(page);
  // Absent tags become 0 bytes per line, 1 plane and 0 lines, so the codec sees a degenerate
  // layout and has to judge it.
  const codec::PcxLayout layout{ListLong(tags, TAV_TAG_BYTES_PER_LINE, 0),
                                ListLong(tags, TAV_TAG_SAMPLES_PER_PIXEL, 1),
                                ListLong(tags, TAV_TAG_IMAGE_LENGTH, 0)};
  codec::CodecError layoutError = codec::CodecError::kNone;
  const size_t size = codec::DecodedSize(layout, &layoutError);
  std::vector<uint8_t> lines;
  const codec::CodecResult grown = codec::DecodePcxRle(data, layout, lines);
  FUZZ_CHECK(grown.consumed <= data.size());
  // Both entry points must agree that a layout is bad; with no valid size there is nothing further
  // to compare.
  if (layoutError != codec::CodecError::kNone) {
    FUZZ_CHECK(grown.error == codec::CodecError::kBadLayout);
    return;
  }
  // After an error the vector holds only what was decoded: if 120 of 200 bytes came out, its size
  // is 120.
  FUZZ_CHECK(lines.size() == (grown.ok() ? size : grown.produced));
  FUZZ_CHECK(grown.produced <= size);
  // The buffer is allocated in full from tag values, so the cap stops a few input bytes from
  // claiming a huge page.
  if (size <= (1u << 20)) {
    // The fixed-size form says the same about the same bytes.
    std::vector<uint8_t> fixed(size, 0);
    const codec::CodecResult exact = codec::DecodePcxRle(data, layout, std::span<uint8_t>(fixed));
    FUZZ_CHECK(exact.error == grown.error);
    FUZZ_CHECK(exact.consumed == grown.consumed);
    FUZZ_CHECK(exact.produced == grown.produced);
    FUZZ_CHECK(std::equal(lines.begin(), lines.begin() + long(grown.produced), fixed.begin()));
  }
  if (!grown.ok()) return;
  const int32_t bits = ListLong(tags, TAV_TAG_BITS_PER_SAMPLE, 0);
  const int32_t width = ListLong(tags, TAV_TAG_IMAGE_WIDTH, 0);
  // Multiplied in 64 bits, with negative line counts taken as 0. A negative width passes this test
  // and reaches UnpackPcxLines.
  if (int64_t(width) * std::max(layout.lines, 0) > (1 << 22)) return;
  std::vector<uint8_t> pixels;
  const codec::CodecResult unpacked = codec::UnpackPcxLines(
      lines, width, layout.lines, bits, layout.planes, layout.bytesPerLine, pixels);
  if (unpacked.ok()) {
    // Three planes give three bytes per pixel, any other plane count one: 10 by 5 pixels make 150
    // bytes or 50.
    FUZZ_CHECK(pixels.size() ==
               size_t(width) * size_t(layout.lines) * (layout.planes == 3 ? 3u : 1u));
  }
}

Bytes PrepareSmallPage(PcxPage* page, Choices& choices) {
  // Repeats act as weights: depth 1 comes up three times in seven, depth 8 twice.
  static constexpr int32_t kDepths[] = {1, 1, 1, 2, 4, 8, 8};
  const int32_t width = 1 + int32_t(choices.Below(40));
  const int32_t height = 1 + int32_t(choices.Below(12));
  const int32_t bits = kDepths[choices.Below(sizeof kDepths / sizeof kDepths[0])];
  // Three planes are used with 8-bit samples only; at other depths the second draw does not
  // happen.
  const bool rgb = bits == 8 && choices.OneIn(4);
  const int32_t planes = rgb ? 3 : 1;
  SetPageLong(page, TAV_TAG_IMAGE_WIDTH, width);
  SetPageLong(page, TAV_TAG_IMAGE_LENGTH, height);
  SetPageLong(page, TAV_TAG_BITS_PER_SAMPLE, bits);
  SetPageLong(page, TAV_TAG_SAMPLES_PER_PIXEL, planes);
  // Gray (either way round), or a palette: which trailing palette a PCX
  // page gets at its close follows from these.
  const int32_t photometric = rgb                                  ? 2
                              : int32_t(choices.Below(4)) % 2 == 0 ? 1
                              : choices.OneIn(2)                   ? 0
                                                                   : 3;
  // RGB pages get 2; of the others about half get 1, and a quarter each 0 and 3.
  SetPageLong(page, TAV_TAG_PHOTOMETRIC, photometric);
  if (photometric == 3 && choices.OneIn(2)) {
    // A colour map of the host's own, of 16 or 256 entries.
    const int32_t entries = choices.OneIn(2) ? 16 : 256;
    // Three values per entry make 48 or 768, the latter being the highest count WalkTags accepts.
    std::vector<uint16_t> map(size_t(entries) * 3);
    for (auto& v : map) v = uint16_t(choices.Next());
    Tag tag = PageTag(page, TAV_TAG_COLOR_MAP);
    if (tag != nullptr) TagSetValues(tag, 0, TAV_FT_SHORT, int32_t(map.size()), map.data());
    if (tag != nullptr) TagSetCount(tag, int32_t(map.size()));
  }
  const size_t samples = size_t(width) * size_t(height) * size_t(planes);
  Bytes pixels(samples);
  // About two samples in three are zero, which gives the run coder runs to work on. The mask keeps
  // each sample within its depth: 2 bits allow 0 to 3.
  for (auto& p : pixels)
    p = uint8_t(choices.OneIn(3) ? choices.Next() : 0) & uint8_t((1u << bits) - 1);
  const int32_t bytesPerLine = codec::EvenBytesPerLine(width, bits);
  Bytes lines, coded;
  // The sizes and samples above are all in range, so a refusal by the packer or the coder is a
  // finding.
  FUZZ_CHECK(codec::PackPcxLines(pixels, width, height, bits, planes, bytesPerLine, lines).ok());
  FUZZ_CHECK(
      codec::EncodePcxRle(lines, codec::PcxLayout{bytesPerLine, planes, height}, coded).ok());
  return coded;
}

bool Strict() { return strict; }

// Two thirds of the draws take the UTF-16 table, a sixth each of the other paths.
Path ChoosePath(Choices& choices) {
  switch (choices.Below(6)) {
    case 0: return Path::kMemIoAnsi;
    case 1: return Path::kRamStream;
    default: return Path::kMemIo;
  }
}

// The RAM path gets the wide version too, though Session never installs the MemIo table there.
uint16_t TableVersion(Path path) {
  return path == Path::kMemIoAnsi ? uint16_t(TAV_IO_VERSION_ANSI) : uint16_t(TAV_IO_VERSION_WIDE);
}

}  // namespace tavpcx::fuzz
