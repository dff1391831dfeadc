// Documents through the driver's entry table: open, page information and
// stored data, page writing, deletion, and a close that reports what the
// driver only leaves in its last error.
#include <tav/tavpcxn.h>
#include <tav/tavtiffn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <tav/tavdoc.hpp>

#include "document_impl.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace tavpcx::doc {
using namespace internal;
namespace {

// The bound on new pages' data kept in memory before they go to the spill file: 64 << 20 is
// 67,108,864 bytes. It is one value for the whole process, and atomic because SetHeldPageBytes may
// run on one thread while another reads it.
std::atomic<uint64_t> heldPageBytes{uint64_t(64) << 20};

std::vector<uint8_t> ReadStandardInput() {
#if defined(_WIN32)
  // In text mode Windows would turn CR LF pairs into LF and take a 0x1A byte for the end of input,
  // which would damage binary page data.
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::vector<uint8_t> bytes;
  size_t used = 0;
  for (;;) {
    // Room for a full chunk is made before each read, so the vector is longer than its contents
    // until the final resize. With 70,000 bytes waiting, reads of 65,536 and 4,464 leave used at
    // 70,000; the next gives 0 and ends the loop. A short read alone does not end it.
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
  // The counter keeps names apart within this library; its address keeps them apart from those of
  // a second copy of the library loaded in the same process. The "mem:" prefix is what makes
  // EditingOf treat the name as a memory stream.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "mem:tavdoc/%u/%p", unsigned(++counter),
                static_cast<void*>(&counter));
  return buffer;
}

}  // namespace

// ---- Document -------------------------------------------------------------

void Document::Impl::Open(int32_t flags, int32_t createKind, bool exclusive, bool writeBehind) {
  // With doc set back to null, Release and LastError treat the document as never opened and do not
  // hand the driver a dead pointer.
  if (const int32_t s = driver.New(&doc); s != 0) {
    doc = nullptr;
    Fail(s, 0);
  }
  // Both hooks go onto the driver's document before DocOpen, since it is that call which makes the
  // file and may begin writing.
  if (exclusive) newfile::MakeCreatesExclusive(driver, doc);
  if (writeBehind) behind::KeepWritesBehind(driver, doc);
  TagList tags = driver.DocTags(doc);
  // From here s carries the first failure: each later step runs while s is still 0, so a tag that
  // cannot be set also keeps DocOpen from running.
  int32_t s = SetName(tags, stream);
  if (s == 0) s = SetLong(tags, TAV_TAG_STREAM_FLAGS, flags);
  if (s == 0) s = SetLong(tags, TAV_TAG_DOC_KIND, createKind);
  if (s == 0 && createKind == TAV_KIND_DCX) {
    s = SetLong(tags, TAV_TAG_PAGE_CAPACITY, kDcxPages);
  }
  if (s == 0) s = driver.DocOpen(doc);
  // The made file and the waiting stream are collected right after DocOpen and before s is looked
  // at, so that a failed open hands them over to this object too.
  const newfile::Outcome outcome = exclusive ? newfile::TakeMadeFile(made) : newfile::Outcome::None;
  if (writeBehind) copyStream = behind::TakeStream();
  if (s != 0) {
    // The driver's document is closed before any of the throws below; s already holds the code, so
    // nothing is lost by it.
    Release();
    if (outcome == newfile::Outcome::Swapped) {
      Fail(s, 0, "the new file was replaced by another one as it was made; nothing was written");
    }
    std::error_code ec;
    // symlink_status looks at the name itself and does not follow it, so a link whose target is
    // gone still counts as a name that is taken.
    if (exclusive && s == TAV_E_CANNOT_CREATE &&
        std::filesystem::symlink_status(stream, ec).type() !=
            std::filesystem::file_type::not_found &&
        !ec) {
      Fail(s, 0, "the name exists already; a new document needs a free name");
    }
    throw failure::OfOpen(Error(s, name, 0), name, stream, failure::IntentOf(flags));
  }
  // The kind is read back from the driver because createKind is just what was asked for:
  // Document::Open passes TAV_KIND_PCX for every document, DCX ones included.
  kind = LongOf(tags, TAV_TAG_DOC_KIND, 0) == TAV_KIND_DCX ? DocKind::Dcx : DocKind::Pcx;
  pages = driver.PageCount(doc);
}

