/*
 * Serves file calls from an in-memory stream store, through a function table whose entries carry
 * no context pointer and so find their double through the file-wide pointer current. A call passes
 * from the TAV_CALL entry to its counterpart in RecordingIo::Impl, which fills in a record, asks
 * Injected whether a fault is due, goes to the store if none is, and hands the outcome to Record.
 * Tests set streams and faults before driving the code, then look at the streams and the recorded
 * calls. Countdowns and the call list are state of one double, so a newer double starts with
 * neither.
 */
#include "support/io_double.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

#include "platform/platform.h"

namespace tavpcx::test {
namespace {

// Null while no double is alive; the entries then answer TAV_E_MISSING_FUNCTION and record
// nothing.
RecordingIo* current = nullptr;

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
      out += buffer;
    }
  }
  return out;
}

}  // namespace

const char* IoCallName(IoCall call) {
  switch (call) {
    case IoCall::Create: return "create";
    case IoCall::Remove: return "remove";
    case IoCall::Open: return "open";
    case IoCall::Close: return "close";
    case IoCall::Write: return "write";
    case IoCall::Read: return "read";
    case IoCall::Seek: return "seek";
    case IoCall::Any: return "any";
  }
  // Reached by a value outside the enumeration, so a trace can still be printed.
  return "?";
}

std::ostream& operator<<(std::ostream& out, IoCall call) { return out << IoCallName(call); }

// Prints one call as name, arguments and result, for example "write(1, 10) -> 10". Read and write
// show the count asked for, not the bytes.
std::ostream& operator<<(std::ostream& out, const IoCallRecord& r) {
  out << r.call << "(";
  switch (r.call) {
    case IoCall::Create:
    case IoCall::Open:
      // The stream keeps its number base between insertions, so std::dec has to follow; without it
      // the result below, and whatever the caller prints next, would come out in hex.
      out << '"' << Utf8(r.name) << "\", kind 0x" << std::hex << r.kind << ", signature 0x"
          << r.signature << ", base 0x" << static_cast<uintptr_t>(r.base) << ", flags 0x" << r.flags
          << std::dec;
      break;
    case IoCall::Remove: out << '"' << Utf8(r.name) << "\", " << r.reserved; break;
    case IoCall::Close: out << r.handle; break;
    case IoCall::Read:
    case IoCall::Write: out << r.handle << ", " << r.count; break;
    case IoCall::Seek: out << r.handle << ", " << r.offset << ", " << r.origin; break;
    case IoCall::Any: break;
  }
  out << ") -> " << r.result;
  if (r.injected) out << " (injected)";
  return out;
}

struct RecordingIo::Impl {
  static RecordingIo* Self() { return current; }

  // Fills in the record's name according to the table's version. A null name leaves both strings
  // empty, just as an empty name does, so the callers test the pointer itself before they go to
  // the store.
  static void TakeName(const RecordingIo& io, const void* name, IoCallRecord& record) {
    if (name == nullptr) return;
    if (io.table_.version == TAV_IO_VERSION_WIDE) {
      record.name = static_cast<const char16_t*>(name);
      return;
    }
    record.ansiName = static_cast<const char*>(name);
    // The first call asks for the size, terminator included, and the second converts. For "abc"
    // units is 4: four units are filled, then the string is cut to 3 so that the terminator does
    // not become part of the name.
    const int units = platform::AnsiToWide(record.ansiName.c_str(), -1, nullptr, 0);
    // When the conversion gives nothing, name stays empty while ansiName still shows the bytes
    // received.
    if (units > 0) {
      std::u16string wide(static_cast<size_t>(units), u'\0');
      platform::AnsiToWide(record.ansiName.c_str(), -1, wide.data(), units);
      wide.resize(static_cast<size_t>(units - 1));
      record.name = wide;
    }
  }

  // The record of a create or an open.
  static IoCallRecord NameCall(const RecordingIo& io, IoCall call, const void* name, int32_t kind,
                               int32_t signature, TavBase base, uint32_t flags) {
    IoCallRecord r;
    r.call = call;
    TakeName(io, name, r);
    r.kind = kind;
    r.signature = signature;
    r.base = base;
    r.flags = flags;
    return r;
  }

