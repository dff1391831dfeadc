// The state behind a Document and the steps its files share (document.cpp:
// open, read, write a page; commit.cpp: the edit's commit; page_data.cpp:
// checks of stored data; page_tags.cpp: page information as tags). Internal
// to tavdoc.
#pragma once

#include <tav/tavpcxn.h>
#include <tav/tavtiffn.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <tav/tavdoc.hpp>
#include <vector>

#include "doc_lock.h"
#include "driver_link.h"
#include "failure.h"
#include "new_file.h"
#include "spill_file.h"
#include "write_behind.h"

namespace tavpcx::doc {
namespace internal {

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

// The pages of a DCX document: the capacity the driver reads every DCX file
// with, and the one this library gives the documents it creates.
constexpr int32_t kDcxPages = 1024;
// Bytes of the directory in front of a DCX document's pages.
constexpr int32_t kDcxDirectoryBytes = (kDcxPages + 1) * 4;

// ---- page_tags.cpp: tags of documents and pages
int32_t LongOf(TagList tags, int32_t id, int32_t fallback);
// The page's information as its tags tell it (storedBytes left 0).
PageInfo InfoOfTags(TagList tags);
// The page's tags set from its information; 0 or the first failure's code.
int32_t SetPageTags(TagList tags, const PageInfo& i);
int32_t SetLong(TagList tags, int32_t id, int32_t value);
int32_t SetName(TagList tags, const std::string& name);

// ---- page_data.cpp: stored data
// The bytes that coded data decode to, counted without decoding as the data
// come, piece by piece: a run byte at the end of one piece has its value at
// the start of the next.
class FillCount {
 public:
  void Add(const uint8_t* bytes, size_t size);
  // The count so far: a run byte at the end of what came counts in full.
  int64_t SoFar() const { return n_; }
  // The count once the data end there: a run at the very end has no value
  // to repeat.
  int64_t AtEnd() const { return value_ != 0 ? n_ - (last_ & 0x3F) : n_; }

