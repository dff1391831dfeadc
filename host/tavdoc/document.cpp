// Documents through the driver's entry table: open, page information and
// stored data, page writing, deletion, and a close that reports what the
// driver only leaves in its last error.
#include <tav/tavpcxn.h>
#include <tav/tavtiffn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <tav/pcxcodec.hpp>
#include <tav/tavdoc.hpp>

#include "atomic_commit.h"
#include "doc_lock.h"
#include "driver_link.h"
#include "failure.h"
#include "new_file.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace tavpcx::doc {
namespace {

constexpr int32_t kReadChunk = 1 << 16;
constexpr int32_t kWriteChunk = 1 << 24;
// Pieces of stored data copied from page to page by a commit.
constexpr int32_t kCopyChunk = 1 << 20;

// Stream flags of tag 2314: access in the low bits (0 read, 2 read and
// write); no create flag, so that a missing file stays an error.
constexpr int32_t kFlagsRead = 0;
constexpr int32_t kFlagsEdit = 2;
constexpr int32_t kFlagsCreate = TAV_SF_CREATE | TAV_SF_NO_OPEN | 2;

// The header's 16-bit bound on sizes, window edges and resolutions.
constexpr int32_t kMaxEdge = 32767;
constexpr int64_t kPcxHeaderBytes = 128;

// The bytes that coded data decode to, counted up to `wanted` without
// decoding: a byte with both top bits set is a run of its low six bits' count
// of the byte after it (nothing when no byte follows), any other byte stands
// for itself. Data that give fewer bytes than their page holds cannot be
// right, however they are read.
//
// Every page read is counted on the thread that reads the document, so the
// walk has no branch on the data: a byte is a run's value exactly when the
// byte before it began a run, a one-bit state carried along.
int64_t DecodedLength(const std::vector<uint8_t>& data, int64_t wanted) {
  static constexpr std::array<uint8_t, 256> kGives = [] {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) t[size_t(b)] = uint8_t(b >= 0xC0 ? (b & 0x3F) : 1);
    return t;
  }();
  const uint8_t* bytes = data.data();
  const size_t size = data.size();
  int64_t n = 0;
  uint32_t value = 0;  // 1: this byte is the value of the run before it
  for (size_t k = 0; k < size;) {
    const size_t end = std::min(size, k + 4096);
    uint32_t block = 0;
    for (; k < end; ++k) {
      const uint32_t b = bytes[k];
      block += kGives[b] & (value - 1);
      value = uint32_t(b >= 0xC0) & (value ^ 1);
    }
    n += block;
    if (n >= wanted && k < size) return n;
  }
  // A run at the very end has no value to repeat.
  if (value != 0) n -= bytes[size - 1] & 0x3F;
  return n;
}

// "N bytes of data decode to D of the T bytes of a page of W x H pixels"
std::string ShortData(const StoredPage& page, int64_t decoded, int64_t wanted) {
  const size_t n = page.data.size();
  return std::to_string(n) + (n == 1 ? " byte" : " bytes") + " of data decode to " +
         std::to_string(decoded) + " of the " + std::to_string(wanted) + " bytes of a page of " +
         std::to_string(page.info.width) + " x " + std::to_string(page.info.height) + " pixels";
}

// Whether a page's lines are of another length than the one the driver
// writes into the header (other writers use the fewest bytes, or pad more):
// such data would decode skewed under the driver's header.
bool LinesToRecode(const PageInfo& i) {
  return i.bytesPerLine != host::codec::EvenBytesPerLine(i.width, i.bitsPerSample);
}

// The page coded again with lines of the driver's length, the same pixels:
// each plane line cut or padded (with zeros) past its last pixel's byte.
StoredPage Relined(const StoredPage& sp, const std::string& document, int32_t pageNo) {
  namespace codec = host::codec;
  const PageInfo& i = sp.info;
  const int32_t to = codec::EvenBytesPerLine(i.width, i.bitsPerSample);
  const codec::PcxLayout from{i.bytesPerLine, i.samplesPerPixel, i.height};
  std::vector<uint8_t> lines;
  const codec::CodecResult decoded = codec::DecodePcxRle(sp.data, from, lines);
  if (!decoded.ok()) {
    throw Error(ErrorKind::Damaged, 0, document, pageNo,
                "row " + std::to_string(decoded.line + 1) + ": " + decoded.message);
  }
  const size_t keep = size_t(std::min(i.bytesPerLine, to));
  const size_t planeLines = size_t(i.samplesPerPixel) * size_t(i.height);
  std::vector<uint8_t> padded(size_t(to) * planeLines, 0);
  for (size_t k = 0; k < planeLines; ++k) {
    std::copy_n(lines.begin() + std::ptrdiff_t(k * size_t(i.bytesPerLine)), keep,
                padded.begin() + std::ptrdiff_t(k * size_t(to)));
  }
  StoredPage out;
  out.info = i;
  out.info.bytesPerLine = to;
  out.from = sp.from;
  const codec::CodecResult encoded =
      codec::EncodePcxRle(padded, codec::PcxLayout{to, i.samplesPerPixel, i.height}, out.data);
  if (!encoded.ok()) throw Error(ErrorKind::Other, 0, document, pageNo, encoded.message);
  out.info.storedBytes = int64_t(out.data.size());
  return out;
}
// The pages of a DCX document: the capacity the driver reads every DCX file
// with, and the one this library gives the documents it creates.
constexpr int32_t kDcxPages = 1024;
// Bytes of the directory in front of a DCX document's pages.
constexpr int32_t kDcxDirectoryBytes = (kDcxPages + 1) * 4;

