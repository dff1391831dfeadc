// What the document fuzz targets share: choices drawn from the input, an
// instance on one of the stream paths, checks that abort on a finding, and
// the page walk (tags, stream-held tag data, data in uneven pieces, decoding).
#pragma once

#include <tav/tavpcxn.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "known_codes.h"
#include "mem_io.h"

namespace tavpcx::fuzz {

using Bytes = std::vector<uint8_t>;

// Inputs beyond this are not run: the targets stay fast and bounded.
constexpr size_t kMaxInput = 64 * 1024;

// A broken invariant: print it and abort, so that libFuzzer (or the replay
// program) reports the input.
[[noreturn]] void Finding(const char* file, int line, const char* what);
#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::tavpcx::fuzz::Finding(__FILE__, __LINE__, #condition))

// Prints a line to standard error when TAV_FUZZ_TRACE is set: what a
// replayed input does, step by step.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Deterministic choices from a hash of the input: a corpus file is a plain
// PCX or DCX file, and the same file always takes the same course.
class Choices {
 public:
  Choices(const uint8_t* data, size_t size);
  uint32_t Next();
  // 0 .. n-1 (0 for n 0).
  uint32_t Below(uint32_t n);
  bool OneIn(uint32_t n) { return Below(n) == 0; }

 private:
  uint64_t state_;
};

// How the driver reaches the document's bytes.
enum class Path {
  kMemIo,      // our IoFns over a buffer, UTF-16 names
  kMemIoAnsi,  // the same as a version-3 table, names converted to ANSI
  kRamStream,  // the built-in table with a "mem:" name, served by tavramn
};

Path ChoosePath(Choices& choices);
// The version of the MemIo table that a path uses.
uint16_t TableVersion(Path path);

// A fault armed for one run: the n-th stream call or the n-th allocation
// from the moment the document is opened.
struct Fault {
  enum Kind { kNone, kStreamCall, kAllocation } kind = kNone;
  int64_t nth = 0;
  bool sticky = false;
  int32_t code = 0;

  static Fault Choose(Choices& choices);
  void Arm(MemIo& io) const;
  static void Disarm(MemIo& io);
};

// One instance on one document. The destructor frees the instance and checks
// that no stream is left open.
class Session {
 public:
  Session(Path path, MemIo& io, const std::string& name, int32_t kind, int32_t capacity,
          uint32_t streamFlags);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  PcxDoc* doc() const { return doc_; }
  // Puts the bytes where the path finds the document's name.
  void Put(const Bytes& bytes);
  // The document's bytes as the path holds them now (empty when missing).
  Bytes Stream() const;
  bool Exists() const;

  int32_t Open();
  int32_t Kind() const;
  // Values 1 .. count-1 of the page-offset tag.
  std::vector<int32_t> Offsets() const;
  int32_t Capacity() const;

 private:
  std::u16string WideName() const;

  Path path_;
  MemIo& io_;
  std::string name_;
  PcxDoc* doc_ = nullptr;
  int32_t streamsBefore_ = 0;
};

// Reads every tag of the page: values through TagGetValues and through
// TavPcxPageGetData (which must agree), and data of a made-up stream-held
// tag, checked against stream when the read succeeds.
void WalkTags(PcxPage* page, Choices& choices, const Bytes& stream);

// The page's data in uneven pieces until the end; the codes on the way are
// checked. The bytes delivered must be those of stream from dataStart on
// (dataStart < 0: not checked). Returns what was delivered; *endCode is the
// code that ended the reading (TAV_E_END_OF_DATA when all went well).
Bytes ReadPage(PcxDoc* doc, PcxPage* page, Choices& choices, const Bytes& stream, int64_t dataStart,
               int32_t* endCode);

// Decodes page data with the host codec by the page's tags; the results are
// checked for consistency, not for success.
void DecodeByTags(PcxPage* page, const Bytes& data);

// Value of a LONG tag of a list, or fallback.
int32_t ListLong(TagList list, int32_t id, int32_t fallback);

// A small page for writing: tags set on page, coded data returned.
Bytes PrepareSmallPage(PcxPage* page, Choices& choices);

// False while a fault is armed.
bool Strict();

using test::IsKnownCode;

}  // namespace tavpcx::fuzz
