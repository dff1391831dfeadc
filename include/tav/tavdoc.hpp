// tavdoc: PCX and DCX documents for C++ programs (C++20).
//
// A host of the tavpcxn driver like any other: it loads the driver by its file
// name, fills a DriverEntryTable through TavIFSetupEx and works only through
// that table, the tag library and the run-length codec. What it adds is the
// form a program wants: documents opened by name (read-only unless editing is
// asked for), page information as values, decoded pixels, pages written from
// pixels or copied from another document, and one error type that says what
// failed, where.
//
// Pages are numbered from 1. A document object is used by one thread at a
// time (the driver allows one call at a time per instance); Encode, Decode and
// PageRows need no document and may run on any thread, so that a program can
// read stored pages in order on one thread and decode them on many.
#ifndef TAV_TAVDOC_HPP
#define TAV_TAVDOC_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32) || !defined(TAVDOC_SHARED)
#define TAVDOC_API
#else
#define TAVDOC_API __attribute__((visibility("default")))
#endif

namespace tavpcx::doc {

// What kind of failure an Error is, for a program to branch on:
//   NotFound          no such file, folder or stream
//   PermissionDenied  the system refused access
//   NotADocument      not a PCX or DCX document, or a layout the driver
//                     does not read
//   Damaged           cut or corrupt data
//   NoSpace           the disk or quota is full
//   Busy              locked or in use by another process
//   TooLarge          beyond a bound of the driver or of the library
//   Unsupported       an operation or library this build cannot offer
//   Network           a URL could not be fetched
//   InvalidArgument   a value the call cannot take (a page number, a page
//                     whose information cannot be right, a closed or
//                     moved-from object)
//   Other             anything else
enum class ErrorKind {
  NotFound,
  PermissionDenied,
  NotADocument,
  Damaged,
  NoSpace,
  Busy,
  TooLarge,
  Unsupported,
  Network,
  InvalidArgument,
  Other
};

// "not-found", "permission-denied", ... (lower case, words joined by '-').
TAVDOC_API const char* ErrorKindName(ErrorKind kind) noexcept;
// The kind a driver's code stands for when nothing more is known (0: Other).
TAVDOC_API ErrorKind ErrorKindOf(int32_t code) noexcept;

// The failure of an operation: its kind, the driver's code (0 when the
// library itself refused), the code's symbolic name and text, the document's
// name and the page (0 when the failure is not about one page). what() reads
// "fax.dcx: page 3: not a PCX header (-4453)". The driver's codes are
// coarse (-4515 stands for any stream that cannot be opened), so where the
// library can find out more it says the cause as the system does, and the
// kind follows it: "fax.dcx: permission denied (-4515)", "x/y.dcx: no such
// folder (-4514)", "fax.dcx: page 2: truncated at byte 4399".
class TAVDOC_API Error : public std::runtime_error {
 public:
  // detail replaces the code's text in the message when it is not empty.
  // The kind is the code's (ErrorKindOf).
  Error(int32_t code, std::string document, int32_t page, std::string detail = {});
  Error(ErrorKind kind, int32_t code, std::string document, int32_t page, std::string detail = {});
  ErrorKind kind() const noexcept { return kind_; }
  int32_t code() const noexcept { return code_; }
  // "TAV_E_BAD_HEADER"; "" for code 0.
  const char* codeName() const noexcept;
  // The cause in words: detail, or the code's text.
  const std::string& cause() const noexcept { return cause_; }
  const std::string& document() const noexcept { return document_; }
  int32_t page() const noexcept { return page_; }