std::u16string Utf16(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

int32_t LongOf(TagList tags, int32_t id, int32_t fallback) {
  int32_t v = 0;
  return TagGetLong(TagListFind(tags, id), &v) == 0 ? v : fallback;
}

int32_t DpiOf(TagList tags, int32_t id) {
  uint32_t pair[2] = {0, 0};
  if (TagGetValues(TagListFind(tags, id), 0, TAV_FT_RATIONAL, 1, pair) != 0) return 0;
  return pair[1] == 0 ? 0 : int32_t(pair[0] / pair[1]);
}

std::vector<Color> ColorMapOf(TagList tags) {
  Tag tag = TagListFind(tags, TAV_TAG_COLOR_MAP);
  int32_t count = 0;
  if (tag == nullptr || TagGetCount(tag, &count) != 0 || count < 3) return {};
  std::vector<uint16_t> values(static_cast<size_t>(count));
  if (TagGetValues(tag, 0, TAV_FT_SHORT, count, values.data()) != 0) return {};
  const size_t n = size_t(count) / 3;
  std::vector<Color> map(n);
  for (size_t i = 0; i < n; ++i) {
    map[i] = {uint8_t(values[i] >> 8), uint8_t(values[n + i] >> 8),
              uint8_t(values[2 * n + i] >> 8)};
  }
  return map;
}

// A tag of the page's list, made when the list lacks it.
Tag PageTag(TagList tags, int32_t id, int32_t type) {
  Tag tag = TagListFind(tags, id);
  if (tag != nullptr) return tag;
  tag = TagCreate(id, type, 0);
  if (tag != nullptr && TagListAdd(tags, tag) != 0) {
    TagFree(tag);
    return nullptr;
  }
  return tag;
}

int32_t SetLong(TagList tags, int32_t id, int32_t value) {
  Tag tag = PageTag(tags, id, TAV_FT_LONG);
  return tag == nullptr ? TAV_E_NO_MEMORY : TagSetLong(tag, value);
}

int32_t SetDpi(TagList tags, int32_t id, int32_t dpi) {
  Tag tag = PageTag(tags, id, TAV_FT_RATIONAL);
  const uint32_t pair[2] = {uint32_t(dpi), 1};
  return tag == nullptr ? TAV_E_NO_MEMORY : TagSetValues(tag, 0, TAV_FT_RATIONAL, 1, pair);
}

int32_t SetColorMap(TagList tags, const std::vector<Color>& map) {
  Tag tag = PageTag(tags, TAV_TAG_COLOR_MAP, TAV_FT_SHORT);
  if (tag == nullptr) return TAV_E_NO_MEMORY;
  const size_t n = map.size();
  std::vector<uint16_t> values(3 * n);
  for (size_t i = 0; i < n; ++i) {
    values[i] = uint16_t(map[i].r * 257);
    values[n + i] = uint16_t(map[i].g * 257);
    values[2 * n + i] = uint16_t(map[i].b * 257);
  }
  if (const int32_t s = TagSetCount(tag, int32_t(values.size())); s != 0) return s;
  return TagSetValues(tag, 0, TAV_FT_SHORT, int32_t(values.size()), values.data());
}

int32_t SetDocName(TagList tags, const std::string& name) {
  Tag tag = TagListFind(tags, TAV_TAG_FILE_NAME);
  if (tag == nullptr) {
    tag = TagCreate(TAV_TAG_FILE_NAME, TAV_FT_ASCII, 0);
    if (tag == nullptr) return TAV_E_NO_MEMORY;
    if (const int32_t s = TagListAdd(tags, tag); s != 0) {
      TagFree(tag);
      return s;
    }
  }
  // The name in the system's code page, as the program received it.
  return TagSetValues(tag, 0, TAV_FT_ASCII, int32_t(name.size() + 1), name.c_str());
}

int32_t SetDocLong(TagList tags, int32_t id, int32_t value) {
  Tag tag = TagListFind(tags, id);
  if (tag == nullptr) {
    tag = TagCreate(id, TAV_FT_LONG, 0);
    if (tag == nullptr) return TAV_E_NO_MEMORY;
    if (const int32_t s = TagListAdd(tags, tag); s != 0) {
      TagFree(tag);
      return s;
    }
  }
  return TagSetLong(tag, value);
}

std::vector<uint8_t> ReadStandardInput() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::vector<uint8_t> bytes;
  size_t used = 0;
  for (;;) {
    bytes.resize(used + kReadChunk);
    const size_t n = std::fread(bytes.data() + used, 1, kReadChunk, stdin);
    used += n;
    if (n == 0) break;
  }
  bytes.resize(used);
  return bytes;
}

std::string MemName() {
  static std::atomic<uint32_t> counter{0};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "mem:tavdoc/%u/%p", unsigned(++counter),
                static_cast<void*>(&counter));
  return buffer;
}

}  // namespace

// ---- Document -------------------------------------------------------------

struct Document::Impl {
  const link::Driver& driver;
  PcxDoc* doc = nullptr;
  std::string name;    // as given, for messages
  std::string stream;  // the name the driver opened
  bool memStream = false;
  DocKind kind = DocKind::Pcx;
  bool editable = false;
  int64_t heldBytes = -1;  // the size of a stream made by OpenBytes
  mutable bool lastOpenWrote = false;
  bool deleted = false;
  int32_t pages = 0;  // in the driver's document
  // Edit access: the document as it will be, page by page: a page of the
  // driver's document (original, from 1) or a new one. Nothing reaches the
  // stream before Close.
  struct Entry {
    int32_t original = 0;
    std::shared_ptr<const StoredPage> page;
  };
  bool deferred = false;
  std::vector<Entry> plan;
  // A file made by CreateNew (or a commit's copy): this library's own handle
  // on it, and whether Close gives it the mode of any new file.
  newfile::MadeFile made;
  bool widenAtClose = false;
  // Held from the open to the end of Close (see doc_lock.h).
  lock::DocLock lock;
  // Appends written into an existing file are undone when they fail: its
  // size and directory before the first of them. undoable ends with the
  // first edit of another kind made in place.
  struct Snapshot {
    bool taken = false;
    int64_t size = 0;
    std::vector<uint8_t> head;
  } snapshot;
  bool undoable = true;
  bool createdHere = false;

  explicit Impl(const link::Driver& d) : driver(d) {}
  ~Impl() { Release(); }