  static int32_t Create(const void* name, int32_t kind, int32_t signature, TavBase base,
                        uint32_t flags) {
    RecordingIo* io = Self();
    if (io == nullptr) return TAV_E_MISSING_FUNCTION;
    IoCallRecord r = NameCall(*io, IoCall::Create, name, kind, signature, base, flags);
    int32_t code = 0;
    // Faults are asked about before the store is touched, so an injected failure creates nothing.
    if (io->Injected(IoCall::Create, &code)) return io->Record(std::move(r), code, true);
    // The result is computed in its own statement because the store reads r.name, which the move
    // below empties.
    const int32_t result = name == nullptr ? TAV_E_CANNOT_CREATE : io->store_.Create(r.name, flags);
    return io->Record(std::move(r), result, false);
  }

  static int32_t OpenEntry(const void* name, int32_t kind, int32_t signature, TavBase base,
                           uint32_t flags) {
    RecordingIo* io = Self();
    if (io == nullptr) return TAV_E_MISSING_FUNCTION;
    IoCallRecord r = NameCall(*io, IoCall::Open, name, kind, signature, base, flags);
    int32_t code = 0;
    if (io->Injected(IoCall::Open, &code)) return io->Record(std::move(r), code, true);
    // A missing stream is one this double cannot open.
    const int32_t result =
        name == nullptr ? TAV_E_CANNOT_OPEN : io->store_.Open(r.name, true, true);
    // The translated code goes into the record as well, so the trace shows what the caller
    // received.
    return io->Record(std::move(r), result == TAV_E_NOT_FOUND ? TAV_E_CANNOT_OPEN : result, false);
  }

  static int32_t Remove(const void* name, int32_t reserved) {
    RecordingIo* io = Self();
    if (io == nullptr) return TAV_E_MISSING_FUNCTION;
    IoCallRecord r;
    r.call = IoCall::Remove;
    TakeName(*io, name, r);
    r.reserved = reserved;
    int32_t code = 0;
    if (io->Injected(IoCall::Remove, &code)) return io->Record(std::move(r), code, true);
    // A missing stream is one this double cannot delete.
    const int32_t result = name == nullptr ? TAV_E_CANNOT_DELETE : io->store_.Remove(r.name);
    return io->Record(std::move(r), result == TAV_E_NOT_FOUND ? TAV_E_CANNOT_DELETE : result,
                      false);
  }

  static int32_t Close(int32_t handle) {
    RecordingIo* io = Self();
    if (io == nullptr) return TAV_E_MISSING_FUNCTION;
    IoCallRecord r;
    r.call = IoCall::Close;
    r.handle = handle;
    int32_t code = 0;
    // An injected failure leaves the handle open in the store, and OpenHandles still counts it.
    if (io->Injected(IoCall::Close, &code)) return io->Record(std::move(r), code, true);
    return io->Record(std::move(r), io->store_.Close(handle), false);
  }

  static int32_t Write(int32_t handle, const void* buffer, int32_t count) {
    RecordingIo* io = Self();
    if (io == nullptr) return TAV_E_MISSING_FUNCTION;
    IoCallRecord r;
    r.call = IoCall::Write;
    r.handle = handle;
    r.count = count;
    // Copied before any outcome is known, so written holds the full data handed over even when the
    // write fails or comes short.
    if (count > 0 && buffer != nullptr) {
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      r.written.assign(bytes, bytes + count);
    }
    // Every write counts towards the short-write rules, failed ones included.
    const ShortWriteRule* comesShort = nullptr;
    // A countdown of 0 marks a spent rule. If several rules run out on the same write, the one
    // added last applies.
    for (auto& rule : io->shortWrites_) {
      if (rule.countdown > 0 && --rule.countdown == 0) comesShort = &rule;
    }
    int32_t code = 0;
    // A fault takes precedence over a short write: nothing is stored, yet the short-write rule
    // that came due on this call is used up.
    if (io->Injected(IoCall::Write, &code)) return io->Record(std::move(r), code, true);
    if (comesShort != nullptr) {
      // As a full disk does: the first bytes are stored, then the write fails
      // (a cut, asking for none, fails without cutting).
      if (io->store_.Position(handle) < 0) {
        // Real errors come before the rule's code and are recorded as not injected.
        return io->Record(std::move(r), TAV_E_INVALID_HANDLE, false);
      }
      if (count < 0 || (count > 0 && buffer == nullptr)) {
        return io->Record(std::move(r), TAV_E_NO_ROOM, false);
      }
      // The check above guarantees count is not negative, which std::clamp needs for its bounds.
      // With a rule of 10 bytes, a write of 25 stores 10 and a write of 4 stores all 4; both still
      // fail with the rule's code.
      const int32_t stored = std::clamp(comesShort->bytes, 0, count);
      // Zero bytes must not reach the store, where a write of none is a cut.
      const int32_t result = stored > 0 ? io->store_.Write(handle, buffer, stored) : 0;
      if (result < 0) return io->Record(std::move(r), result, false);
      // Marked as injected although the first bytes may already be in the stream and the position
      // moved.
      return io->Record(std::move(r), comesShort->code, true);
    }
    return io->Record(std::move(r), io->store_.Write(handle, buffer, count), false);
  }