 private:
  ErrorKind kind_;
  int32_t code_;
  std::string document_;
  int32_t page_;
  std::string cause_;
};

namespace detail {
[[noreturn]] TAVDOC_API void ThrowMovedFrom(const char* type);

// The state a Document or PageRows owns. Reaching it through a moved-from
// object throws Error (InvalidArgument) instead of dereferencing null.
template <typename T>
class Held {
 public:
  explicit Held(const char* type) noexcept : type_(type) {}
  Held(const char* type, std::unique_ptr<T> state) noexcept
      : type_(type), state_(std::move(state)) {}
  Held(Held&& other) noexcept : type_(other.type_), state_(std::move(other.state_)) {}
  Held& operator=(Held&& other) noexcept {
    state_ = std::move(other.state_);
    return *this;
  }
  T* operator->() const {
    if (!state_) ThrowMovedFrom(type_);
    return state_.get();
  }
  T& operator*() const { return *operator->(); }
  explicit operator bool() const noexcept { return state_ != nullptr; }
  void reset() noexcept { state_.reset(); }

 private:
  const char* type_;
  std::unique_ptr<T> state_;
};
}  // namespace detail

enum class DocKind { Pcx, Dcx };

struct Color {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

// What the driver says about a page, as values.
struct PageInfo {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerSample = 1;
  int32_t samplesPerPixel = 1;
  int32_t photometric = 1;   // 0 white is zero, 1 black is zero, 2 RGB, 3 palette
  int32_t planarConfig = 1;  // 1, or 5000: the three planes of a line one after another
  // Dots per inch as the header stores them, 0 for none: pages are opened
  // with TAV_PAGE_KEEP_RESOLUTION, without which the driver replaces any
  // resolution but 200x200, 204x196, 204x198 and 100x100 by one guessed from
  // the width. The driver's tags (282, 283) are RATIONAL; these are whole dpi.
  int32_t xResolution = 0;
  int32_t yResolution = 0;
  int32_t xPosition = 0;  // window origin
  int32_t yPosition = 0;
  int32_t pcxVersion = 5;
  int32_t bytesPerLine = 0;     // of one decoded plane line
  std::vector<Color> colorMap;  // 16 or 256 entries; empty for RGB pages
  int64_t storedBytes = 0;      // the page's data as stored

  // Bits of one pixel: 1, 2, 4, 8 or 24.
  int32_t Depth() const { return bitsPerSample * samplesPerPixel; }
};

// A page as stored: its information and its coded data, exactly as the driver
// hands them out. from tells the kind of document it was read from (a page
// built by Encode counts as Pcx).
struct StoredPage {
  PageInfo info;
  std::vector<uint8_t> data;
  DocKind from = DocKind::Pcx;
};

// Stored data handed over in pieces, for a page too large to hold in memory
// whole: to a document (see Document::Append) or to PageRows. Append, Insert
// and Replace read them from the start up to twice, in pieces of at most
// 16 MiB: once to check that they fill the page, once to write them (or,
// with Access::Edit, to keep them until Close). PageRows reads them twice
// too, in pieces of at most 1 MiB.
class TAVDOC_API PageData {
 public:
  virtual ~PageData() = default;
  // The bytes in all.
  virtual int64_t Size() const = 0;
  // Copies the size bytes at offset at (at + size <= Size()) into out, or
  // throws.
  virtual void ReadAt(int64_t at, uint8_t* out, size_t size) const = 0;
  // The most bytes one ReadAt call is asked for, for data that come in
  // smaller units than the readers' pieces; 0 (the default) leaves it to
  // the reader.
  virtual size_t MaxReadSize() const { return 0; }
};

// Pixels of a whole page. Rows top to bottom, Stride() bytes each:
//   Bilevel  8 pixels per byte, leftmost in the most significant bit, a set
//            bit white (the PCX convention);
//   Gray     one byte per pixel, a level 0 .. 2^bits - 1 (black to white);
//   Palette  one byte per pixel, an index into palette (below 2^bits);
//   Rgb      three bytes per pixel: red, green, blue.
enum class PixelFormat { Bilevel, Gray, Palette, Rgb };

struct TAVDOC_API Image {
  int32_t width = 0;
  int32_t height = 0;
  PixelFormat format = PixelFormat::Gray;
  int32_t bits = 8;            // Gray and Palette: 2, 4 or 8 stored bits
  std::vector<Color> palette;  // Palette: at most 2^bits entries
  int32_t xResolution = 0;     // dots per inch, 0 for none
  int32_t yResolution = 0;
  std::vector<uint8_t> pixels;