  [[noreturn]] void Fail(int32_t code, int32_t page, std::string detail = {}) const {
    throw Error(code, name, page, std::move(detail));
  }
  [[noreturn]] void Refuse(int32_t page, std::string detail) const {
    throw Error(ErrorKind::InvalidArgument, 0, name, page, std::move(detail));
  }
  int32_t LastError() const { return doc == nullptr ? 0 : driver.LastError(doc); }

  // exclusive: the stream is made new (see new_file.h), never opened.
  void Open(int32_t flags, int32_t createKind, bool exclusive = false) {
    if (const int32_t s = driver.New(&doc); s != 0) {
      doc = nullptr;
      Fail(s, 0);
    }
    if (exclusive) newfile::MakeCreatesExclusive(driver, doc);
    TagList tags = driver.DocTags(doc);
    int32_t s = SetDocName(tags, stream);
    if (s == 0) s = SetDocLong(tags, TAV_TAG_STREAM_FLAGS, flags);
    if (s == 0) s = SetDocLong(tags, TAV_TAG_DOC_KIND, createKind);
    if (s == 0 && createKind == TAV_KIND_DCX) {
      s = SetDocLong(tags, TAV_TAG_PAGE_CAPACITY, kDcxPages);
    }
    if (s == 0) s = driver.DocOpen(doc);
    const newfile::Outcome outcome =
        exclusive ? newfile::TakeMadeFile(made) : newfile::Outcome::None;
    if (s != 0) {
      Release();
      if (outcome == newfile::Outcome::Swapped) {
        Fail(s, 0, "the new file was replaced by another one as it was made; nothing was written");
      }
      std::error_code ec;
      if (exclusive && s == TAV_E_CANNOT_CREATE &&
          std::filesystem::symlink_status(stream, ec).type() !=
              std::filesystem::file_type::not_found &&
          !ec) {
        Fail(s, 0, "the name exists already; a new document needs a free name");
      }
      throw failure::OfOpen(Error(s, name, 0), name, stream, failure::IntentOf(flags));
    }
    kind = LongOf(tags, TAV_TAG_DOC_KIND, 0) == TAV_KIND_DCX ? DocKind::Dcx : DocKind::Pcx;
    pages = driver.PageCount(doc);
  }

  // Ends the document without committing anything still pending; a document
  // made by Create is removed.
  void Discard() noexcept {
    deferred = false;
    plan.clear();
    // Deletions in place reach the stream only through a page opened for
    // writing after them (see Close); none is opened here.
    const bool remove = createdHere;
    const std::string made = stream;
    Release();
    if (!remove) return;
    if (Document::EditingOf(made) != Document::Editing::InPlaceOnly) {
      std::error_code ec;
      std::filesystem::remove(failure::PathOf(made), ec);
      return;
    }
    try {
      const std::u16string wide = Utf16(made);
      link::TheRamStreams().Table()->remove(wide.c_str(), 0);
    } catch (...) {
    }
  }

  void Release() noexcept {
    if (doc != nullptr) {
      driver.DocClose(doc);
      driver.Free(doc);
      doc = nullptr;
    }
    if (memStream) {
      try {
        const std::u16string wide = Utf16(stream);
        link::TheRamStreams().Table()->remove(wide.c_str(), 0);
      } catch (...) {
      }
      memStream = false;
    }
  }

  void NeedOpen() const {
    if (doc == nullptr) Refuse(0, "the document is closed");
  }
  void NeedPage(int32_t page) const {
    NeedOpen();
    const int32_t count = Count();
    if (page < 1 || page > count) {
      Refuse(page > 0 ? page : 0, "no such page (the document has " + std::to_string(count) +
                                      (count == 1 ? " page)" : " pages)"));
    }
  }
  void NeedEditable() const {
    NeedOpen();
    if (!editable) Refuse(0, "the document is open for reading only");
  }

  // Bytes in the stream, -1 when that cannot be known.
  int64_t StreamSize() const { return heldBytes >= 0 ? heldBytes : failure::SizeOf(stream); }
  // Where page `page` of the driver's document begins, -1 when unknown.
  int64_t PageStart(int32_t page) const {
    uint32_t offset = 0;
    Tag tag = TagListFind(driver.DocTags(doc), TAV_TAG_PAGE_OFFSETS);
    if (tag == nullptr || TagGetValues(tag, page, TAV_FT_LONG, 1, &offset) != 0) return -1;
    return int64_t(offset);
  }

  // A failure to read page `page`, said as a truncation when the stream ends
  // before the page's header does.
  [[noreturn]] void FailPage(int32_t code, int32_t page) const {
    const int64_t size = StreamSize();
    const int64_t start = PageStart(page);
    if (size >= 0 && start >= 0 && start + kPcxHeaderBytes > size) {
      throw Error(
          ErrorKind::Damaged, code, name, page,
          "truncated at byte " + std::to_string(size) +
              (start >= size ? " (the page would begin at byte " + std::to_string(start) + ")"
                             : ", within the page's header"));
    }
    Fail(code, page);
  }

  // Data read from the document that cannot fill its page: cut short at the
  // stream's end, or damaged.
  void CheckWhole(const StoredPage& sp, int32_t page) const {
    const PageInfo& i = sp.info;
    if (i.bytesPerLine < 1 || i.samplesPerPixel < 1 || i.height < 1) return;
    // A picture over the pixel limit is refused with its size when it is
    // decoded; that says more than how short its data are.
    if (const uint64_t limit = MaxPixels();
        limit != 0 && uint64_t(std::max(i.width, 0)) * uint64_t(i.height) > limit) {
      return;
    }
    const int64_t wanted = int64_t(i.bytesPerLine) * i.samplesPerPixel * i.height;
    const int64_t decoded = DecodedLength(sp.data, wanted);
    if (decoded >= wanted) return;
    const int64_t size = StreamSize();
    const int64_t start = PageStart(page);
    const std::string fill = ShortData(sp, decoded, wanted);
    if (size >= 0 && start >= 0 && start + kPcxHeaderBytes + int64_t(sp.data.size()) >= size) {
      throw Error(ErrorKind::Damaged, 0, name, page,
                  "truncated at byte " + std::to_string(size) + " (" + fill + ")");
    }
    throw Error(ErrorKind::Damaged, 0, name, page, "damaged: " + fill);
  }