 private:
  int64_t n_ = 0;
  uint32_t value_ = 0;  // 1: the next byte is the value of a run
  uint8_t last_ = 0;
};
// The bytes that coded data decode to, counted up to `wanted` without
// decoding.
int64_t DecodedLength(const std::vector<uint8_t>& data, int64_t wanted);
// The bytes a page's data read from a document must decode to, -1 when
// Read does not count them (no sizes to count against, or a picture over
// the pixel limit, which decoding refuses with its size).
int64_t FillWanted(const PageInfo& i);
// "N bytes of data decode to D of the T bytes of a page of W x H pixels"
std::string ShortData(const StoredPage& page, int64_t decoded, int64_t wanted);
// Whether a page's lines are of another length than the one the driver
// writes into the header.
bool LinesToRecode(const PageInfo& i);
// The page coded again with lines of the driver's length, the same pixels.
StoredPage Relined(const StoredPage& sp, const std::string& document, int32_t pageNo);

// ---- page_pieces.cpp: stored data handed over in pieces
// The pieces data are read in.
constexpr size_t kPiece = size_t(1) << 24;
// DecodedLength of data read in pieces, the run state carried across them.
int64_t DecodedLengthOf(const PageData& data, int64_t wanted);
// ShortData of a page whose data are size bytes.
std::string ShortDataOf(const PageInfo& info, int64_t size, int64_t decoded, int64_t wanted);
// The page with its data read whole.
StoredPage WholeOf(const PageInfo& info, DocKind from, const PageData& data);

// A page added by an edit, kept until the commit: its information in memory,
// its stored data in memory or, beyond HeldPageBytes(), in the spill file.
struct NewPage {
  PageInfo info;  // storedBytes: the data's size
  DocKind from = DocKind::Pcx;
  std::vector<uint8_t> data;  // empty when spilled
  int64_t spilledAt = -1;
};

inline std::u16string Utf16(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace internal

struct Document::Impl {
  using PieceSink = std::function<void(std::span<const uint8_t>)>;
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
    std::shared_ptr<const internal::NewPage> page;
  };
  bool deferred = false;
  std::vector<Entry> plan;
  // Where new pages' data go beyond HeldPageBytes(); made when first needed.
  std::unique_ptr<spill::SpillFile> spill;
  // A file made by CreateNew (or a commit's copy): this library's own handle
  // on it, and whether Close gives it the mode of any new file.
  newfile::MadeFile made;
  bool widenAtClose = false;
  // A commit's copy: the stream its writes wait in (see write_behind.h).
  std::shared_ptr<behind::Stream> copyStream;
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
  // exclusive: the stream is made new (see new_file.h), never opened;
  // writeBehind: and its writes wait in memory (see write_behind.h).
  void Open(int32_t flags, int32_t createKind, bool exclusive = false, bool writeBehind = false);
  // Ends the document without committing anything still pending; a document
  // made by Create is removed.
  void Discard() noexcept;
  void Release() noexcept;

  // A new page for the plan (page pageNo when it is added): its data kept in
  // memory while the new pages' data held there stay within
  // HeldPageBytes(), else put in the spill file. Throws Error when they
  // cannot be put there; nothing is kept then.
  std::shared_ptr<const internal::NewPage> Keep(const StoredPage& page, int32_t pageNo);
  // A new page as stored, its data read back when spilled. Throws Error.
  StoredPage Load(const internal::NewPage& page, int32_t pageNo) const;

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
  int64_t PageStart(int32_t page) const;
  // A failure to read page `page`, said as a truncation when the stream ends
  // before the page's header does.
  [[noreturn]] void FailPage(int32_t code, int32_t page) const;
  // Data read from the document that cannot fill its page: cut short at the
  // stream's end, or damaged.
  void CheckWhole(const StoredPage& sp, int32_t page) const;
  // CheckWhole of data of `stored` bytes that decode to `decoded`.
  void CheckFill(const PageInfo& i, int64_t stored, int64_t decoded, int32_t page) const;
  // A page of the driver's document opened for reading; closed by the caller.
  PcxPage* OpenRead(int32_t page) const;
  PageInfo InfoOf(PcxPage* p) const;
  // Reads the page's data to its end: into out when given, else only counted.
  int64_t ReadData(PcxPage* p, int32_t page, std::vector<uint8_t>* out) const;
  // Reads the page's data to its end, handing them to piece in pieces of at
  // most kPiece bytes. Returns the bytes read; decoded: what they decode to,
  // counted up to what the page needs (FillWanted).
  int64_t ReadDataPieces(PcxPage* p, int32_t page, const PieceSink& piece, int64_t& decoded) const;
  // A new page's stored data handed to piece in pieces, from memory or read
  // back from the spill file.
  void SendNew(const internal::NewPage& page, int32_t pageNo, const PieceSink& piece) const;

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
  void CheckWritable(const StoredPage& page, int32_t pageNo) const;
  // CheckWritable in parts: the information alone, and the kind of document
  // the page came from.
  void CheckInfo(const PageInfo& i, int32_t pageNo) const;
  void CheckFrom(const PageInfo& i, DocKind from, int32_t pageNo) const;
  // CheckWritable of data in pieces (page_pieces.cpp).
  void CheckPieces(const PageInfo& i, DocKind from, const PageData& data, int32_t pageNo) const;
  // Keep of data in pieces.
  std::shared_ptr<const internal::NewPage> KeepPieces(const PageInfo& i, DocKind from,
                                                      const PageData& data, int32_t pageNo);
  // A page of already checked data written in pieces; a failure of data is
  // thrown as Error (TAV_E_READ_FAILED).
  void WritePieces(const PageInfo& i, const PageData& data, int32_t pageNo, int32_t mode);
  // A new page of holder's plan written at pageNo, in pieces when it was
  // spilled.
  void WriteNew(const Impl& holder, const internal::NewPage& page, int32_t pageNo);
  // A page opened for writing at pageNo with the information's tags set.
  PcxPage* BeginPage(const PageInfo& i, int32_t pageNo, int32_t mode);
  // Writes data into a page of BeginPage; closes it and throws on failure.
  void WriteData(PcxPage* p, int32_t pageNo, const uint8_t* data, size_t size);
  void EndPage(PcxPage* p, int32_t pageNo);
  void WritePage(const StoredPage& sp, int32_t pageNo, int32_t mode);

  // A failure to read the document being copied, told apart from failures
  // to write the copy.
  struct SourceFailure {
    Error error;
  };
  // Appends page `page` of source as stored: its tags and its data in large
  // pieces, never decoded. Returns the bytes copied.
  int64_t CopyPage(const Impl& source, int32_t page, std::vector<uint8_t>& buffer);

  int32_t Count() const { return deferred ? int32_t(plan.size()) : pages; }
  // Whether the plan only adds pages after the document's own.
  bool OnlyAppends() const;
  // Writes the plan as a new document beside the old one and renames it
  // over the old one; the old one is untouched until the rename.
  void CommitAside();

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
    if (kind == DocKind::Dcx && Count() >= internal::kDcxPages) {
      Fail(TAV_E_NO_ROOM, pageNo,
           "a DCX document holds at most " + std::to_string(internal::kDcxPages) + " pages");
    }
  }
  // A new page may go before page `before` (Count() + 1: at the end).
  void NeedInsertPlace(int32_t before) const {
    const int32_t count = Count();
    if (before < 1 || before > count + 1) {
      Fail(0, before > 0 ? before : 0,
           "cannot insert there (the document has " + std::to_string(count) + " pages)");
    }
    if (kind == DocKind::Pcx && count >= 1) Fail(0, before, "a PCX document holds one page");
    NeedRoom(before);
  }
  // Notes what appends in place could change: the file's size and its
  // directory (the driver writes new pages at the end and lists them there).
  void TakeSnapshot();
  // After a failure: the driver's document is closed and the file put back
  // as it was when the snapshot was taken. Throws the failure, saying so.
  [[noreturn]] void Undo(const Error& failure);
  // An append written at once (EditInPlace, Create): all the appends since
  // the open are undone when one fails, and the document is closed.
  void AppendInPlace(const StoredPage& page);
  void Close();
  // The driver's close and the checks after it.
  void Finish();
  // The document as it now stands must open with the pages it should have.
  void CheckBack(int32_t expected) const;
};

}  // namespace tavpcx::doc
