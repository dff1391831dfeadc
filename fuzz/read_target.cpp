// Fuzz target: a document from arbitrary bytes. Opens it, opens every page,
// reads each page's tags, stream-held tag data and data in uneven pieces,
// reads two pages in turn, tries page numbers that do not exist, and frees
// the instance; with some inputs a stream call or an allocation fails.
#include <tav/tavramn.h>

#include <algorithm>

#include "fuzz_support.h"

using namespace tavpcx::fuzz;

namespace {

constexpr int32_t kPagesVisited = 40;

int64_t DataStartOf(int32_t kind, const std::vector<int32_t>& offsets, int32_t pageNo) {
  if (kind == TAV_KIND_PCX) return 128;
  if (pageNo < 1 || size_t(pageNo) > offsets.size()) return -1;
  return int64_t(offsets[size_t(pageNo) - 1]) + 128;
}

// Two pages read in turn in small pieces each deliver their own bytes.
void ReadInTurn(Session& session, Choices& choices, const Bytes& stream, int32_t a, int32_t b,
                const std::vector<int32_t>& offsets) {
  PcxDoc* doc = session.doc();
  PcxPage* first = nullptr;
  PcxPage* second = nullptr;
  if (TavPcxPageOpen(doc, &first, a, 0) != 0) return;
  if (TavPcxPageOpen(doc, &second, b, 0) != 0) {
    TavPcxPageClose(first);
    return;
  }
  PcxPage* pages[2] = {first, second};
  const int64_t starts[2] = {DataStartOf(session.Kind(), offsets, a),
                             DataStartOf(session.Kind(), offsets, b)};
  int64_t delivered[2] = {0, 0};
  bool done[2] = {false, false};
  for (int round = 0; round < 400 && !(done[0] && done[1]); ++round) {
    const int k = round & 1;
    if (done[k]) continue;
    uint8_t buffer[64];
    const int32_t want = 1 + int32_t(choices.Below(sizeof buffer));
    const int32_t got = TavPcxPageRead(pages[k], buffer, want);
    if (got < 0) {
      done[k] = true;
      continue;
    }
    if (Strict() && starts[k] >= 0) {
      const int64_t at = starts[k] + delivered[k];
      FUZZ_CHECK(at + got <= int64_t(stream.size()));
      FUZZ_CHECK(std::equal(buffer, buffer + got, stream.begin() + at));
    }
    delivered[k] += got;
  }
  // One page closed by the host, the other left to the document's close.
  TavPcxPageClose(choices.OneIn(2) ? first : second);
}

void Run(const uint8_t* data, size_t size) {
  Choices choices(data, size);
  const Path path = ChoosePath(choices);
  Fault fault = Fault::Choose(choices);
  if (path == Path::kRamStream && fault.kind == Fault::kStreamCall) fault.kind = Fault::kNone;
  MemIo io(TableVersion(path));
  const Bytes input(data, data + size);
  {
    Session session(path, io, "doc", TAV_KIND_PCX, 1024, /*read access, no creation*/ 0);
    session.Put(input);
    PcxDoc* doc = session.doc();
    fault.Arm(io);
    const int32_t status = session.Open();
    if (status != 0) {
      FUZZ_CHECK(IsKnownCode(status));
      FUZZ_CHECK(TavPcxError(doc) == status);
      if (Strict()) FUZZ_CHECK(TavPcxDocPageCount(doc) == 0);
    } else {
      const int32_t kind = session.Kind();
      FUZZ_CHECK(kind == TAV_KIND_PCX || kind == TAV_KIND_DCX);
      const int32_t count = TavPcxDocPageCount(doc);
      const std::vector<int32_t> offsets = session.Offsets();
      FUZZ_CHECK(count >= 1 && count <= 1024);
      FUZZ_CHECK(offsets.size() == size_t(count));
      int32_t flag = 0;
      FUZZ_CHECK(TavPcxDocPageCheck(doc, 0, &flag) == count && flag == 1);
      FUZZ_CHECK(TavPcxDocPageMove(doc, 1, 2, 3) == 0);
      // Every page up to a bound, and the last one.
      std::vector<int32_t> visit;
      for (int32_t p = 1; p <= std::min(count, kPagesVisited); ++p) visit.push_back(p);
      if (count > kPagesVisited) visit.push_back(count);
      for (int32_t p : visit) {
        PcxPage* page = nullptr;
        const int32_t flags = choices.OneIn(4) ? TAV_PAGE_KEEP_RESOLUTION : 0;
        const int32_t opened = TavPcxPageOpen(doc, &page, p, flags);
        if (opened != 0) {
          FUZZ_CHECK(IsKnownCode(opened));
          FUZZ_CHECK(TavPcxError(doc) == opened);
          continue;
        }
        FUZZ_CHECK(page != nullptr);
        WalkTags(page, choices, input);
        int32_t end = 0;
        const Bytes pageData =
            ReadPage(doc, page, choices, input, DataStartOf(kind, offsets, p), &end);
        DecodeByTags(page, pageData);
        // Some pages stay open for the document's close to release.
        if (!choices.OneIn(4)) FUZZ_CHECK(TavPcxPageClose(page) == 0);
      }
      if (count >= 2) ReadInTurn(session, choices, input, 1, count, offsets);
      // Page numbers without a page.
      for (int32_t p : {0, -1, count + 1, int32_t(0x7fffffff)}) {
        PcxPage* page = nullptr;
        const int32_t opened = TavPcxPageOpen(doc, &page, p, 0);
        if (opened == 0) {
          // Page 0 of a PCX document is its one image.
          FUZZ_CHECK(kind == TAV_KIND_PCX && p == 0);
          TavPcxPageClose(page);
        } else {
          FUZZ_CHECK(IsKnownCode(opened));
        }
      }
      if (choices.OneIn(2)) FUZZ_CHECK(TavPcxDocClose(doc) == 0);
    }
  }  // the instance is freed with the fault still armed
  Fault::Disarm(io);
  if (path == Path::kRamStream) RamStreamClear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  Run(data, size);
  return 0;
}