  // A page of the driver's document opened for reading; closed by the caller.
  PcxPage* OpenRead(int32_t page) const {
    NeedOpen();
    if (page < 1 || page > pages) Fail(0, std::max(page, 0), "no such page");
    PcxPage* p = nullptr;
    if (const int32_t s = driver.PageOpen(doc, &p, page, TAV_PAGE_READ | TAV_PAGE_KEEP_RESOLUTION);
        s != 0) {
      FailPage(s, page);
    }
    lastOpenWrote = false;
    return p;
  }

  PageInfo InfoOf(PcxPage* p) const {
    TagList tags = driver.PageTags(p);
    PageInfo info;
    info.width = LongOf(tags, TAV_TAG_IMAGE_WIDTH, 0);
    info.height = LongOf(tags, TAV_TAG_IMAGE_LENGTH, 0);
    info.bitsPerSample = LongOf(tags, TAV_TAG_BITS_PER_SAMPLE, 1);
    info.samplesPerPixel = LongOf(tags, TAV_TAG_SAMPLES_PER_PIXEL, 1);
    info.photometric = LongOf(tags, TAV_TAG_PHOTOMETRIC, TAV_PHOTOMETRIC_BLACK_IS_ZERO);
    info.planarConfig = LongOf(tags, TAV_TAG_PLANAR_CONFIG, 1);
    info.xResolution = DpiOf(tags, TAV_TAG_X_RESOLUTION);
    info.yResolution = DpiOf(tags, TAV_TAG_Y_RESOLUTION);
    info.xPosition = LongOf(tags, TAV_TAG_X_POSITION, 0);
    info.yPosition = LongOf(tags, TAV_TAG_Y_POSITION, 0);
    info.pcxVersion = LongOf(tags, TAV_TAG_PCX_VERSION, 5);
    info.bytesPerLine = LongOf(tags, TAV_TAG_BYTES_PER_LINE, 0);
    info.colorMap = ColorMapOf(tags);
    return info;
  }

  // Reads the page's data to its end: into out when given, else only counted.
  int64_t ReadData(PcxPage* p, int32_t page, std::vector<uint8_t>* out) const {
    std::vector<uint8_t> scratch;
    int64_t total = 0;
    for (;;) {
      uint8_t* at;
      if (out != nullptr) {
        out->resize(size_t(total) + kReadChunk);
        at = out->data() + total;
      } else {
        scratch.resize(kReadChunk);
        at = scratch.data();
      }
      const int32_t n = driver.PageRead(p, at, kReadChunk);
      if (n < 0) {
        const int32_t code = LastError();
        if (code == TAV_E_END_OF_DATA) break;
        if (out != nullptr) out->resize(size_t(total));
        FailPage(code, page);
      }
      total += n;
      if (n == 0) break;
    }
    if (out != nullptr) out->resize(size_t(total));
    return total;
  }

  template <typename F>
  auto WithReadPage(int32_t page, F&& f) const {
    PcxPage* p = OpenRead(page);
    struct Closer {
      const Impl* self;
      PcxPage* p;
      ~Closer() { self->driver.PageClose(p); }
    } closer{this, p};
    return f(p);
  }

  // A page whose information cannot be right is refused before anything is
  // written: the driver would store it, and only a reader would find out.
  void CheckWritable(const StoredPage& page, int32_t pageNo) const {
    const PageInfo& i = page.info;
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
      Refuse(pageNo, "a page at " + std::to_string(i.xPosition) + "," +
                         std::to_string(i.yPosition) + " of " + std::to_string(i.width) + " x " +
                         std::to_string(i.height) + " pixels reaches beyond -32767 .. 32767");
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
    const int64_t wanted = int64_t(i.bytesPerLine) * i.samplesPerPixel * i.height;
    if (const int64_t decoded = DecodedLength(page.data, wanted); decoded < wanted) {
      Refuse(pageNo, ShortData(page, decoded, wanted));
    }
    if (kind == DocKind::Dcx && i.samplesPerPixel == 1 && i.bitsPerSample == 8 &&
        page.from != DocKind::Dcx) {
      Fail(0, pageNo,
           "an 8-bit gray or palette page needs a trailing palette, which a DCX page cannot "
           "hold; store it as binary or rgb");
    }
  }

  // A page opened for writing at pageNo with the information's tags set.
  PcxPage* BeginPage(const PageInfo& i, int32_t pageNo, int32_t mode) {
    PcxPage* p = nullptr;
    if (const int32_t s = driver.PageOpen(doc, &p, pageNo, mode); s != 0) Fail(s, pageNo);
    lastOpenWrote = true;
    TagList tags = driver.PageTags(p);
    int32_t s = 0;
    const auto set = [&](int32_t id, int32_t v) {
      if (s == 0) s = SetLong(tags, id, v);
    };
    set(TAV_TAG_IMAGE_WIDTH, i.width);
    set(TAV_TAG_IMAGE_LENGTH, i.height);
    set(TAV_TAG_BITS_PER_SAMPLE, i.bitsPerSample);
    set(TAV_TAG_SAMPLES_PER_PIXEL, i.samplesPerPixel);
    set(TAV_TAG_PHOTOMETRIC, i.photometric);
    set(TAV_TAG_PLANAR_CONFIG, i.samplesPerPixel == 3 ? TAV_PLANAR_PCX_LINES : 1);
    set(TAV_TAG_X_POSITION, i.xPosition);
    set(TAV_TAG_Y_POSITION, i.yPosition);
    set(TAV_TAG_PCX_VERSION, i.pcxVersion);
    if (s == 0) s = SetDpi(tags, TAV_TAG_X_RESOLUTION, i.xResolution);
    if (s == 0) s = SetDpi(tags, TAV_TAG_Y_RESOLUTION, i.yResolution);
    if (s == 0 && !i.colorMap.empty()) s = SetColorMap(tags, i.colorMap);
    if (s != 0) {
      driver.PageClose(p);
      Fail(s, pageNo);
    }
    return p;
  }