  static int32_t Read(int32_t handle, void* buffer, int32_t count) {
    RecordingIo* io = Self();
    if (io == nullptr) return TAV_E_MISSING_FUNCTION;
    IoCallRecord r;
    r.call = IoCall::Read;
    r.handle = handle;
    r.count = count;
    // Every read counts towards the short-read rules, failed ones included.
    int64_t wanted = count;
    // The smallest bound wins: asked for 50 with a limit of 20 and a due rule of 10, the read gets
    // 10. The record keeps the 50, and a shortened read is not marked as injected.
    if (io->readLimit_ > 0) wanted = std::min<int64_t>(wanted, io->readLimit_);
    for (auto& rule : io->shortReads_) {
      if (rule.countdown > 0 && --rule.countdown == 0)
        wanted = std::min<int64_t>(wanted, rule.bytes);
    }
    int32_t code = 0;
    if (io->Injected(IoCall::Read, &code)) return io->Record(std::move(r), code, true);
    // wanted starts at count and can only shrink to another 32-bit value, so the cast loses
    // nothing.
    const int32_t result = io->store_.Read(handle, buffer, static_cast<int32_t>(wanted));
    return io->Record(std::move(r), result, false);
  }

  static int32_t Seek(int32_t handle, int32_t offset, int32_t origin) {
    RecordingIo* io = Self();
    if (io == nullptr) return TAV_E_MISSING_FUNCTION;
    IoCallRecord r;
    r.call = IoCall::Seek;
    r.handle = handle;
    r.offset = offset;
    r.origin = origin;
    int32_t code = 0;
    if (io->Injected(IoCall::Seek, &code)) return io->Record(std::move(r), code, true);
    return io->Record(std::move(r), io->store_.Seek(handle, offset, origin), false);
  }
};

namespace {

// These wrappers give the table functions with the TAV_CALL convention, while the work stays in
// Impl, which can reach the double's private members.
int32_t TAV_CALL CreateEntry(const void* name, int32_t kind, int32_t signature, TavBase base,
                             uint32_t flags) {
  return RecordingIo::Impl::Create(name, kind, signature, base, flags);
}
int32_t TAV_CALL OpenEntry(const void* name, int32_t kind, int32_t signature, TavBase base,
                           uint32_t flags) {
  return RecordingIo::Impl::OpenEntry(name, kind, signature, base, flags);
}
int32_t TAV_CALL RemoveEntry(const void* name, int32_t reserved) {
  return RecordingIo::Impl::Remove(name, reserved);
}
int32_t TAV_CALL CloseEntry(int32_t handle) { return RecordingIo::Impl::Close(handle); }
int32_t TAV_CALL WriteEntry(int32_t handle, const void* buffer, int32_t count) {
  return RecordingIo::Impl::Write(handle, buffer, count);
}
int32_t TAV_CALL ReadEntry(int32_t handle, void* buffer, int32_t count) {
  return RecordingIo::Impl::Read(handle, buffer, count);
}
int32_t TAV_CALL SeekEntry(int32_t handle, int32_t offset, int32_t origin) {
  return RecordingIo::Impl::Seek(handle, offset, origin);
}

}  // namespace

