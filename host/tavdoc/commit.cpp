// The commit of an edit: the plan written beside the document and renamed
// over it, or appends in place with their undo, then the driver's close and
// the check that the document reads back as it should.
#include <tav/tavpcxn.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "atomic_commit.h"
#include "document_impl.h"

namespace tavpcx::doc {
using namespace internal;

int64_t Document::Impl::CopyPage(const Impl& source, int32_t page, std::vector<uint8_t>& buffer) {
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

bool Document::Impl::OnlyAppends() const {
  if (plan.size() < size_t(pages)) return false;
  for (int32_t i = 0; i < pages; ++i) {
    if (plan[size_t(i)].original != i + 1) return false;
  }
  return true;
}

void Document::Impl::CommitAside() {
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
      out.Open(kFlagsCreate, kind == DocKind::Dcx ? TAV_KIND_DCX : TAV_KIND_PCX, true, true);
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
    // The old document's cached bytes go once copied: the rename frees
    // them anyway, and then at once.
    atomic::Writeback writeback(out.made, lock.file());
    for (const Entry& e : plan) {
      if (e.page) {
        const int32_t pageNo = out.pages + 1;
        out.WriteNew(*this, *e.page, pageNo);
        writeback.Wrote(e.page->info.storedBytes, 0);
      } else {
        const int64_t copied = out.CopyPage(*this, e.original, buffer);
        const int64_t start = PageStart(e.original);
        writeback.Wrote(copied, start > 0 ? start + kPcxHeaderBytes + copied : 0);
      }
    }
    // What waits is written while a failure still says the copy could not
    // be written, as one of a page's writes would.
    if (out.copyStream) {
      if (const int32_t code = behind::Flush(*out.copyStream); code != 0) out.Fail(code, 0);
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

void Document::Impl::TakeSnapshot() {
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

[[noreturn]] void Document::Impl::Undo(const Error& failure) {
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

void Document::Impl::AppendInPlace(const StoredPage& page) {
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

void Document::Impl::Close() {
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
        WriteNew(*this, *plan[i].page, pages + 1);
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

void Document::Impl::Finish() {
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
  // The last of the waiting writes go at the stream's close, which the
  // driver does not report.
  if (code == 0 && copyStream) code = behind::Failure(*copyStream);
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

void Document::Impl::CheckBack(int32_t expected) const {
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

}  // namespace tavpcx::doc
