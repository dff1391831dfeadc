// The three entries in which the ANSI table differs from the wide one: they
// widen the names and go on as the wide entries.
#include "io/file_stream.h"
#include "io/name_convert.h"
#include "platform/owned.h"

namespace tavpcx::io {
namespace {

// The widened name, owned until the call returns; a null name stays null, so
// that the wide entry refuses it.
class WideName {
 public:
  explicit WideName(const void* ansi)
      : given_(ansi != nullptr),
        wide_(given_ ? AnsiToWideBuffer(static_cast<const char*>(ansi)) : nullptr) {}
  bool failed() const { return given_ && !wide_; }
  const char16_t* get() const { return wide_.get(); }

 private:
  bool given_;
  platform::Owned<char16_t, FreeConvertedBuffer> wide_;
};

}  // namespace

int32_t TAV_CALL FileCreateA(const void* name, int32_t kind, int32_t signature, TavBase base,
                             uint32_t flags) {
  WideName wide(name);
  if (wide.failed()) return TAV_E_NO_MEMORY;
  return FileCreate(wide.get(), kind, signature, base, flags);
}

int32_t TAV_CALL FileOpenA(const void* name, int32_t kind, int32_t signature, TavBase base,
                           uint32_t flags) {
  WideName wide(name);
  if (wide.failed()) return TAV_E_NO_MEMORY;
  WideName wideBase(reinterpret_cast<const void*>(base));
  if (wideBase.failed()) return TAV_E_NO_MEMORY;
  return FileOpen(wide.get(), kind, signature, reinterpret_cast<TavBase>(wideBase.get()), flags);
}

int32_t TAV_CALL FileRemoveA(const void* name, int32_t reserved) {
  WideName wide(name);
  if (wide.failed()) return TAV_E_NO_MEMORY;
  return FileRemove(wide.get(), reserved);
}

}  // namespace tavpcx::io