  // Bytes of one row: (width + 7) / 8 for Bilevel, 3 x width for Rgb, else
  // width.
  size_t Stride() const;
};

// The stored form of an image: the bytes per line by the driver's rule, the
// lines run-length coded, the page information the driver needs to write it.
// Throws Error (code 0) for an image whose sizes, depth, palette or pixel
// count do not fit. Thread-safe.
TAVDOC_API StoredPage Encode(const Image& image);

// Decodes a stored page, row by row. Pages of 1 bit come as Bilevel (white
// where the page shows white), pages of 2, 4 and 8 bits as Gray when their
// colour map is the gray ramp of their depth and as Palette otherwise, 24-bit
// pages as Rgb. The constructor checks the whole page's coded data without
// decoding them and throws Error (code 0, the row in the message) for data
// that do not decode into the page, so that Next never fails on damage;
// document and page name the page in such errors. The object keeps the coded
// data (a copy, so that page may go once the constructor returns; the rvalue
// form takes page's data) and decodes one scan line at a time as Next asks:
// its memory is the coded data and one line. Thread-safe per object.
class TAVDOC_API PageRows {
 public:
  PageRows(const StoredPage& page, std::string document = {}, int32_t pageNo = 0);
  PageRows(StoredPage&& page, std::string document = {}, int32_t pageNo = 0);
  // The rows of stored data in pieces, for a page too large to hold whole:
  // exactly those of PageRows(StoredPage{info, the bytes of data, from}),
  // with the same checks and the same errors from the constructor
  // (info.storedBytes is not read; data->Size() is the size). The data are
  // read twice, from the start, in pieces of at most 1 MiB (or
  // data->MaxReadSize()): through to the page's end by the constructor, to
  // check them, then again as Next asks. The object holds a window of them
  // (at most 1 MiB) and one line, not the page, and holds data while it
  // lives. from is StoredPage's (the rows do not depend on it).
  // data->ReadAt runs on the thread that calls the constructor or Next
  // (data shared with other users must allow that); what it throws passes
  // through, and a Next that it stopped gives the row at the next call.
  // Data that read otherwise the second time, so that they no longer fill
  // the page, are an Error (Damaged) from Next. A null data is an Error
  // (InvalidArgument).
  PageRows(const PageInfo& info, DocKind from, std::shared_ptr<const PageData> data,
           std::string document = {}, int32_t pageNo = 0);
  ~PageRows();
  // A moved-from object may be destroyed or assigned to; every other member
  // throws Error (InvalidArgument).
  PageRows(PageRows&&) noexcept;
  PageRows& operator=(PageRows&&) noexcept;

  // The form of the rows (width, height, format, bits, palette, resolution;
  // pixels empty).
  const Image& Shape() const;
  size_t Stride() const { return Shape().Stride(); }
  // Copies the next row into the first Stride() bytes of row; false after
  // the last row. A row shorter than Stride() is an Error (InvalidArgument)
  // and nothing is written.
  bool Next(std::span<uint8_t> row);

  struct State;

