// Fuzz target: a document from arbitrary bytes is edited. One page (or a few)
// is deleted, a small page replaces another or is inserted, and the document
// is closed, which compacts a DCX document. Some inputs instead create a new
// document of a chosen kind and capacity and write pages into it. With some
// inputs a stream call or an allocation fails along the way. The result is
// opened again and read; where nothing failed and the input was a sound
// document, every page must read back exactly as expected.
#include <tav/tavramn.h>

#include <algorithm>
#include <set>

#include "fuzz_support.h"

using namespace tavpcx::fuzz;

namespace {

constexpr uint32_t kReadWrite = 2;
constexpr uint32_t kCreateReadWrite = TAV_SF_CREATE | kReadWrite;

// Every page's data, read without faults; false when a page cannot be read.
bool ReadAll(Session& session, Choices& choices, const Bytes& stream, std::vector<Bytes>* pages) {
  PcxDoc* doc = session.doc();
  const int32_t count = TavPcxDocPageCount(doc);
  const std::vector<int32_t> offsets = session.Offsets();
  const int32_t kind = session.Kind();
  bool all = true;
  for (int32_t p = 1; p <= count; ++p) {
    PcxPage* page = nullptr;
    if (TavPcxPageOpen(doc, &page, p, TAV_PAGE_KEEP_RESOLUTION) != 0) {
      all = false;
      pages->push_back({});
      continue;
    }
    WalkTags(page, choices, stream);
    const int64_t start = kind == TAV_KIND_PCX ? 128 : int64_t(offsets[size_t(p) - 1]) + 128;
    int32_t end = 0;
    pages->push_back(ReadPage(doc, page, choices, stream, start, &end));
    DecodeByTags(page, pages->back());
    FUZZ_CHECK(TavPcxPageClose(page) == 0);
  }
  return all;
}

// A DCX document whose pages each begin with a whole header inside their own
// bytes, at distinct offsets behind the directory: moving its pages keeps
// every page's bytes, so the outcome of an edit is known exactly.
bool SoundDcx(const std::vector<int32_t>& offsets, int32_t capacity, size_t size) {
  std::vector<int32_t> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const int64_t next = i + 1 < sorted.size() ? sorted[i + 1] : int64_t(size);
    if (sorted[i] < (int64_t(capacity) + 1) * 4 || int64_t(sorted[i]) + 128 > next) return false;
  }
  return true;
}

// Writes the page's data in one to three pieces; true when all were taken.
bool WritePieces(PcxPage* page, Choices& choices, const Bytes& data) {
  size_t at = 0;
  const int pieces = 1 + int(choices.Below(3));
  for (int k = 0; k < pieces; ++k) {
    const size_t left = data.size() - at;
    const size_t n =
        k + 1 == pieces ? left : std::min(left, size_t(choices.Below(uint32_t(left) + 1)));
    const int32_t got = TavPcxPageWrite(page, data.data() + at, int32_t(n));
    if (got != int32_t(n)) {
      FUZZ_CHECK(got == -1);
      return false;
    }
    at += n;
  }
  return true;
}

// Opens the document again, without faults, and reads every page; with
// expected, the pages must be exactly those.
void Verify(Path path, MemIo& io, const std::string& name, Choices& choices,
            const std::vector<Bytes>* expected) {
  Session session(path, io, name, TAV_KIND_PCX, 1024, 0);
  const Bytes stream = session.Stream();
  const int32_t status = session.Open();
  if (expected != nullptr) FUZZ_CHECK(status == 0);
  if (status != 0) return;
  std::vector<Bytes> pages;
  const bool all = ReadAll(session, choices, stream, &pages);
  if (expected == nullptr) return;
  Trace("verify: %zu pages, %zu expected", pages.size(), expected->size());
  FUZZ_CHECK(all);
  FUZZ_CHECK(pages.size() == expected->size());
  for (size_t i = 0; i < pages.size(); ++i) {
    const Bytes& want = (*expected)[i];
    Trace("  page %zu: %zu bytes, %zu expected", i + 1, pages[i].size(), want.size());
    if (session.Kind() == TAV_KIND_PCX) {
      // The page's data stand in the stream as given, right behind the
      // header; what a reader gets from there (ReadAll checked it against
      // the stream) may run on into a trailing palette, or into the old
      // image's bytes, or stop at a byte that looks like a palette's marker.
      FUZZ_CHECK(stream.size() >= 128 + want.size());
      FUZZ_CHECK(std::equal(want.begin(), want.end(), stream.begin() + 128));
    } else {
      FUZZ_CHECK(pages[i] == want);
    }
  }
}