void Document::Impl::Discard() noexcept {
  // Pending edits are dropped first, so that closing the document cannot commit them.
  deferred = false;
  plan.clear();
  // Deletions in place reach the stream only through a page opened for
  // writing after them (see Close); none is opened here.
  const bool remove = createdHere;
  const std::string made = stream;
  Release();
  if (!remove) return;
  // A stream in memory has no path to remove; it is taken out of the RAM stream table below
  // instead. Errors are swallowed on both ways, as this runs while another exception is on its way
  // out.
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

// May be called repeatedly: doc and memStream are reset once dealt with, so a failed Open or a
// Discard can be followed by the destructor's call. The document lock is not released here; it
// lasts until Document::Close or the end of the Impl.
void Document::Impl::Release() noexcept {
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
  // Nothing of the plan is needed once the document is closed.
  plan.clear();
  // The spill file goes after the plan, whose entries may refer to places in it.
  spill.reset();
}

// Opens a page and sets its tags before any data are written. On success the caller owns the open
// page and must end it with EndPage; on failure it is already closed.
PcxPage* Document::Impl::BeginPage(const PageInfo& i, int32_t pageNo, int32_t mode) {
  PcxPage* p = nullptr;
  if (const int32_t s = driver.PageOpen(doc, &p, pageNo, mode); s != 0) Fail(s, pageNo);
  lastOpenWrote = true;
  if (const int32_t s = SetPageTags(driver.PageTags(p), i); s != 0) {
    driver.PageClose(p);
    Fail(s, pageNo);
  }
  return p;
}

void Document::Impl::WriteData(PcxPage* p, int32_t pageNo, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    // The driver takes a 32-bit count, so data go in chunks of at most 16,777,216 bytes:
    // 40,000,000 bytes are written as two full chunks and one of 6,445,568. Empty data write
    // nothing.
    const int32_t n = int32_t(std::min<size_t>(size - done, kWriteChunk));
    if (driver.PageWrite(p, data + done, n) < 0) {
      // The error is fetched before PageClose, which could change it. A failed write that left no
      // code is reported as TAV_E_WRITE_FAILED, so the failure never carries the code 0.
      int32_t s = LastError();
      if (s == 0) s = TAV_E_WRITE_FAILED;
      driver.PageClose(p);
      Fail(s, pageNo);
    }
    done += size_t(n);
  }
}

void Document::Impl::EndPage(PcxPage* p, int32_t pageNo) {
  // Noted before the close so that an error left over from an earlier call is not blamed on this
  // page.
  const int32_t before = LastError();
  if (const int32_t c = driver.PageClose(p); c != 0) Fail(c, pageNo);
  // A trailing palette that could not be written is reported only there.
  if (const int32_t after = LastError(); after != before && after != 0) Fail(after, pageNo);
  // Count() answers from this field when there is no plan, so it has to follow every page written.
  pages = driver.PageCount(doc);
}