 private:
  detail::Held<State> state_;
};

// The most pixels (width x height) of a page that PageRows and Decode take,
// for the whole process: a page over it is refused from its header, before
// anything is allocated for it ("picture of 65535 x 65535 pixels is larger
// than the limit of 268435456 pixels"). The default, 2^28, fits any real fax
// or scan; 0 lifts the limit. Thread-safe.
TAVDOC_API void SetMaxPixels(uint64_t pixels);
TAVDOC_API uint64_t MaxPixels();

// The most bytes of new pages' stored data that a document opened with
// Document::Access::Edit holds in memory until Close, for the whole process;
// the data of pages beyond it go to a private temporary file and are read
// back at the commit (their information stays in memory). The file is
// unnamed where the system allows it (Linux: O_TMPFILE in $TMPDIR, else
// /tmp; elsewhere an owner-only name made exclusively and removed at once;
// Windows: the user's temporary folder, deleted by the system when closed).
// A page that cannot be put there (a full disk: NoSpace, TAV_E_DISK_FULL) is
// refused by Append, Insert or Replace, and the document keeps its other
// edits. The default is 64 MiB; 0 keeps every new page in the file.
// Thread-safe.
TAVDOC_API void SetHeldPageBytes(uint64_t bytes);
TAVDOC_API uint64_t HeldPageBytes();

// All rows at once: Shape() with its pixels.
TAVDOC_API Image Decode(const StoredPage& page, const std::string& document = {},
                        int32_t pageNo = 0);

// A document of the driver. Move-only.
class TAVDOC_API Document {
 public:
  // Read: no writing. Edit: the edits are kept (new pages' stored data in
  // memory up to HeldPageBytes(), beyond it in a private temporary file) until
  // Close, which commits them so that a crash at any moment leaves the old
  // document or the new one: appends alone are written in place (a page is
  // listed once it is whole); anything else (insert, replace, delete) makes
  // a new document beside the old one, ".<name>.tavpcx-<pid>-<random>.tmp",
  // with the pages' stored bytes copied without decoding, flushed to disk
  // and renamed over the old one with its owner, group, mode, extended
  // attributes and ACLs (a commit that cannot give them fails rather than
  // leave the document more open). The copy is made exclusively, owner-only
  // from its first byte, and renamed only while its name still stands for
  // the file made. That needs room and
  // write permission in the document's folder. Such copies left by a
  // process that died are removed by the next commit to the document.
  // EditInPlace: the driver edits the document itself and compacts it at
  // Close; no room is needed, but a crash during the compaction can leave
  // later pages unlisted.
  //
  // Locks: an open for editing holds an exclusive lock on the document from
  // Open to the end of Close (the commit included); an open for reading
  // holds a shared one until Close. So no edit starts from a document that
  // another is changing, and a reader sees the document whole. A lock in the
  // way is waited for (SetLockWait); then Open fails with
  // TAV_E_LOCK_VIOLATION. The locks bind other programs that lock (through
  // this library or the driver's exclusive sharing modes); on POSIX they are
  // flock(2) locks, on Windows LockFileEx. "mem:" streams are guarded within
  // the program.
  //
  // Appends are all or nothing: a page beyond MaxPages() is refused before
  // anything is written, and appends written into an existing document
  // that fail (a full disk) are cut off again, the directory restored, and
  // the failure says "the document is unchanged". With EditInPlace that
  // holds while only appends were made; the document is then closed.
  enum class Access { Read, Edit, EditInPlace };

  // What a name allows (see EditingOf): file paths Edit and EditInPlace,
  // "mem:" streams EditInPlace only (they have no folder and cannot be
  // renamed), standard input ("-") and URLs (scheme "://") Read only.
  enum class Editing { ReadOnly, InPlaceOnly, Atomic };
  static Editing EditingOf(const std::string& name);