void EditExisting(Path path, MemIo& io, Choices& choices, const Fault& fault, const Bytes& input) {
  std::vector<Bytes> before;
  bool readable = false;
  int32_t kind = 0;
  bool sound = false;
  {
    Session session(path, io, "doc", TAV_KIND_PCX, 1024, kReadWrite);
    session.Put(input);
    if (session.Open() != 0) return;
    readable = ReadAll(session, choices, input, &before);
    kind = session.Kind();
    sound = kind == TAV_KIND_DCX && SoundDcx(session.Offsets(), session.Capacity(), input.size());
    Trace("edit kind %x: %zu pages, readable %d, sound %d", unsigned(kind), before.size(), readable,
          sound);
  }

  std::vector<Bytes> model = before;
  bool changed = false;  // a page written over the old PCX image
  {
    Session session(path, io, "doc", TAV_KIND_PCX, 1024, kReadWrite);
    PcxDoc* doc = session.doc();
    fault.Arm(io);
    const int32_t opened = session.Open();
    if (opened == 0) {
      const int32_t count = TavPcxDocPageCount(doc);
      if (!choices.OneIn(4)) {
        const int32_t first = 1 + int32_t(choices.Below(uint32_t(count)));
        const int32_t last = first + (choices.OneIn(4) ? int32_t(choices.Below(3)) : 0);
        Trace("  delete %d..%d", first, last);
        FUZZ_CHECK(TavPcxDocPageDelete(doc, first, last) == 0);
        FUZZ_CHECK(TavPcxDocPageCount(doc) == count - (std::min(last, count) - first + 1));
        model.erase(model.begin() + (first - 1), model.begin() + std::min(last, count));
      }
      const auto left = int32_t(model.size());
      const int32_t mode = choices.OneIn(3) ? TAV_PAGE_INSERT : TAV_PAGE_REPLACE;
      int32_t pageNo = 1 + int32_t(choices.Below(uint32_t(left) + 1));
      if (kind == TAV_KIND_PCX) pageNo = 1;
      PcxPage* page = nullptr;
      const int32_t status = TavPcxPageOpen(doc, &page, pageNo, mode);
      Trace("  open page %d mode %d: %d", pageNo, mode, status);
      if (status == 0) {
        const Bytes data = PrepareSmallPage(page, choices);
        const bool written = WritePieces(page, choices, data);
        const int32_t closed = TavPcxPageClose(page);
        Trace("  %zu bytes, written %d, closed %d", data.size(), written, closed);
        if (Strict()) FUZZ_CHECK(written && closed == 0);
        if (written && closed == 0) {
          if (kind == TAV_KIND_PCX) {
            model.assign(1, data);
            changed = true;
          } else if (mode == TAV_PAGE_REPLACE && pageNo <= left) {
            model[size_t(pageNo) - 1] = data;
          } else {
            model.insert(model.begin() + std::min(pageNo - 1, left), data);
          }
        }
      } else {
        FUZZ_CHECK(IsKnownCode(status));
        FUZZ_CHECK(TavPcxError(doc) == status);
        // Only a full directory refuses a page.
        if (Strict()) FUZZ_CHECK(status == TAV_E_NO_ROOM);
      }
      FUZZ_CHECK(TavPcxDocClose(doc) == 0);
    }
  }
  const bool strict = Strict();
  Fault::Disarm(io);
  const bool exact = strict && readable && (sound || (kind == TAV_KIND_PCX && changed));
  Verify(path, io, "doc", choices, exact ? &model : nullptr);
}