  // Writes data into a page of BeginPage; closes it and throws on failure.
  void WriteData(PcxPage* p, int32_t pageNo, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
      const int32_t n = int32_t(std::min<size_t>(size - done, kWriteChunk));
      if (driver.PageWrite(p, data + done, n) < 0) {
        int32_t s = LastError();
        if (s == 0) s = TAV_E_WRITE_FAILED;
        driver.PageClose(p);
        Fail(s, pageNo);
      }
      done += size_t(n);
    }
  }

  void EndPage(PcxPage* p, int32_t pageNo) {
    const int32_t before = LastError();
    if (const int32_t c = driver.PageClose(p); c != 0) Fail(c, pageNo);
    // A trailing palette that could not be written is reported only there.
    if (const int32_t after = LastError(); after != before && after != 0) Fail(after, pageNo);
    pages = driver.PageCount(doc);
  }

  void WritePage(const StoredPage& sp, int32_t pageNo, int32_t mode) {
    CheckWritable(sp, pageNo);
    if (LinesToRecode(sp.info)) {
      const StoredPage relined = Relined(sp, name, pageNo);
      PcxPage* p = BeginPage(relined.info, pageNo, mode);
      WriteData(p, pageNo, relined.data.data(), relined.data.size());
      EndPage(p, pageNo);
      return;
    }
    PcxPage* p = BeginPage(sp.info, pageNo, mode);
    WriteData(p, pageNo, sp.data.data(), sp.data.size());
    EndPage(p, pageNo);
  }

  // A failure to read the document being copied, told apart from failures
  // to write the copy.
  struct SourceFailure {
    Error error;
  };

  // Appends page `page` of source as stored: its tags and its data in large
  // pieces, never decoded. Returns the bytes copied.
  int64_t CopyPage(const Impl& source, int32_t page, std::vector<uint8_t>& buffer) {
    PcxPage* in = nullptr;
    try {
      in = source.OpenRead(page);
    } catch (const Error& e) {
      throw SourceFailure{e};
    }
    struct Closer {
      const Impl& source;
      PcxPage* in;
      ~Closer() { source.driver.PageClose(in); }
    } closer{source, in};
    int64_t copied = 0;
    const int32_t pageNo = pages + 1;
    if (const PageInfo info = source.InfoOf(in); LinesToRecode(info)) {
      StoredPage whole;
      whole.info = info;
      whole.from = source.kind;
      try {
        source.ReadData(in, page, &whole.data);
      } catch (const Error& e) {
        throw SourceFailure{e};
      }
      WritePage(whole, pageNo, TAV_PAGE_INSERT);
      return int64_t(whole.data.size());
    }
    PcxPage* out = BeginPage(source.InfoOf(in), pageNo, TAV_PAGE_INSERT);
    buffer.resize(kCopyChunk);
    for (;;) {
      const int32_t n = source.driver.PageRead(in, buffer.data(), kCopyChunk);
      if (n < 0) {
        const int32_t code = source.LastError();
        if (code == TAV_E_END_OF_DATA) break;
        driver.PageClose(out);
        throw SourceFailure{Error(code, source.name, page)};
      }
      if (n == 0) break;
      WriteData(out, pageNo, buffer.data(), size_t(n));
      copied += n;
    }
    EndPage(out, pageNo);
    return copied;
  }

  int32_t Count() const { return deferred ? int32_t(plan.size()) : pages; }

  // Whether the plan only adds pages after the document's own.
  bool OnlyAppends() const {
    if (plan.size() < size_t(pages)) return false;
    for (int32_t i = 0; i < pages; ++i) {
      if (plan[size_t(i)].original != i + 1) return false;
    }
    return true;
  }

  // Writes the plan as a new document beside the old one and renames it
  // over the old one; the old one is untouched until the rename.
  void CommitAside() {
    const std::string target = atomic::Target(stream);
    std::string temporary;
    Impl out(driver);
    out.name = name;
    out.editable = true;
    // Made new and owner-only from its first byte; a name taken meanwhile
    // (by anyone) is passed over for another.
    for (int attempt = 0;; ++attempt) {
      temporary = atomic::TemporaryBeside(target);
      out.stream = temporary;
      try {
        out.Open(kFlagsCreate, kind == DocKind::Dcx ? TAV_KIND_DCX : TAV_KIND_PCX, true);
        break;
      } catch (const Error& e) {
        std::error_code ec;
        const bool taken = e.code() == TAV_E_CANNOT_CREATE &&
                           std::filesystem::symlink_status(temporary, ec).type() !=
                               std::filesystem::file_type::not_found;
        if (taken && attempt < 8) continue;
        Fail(e.code(), 0,
             std::string("the edited copy cannot be made beside the document (") + e.cause() +
                 "); the document is unchanged");
      }
    }
    try {
      std::vector<uint8_t> buffer;
      atomic::Writeback writeback(out.made);
      for (const Entry& e : plan) {
        if (e.page) {
          out.WritePage(*e.page, out.pages + 1, TAV_PAGE_INSERT);
          writeback.Wrote(int64_t(e.page->data.size()));
        } else {
          writeback.Wrote(out.CopyPage(*this, e.original, buffer));
        }
      }
      out.Close();
    } catch (const SourceFailure& f) {
      out.Release();
      atomic::Discard(temporary, out.made);
      Fail(f.error.code(), f.error.page(), f.error.cause() + "; the document is unchanged");
    } catch (const Error& e) {
      out.Release();
      atomic::Discard(temporary, out.made);
      Fail(e.code(), 0,
           std::string("the edited copy could not be written beside the document (") + e.cause() +
               "); the document is unchanged");
    }
    // The old document is closed before the rename: Windows renames over no
    // open file.
    Release();
    NeedStillNamed([&] { atomic::Discard(temporary, out.made); });
    atomic::Install(temporary, out.made, target, name, [this] { lock.Release(); });
  }

  // The document's name must still stand for the file locked at the open:
  // an edit of a file that another program has replaced is not saved.
  template <typename F>
  void NeedStillNamed(F&& cleanUp) {
    if (lock.StillNamed(stream)) return;
    cleanUp();
    Fail(TAV_E_LOCK_VIOLATION, 0,
         "the document was replaced by another program during this edit; the edit was not saved");
  }

  void NeedRoom(int32_t pageNo) const {
    if (kind == DocKind::Dcx && Count() >= kDcxPages) {
      Fail(TAV_E_NO_ROOM, pageNo,
           "a DCX document holds at most " + std::to_string(kDcxPages) + " pages");
    }
  }

  // Notes what appends in place could change: the file's size and its
  // directory (the driver writes new pages at the end and lists them there).
  void TakeSnapshot() {
    if (snapshot.taken || !undoable || createdHere || kind != DocKind::Dcx) return;
    const platform::FileHandle file = lock.file();
    if (file == platform::kInvalidFile) return;
    int64_t size = 0;
    if (!platform::SetFilePointer(file, 0, platform::kOriginEnd, &size)) return;
    std::vector<uint8_t> head(size_t(std::min<int64_t>(size, kDcxDirectoryBytes)));
    uint32_t got = 0;
    int64_t at = 0;
    if (!platform::SetFilePointer(file, 0, platform::kOriginBegin, &at) ||
        !platform::ReadFile(file, head.data(), uint32_t(head.size()), &got) || got != head.size()) {
      return;
    }
    snapshot = {true, size, std::move(head)};
  }

  // After a failure: the driver's document is closed and the file put back
  // as it was when the snapshot was taken. Throws the failure, saying so.
  [[noreturn]] void Undo(const Error& failure) {
    Release();
    const platform::FileHandle file = lock.file();
    int64_t at = 0;
    uint32_t written = 0;
    const bool restored =
        platform::SetFilePointer(file, 0, platform::kOriginBegin, &at) &&
        platform::WriteFile(file, snapshot.head.data(), uint32_t(snapshot.head.size()), &written) &&
        written == snapshot.head.size() &&
        platform::SetFilePointer(file, snapshot.size, platform::kOriginBegin, &at) &&
        platform::SetEndOfFile(file) && platform::FlushFile(file);
    snapshot = {};
    throw Error(failure.kind(), failure.code(), failure.document(), failure.page(),
                failure.cause() + (restored ? "; the document is unchanged"
                                            : "; the new pages could not be taken off again"));
  }

  // An append written at once (EditInPlace, Create): all the appends since
  // the open are undone when one fails, and the document is closed.
  void AppendInPlace(const StoredPage& page) {
    // A page refused for what it is changes nothing, and the document stays open.
    CheckWritable(page, pages + 1);
    TakeSnapshot();
    try {
      WritePage(page, pages + 1, TAV_PAGE_INSERT);
    } catch (const Error& e) {
      if (!snapshot.taken || !undoable) throw;
      Undo(e);
    }
  }

  void Close() {
    if (doc == nullptr) return;
    if (deferred && !OnlyAppends()) {
      // The copy was read back before it replaced the document.
      try {
        CommitAside();
      } catch (...) {
        Release();
        throw;
      }
      return;
    }
    if (deferred && plan.size() > size_t(pages)) TakeSnapshot();
    try {
      if (editable) NeedStillNamed([] {});
      // Appends in place: each page is listed only once it is whole.
      if (deferred) {
        for (size_t i = size_t(pages); i < plan.size(); ++i) {
          WritePage(*plan[i].page, pages + 1, TAV_PAGE_INSERT);
        }
      }
      Finish();
    } catch (const Error& e) {
      Release();
      if (!snapshot.taken || !undoable) throw;
      Undo(e);
    } catch (...) {
      Release();
      throw;
    }
  }

  // The driver's close and the checks after it.
  void Finish() {
    int32_t code = 0;
    // Deletions reach the stream only when the latest page open was for
    // writing: an empty slot opened at the end (and dropped again by the
    // compaction) makes it so without writing a page.
    if (deleted && !lastOpenWrote) {
      PcxPage* p = nullptr;
      code = driver.PageOpen(doc, &p, pages + 1, TAV_PAGE_INSERT);
      if (code == 0) code = driver.PageClose(p);
    }
    const int32_t before = LastError();
    driver.DocClose(doc);
    const int32_t after = LastError();
    if (code == 0 && after != before && after != 0) code = after;
    const bool checkBack = editable && !memStream && code == 0 && pages > 0;
    const int32_t expected = pages;
    Release();
    if (code != 0) {
      Fail(code, 0, std::string("the last changes could not be written: ") + TavErrorText(code));
    }
    if (widenAtClose) newfile::WidenToDefaultMode(made);
    if (checkBack) CheckBack(expected);
    // (A document made here that never got a page is gone.)
    if (editable && !(createdHere && expected == 0)) NeedStillNamed([] {});
  }

  // The document as it now stands must open with the pages it should have.
  void CheckBack(int32_t expected) const {
    Impl check(driver);
    check.name = name;
    check.stream = stream;
    check.Open(kFlagsRead, TAV_KIND_PCX);
    if (check.pages != expected) {
      Fail(0, 0,
           "holds " + std::to_string(check.pages) + " pages after closing, not " +
               std::to_string(expected));
    }
  }
};