RecordingIo::RecordingIo(uint16_t version) {
  // Any version other than TAV_IO_VERSION_WIDE makes TakeName read names as ANSI bytes.
  table_.version = version;
  table_.create = CreateEntry;
  table_.remove = RemoveEntry;
  table_.open = OpenEntry;
  table_.close = CloseEntry;
  table_.write = WriteEntry;
  table_.read = ReadEntry;
  table_.seek = SeekEntry;
  // Saved before current is overwritten, which links the doubles into a chain: with A made first
  // and B second, ending B makes A serve again. The chain relies on doubles ending in the reverse
  // order of their making.
  previous_ = current;
  current = this;
}

RecordingIo::~RecordingIo() {
  // Doubles nest like scopes; the newest alive one serves the entries.
  if (current == this) current = previous_;
}

// This and the other stream helpers go straight to the store, so they are neither recorded nor
// counted against faults.
void RecordingIo::SetFile(const std::u16string& name, std::vector<uint8_t> bytes) {
  store_.Put(name, std::move(bytes));
}

bool RecordingIo::HasFile(const std::u16string& name) const { return store_.Has(name); }

std::vector<uint8_t> RecordingIo::File(const std::u16string& name) const {
  return store_.Get(name);
}

void RecordingIo::RemoveFile(const std::u16string& name) { store_.Remove(name); }

// With n = 2 the first matching call lowers the countdown to 1 and the second one fails. An n of 0
// or less never fires.
void RecordingIo::FailNth(IoCall call, int n, int32_t code) {
  faults_.push_back(Fault{call, n, false, code});
}

void RecordingIo::FailFrom(IoCall call, int n, int32_t code) {
  faults_.push_back(Fault{call, n, true, code});
}

// Drops pending and sticky faults alike; the streams and the recorded calls stay.
void RecordingIo::ClearFailures() {
  faults_.clear();
  shortReads_.clear();
  shortWrites_.clear();
  readLimit_ = 0;
}

void RecordingIo::ShortRead(int n, int32_t bytes) {
  shortReads_.push_back(ShortReadRule{n, bytes});
}

void RecordingIo::ShortWrite(int n, int32_t bytes, int32_t code) {
  shortWrites_.push_back(ShortWriteRule{n, bytes, code});
}

// Replaces the earlier cap, whereas ShortRead and ShortWrite add a rule to those already waiting.
void RecordingIo::LimitReads(int32_t bytes) { readLimit_ = bytes; }

// Goes through all faults even after one has fired, so the others keep counting. With
// FailNth(Write, 1, a) and FailNth(Any, 2, b), the next write fails with a and the call after it,
// of whatever kind, with b.
bool RecordingIo::Injected(IoCall call, int32_t* code) {
  bool fail = false;
  for (Fault& fault : faults_) {
    if (fault.call != call && fault.call != IoCall::Any) continue;
    if (fault.countdown > 1) {
      --fault.countdown;
    } else if (fault.countdown == 1) {
      // When several faults fire on one call, the one added first supplies the code. If none
      // fires, code is left as it was.
      if (!fail) *code = fault.code;
      fail = true;
      // A sticky fault stays at 1 and so fires again on each later match; a single one drops to 0
      // and is spent.
      if (!fault.sticky) fault.countdown = 0;
    }
  }
  return fail;
}

// Returns the result unchanged, so an entry can record and answer in one statement.
int32_t RecordingIo::Record(IoCallRecord record, int32_t result, bool injected) {
  record.result = result;
  record.injected = injected;
  calls_.push_back(std::move(record));
  return result;
}

// Returns copies in call order, which stay valid after ClearCalls.
std::vector<IoCallRecord> RecordingIo::CallsOf(IoCall call) const {
  std::vector<IoCallRecord> out;
  for (const auto& r : calls_) {
    if (call == IoCall::Any || r.call == call) out.push_back(r);
  }
  return out;
}

size_t RecordingIo::Count(IoCall call) const {
  return static_cast<size_t>(std::count_if(
      calls_.begin(), calls_.end(),
      [call](const IoCallRecord& r) { return call == IoCall::Any || r.call == call; }));
}

std::string RecordingIo::Trace() const {
  std::ostringstream out;
  for (const auto& r : calls_) out << r << "\n";
  return out.str();
}

int32_t RecordingIo::Position(int32_t handle) const { return store_.Position(handle); }

}  // namespace tavpcx::test
