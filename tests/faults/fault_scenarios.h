// Fault-injection scenarios: a document (or none), what a host does with it,
// and what the document may hold afterwards. The harness runs a scenario
// again and again with the 1st, 2nd, ... stream call (or allocation) failing,
// until a run goes through without reaching the fault, and after every run
// reads the document back and names its pages.
//
// Pages are named by their data: "A", "B", "C" the original pages, "N" (and
// "M") the pages a scenario writes; "N~" a written page whose data were cut
// short (a write failed after its header had gone out), "-" a page without
// any data (its first data write failed); "A+" or "N+" a
// page's data followed by bytes that are not its own (a page's extent runs
// to the next listed page); "?" data that are
// none of these. An outcome is the names in page order, "" for a document
// without pages, "(none)" when the stream is gone and "(refused CODE)" when
// the driver cannot open it.
#pragma once

#include <tav/tavpcxn.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/io_double.h"
#include "support/known_codes.h"

namespace tavpcx::faults {

using Bytes = std::vector<uint8_t>;

// A page as stored: a whole PCX image, and the data a reader delivers for
// it (in a PCX document, without the trailing palette).
struct StoredPage {
  std::string name;
  Bytes image;
  Bytes data;
};

// A page a scenario writes: its tags and its coded data.
struct NewPage {
  std::string name;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits = 1;
  int32_t photometric = 1;
  Bytes data;
};

// What a scenario works with: the names of the stream and of every page.
struct World {
  std::u16string stream = u"doc";
  std::vector<StoredPage> stored;  // the original document's pages, in order
  std::vector<NewPage> written;    // pages the scenario writes
};

// Fixtures: a DCX document of three pages stored as A, B, C, where C is
// several move buffers long and B shorter than C (so that moving C over B's
// place overlaps C's own bytes); an 8-bit PCX document with a palette; and
// the pages the scenarios write.
World DcxWorld();
World PcxWorld();
World CreateWorld();
Bytes DcxBytes(const World& world);
Bytes PcxBytes(const World& world);

// Counts the allocations that an injection fails: the platform layer's by
// default; a program that fails other allocations points it at its own count.
extern int64_t (*g_allocationCount)();

// The host's side of one run: an instance on the world's stream, and the
// steps, each stopping the run at the first failure.
class Host {
 public:
  // table: the I/O table to install, io's own when null.
  Host(test::RecordingIo& io, const World& world, int32_t kind, const IoFns* table = nullptr);
  ~Host();  // TavPcxFree
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  PcxDoc* doc() const { return doc_; }
  // The first failing status of the steps so far (0: none failed).
  int32_t status() const { return status_; }
  bool ok() const { return status_ == 0; }

  void Open();
  void ReadAllPages();
  void Delete(int32_t first, int32_t last);
  // Opens a page for writing (TAV_PAGE_INSERT or TAV_PAGE_REPLACE), sets its
  // tags, writes the data in two pieces and closes it.
  void Write(int32_t pageNo, int32_t mode, const NewPage& page);
  void Close();
  // Stream calls made before Close began, or -1 when it did not run.
  int64_t callsBeforeClose() const { return callsBeforeClose_; }
  int64_t allocsBeforeClose() const { return allocsBeforeClose_; }

 private:
  bool Step(int32_t status);

  test::RecordingIo& io_;
  PcxDoc* doc_ = nullptr;
  int32_t status_ = 0;
  int64_t callsBeforeClose_ = -1;
  int64_t allocsBeforeClose_ = -1;
};

// Reads the world's stream back through a fresh instance, with no faults,
// and names its pages. Every page is also checked against the stream's own
// bytes: the driver must deliver exactly the stored data.
std::string Outcome(test::RecordingIo& io, const World& world);

// Why an outcome other than the complete one is allowed after a fault. A
// page whose data did not all reach the stream is given up at its close: its
// slot is taken back (or the page it replaced put back), its bytes at the end
// are cut off and the directory is written as it was. What is left over then
// needs a failure that lasts (a stream that fails for good, memory that does
// not come back), since the cut or the directory write after it fails too;
// the harness accepts those windows only under such an injection.
enum class Window {
  kUntouched,        // the fault came before the stream changed
  kNewPageMissing,   // the new page was given up (or its header never reached
                     // the stream); the rest of the work (a deletion, say)
                     // took effect
  kNewPaletteShort,  // the new PCX page's trailing palette could not be written
                     // whole (the close returns 0 with the code in the last
                     // error): the page reads with the palette's first bytes
  kPcxInPlace,       // a PCX document holds its one image in place: once the
                     // new header is written, the old image is gone; the
                     // stream ends behind what was written whole ("N~", "-")
  kGapJoinsPage,     // a deletion reached the stream's directory, but the
                     // compaction never closed the gap (it failed, or its cut
                     // failed): the bytes left between two pages read as part
                     // of the page before them ("A+")
  // The windows below need a failure that lasts.
  kNewPageShort,  // a new page given up could not be cut off: its bytes stand
                  // behind another new page ("N+"), or a created PCX document
                  // that could not be removed keeps them ("N~", "-")
  kLeftover,      // a document being created could not be finished nor
                  // removed: an empty stream, or a directory without pages
  // The windows below damage a page that existed before the scenario.
  kUnlistedNewPage,      // a new page's bytes stand behind the stream's last page
                         // (from its first header until its close lists it, or
                         // given up and not cut off): that page reads with them
  kReplacedNotRestored,  // a replacement given up, but its directory could not
                         // be written back: the replaced page's bytes read as
                         // part of the page before it ("A+ C")
  kPageMovedOverItself,  // the compaction moves a page over its own old bytes
                         // when the gap before it is shorter than the page; a
                         // move that fails part-way puts the copied part back
                         // (the failed chunk from the buffer), but when that
                         // fails too the page is lost
  kCutBeforeDirectory,   // the compaction cuts the stream before it writes the
                         // directory that lists the moved pages; the stream
                         // failed for good in between: the moved pages are lost
};

const char* WindowName(Window window);
bool DamagesOldPage(Window window);
bool NeedsLastingFailure(Window window);

struct Scenario {
  const char* name;
  World (*world)();
  Bytes (*document)(const World&);  // null: the stream does not exist
  int32_t kind;                     // asked for when the stream is created
  // What the host does; it allocates nothing of its own.
  std::function<void(Host&, const World&)> run;
  std::string complete;  // the outcome when nothing fails
  // Outcomes allowed when a fault is met, besides complete, and why. A
  // scenario without any may not change the stream at all.
  std::map<std::string, Window> allowed;
};

const std::vector<Scenario>& Scenarios();

using test::IsKnownCode;

}  // namespace tavpcx::faults