  // Opens an existing document: a path, a "mem:" name, or "-" for standard
  // input (read to the end into a "mem:" stream; Read access only). A missing
  // file is an error and is never created. An access the name does not allow
  // (EditingOf) is an Error (code 0) that says so. Editing a file that this
  // user may not write (or that has no write permission bit, also for root)
  // is refused here with TAV_E_ACCESS_DENIED, "permission denied
  // (read-only)", before anything is written. Throws Error.
  static Document Open(const std::string& name, Access access = Access::Read);
  // Opens a document whose bytes the caller holds; name is used in errors.
  // The bytes are copied into a "mem:" stream before it returns: the
  // caller's buffer may go at once, and the copy lives until Close.
  static Document OpenBytes(std::span<const uint8_t> bytes, const std::string& name);
  // Creates a new, empty document of the kind, replacing any file of that
  // name (once no one else has it open: see the locks above). It stays empty
  // until a page is added; one that never gets a page is removed at Close.
  // Errors name shown when it is given (as OpenBytes does), else name.
  // Throws Error.
  static Document Create(const std::string& name, DocKind kind, const std::string& shown = {});
  // Creates a new, empty document under a name that must be free: the file
  // is made exclusively, never through a symbolic link, and fails with an
  // Error naming it when the name exists (a link included). On POSIX the
  // file is the owner's alone (mode 0600) until Close gives it the mode of
  // any new file (0666 less the umask), so that nobody can open it while it
  // is being filled. Otherwise as Create, shown included. Throws Error.
  static Document CreateNew(const std::string& name, DocKind kind, const std::string& shown = {});

  // A moved-from document may be destroyed or assigned to; every other
  // member throws Error (InvalidArgument). Assigning to a document that
  // holds one ends that one as the destructor does.
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  // At the normal end of its scope: closes as Close() does, dropping any
  // error (call Close() to see them). While the stack unwinds from an
  // exception thrown during the object's life, nothing half done is
  // committed: the edits of Access::Edit are discarded (the document stays
  // as it was), deletions not yet committed by EditInPlace are dropped
  // unless a page was written after them (the pages it wrote are in place,
  // each whole), and a document made by Create is removed.
  ~Document();

  // The name given to Open or Create ("standard input" for "-"; shown when
  // Create was given it), as errors show it.
  const std::string& name() const;
  // The kind found at Open, or asked for at Create.
  DocKind kind() const;
  // True when opened with Access::Edit or made by Create.
  bool editable() const;
  // Pages now, counting the edits made so far; 0 once closed.
  int32_t PageCount() const;
  // The most pages the document can hold: 1 for PCX, 1024 for DCX. Append
  // and Insert refuse a page beyond it before anything is written.
  int32_t MaxPages() const;

  // Information and stored data of a page (1 .. PageCount()). The resolution
  // is the header's, as stored. Read refuses data that end before the page
  // is full (Damaged: "truncated at byte B" when the stream ends there).
  // Throws Error.
  PageInfo Info(int32_t page) const;
  StoredPage Read(int32_t page) const;
  // Read in pieces, for a page too large to hold whole: returns the page's
  // information (Info's, storedBytes the data's size) and hands its stored
  // data (the bytes of Read(page).data) to piece in order, in pieces of at
  // most 16 MiB, holding about one piece at a time. A span lasts for its
  // call only. piece runs on the calling thread, between the driver's
  // calls, and must not use this document. A new page of an edit is read
  // from where it is kept, memory or the temporary file; the kind of
  // document its data came from (Read's from) is not told: kind() is, for
  // the document's own pages. The checks are Read's, but data that end
  // before the page is full are found only once they are all handed out:
  // the Error ("truncated at byte B", as Read) comes after the pieces, and
  // the caller must discard what it got. What piece throws passes through
  // unchanged, no piece follows it, and the document stays usable. Throws
  // Error.
  PageInfo ReadPieces(int32_t page,
                      const std::function<void(std::span<const uint8_t>)>& piece) const;