void Document::Impl::WritePage(const StoredPage& sp, int32_t pageNo, int32_t mode) {
  // Checked before BeginPage, because once the page is open the driver's document is already being
  // changed.
  CheckWritable(sp, pageNo);
  if (LinesToRecode(sp.info)) {
    // The driver writes its own line length into the header, so data coded with another would be
    // misread. Information and data must both come from the recoded page.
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

namespace detail {
void ThrowMovedFrom(const char* type) {
  throw Error(ErrorKind::InvalidArgument, 0, {}, 0,
              std::string("this ") + type + " was moved from and holds nothing");
}
}  // namespace detail

Document::Document(std::unique_ptr<Impl> impl)
    : impl_("tavpcx::doc::Document", std::move(impl)),
      exceptionsAtStart_(std::uncaught_exceptions()) {}
// The exception count is taken afresh at the move, as the new object may live in another scope
// than the old one.
Document::Document(Document&& other) noexcept
    : impl_(std::move(other.impl_)), exceptionsAtStart_(std::uncaught_exceptions()) {}
Document& Document::operator=(Document&& other) noexcept {
  if (this != &other) {
    // The document held so far is ended as by its destructor, commit included, before the other is
    // taken over.
    End();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Document::~Document() { End(); }

void Document::End() noexcept {
  if (!impl_) return;
  // More exceptions in flight than at construction mean the scope is being left by a throw: 1
  // against 0 discards the edit. A document built during unwinding starts at 1 and, still at 1
  // when it ends, is closed normally.
  if (std::uncaught_exceptions() > exceptionsAtStart_) {
    impl_->Discard();
  } else {
    try {
      // A failed commit is lost here, as a destructor must not throw; a caller who needs to hear
      // of it calls Close first.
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
      // The plan starts as the document itself: three pages give originals 1, 2 and 3 with no new
      // page. Edits then change this list and leave the driver's document alone.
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
  // The stream's size is passed as int32_t, so 2,147,483,647 bytes is the most that survives the
  // cast below.
  if (bytes.size() > 0x7FFFFFFF) {
    throw Error(ErrorKind::TooLarge, TAV_E_NO_MEMORY, name, 0, "too large for a stream");
  }
  if (const int32_t s = ram.Put(reinterpret_cast<const TavWChar*>(wide.c_str()), bytes.data(),
                                int32_t(bytes.size()));
      s != 0) {
    throw Error(s, name, 0);
  }
  // Set once the stream exists, so that Release removes it from the table even when the open below
  // fails.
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
  // A name with no regular file behind it had nothing to lock before the driver made it, so its
  // lock is taken now; an existing file already has one.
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
  // The exclusive open refuses a name that exists, so unlike in Create there is no earlier file to
  // lock first.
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
    if (e.page) return e.page->info;
    // The caller's number becomes the driver's: once page 1 of three is deleted from the plan,
    // page 1 is original 2.
    page = e.original;
  }
  return impl_->WithReadPage(page, [&](PcxPage* p) {
    PageInfo info = impl_->InfoOf(p);
    // Without a vector to fill, ReadData just counts, but it still reads the page's data to the
    // end, so this costs about as much as reading them.
    info.storedBytes = impl_->ReadData(p, page, nullptr);
    return info;
  });
}

StoredPage Document::Read(int32_t page) const {
  impl_->NeedPage(page);
  if (impl_->deferred) {
    const Impl::Entry& e = impl_->plan[size_t(page - 1)];
    if (e.page) return impl_->Load(*e.page, page);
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

PageInfo Document::ReadPieces(int32_t page,
                              const std::function<void(std::span<const uint8_t>)>& piece) const {
  impl_->NeedPage(page);
  if (!piece) impl_->Refuse(page, "no function to take the pieces");
  if (impl_->deferred) {
    // Held on to, whatever piece does.
    const std::shared_ptr<const NewPage> kept = impl_->plan[size_t(page - 1)].page;
    if (kept) {
      impl_->SendNew(*kept, page, piece);
      return kept->info;
    }
    page = impl_->plan[size_t(page - 1)].original;
  }
  return impl_->WithReadPage(page, [&](PcxPage* p) {
    PageInfo info = impl_->InfoOf(p);
    int64_t decoded = 0;
    info.storedBytes = impl_->ReadDataPieces(p, page, piece, decoded);
    // The check needs the totals, so it comes after the last piece: piece may have received all
    // the data of a page that is then refused by a throw.
    impl_->CheckFill(info, info.storedBytes, decoded, page);
    return info;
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
    // Keep runs before the plan grows, so when the data cannot be stored the plan stays as it was.
    impl_->plan.push_back({0, impl_->Keep(page, impl_->Count() + 1)});
    return;
  }
  impl_->AppendInPlace(page);
}

void Document::Insert(int32_t before, const StoredPage& page) {
  impl_->NeedEditable();
  impl_->NeedInsertPlace(before);
  if (impl_->deferred) {
    impl_->CheckWritable(page, before);
    auto kept = impl_->Keep(page, before);
    // Pages count from 1 and the vector from 0: before 1 puts the page at the front, and Count() +
    // 1 gives end(), the same place as an append.
    impl_->plan.insert(impl_->plan.begin() + (before - 1), {0, std::move(kept)});
    return;
  }
  // Cleared before the write, so that even a failed insert rules out undoing by the snapshot,
  // which covers appends alone.
  impl_->undoable = false;
  impl_->WritePage(page, before, TAV_PAGE_INSERT);
}

void Document::Replace(int32_t page, const StoredPage& replacement) {
  impl_->NeedEditable();
  impl_->NeedPage(page);
  impl_->CheckWritable(replacement, page);
  if (impl_->deferred) {
    impl_->plan[size_t(page - 1)] = {0, impl_->Keep(replacement, page)};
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
  // Both ends are known to be in range here, so this holds just when every page is chosen: of 5
  // pages, 1 to 5 is refused and 2 to 5 leaves one.
  if (last - first + 1 >= impl_->Count()) {
    impl_->Fail(0, 0, "a DCX document keeps at least one page");
  }
  if (impl_->deferred) {
    // erase leaves out its end, so last needs no - 1: first 2 and last 4 remove plan[1] to
    // plan[3].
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
  // Failures reach the caller here, unlike in End. The lock is still held during this call, as the
  // commit checks through it that the name stands for the same file.
  impl_->Close();
}

void SetHeldPageBytes(uint64_t bytes) { heldPageBytes = bytes; }
uint64_t HeldPageBytes() { return heldPageBytes; }

void SetLockWait(std::chrono::milliseconds wait) { lock::SetWait(wait); }
std::chrono::milliseconds LockWait() { return lock::Wait(); }

}  // namespace tavpcx::doc
