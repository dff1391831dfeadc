#include "faults/fault_scenarios.h"

#include <algorithm>
#include <string>
#include <tav/pcxcodec.hpp>

#include "platform/platform.h"
#include "support/pcx_builder.h"

namespace tavpcx::faults {
namespace {

namespace codec = host::codec;
using test::DcxBuilder;
using test::PcxFile;
using test::PcxHeaderFields;

// Coded lines of a deterministic image: runs and noise.
Bytes CodedImage(int32_t width, int32_t height, int32_t bits, uint32_t salt) {
  const int32_t bytesPerLine = codec::EvenBytesPerLine(width, bits);
  Bytes lines(size_t(bytesPerLine) * size_t(height));
  uint32_t x = salt * 2654435761u;
  for (size_t i = 0; i < lines.size(); ++i) {
    x = x * 1103515245u + 12345u;
    lines[i] = (x >> 20) % 3 == 0 ? uint8_t(x >> 24) : uint8_t(salt * 17);
  }
  Bytes coded;
  codec::EncodePcxRle(lines, codec::PcxLayout{bytesPerLine, 1, height}, coded);
  return coded;
}

// withPalette: a trailing palette, which a PCX reader cuts off and a DCX
// reader delivers with the data.
StoredPage Stored(const std::string& name, int32_t width, int32_t height, int32_t bits,
                  uint32_t salt, bool withPalette, bool pcx) {
  const Bytes coded = CodedImage(width, height, bits, salt);
  PcxFile file(PcxHeaderFields().Image(width, height, bits));
  file.Data(coded);
  if (withPalette) file.Palette256(test::GrayRamp256());
  const Bytes image = file.Bytes();
  return StoredPage{name, image, pcx ? coded : Bytes(image.begin() + 128, image.end())};
}

NewPage Written(const std::string& name, int32_t width, int32_t height, int32_t bits,
                uint32_t salt) {
  return NewPage{name, width, height, bits, 1, CodedImage(width, height, bits, salt)};
}

int32_t SetDocLong(PcxDoc* doc, int32_t id, int32_t value) {
  return TagSetLong(TagListFind(TavPcxDocTags(doc), id), value);
}

void SetPageLong(PcxPage* page, int32_t id, int32_t value) {
  TagSetLong(TagListFind(TavPcxPageTags(page), id), value);
}

Bytes ReadData(PcxDoc* doc, PcxPage* page, int32_t* endCode) {
  Bytes out;
  uint8_t piece[100];
  for (;;) {
    const int32_t got = TavPcxPageRead(page, piece, sizeof piece);
    if (got < 0) {
      *endCode = TavPcxError(doc);
      return out;
    }
    out.insert(out.end(), piece, piece + got);
  }
}

bool StartsWith(const Bytes& data, const Bytes& prefix) {
  return data.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

std::string NameOf(const World& world, const Bytes& data) {
  if (data.empty()) return "-";
  for (const StoredPage& page : world.stored) {
    if (page.data == data) return page.name;
  }
  for (const StoredPage& page : world.stored) {
    if (StartsWith(data, page.data)) return page.name + "+";
  }
  for (const NewPage& page : world.written) {
    if (page.data == data) return page.name;
  }
  for (const NewPage& page : world.written) {
    if (data.size() < page.data.size() && std::equal(data.begin(), data.end(), page.data.begin())) {
      return page.name + "~";
    }
    // A PCX stream whose cut failed behind a shorter new image: the old
    // bytes stay behind the new data.
    if (StartsWith(data, page.data)) return page.name + "+";
  }
  return "?";
}

}  // namespace

World DcxWorld() {
  World world;
  world.stored = {Stored("A", 40, 5, 1, 1, false, false), Stored("B", 64, 8, 1, 2, false, false),
                  Stored("C", 200, 24, 8, 3, true, false)};
  world.written = {Written("N", 48, 6, 1, 4)};
  return world;
}

World PcxWorld() {
  World world;
  world.stored = {Stored("A", 30, 12, 8, 5, true, true)};
  world.written = {Written("N", 20, 6, 8, 6)};
  return world;
}

World CreateWorld() {
  World world;
  world.written = {Written("N", 48, 6, 1, 7), Written("M", 8, 30, 1, 8)};
  return world;
}

Bytes DcxBytes(const World& world) {
  DcxBuilder dcx;
  for (const StoredPage& page : world.stored) dcx.Page(page.image);
  return dcx.Bytes();
}

Bytes PcxBytes(const World& world) { return world.stored.at(0).image; }

// ---- Host ----

int64_t (*g_allocationCount)() = platform::AllocCount;

Host::Host(test::RecordingIo& io, const World& world, int32_t kind, const IoFns* table) : io_(io) {
  if (TavPcxNew(&doc_) != 0) {
    doc_ = nullptr;
    status_ = TAV_E_NO_MEMORY;
    return;
  }
  const std::string name(world.stream.begin(), world.stream.end());
  TagSetValues(TagListFind(TavPcxDocTags(doc_), TAV_TAG_FILE_NAME), 0, TAV_FT_ASCII,
               int32_t(name.size() + 1), name.c_str());
  SetDocLong(doc_, TAV_TAG_DOC_KIND, kind);
  TavPcxSetIOFns(doc_, table != nullptr ? table : io.Table());
}

Host::~Host() {
  if (doc_ != nullptr) TavPcxFree(doc_);
}

bool Host::Step(int32_t status) {
  if (status_ == 0 && status != 0) status_ = status;
  return status_ == 0;
}

void Host::Open() {
  if (ok()) Step(TavPcxDocOpen(doc_));
}

void Host::ReadAllPages() {
  if (!ok()) return;
  const int32_t count = TavPcxDocPageCount(doc_);
  for (int32_t p = 1; p <= count && ok(); ++p) {
    PcxPage* page = nullptr;
    if (!Step(TavPcxPageOpen(doc_, &page, p, 0))) return;
    // Read into a buffer on the stack: the host allocates nothing while it
    // works, so that failing allocations are the driver's.
    uint8_t piece[100];
    while (TavPcxPageRead(page, piece, sizeof piece) >= 0) {
    }
    const int32_t end = TavPcxError(doc_);
    if (end != TAV_E_END_OF_DATA) Step(end);
    Step(TavPcxPageClose(page));
  }
}

void Host::Delete(int32_t first, int32_t last) {
  if (ok()) Step(TavPcxDocPageDelete(doc_, first, last));
}

void Host::Write(int32_t pageNo, int32_t mode, const NewPage& image) {
  if (!ok()) return;
  PcxPage* page = nullptr;
  if (!Step(TavPcxPageOpen(doc_, &page, pageNo, mode))) return;
  SetPageLong(page, TAV_TAG_IMAGE_WIDTH, image.width);
  SetPageLong(page, TAV_TAG_IMAGE_LENGTH, image.height);
  SetPageLong(page, TAV_TAG_BITS_PER_SAMPLE, image.bits);
  SetPageLong(page, TAV_TAG_SAMPLES_PER_PIXEL, 1);
  SetPageLong(page, TAV_TAG_PHOTOMETRIC, image.photometric);
  const auto half = int32_t(image.data.size() / 2);
  const int32_t pieces[2][2] = {{0, half}, {half, int32_t(image.data.size()) - half}};
  for (const auto& piece : pieces) {
    if (TavPcxPageWrite(page, image.data.data() + piece[0], piece[1]) != piece[1]) {
      Step(TavPcxError(doc_));
      // A host gives the page up; the close finishes what reached the stream.
      TavPcxPageClose(page);
      return;
    }
  }
  // A close that finishes the page but cannot write its trailing palette
  // returns 0 and leaves the code in the last error, where a host looks.
  const int32_t before = TavPcxError(doc_);
  if (Step(TavPcxPageClose(page)) && before == 0) Step(TavPcxError(doc_));
}

void Host::Close() {
  if (!ok()) return;
  callsBeforeClose_ = int64_t(io_.Calls().size());
  allocsBeforeClose_ = g_allocationCount();
  Step(TavPcxDocClose(doc_));
}

// ---- Reading back ----

std::string Outcome(test::RecordingIo& io, const World& world) {
  if (!io.HasFile(world.stream)) return "(none)";
  const Bytes bytes = io.File(world.stream);
  test::RecordingIo reader;
  reader.SetFile(world.stream, bytes);
  PcxDoc* doc = nullptr;
  if (TavPcxNew(&doc) != 0) return "(no instance)";
  const std::string name(world.stream.begin(), world.stream.end());
  TagSetValues(TagListFind(TavPcxDocTags(doc), TAV_TAG_FILE_NAME), 0, TAV_FT_ASCII,
               int32_t(name.size() + 1), name.c_str());
  SetDocLong(doc, TAV_TAG_STREAM_FLAGS, 0);  // read, never create
  TavPcxSetIOFns(doc, reader.Table());
  std::string outcome;
  const int32_t opened = TavPcxDocOpen(doc);
  if (opened != 0) {
    outcome = "(refused " + std::to_string(opened) + ")";
  } else {
    int32_t kind = 0;
    TagGetLong(TagListFind(TavPcxDocTags(doc), TAV_TAG_DOC_KIND), &kind);
    Tag offsets = TagListFind(TavPcxDocTags(doc), TAV_TAG_PAGE_OFFSETS);
    const int32_t count = TavPcxDocPageCount(doc);
    for (int32_t p = 1; p <= count; ++p) {
      if (!outcome.empty()) outcome += " ";
      PcxPage* page = nullptr;
      const int32_t status = TavPcxPageOpen(doc, &page, p, 0);
      if (status != 0) {
        outcome += "!" + std::to_string(status);
        continue;
      }
      int32_t end = 0;
      const Bytes data = ReadData(doc, page, &end);
      TavPcxPageClose(page);
      // The driver delivers the stored bytes from behind the page's header.
      int32_t offset = 0;
      if (kind == TAV_KIND_DCX) TagGetValues(offsets, p, TAV_FT_LONG, 1, &offset);
      const size_t start = size_t(offset) + 128;
      const bool faithful = end == TAV_E_END_OF_DATA && start + data.size() <= bytes.size() &&
                            std::equal(data.begin(), data.end(), bytes.begin() + long(start));
      outcome += faithful ? NameOf(world, data) : "!read";
    }
  }
  TavPcxFree(doc);
  return outcome;
}

// ---- Scenarios ----

const char* WindowName(Window window) {
  switch (window) {
    case Window::kUntouched: return "untouched";
    case Window::kNewPageMissing: return "new page missing";
    case Window::kNewPaletteShort: return "new page's palette cut short";
    case Window::kPcxInPlace: return "PCX image replaced in place";
    case Window::kGapJoinsPage: return "gap joins the page before it";
    case Window::kNewPageShort: return "given-up new page not cut off";
    case Window::kLeftover: return "creation left over";
    case Window::kUnlistedNewPage: return "unlisted new page behind the last page";
    case Window::kReplacedNotRestored: return "replaced page not listed again";
    case Window::kPageMovedOverItself: return "page lost moving over itself";
    case Window::kCutBeforeDirectory: return "pages lost: cut before the directory";
  }
  return "?";
}

bool DamagesOldPage(Window window) {
  return window == Window::kUnlistedNewPage || window == Window::kGapJoinsPage ||
         window == Window::kReplacedNotRestored || window == Window::kPageMovedOverItself ||
         window == Window::kCutBeforeDirectory || window == Window::kPcxInPlace;
}

bool NeedsLastingFailure(Window window) {
  return window == Window::kNewPageShort || window == Window::kLeftover ||
         window == Window::kUnlistedNewPage || window == Window::kReplacedNotRestored ||
         window == Window::kPageMovedOverItself || window == Window::kCutBeforeDirectory;
}

const std::vector<Scenario>& Scenarios() {
  using W = Window;
  static const std::vector<Scenario> scenarios = {
      {"DcxOpen",
       DcxWorld,
       DcxBytes,
       TAV_KIND_DCX,
       [](Host& h, const World&) {
         h.Open();
         h.Close();
       },
       "A B C",
       {}},
      {"DcxReadAll",
       DcxWorld,
       DcxBytes,
       TAV_KIND_DCX,
       [](Host& h, const World&) {
         h.Open();
         h.ReadAllPages();
         h.Close();
       },
       "A B C",
       {}},
      {"DcxAppend",
       DcxWorld,
       DcxBytes,
       TAV_KIND_DCX,
       [](Host& h, const World& w) {
         h.Open();
         h.Write(4, TAV_PAGE_INSERT, w.written[0]);
         h.Close();
       },
       "A B C N",
       {{"A B C", W::kUntouched}, {"A B C+", W::kUnlistedNewPage}}},
      {"DcxInsert",
       DcxWorld,
       DcxBytes,
       TAV_KIND_DCX,
       [](Host& h, const World& w) {
         h.Open();
         h.Write(2, TAV_PAGE_INSERT, w.written[0]);
         h.Close();
       },
       // While the new page is written, B and C stay listed: the directory
       // leaves out the new page's empty slot instead of ending there.
       "A N B C",
       {{"A B C", W::kUntouched}, {"A B C+", W::kUnlistedNewPage}}},
      {"DcxReplace",
       DcxWorld,
       DcxBytes,
       TAV_KIND_DCX,
       [](Host& h, const World& w) {
         h.Open();
         h.Write(2, TAV_PAGE_REPLACE, w.written[0]);
         h.Close();
       },
       // Stored A, B, C; N is appended behind C, B deleted; the compaction
       // moves C (several chunks, longer than B) down over B's place and N
       // behind it.
       "A N C",
       {{"A B C", W::kUntouched},
        // No memory for the directory: B stays listed, N's bytes behind C.
        {"A B C+", W::kUnlistedNewPage},
        // The new page's first header rewrote the directory without B, and
        // N was given up without the directory written back.
        {"A+ C", W::kReplacedNotRestored},
        {"A+ C+", W::kUnlistedNewPage},
        // The compaction failed before C moved, before N moved, or at the cut.
        {"A+ N C", W::kGapJoinsPage},
        {"A N C+", W::kGapJoinsPage},
        {"A N+ C", W::kGapJoinsPage},
        {"A+ N !-4453", W::kPageMovedOverItself},
        {"A+ !-4453 !-4453", W::kCutBeforeDirectory}}},
      {"DcxDeleteAndCompact",
       DcxWorld,
       DcxBytes,
       TAV_KIND_DCX,
       [](Host& h, const World& w) {
         h.Open();
         h.Delete(1, 2);
         h.Write(2, TAV_PAGE_INSERT, w.written[0]);
         h.Close();
       },
       // A and B deleted, N appended; the compaction moves C (longer than A
       // and B together) down to the directory's end, and N behind it.
       "C N",
       {{"A B C", W::kUntouched},
        // No memory for the directories: A and B stay listed.
        {"A B C+", W::kUnlistedNewPage},
        {"C", W::kNewPageMissing},
        {"C+", W::kUnlistedNewPage},
        {"C+ N", W::kGapJoinsPage},
        {"C N+", W::kGapJoinsPage},
        {"!-4453 N", W::kPageMovedOverItself},
        {"!-4453 !-4453", W::kCutBeforeDirectory}}},
      {"DcxCreate",
       CreateWorld,
       nullptr,
       TAV_KIND_DCX,
       [](Host& h, const World& w) {
         h.Open();
         h.Write(1, TAV_PAGE_INSERT, w.written[0]);
         h.Write(2, TAV_PAGE_INSERT, w.written[1]);
         h.Close();
       },
       "N M",
       {{"(none)", W::kUntouched},
        // M given up, or every page given up and the document removed.
        {"N", W::kNewPageMissing},
        // M's bytes behind N, both new.
        {"N+", W::kNewPageShort},
        {"(refused -4415)", W::kLeftover},
        {"(refused -4453)", W::kLeftover}}},
      {"PcxOpen",
       PcxWorld,
       PcxBytes,
       TAV_KIND_PCX,
       [](Host& h, const World&) {
         h.Open();
         h.Close();
       },
       "A",
       {}},
      {"PcxReadAll",
       PcxWorld,
       PcxBytes,
       TAV_KIND_PCX,
       [](Host& h, const World&) {
         h.Open();
         h.ReadAllPages();
         h.Close();
       },
       "A",
       {}},
      {"PcxReplace",
       PcxWorld,
       PcxBytes,
       TAV_KIND_PCX,
       [](Host& h, const World& w) {
         h.Open();
         h.Write(1, TAV_PAGE_REPLACE, w.written[0]);
         h.Close();
       },
       // The stream is cut behind the shorter new image.
       "N",
       {{"A", W::kUntouched},
        // The new header over the old data, or new data cut short with the
        // old data's rest behind it.
        {"A+", W::kPcxInPlace},
        {"?", W::kPcxInPlace},
        {"N~", W::kPcxInPlace},
        {"-", W::kPcxInPlace},
        {"N+", W::kNewPaletteShort}}},
      {"PcxCreate",
       CreateWorld,
       nullptr,
       TAV_KIND_PCX,
       [](Host& h, const World& w) {
         h.Open();
         h.Write(1, TAV_PAGE_INSERT, w.written[0]);
         h.Close();
       },
       "N",
       {{"(none)", W::kUntouched},
        {"N~", W::kNewPageShort},
        {"-", W::kNewPageShort},
        {"(refused -4415)", W::kLeftover}}},
  };
  return scenarios;
}

}  // namespace tavpcx::faults
