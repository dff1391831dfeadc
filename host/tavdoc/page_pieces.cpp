// Pages whose stored data come in pieces: checked, kept and written a piece
// at a time, so that a page larger than memory can be added.
#include <tav/tavpcxn.h>

#include <algorithm>
#include <exception>
#include <string>
#include <tav/tavdoc.hpp>
#include <vector>

#include "data_reads.h"
#include "document_impl.h"

namespace tavpcx::doc {
namespace internal {
namespace {

// Each piece of data in turn, in a buffer of at most kPiece bytes.
template <typename F>
void EachPiece(const PageData& data, F&& f) {
  // Empty data give an empty buffer and a loop that never runs, so f is never called; callers must
  // have the right result ready beforehand.
  const int64_t size = data.Size();
  std::vector<uint8_t> piece(size_t(std::min<int64_t>(size, int64_t(kPiece))));
  for (int64_t at = 0; at < size;) {
    const size_t n = size_t(std::min<int64_t>(size - at, int64_t(kPiece)));
    ReadIn(data, at, piece.data(), n);
    at += int64_t(n);
    // The position has already moved past this piece, so the third argument is true only for the
    // last one. When f returns false the rest of the data are not read.
    if (!f(piece.data(), n, at == size)) return;
  }
}

// A page's data in the spill file of the document that kept it.
class SpilledData final : public PageData {
 public:
  // Holds references to the spill file and to the document's name, so both must outlive this
  // object.
  SpilledData(const spill::SpillFile& file, int64_t at, int64_t size, const std::string& document,
              int32_t page)
      : file_(file), at_(at), size_(size), document_(document), page_(page) {}
  int64_t Size() const override { return size_; }
  void ReadAt(int64_t at, uint8_t* out, size_t size) const override {
    // Callers count from the start of the page's data; at_ shifts that to the page's place in the
    // shared spill file.
    file_.ReadAt(at_ + at, out, size, document_, page_);
  }

