#include "fuzz/mem_io.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace tavpcx::fuzz {
namespace {

MemIo* current = nullptr;

}  // namespace

struct MemIo::Entries {
  static int32_t TAV_CALL Create(const void* name, int32_t, int32_t, TavBase, uint32_t flags) {
    MemIo* io = current;
    int32_t code = 0;
    if (io == nullptr) return TAV_E_MISSING_FUNCTION;
    if (io->Fails(&code)) return code;
    if (name == nullptr) return TAV_E_CANNOT_CREATE;
    const std::u16string key = io->NameOf(name);
    auto found = io->streams_.find(key);
    if (found != io->streams_.end() && (flags & 0x8000) != 0) return TAV_E_CANNOT_CREATE;
    std::shared_ptr<std::vector<uint8_t>> data;
    if (found != io->streams_.end()) {
      data = found->second;
      data->clear();  // as a file: handles open on it see it emptied
    } else {
      data = std::make_shared<std::vector<uint8_t>>();
      io->streams_[key] = data;
    }
    const int32_t handle = io->nextHandle_++;
    io->handles_[handle] = Handle{data, 0};
    return handle;
  }

  static int32_t TAV_CALL Open(const void* name, int32_t, int32_t, TavBase, uint32_t) {
    MemIo* io = current;
    int32_t code = 0;
    if (io == nullptr) return TAV_E_MISSING_FUNCTION;
    if (io->Fails(&code)) return code;
    if (name == nullptr) return TAV_E_CANNOT_OPEN;
    auto found = io->streams_.find(io->NameOf(name));
    if (found == io->streams_.end()) return TAV_E_NOT_FOUND;
    const int32_t handle = io->nextHandle_++;
    io->handles_[handle] = Handle{found->second, 0};
    return handle;
  }

  static int32_t TAV_CALL Remove(const void* name, int32_t) {
    MemIo* io = current;
    int32_t code = 0;
    if (io == nullptr) return TAV_E_MISSING_FUNCTION;
    if (io->Fails(&code)) return code;
    if (name == nullptr) return TAV_E_CANNOT_DELETE;
    return io->streams_.erase(io->NameOf(name)) != 0 ? 0 : TAV_E_NOT_FOUND;
  }

  static int32_t TAV_CALL Close(int32_t handle) {
    MemIo* io = current;
    int32_t code = 0;
    if (io == nullptr) return TAV_E_MISSING_FUNCTION;
    // A failing close still releases the handle, as a system's close does:
    // the caller has no way to close it again.
    const bool fails = io->Fails(&code);
    const bool known = handle != 0 && io->handles_.erase(handle) != 0;
    if (fails) return code;
    return known || handle == 0 ? 0 : TAV_E_INVALID_HANDLE;
  }

  static int32_t TAV_CALL Write(int32_t handle, const void* buffer, int32_t count) {
    MemIo* io = current;
    int32_t code = 0;
    if (io == nullptr) return TAV_E_MISSING_FUNCTION;
    if (io->Fails(&code)) return code;
    auto open = io->handles_.find(handle);
    if (open == io->handles_.end()) return TAV_E_INVALID_HANDLE;
    if (count < 0 || (count > 0 && buffer == nullptr)) return TAV_E_NO_ROOM;
    std::vector<uint8_t>& data = *open->second.data;
    const int64_t at = open->second.position;
    if (at + count > kMaxStreamBytes) return TAV_E_DISK_FULL;
    if (count == 0) {
      data.resize(size_t(at));  // the stream ends here
      return 0;
    }
    if (data.size() < size_t(at + count)) data.resize(size_t(at + count));
    std::memcpy(data.data() + at, buffer, size_t(count));
    open->second.position += count;
    return 0;
  }

  static int32_t TAV_CALL Read(int32_t handle, void* buffer, int32_t count) {
    MemIo* io = current;
    int32_t code = 0;
    if (io == nullptr) return TAV_E_MISSING_FUNCTION;
    if (io->Fails(&code)) return code;
    auto open = io->handles_.find(handle);
    if (open == io->handles_.end()) return TAV_E_INVALID_HANDLE;
    if (count < 0 || (count > 0 && buffer == nullptr)) return TAV_E_NO_ROOM;
    const std::vector<uint8_t>& data = *open->second.data;
    const int64_t position = open->second.position;
    const int64_t left = std::max<int64_t>(0, int64_t(data.size()) - position);
    const int64_t got = std::min<int64_t>(count, left);
    if (got > 0) std::memcpy(buffer, data.data() + position, size_t(got));
    open->second.position += got;
    return int32_t(got);
  }

  static int32_t TAV_CALL Seek(int32_t handle, int32_t offset, int32_t origin) {
    MemIo* io = current;
    int32_t code = 0;
    if (io == nullptr) return TAV_E_MISSING_FUNCTION;
    if (io->Fails(&code)) return code;
    auto open = io->handles_.find(handle);
    if (open == io->handles_.end()) return TAV_E_INVALID_HANDLE;
    int64_t from = 0;
    switch (origin) {
      case 0: from = 0; break;
      case 1: from = open->second.position; break;
      case 2: from = int64_t(open->second.data->size()); break;
      default: return TAV_E_NO_ROOM;
    }
    const int64_t target = from + offset;
    if (target < 0 || target > INT32_MAX) return TAV_E_SEEK_FAILED;
    open->second.position = target;
    return int32_t(target);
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
  streams_[name] = std::make_shared<std::vector<uint8_t>>(data, data + size);
}

bool MemIo::Has(const std::u16string& name) const { return streams_.count(name) != 0; }

std::vector<uint8_t> MemIo::Get(const std::u16string& name) const {
  auto found = streams_.find(name);
  return found == streams_.end() ? std::vector<uint8_t>() : *found->second;
}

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