  // Writing, for documents opened for editing or made by Create. Pages
  // from Encode or from another document's Read; a stored page is copied
  // without decoding, unless its lines are of another length than the one
  // the driver writes into the header (EvenBytesPerLine in pcxcodec.h; other
  // writers use the fewest bytes, or more padding): such a page is coded
  // again with the driver's length and the same pixels, also when an edit
  // copies the document's own pages. A DCX document refuses an 8-bit one-plane page that
  // did not come from a DCX document: its colour map would need a trailing
  // palette, which a DCX page cannot carry. A PCX document holds one page:
  // Append to a PCX document that has it, or Insert, fails. A page whose
  // information cannot be right is refused (InvalidArgument) before anything
  // is written: width and height outside 1 .. 32767, a window beyond
  // -32767 .. 32767, a depth the driver cannot store, a resolution outside
  // 0 .. 32767, lines too short for the width, or coded data that end before
  // the page is full. Throws Error.
  void Append(const StoredPage& page);
  // Inserts before page `before` (1 .. PageCount() + 1).
  void Insert(int32_t before, const StoredPage& page);
  void Replace(int32_t page, const StoredPage& replacement);
  // The same for a page whose stored data come from data, in pieces: the
  // page is the one StoredPage{info, bytes of data, from} would be, with the
  // same checks and errors before anything is written (info.storedBytes is
  // not read). What this call holds in memory is a piece, not the page:
  // with Access::Edit the data go to the new pages' memory within
  // HeldPageBytes() and to the temporary file beyond it, and Close writes
  // them from there in pieces too. A page whose lines must be coded again
  // (see above) is read and coded whole. A failure of data while checking
  // passes through unchanged; while writing into the document it is thrown
  // as Error (TAV_E_READ_FAILED, its text as the cause; an Error as it is),
  // and the document is as after any failed write.
  void Append(const PageInfo& info, DocKind from, const PageData& data);
  void Insert(int32_t before, const PageInfo& info, DocKind from, const PageData& data);
  void Replace(int32_t page, const PageInfo& info, DocKind from, const PageData& data);
  // Deletes pages first .. last (inclusive, within 1 .. PageCount(), first
  // not after last). Not for PCX documents, and a DCX document keeps at
  // least one page.
  void Delete(int32_t first, int32_t last);

  // Ends the work: commits the edits as the access says (see Access),
  // closes the driver's document and throws Error for every failure the
  // driver reports, including those it leaves only in its last error. When
  // an Edit commit fails (no room or no permission for the new document
  // beside the old one) the old document is left as it was and the new one
  // removed; nothing falls back to editing in place. The object is closed
  // afterwards, whatever the outcome; a second Close does nothing.
  void Close();

  struct Impl;

 private:
  explicit Document(std::unique_ptr<Impl> impl);
  // Ends the document as the destructor does.
  void End() noexcept;
  detail::Held<Impl> impl_;
  // std::uncaught_exceptions() when the object was made: more at its end
  // means the stack is unwinding.
  int exceptionsAtStart_;
};

// How long opening a document waits for a lock held by someone else (see
// Document) before it fails with TAV_E_LOCK_VIOLATION: an Error that says the
// document is being edited by another process. Process-wide; 10 seconds
// unless set; zero tries once.
TAVDOC_API void SetLockWait(std::chrono::milliseconds wait);
TAVDOC_API std::chrono::milliseconds LockWait();

// The driver's own names: the filter list "Paintbrush (*.PCX)..." and, for
// each format the driver writes, its sub-formats and their compressions, as a
// save dialog would offer them (through the driver's format entries and the
// tag library).
struct FormatChoice {
  std::string name;     // "Paintbrush (*.PCX)"
  std::string pattern;  // "*.pcx"
  struct SubFormat {
    std::string name;
    std::vector<std::string> compressions;
  };
  std::vector<SubFormat> subFormats;
};
TAVDOC_API std::vector<FormatChoice> Formats();

// The bytes of a "mem:" stream (a document made there by Create and closed),
// and the stream removed: a document built in memory, as bytes. Names are
// ASCII. Throws Error when there is no such stream.
TAVDOC_API std::vector<uint8_t> TakeMemStream(const std::string& name);

// The file the driver was loaded from (after the first use), for diagnostics.
TAVDOC_API std::string DriverPath();

}  // namespace tavpcx::doc

#endif
