#include "mem_io.h"

namespace tavpcx::fuzz {
namespace {

MemIo* current = nullptr;

}  // namespace

// Each entry counts the call and may fail it, then leaves the work to the store.
struct MemIo::Entries {
  // The live MemIo, when the call is not to fail; else null, with code set.
  static MemIo* Serving(int32_t* code) {
    MemIo* io = current;
    if (io == nullptr) {
      *code = TAV_E_MISSING_FUNCTION;
      return nullptr;
    }
    return io->Fails(code) ? nullptr : io;
  }

  static int32_t TAV_CALL Create(const void* name, int32_t, int32_t, TavBase, uint32_t flags) {
    int32_t code = 0;
    MemIo* io = Serving(&code);
    if (io == nullptr) return code;
    if (name == nullptr) return TAV_E_CANNOT_CREATE;
    return io->store_.Create(io->NameOf(name), flags);
  }

  static int32_t TAV_CALL Open(const void* name, int32_t, int32_t, TavBase, uint32_t) {
    int32_t code = 0;
    MemIo* io = Serving(&code);
    if (io == nullptr) return code;
    if (name == nullptr) return TAV_E_CANNOT_OPEN;
    return io->store_.Open(io->NameOf(name), true, true);
  }

  static int32_t TAV_CALL Remove(const void* name, int32_t) {
    int32_t code = 0;
    MemIo* io = Serving(&code);
    if (io == nullptr) return code;
    if (name == nullptr) return TAV_E_CANNOT_DELETE;
    return io->store_.Remove(io->NameOf(name));
  }

  static int32_t TAV_CALL Close(int32_t handle) {
    MemIo* io = current;
    int32_t code = 0;
    if (io == nullptr) return TAV_E_MISSING_FUNCTION;
    // A failing close still releases the handle, as a system's close does:
    // the caller has no way to close it again.
    const bool fails = io->Fails(&code);
    const int32_t closed = io->store_.Close(handle);
    return fails ? code : closed;
  }

  static int32_t TAV_CALL Write(int32_t handle, const void* buffer, int32_t count) {
    int32_t code = 0;
    MemIo* io = Serving(&code);
    return io == nullptr ? code : io->store_.Write(handle, buffer, count);
  }

  static int32_t TAV_CALL Read(int32_t handle, void* buffer, int32_t count) {
    int32_t code = 0;
    MemIo* io = Serving(&code);
    return io == nullptr ? code : io->store_.Read(handle, buffer, count);
  }

  static int32_t TAV_CALL Seek(int32_t handle, int32_t offset, int32_t origin) {
    int32_t code = 0;
    MemIo* io = Serving(&code);
    return io == nullptr ? code : io->store_.Seek(handle, offset, origin);
  }
};

MemIo::MemIo(uint16_t version) {
  table_.version = version;
  table_.create = Entries::Create;
  table_.remove = Entries::Remove;
  table_.open = Entries::Open;
  table_.close = Entries::Close;
  table_.write = Entries::Write;
  table_.read = Entries::Read;
  table_.seek = Entries::Seek;
  previous_ = current;
  current = this;
}

MemIo::~MemIo() {
  if (current == this) current = previous_;
}

void MemIo::Put(const std::u16string& name, const uint8_t* data, size_t size) {
  store_.Put(name, host::mem::Bytes(data, data + size));
}

bool MemIo::Has(const std::u16string& name) const { return store_.Has(name); }

std::vector<uint8_t> MemIo::Get(const std::u16string& name) const { return store_.Get(name); }

void MemIo::FailCall(int64_t n, int32_t code, bool sticky) {
  failAt_ = n > 0 ? calls_ + n : 0;
  failSticky_ = sticky;
  failCode_ = code;
}

bool MemIo::Fails(int32_t* code) {
  ++calls_;
  if (failAt_ == 0 || calls_ < failAt_) return false;
  if (calls_ > failAt_ && !failSticky_) return false;
  *code = failCode_;
  return true;
}

std::u16string MemIo::NameOf(const void* name) const {
  if (table_.version == TAV_IO_VERSION_WIDE) return static_cast<const char16_t*>(name);
  // Names of an ANSI table: the fuzz targets use ASCII names, taken byte by byte.
  std::u16string wide;
  for (const auto* p = static_cast<const unsigned char*>(name); *p != 0; ++p) wide += char16_t(*p);
  return wide;
}

}  // namespace tavpcx::fuzz
