// RecordingIo: an IoFns double that serves named in-memory streams through a
// real table of TAV_CALL entries, records every call, and fails or shortens
// calls on demand.
//
//   RecordingIo io;                                  // version-4 (wide) table
//   io.SetFile(u"doc.dcx", bytes);
//   TavPcxSetIOFns(doc, io.Table());
//   io.FailNth(IoCall::Write, 2, TAV_E_DISK_FULL);   // the 2nd write from now fails
//   io.ShortRead(1, 10);                             // the next read gives at most 10 bytes
//   io.ShortWrite(1, 10, TAV_E_DISK_FULL);           // the next write stores 10 bytes, fails
//   ... drive the driver ...
//   EXPECT_EQ(io.Count(IoCall::Seek), 0u);           // no seek issued
//   EXPECT_EQ(io.File(u"doc.dcx"), expected);
//
// The entries are plain functions, so they serve the most recently made
// RecordingIo that is still alive (doubles nest like scopes). A double of
// another version (RecordingIo io(3)) takes ANSI names, as a host's table would.
#pragma once

#include <tav/tavbase.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "memstreams/stream_store.h"

namespace tavpcx::test {

enum class IoCall { Create, Remove, Open, Close, Write, Read, Seek, Any };

const char* IoCallName(IoCall call);
std::ostream& operator<<(std::ostream& out, IoCall call);

struct IoCallRecord {
  IoCall call = IoCall::Any;
  // Create, Open, Remove: the name as received; for a table of another
  // version than 4, ansiName holds the bytes received and name their widening.
  std::u16string name;
  std::string ansiName;
  int32_t kind = 0;
  int32_t signature = 0;
  TavBase base = 0;
  uint32_t flags = 0;            // create and open flags
  int32_t reserved = 0;          // remove
  int32_t handle = 0;            // close, read, write, seek
  int32_t offset = 0;            // seek
  int32_t origin = 0;            // seek
  int32_t count = 0;             // read, write: as asked
  std::vector<uint8_t> written;  // write: the bytes handed over
  int32_t result = 0;
  bool injected = false;  // the result came from FailNth / FailFrom
};

std::ostream& operator<<(std::ostream& out, const IoCallRecord& record);

class RecordingIo {
 public:
  explicit RecordingIo(uint16_t version = TAV_IO_VERSION_WIDE);
  ~RecordingIo();
  RecordingIo(const RecordingIo&) = delete;
  RecordingIo& operator=(const RecordingIo&) = delete;

  // The table to install (TavPcxSetIOFns) or to call; valid while this lives.
  const IoFns* Table() const { return &table_; }

  // Streams by name. File() of a missing stream is empty; HasFile tells.
  void SetFile(const std::u16string& name, std::vector<uint8_t> bytes);
  bool HasFile(const std::u16string& name) const;
  std::vector<uint8_t> File(const std::u16string& name) const;
  void RemoveFile(const std::u16string& name);

  // Faults, counted from the moment they are set: the n-th call of that kind
  // (IoCall::Any: of any kind; 1 = the next) returns code and does nothing.
  // FailFrom makes that call and every later one of the kind fail.
  void FailNth(IoCall call, int n, int32_t code);
  void FailFrom(IoCall call, int n, int32_t code);
  void ClearFailures();
  // The n-th read from now delivers at most bytes; LimitReads caps every read
  // (0 takes the cap away).
  void ShortRead(int n, int32_t bytes);
  // The n-th write from now stores its first bytes (at most that many) and
  // then fails with code, as a write to a full disk does.
  void ShortWrite(int n, int32_t bytes, int32_t code);
  void LimitReads(int32_t bytes);

  const std::vector<IoCallRecord>& Calls() const { return calls_; }
  std::vector<IoCallRecord> CallsOf(IoCall call) const;
  size_t Count(IoCall call) const;
  void ClearCalls() { calls_.clear(); }
  // One line per call, for failure messages.
  std::string Trace() const;

  // Streams opened or created and not yet closed.
  int OpenHandles() const { return static_cast<int>(store_.OpenHandles()); }
  // The position of an open handle, or -1.
  int32_t Position(int32_t handle) const;

  // What the entries call; public so that they can reach it.
  struct Impl;

 private:
  struct Fault {
    IoCall call;
    int countdown;
    bool sticky;
    int32_t code;
  };
  struct ShortReadRule {
    int countdown;
    int32_t bytes;
  };
  struct ShortWriteRule {
    int countdown;
    int32_t bytes;
    int32_t code;
  };

  // Counts the call against every fault; true (and code) when it must fail.
  bool Injected(IoCall call, int32_t* code);
  int32_t Record(IoCallRecord record, int32_t result, bool injected);

  IoFns table_{};
  host::mem::StreamStore store_;
  std::vector<Fault> faults_;
  std::vector<ShortReadRule> shortReads_;
  std::vector<ShortWriteRule> shortWrites_;
  int32_t readLimit_ = 0;
  std::vector<IoCallRecord> calls_;
  RecordingIo* previous_ = nullptr;

  friend struct Impl;
};

}  // namespace tavpcx::test