 private:
  const spill::SpillFile& file_;
  const int64_t at_, size_;
  const std::string& document_;
  const int32_t page_;
};

}  // namespace

// As DecodedLength, with the state of a run whose value is in the next piece
// carried over.
int64_t DecodedLengthOf(const PageData& data, int64_t wanted) {
  FillCount count;
  // No piece is handed out for empty data, so they count as wholly read from the start.
  bool whole = data.Size() == 0;
  EachPiece(data, [&](const uint8_t* bytes, size_t size, bool end) {
    // A run may be split between pieces: when 0xC5 ends one and 0x07 begins the next, the first
    // adds 5 and the second adds nothing, because the count remembers that a value is due.
    count.Add(bytes, size);
    whole = end;
    return count.SoFar() < wanted;
  });
  // AtEnd fits only when the last byte was added. After an early stop more data follow, and the
  // count so far already reaches `wanted`.
  return whole ? count.AtEnd() : count.SoFar();
}

std::string ShortDataOf(const PageInfo& info, int64_t size, int64_t decoded, int64_t wanted) {
  return std::to_string(size) + (size == 1 ? " byte" : " bytes") + " of data decode to " +
         std::to_string(decoded) + " of the " + std::to_string(wanted) + " bytes of a page of " +
         std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels";
}

// Brings the whole page into memory, for pages that need their lines coded again; the piecewise
// path writes data just as they are.
StoredPage WholeOf(const PageInfo& info, DocKind from, const PageData& data) {
  StoredPage sp;
  sp.info = info;
  sp.from = from;
  sp.data.resize(size_t(data.Size()));
  size_t at = 0;
  EachPiece(data, [&](const uint8_t* bytes, size_t size, bool) {
    std::copy_n(bytes, size, sp.data.begin() + std::ptrdiff_t(at));
    at += size;
    return true;
  });
  // The size comes from the bytes read, not from what the caller's info said.
  sp.info.storedBytes = int64_t(sp.data.size());
  return sp;
}

}  // namespace internal
using namespace internal;

void Document::Impl::CheckPieces(const PageInfo& i, DocKind from, const PageData& data,
                                 int32_t pageNo) const {
  CheckInfo(i, pageNo);
  // CheckInfo has bounded each factor, but 32767 x 3 x 32767 is 3221028867, past 32 signed bits,
  // hence the 64-bit product.
  const int64_t wanted = int64_t(i.bytesPerLine) * i.samplesPerPixel * i.height;
  if (const int64_t decoded = DecodedLengthOf(data, wanted); decoded < wanted) {
    Refuse(pageNo, ShortDataOf(i, data.Size(), decoded, wanted));
  }
  CheckFrom(i, from, pageNo);
}

// Keeps the page in memory while the plan's held pages stay within HeldPageBytes, and in the spill
// file otherwise. Had the limit been 100 bytes with 60 held, a page of 40 would stay in memory and
// one of 41 would be spilled.
std::shared_ptr<const NewPage> Document::Impl::KeepPieces(const PageInfo& i, DocKind from,
                                                          const PageData& data, int32_t pageNo) {
  auto kept = std::make_shared<NewPage>();
  kept->info = i;
  // For a spilled page the data vector stays empty, so this is the only record of its length; Load
  // and WriteNew both rely on it.
  kept->info.storedBytes = data.Size();
  kept->from = from;
  uint64_t held = 0;
  // Spilled pages take no memory here and are left out. During a Replace the plan still has the
  // old page, so that one is counted too.
  for (const Entry& e : plan) {
    if (e.page && e.page->spilledAt < 0) held += e.page->data.size();
  }
  if (held + uint64_t(data.Size()) <= HeldPageBytes()) {
    kept->data.reserve(size_t(data.Size()));
    EachPiece(data, [&](const uint8_t* bytes, size_t size, bool) {
      kept->data.insert(kept->data.end(), bytes, bytes + size);
      return true;
    });
    return kept;
  }
  // One spill file, made at the first need, serves all later pages of this document.
  if (!spill) spill = std::make_unique<spill::SpillFile>();
  kept->spilledAt = spill->PutPieces(data, name, pageNo);
  return kept;
}

void Document::Impl::WritePieces(const PageInfo& i, const PageData& data, int32_t pageNo,
                                 int32_t mode) {
  PcxPage* p = BeginPage(i, pageNo, mode);
  // True only while WriteData runs, so that the handler can tell a driver failure from a failure
  // to read the data.
  bool writing = false;
  try {
    EachPiece(data, [&](const uint8_t* bytes, size_t size, bool) {
      writing = true;
      WriteData(p, pageNo, bytes, size);
      writing = false;
      return true;
    });
  } catch (const Error&) {
    // WriteData closed the page when the driver failed; the data's own
    // failures leave it open.
    if (!writing) driver.PageClose(p);
    throw;
  } catch (const std::exception& e) {
    // Exceptions of the data source that are not an Error become a read failure of this page, once
    // the page is closed.
    driver.PageClose(p);
    Fail(TAV_E_READ_FAILED, pageNo, e.what());
  } catch (...) {
    driver.PageClose(p);
    Fail(TAV_E_READ_FAILED, pageNo);
  }
  // Outside the try, so a failure here does not reach the PageClose calls above.
  EndPage(p, pageNo);
}

// `holder` is the document that kept the page and owns its spill file; it need not be the one
// written to. Pages in memory, or with lines to code again, go through Load as a whole, the others
// from the spill file in pieces.
void Document::Impl::WriteNew(const Impl& holder, const NewPage& page, int32_t pageNo) {
  if (page.spilledAt < 0 || LinesToRecode(page.info)) {
    WritePage(holder.Load(page, pageNo), pageNo, TAV_PAGE_INSERT);
    return;
  }
  // Its data were counted when it was kept.
  CheckInfo(page.info, pageNo);
  // Tested against the kind of the document being written: an 8-bit one-sample page not from a DCX
  // is refused by a DCX.
  CheckFrom(page.info, page.from, pageNo);
  const SpilledData data(*holder.spill, page.spilledAt, page.info.storedBytes, holder.name, pageNo);
  WritePieces(page.info, data, pageNo, TAV_PAGE_INSERT);
}

void Document::Append(const PageInfo& info, DocKind from, const PageData& data) {
  impl_->NeedEditable();
  if (impl_->kind == DocKind::Pcx && impl_->Count() >= 1) {
    impl_->Fail(0, 2, "a PCX document holds one page");
  }
  impl_->NeedRoom(impl_->Count() + 1);
  if (LinesToRecode(info)) {
    Append(WholeOf(info, from, data));
    return;
  }
  const int32_t pageNo = impl_->Count() + 1;
  impl_->CheckPieces(info, from, data, pageNo);
  if (impl_->deferred) {
    impl_->plan.push_back({0, impl_->KeepPieces(info, from, data, pageNo)});
    return;
  }
  // As AppendInPlace: all the appends since the open are undone when one
  // fails.
  impl_->TakeSnapshot();
  try {
    impl_->WritePieces(info, data, impl_->pages + 1, TAV_PAGE_INSERT);
  } catch (const Error& e) {
    // Without a snapshot, or after an Insert or Replace in place has cleared `undoable`, the error
    // goes on to the caller as it is.
    if (!impl_->snapshot.taken || !impl_->undoable) throw;
    impl_->Undo(e);
  }
}

void Document::Insert(int32_t before, const PageInfo& info, DocKind from, const PageData& data) {
  impl_->NeedEditable();
  impl_->NeedInsertPlace(before);
  if (LinesToRecode(info)) {
    Insert(before, WholeOf(info, from, data));
    return;
  }
  impl_->CheckPieces(info, from, data, before);
  if (impl_->deferred) {
    // Kept before the plan changes, so a failure while reading or spilling leaves the plan as it
    // was. Pages count from 1: `before` 1 puts the page at the plan's front.
    auto kept = impl_->KeepPieces(info, from, data, before);
    impl_->plan.insert(impl_->plan.begin() + (before - 1), {0, std::move(kept)});
    return;
  }
  // Cleared before the write, so that a later failing Append does not try to undo across this
  // change.
  impl_->undoable = false;
  impl_->WritePieces(info, data, before, TAV_PAGE_INSERT);
}

void Document::Replace(int32_t page, const PageInfo& info, DocKind from, const PageData& data) {
  impl_->NeedEditable();
  impl_->NeedPage(page);
  if (LinesToRecode(info)) {
    Replace(page, WholeOf(info, from, data));
    return;
  }
  impl_->CheckPieces(info, from, data, page);
  if (impl_->deferred) {
    // The old entry gives way only after the new page has been kept.
    impl_->plan[size_t(page - 1)] = {0, impl_->KeepPieces(info, from, data, page)};
    return;
  }
  impl_->undoable = false;
  impl_->WritePieces(info, data, page, TAV_PAGE_REPLACE);
}

}  // namespace tavpcx::doc