namespace detail {
void ThrowMovedFrom(const char* type) {
  throw Error(ErrorKind::InvalidArgument, 0, {}, 0,
              std::string("this ") + type + " was moved from and holds nothing");
}
}  // namespace detail

Document::Document(std::unique_ptr<Impl> impl)
    : impl_("tavpcx::doc::Document", std::move(impl)),
      exceptionsAtStart_(std::uncaught_exceptions()) {}
Document::Document(Document&& other) noexcept
    : impl_(std::move(other.impl_)), exceptionsAtStart_(std::uncaught_exceptions()) {}
Document& Document::operator=(Document&& other) noexcept {
  if (this != &other) {
    End();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Document::~Document() { End(); }

void Document::End() noexcept {
  if (!impl_) return;
  if (std::uncaught_exceptions() > exceptionsAtStart_) {
    impl_->Discard();
  } else {
    try {
      impl_->Close();
    } catch (...) {
    }
  }
  impl_.reset();
}

Document::Editing Document::EditingOf(const std::string& name) {
  if (name == "-" || name.find("://") != std::string::npos) return Editing::ReadOnly;
  if (name.size() >= 4 && (name[0] == 'm' || name[0] == 'M') &&
      (name[1] == 'e' || name[1] == 'E') && (name[2] == 'm' || name[2] == 'M') && name[3] == ':') {
    return Editing::InPlaceOnly;
  }
  return Editing::Atomic;
}

Document Document::Open(const std::string& name, Access access) {
  const Editing editing = EditingOf(name);
  if (access != Access::Read && editing == Editing::ReadOnly) {
    throw Error(0, name, 0,
                name == "-" ? "standard input can only be read" : "a URL can only be read");
  }
  if (access == Access::Edit && editing == Editing::InPlaceOnly) {
    throw Error(0, name, 0,
                "a mem: stream cannot be renamed, so it cannot take a new document beside it; "
                "it can be edited in place only");
  }
  if (name == "-") return OpenBytes(ReadStandardInput(), "standard input");
  if (editing == Editing::ReadOnly) failure::HoldInternetLibrary();
  auto impl = std::make_unique<Impl>(link::TheDriver());
  impl->name = name;
  impl->stream = name;
  impl->editable = access != Access::Read;
  // Before the driver reads a byte: the document it reads is then the one
  // that stays until Close, whole.
  const failure::Intent intent =
      access == Access::Read ? failure::Intent::Read : failure::Intent::Edit;
  lock::DocLock::Result taken;
  try {
    taken = impl->lock.Take(name, name, impl->editable);
  } catch (const Error& e) {
    throw failure::OfOpen(e, name, name, intent);
  }
  // Said as the system would: no such file, no such folder, a folder that
  // cannot be entered.
  if (taken == lock::DocLock::Result::Missing) {
    throw failure::OfOpen(Error(TAV_E_CANNOT_OPEN, name, 0), name, name, intent);
  }
  try {
    impl->Open(impl->editable ? kFlagsEdit : kFlagsRead, TAV_KIND_PCX);
    if (access == Access::Edit) {
      impl->deferred = true;
      for (int32_t p = 1; p <= impl->pages; ++p) impl->plan.push_back({p, nullptr});
    }
  } catch (const Error& e) {
    throw failure::OfOpen(e, name, name, intent);
  }
  return Document(std::move(impl));
}

Document Document::OpenBytes(std::span<const uint8_t> bytes, const std::string& name) {
  auto impl = std::make_unique<Impl>(link::TheDriver());
  impl->name = name;
  impl->stream = MemName();
  const link::RamStreams& ram = link::TheRamStreams();
  const std::u16string wide = Utf16(impl->stream);
  if (bytes.size() > 0x7FFFFFFF) {
    throw Error(ErrorKind::TooLarge, TAV_E_NO_MEMORY, name, 0, "too large for a stream");
  }
  if (const int32_t s = ram.Put(reinterpret_cast<const TavWChar*>(wide.c_str()), bytes.data(),
                                int32_t(bytes.size()));
      s != 0) {
    throw Error(s, name, 0);
  }
  impl->memStream = true;
  impl->heldBytes = int64_t(bytes.size());
  try {
    impl->Open(kFlagsRead, TAV_KIND_PCX);
  } catch (const Error& e) {
    throw failure::OfBytes(e, name, bytes);
  }
  return Document(std::move(impl));
}

Document Document::Create(const std::string& name, DocKind kind, const std::string& shown) {
  const std::string& told = shown.empty() ? name : shown;
  auto impl = std::make_unique<Impl>(link::TheDriver());
  impl->name = told;
  impl->stream = name;
  impl->editable = true;
  impl->createdHere = true;
  // A file that is there is emptied only once no one else has it open.
  std::error_code ec;
  if (std::filesystem::is_regular_file(name, ec)) {
    try {
      impl->lock.Take(name, told, true);
    } catch (const Error& e) {
      throw failure::OfOpen(e, told, name, failure::Intent::Edit);
    }
  }
  impl->Open(kFlagsCreate, kind == DocKind::Dcx ? TAV_KIND_DCX : TAV_KIND_PCX);
  if (!impl->lock.held()) impl->lock.Take(name, told, true);
  return Document(std::move(impl));
}

Document Document::CreateNew(const std::string& name, DocKind kind, const std::string& shown) {
  const std::string& told = shown.empty() ? name : shown;
  auto impl = std::make_unique<Impl>(link::TheDriver());
  impl->name = told;
  impl->stream = name;
  impl->editable = true;
  impl->widenAtClose = true;
  impl->createdHere = true;
  impl->Open(kFlagsCreate, kind == DocKind::Dcx ? TAV_KIND_DCX : TAV_KIND_PCX, true);
  impl->lock.Take(name, told, true);
  return Document(std::move(impl));
}

const std::string& Document::name() const { return impl_->name; }
DocKind Document::kind() const { return impl_->kind; }
bool Document::editable() const { return impl_->editable; }
int32_t Document::PageCount() const { return impl_->doc == nullptr ? 0 : impl_->Count(); }
int32_t Document::MaxPages() const { return impl_->kind == DocKind::Dcx ? kDcxPages : 1; }

PageInfo Document::Info(int32_t page) const {
  impl_->NeedPage(page);
  if (impl_->deferred) {
    const Impl::Entry& e = impl_->plan[size_t(page - 1)];
    if (e.page) {
      PageInfo info = e.page->info;
      info.storedBytes = int64_t(e.page->data.size());
      return info;
    }
    page = e.original;
  }
  return impl_->WithReadPage(page, [&](PcxPage* p) {
    PageInfo info = impl_->InfoOf(p);
    info.storedBytes = impl_->ReadData(p, page, nullptr);
    return info;
  });
}

StoredPage Document::Read(int32_t page) const {
  impl_->NeedPage(page);
  if (impl_->deferred) {
    const Impl::Entry& e = impl_->plan[size_t(page - 1)];
    if (e.page) {
      StoredPage sp = *e.page;
      sp.info.storedBytes = int64_t(sp.data.size());
      return sp;
    }
    page = e.original;
  }
  return impl_->WithReadPage(page, [&](PcxPage* p) {
    StoredPage sp;
    sp.info = impl_->InfoOf(p);
    impl_->ReadData(p, page, &sp.data);
    sp.info.storedBytes = int64_t(sp.data.size());
    sp.from = impl_->kind;
    impl_->CheckWhole(sp, page);
    return sp;
  });
}

void Document::Append(const StoredPage& page) {
  impl_->NeedEditable();
  if (impl_->kind == DocKind::Pcx && impl_->Count() >= 1) {
    impl_->Fail(0, 2, "a PCX document holds one page");
  }
  impl_->NeedRoom(impl_->Count() + 1);
  if (impl_->deferred) {
    impl_->CheckWritable(page, impl_->Count() + 1);
    impl_->plan.push_back({0, std::make_shared<const StoredPage>(page)});
    return;
  }
  impl_->AppendInPlace(page);
}

void Document::Insert(int32_t before, const StoredPage& page) {
  impl_->NeedEditable();
  const int32_t count = impl_->Count();
  if (before < 1 || before > count + 1) {
    impl_->Fail(0, before > 0 ? before : 0,
                "cannot insert there (the document has " + std::to_string(count) + " pages)");
  }
  if (impl_->kind == DocKind::Pcx && count >= 1) {
    impl_->Fail(0, before, "a PCX document holds one page");
  }
  impl_->NeedRoom(before);
  if (impl_->deferred) {
    impl_->CheckWritable(page, before);
    impl_->plan.insert(impl_->plan.begin() + (before - 1),
                       {0, std::make_shared<const StoredPage>(page)});
    return;
  }
  impl_->undoable = false;
  impl_->WritePage(page, before, TAV_PAGE_INSERT);
}

void Document::Replace(int32_t page, const StoredPage& replacement) {
  impl_->NeedEditable();
  impl_->NeedPage(page);
  impl_->CheckWritable(replacement, page);
  if (impl_->deferred) {
    impl_->plan[size_t(page - 1)] = {0, std::make_shared<const StoredPage>(replacement)};
    return;
  }
  impl_->undoable = false;
  impl_->WritePage(replacement, page, TAV_PAGE_REPLACE);
}

void Document::Delete(int32_t first, int32_t last) {
  impl_->NeedEditable();
  if (impl_->kind == DocKind::Pcx) impl_->Fail(0, 0, "pages cannot be deleted from a PCX document");
  if (first > last) {
    impl_->Refuse(0, "cannot delete pages " + std::to_string(first) + " to " +
                         std::to_string(last) + ": the first is after the last");
  }
  impl_->NeedPage(first);
  impl_->NeedPage(last);
  if (last - first + 1 >= impl_->Count()) {
    impl_->Fail(0, 0, "a DCX document keeps at least one page");
  }
  if (impl_->deferred) {
    impl_->plan.erase(impl_->plan.begin() + (first - 1), impl_->plan.begin() + last);
    return;
  }
  impl_->undoable = false;
  impl_->driver.PageDelete(impl_->doc, first, last);
  impl_->deleted = true;
  impl_->pages = impl_->driver.PageCount(impl_->doc);
}

void Document::Close() {
  // Whatever the outcome, the lock ends with the commit.
  struct Unlock {
    Impl& impl;
    ~Unlock() { impl.lock.Release(); }
  } unlock{*impl_};
  impl_->Close();
}

void SetLockWait(std::chrono::milliseconds wait) { lock::SetWait(wait); }
std::chrono::milliseconds LockWait() { return lock::Wait(); }

// ---- Formats --------------------------------------------------------------

namespace {
std::string FormatText(const link::Driver& d, int32_t item, int32_t f, int32_t s, int32_t c) {
  TavFormatText text{nullptr, 0, 0};
  if (d.FormatName(item, f, s, c, reinterpret_cast<TavHostValue>(&text)) != 0) return {};
  std::string out(size_t(text.length) + 1, '\0');
  text.text = out.data();
  text.size = int32_t(out.size());
  if (d.FormatName(item, f, s, c, reinterpret_cast<TavHostValue>(&text)) != 0) return {};
  out.resize(size_t(text.length));
  return out;
}
}  // namespace

std::vector<FormatChoice> Formats() {
  const link::Driver& d = link::TheDriver();
  std::vector<FormatChoice> out;
  uint16_t formats = 0;
  d.FormatCount(-1, -1, &formats);
  for (int32_t f = 0; f < formats; ++f) {
    FormatChoice choice;
    choice.name = FormatText(d, TAV_FMT_FORMAT_NAME, f, 0, 0);
    choice.pattern = FormatText(d, TAV_FMT_FORMAT_PATTERN, f, 0, 0);
    uint16_t subs = 0;
    d.FormatCount(f, -1, &subs);
    for (int32_t s = 0; s < subs; ++s) {
      FormatChoice::SubFormat sub;
      sub.name = FormatText(d, TAV_FMT_SUBFORMAT_NAME, f, s, 0);
      uint16_t comps = 0;
      d.FormatCount(f, s, &comps);
      for (int32_t c = 0; c < comps; ++c) {
        sub.compressions.push_back(FormatText(d, TAV_FMT_COMPRESSION_NAME, f, s, c));
      }
      choice.subFormats.push_back(std::move(sub));
    }
    out.push_back(std::move(choice));
  }
  return out;
}

std::string DriverPath() { return link::TheDriver().path; }

}  // namespace tavpcx::doc