void CreateNew(Path path, MemIo& io, Choices& choices, const Fault& fault, const Bytes& input) {
  static constexpr int32_t kCapacities[] = {2, 3, 5, 16, 1024, 1024, 0, 1, -7, 16382, 16383, 16384};
  const int32_t kind = choices.OneIn(2) ? TAV_KIND_DCX : TAV_KIND_PCX;
  const int32_t capacity =
      choices.OneIn(4) ? 1 + int32_t(choices.Below(3000))
                       : kCapacities[choices.Below(sizeof kCapacities / sizeof kCapacities[0])];
  std::vector<Bytes> written;
  bool complete = true;
  int32_t opened = 0;
  {
    Session session(path, io, "new", kind, capacity, kCreateReadWrite);
    PcxDoc* doc = session.doc();
    fault.Arm(io);
    opened = session.Open();
    Trace("create kind %x capacity %d: open %d", unsigned(kind), capacity, opened);
    if (opened == 0) {
      const int32_t pages = kind == TAV_KIND_DCX ? 1 + int32_t(choices.Below(3)) : 1;
      for (int32_t p = 1; p <= pages; ++p) {
        PcxPage* page = nullptr;
        const int32_t status = TavPcxPageOpen(doc, &page, p, TAV_PAGE_INSERT);
        if (status != 0) {
          FUZZ_CHECK(IsKnownCode(status));
          // Room for the pages asked for, unless the capacity is smaller.
          if (Strict()) FUZZ_CHECK(status == TAV_E_NO_ROOM && p > capacity);
          complete = false;
          break;
        }
        Bytes data = PrepareSmallPage(page, choices);
        // The driver stores any bytes as given, coded lines or not.
        if (choices.OneIn(2))
          data.assign(input.begin(), input.begin() + long(std::min<size_t>(input.size(), 3000)));
        const bool ok = WritePieces(page, choices, data);
        const int32_t closed = TavPcxPageClose(page);
        Trace("  page %d: %zu bytes, written %d, closed %d", p, data.size(), ok, closed);
        if (Strict()) FUZZ_CHECK(ok && closed == 0);
        if (!ok || closed != 0) {
          complete = false;
          break;
        }
        written.push_back(data);
      }
      FUZZ_CHECK(TavPcxDocClose(doc) == 0);
    } else {
      FUZZ_CHECK(IsKnownCode(opened));
      // Creation refuses only capacities whose directory cannot be made.
      if (Strict()) FUZZ_CHECK(kind == TAV_KIND_DCX && (capacity < 2 || capacity > 16382));
    }
  }
  const bool strict = Strict();
  Fault::Disarm(io);
  if (strict && opened != 0) {
    // Nothing is left behind by a refused creation.
    Session probe(path, io, "new", kind, capacity, 0);
    FUZZ_CHECK(!probe.Exists());
    return;
  }
  const bool exact = strict && complete && !written.empty();
  Verify(path, io, "new", choices, exact ? &written : nullptr);
}

void Run(const uint8_t* data, size_t size) {
  Choices choices(data, size);
  const Path path = ChoosePath(choices);
  Fault fault = Fault::Choose(choices);
  if (path == Path::kRamStream && fault.kind == Fault::kStreamCall) fault.kind = Fault::kNone;
  MemIo io(TableVersion(path));
  const Bytes input(data, data + size);
  if (choices.OneIn(8)) {
    CreateNew(path, io, choices, fault, input);
  } else {
    EditExisting(path, io, choices, fault, input);
  }
  if (path == Path::kRamStream) RamStreamClear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  Run(data, size);
  return 0;
}
