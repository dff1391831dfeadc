// MemIo: a minimal IoFns over in-memory streams for the fuzz targets and
// their replay programs. It needs nothing but the public headers: no test
// framework, no files, no library loaded at run time.
//
//   MemIo io;                          // version-4 (UTF-16 names) table
//   io.Put(u"doc", bytes);
//   TavPcxSetIOFns(doc, io.Table());
//   io.FailCall(7, TAV_E_DISK_FULL);   // the 7th call from now fails
//   ...
//   if (io.OpenHandles() != 0) ...     // a stream left open
//
// Streams grow on writes up to kMaxStreamBytes; a write beyond that fails
// with TAV_E_DISK_FULL, so a hostile size cannot make the target run out of
// memory. The entries serve the most recent MemIo alive.
#pragma once

#include <tav/tavbase.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "memstreams/stream_store.h"

namespace tavpcx::fuzz {

class MemIo {
 public:
  static constexpr int64_t kMaxStreamBytes = 1 << 20;

  // version: TAV_IO_VERSION_WIDE, or another value for a table that takes
  // names in the system's ANSI code page (UTF-8 on POSIX).
  explicit MemIo(uint16_t version = TAV_IO_VERSION_WIDE);
  ~MemIo();
  MemIo(const MemIo&) = delete;
  MemIo& operator=(const MemIo&) = delete;

  const IoFns* Table() const { return &table_; }

  void Put(const std::u16string& name, const uint8_t* data, size_t size);
  bool Has(const std::u16string& name) const;
  // The stream's bytes; empty when there is no such stream.
  std::vector<uint8_t> Get(const std::u16string& name) const;

  // The n-th call of any entry from now (1 = the next) returns code and does
  // nothing (a close still releases its handle); with sticky every later
  // call fails too. n 0 clears the fault.
  void FailCall(int64_t n, int32_t code, bool sticky = false);
  // Calls made so far, of every entry.
  int64_t Calls() const { return calls_; }

  int OpenHandles() const { return static_cast<int>(store_.OpenHandles()); }

  struct Entries;

 private:
  // Counts the call; true (with code) when it is to fail.
  bool Fails(int32_t* code);
  std::u16string NameOf(const void* name) const;

  IoFns table_{};
  host::mem::StreamStore store_{kMaxStreamBytes};
  int64_t calls_ = 0;
  int64_t failAt_ = 0;
  bool failSticky_ = false;
  int32_t failCode_ = 0;
  MemIo* previous_ = nullptr;

  friend struct Entries;
};

}  // namespace tavpcx::fuzz
