// The bytes of a "mem:" stream, for programs that make a document in memory
// and then need it as bytes (to write it to standard output, for instance).
#include <tav/tavdoc.hpp>

#include "driver_link.h"

namespace tavpcx::doc {

std::vector<uint8_t> TakeMemStream(const std::string& name) {
  const link::RamStreams& ram = link::TheRamStreams();
  std::u16string wide;
  for (const char c : name) wide.push_back(char16_t(static_cast<unsigned char>(c)));
  const auto* w = reinterpret_cast<const TavWChar*>(wide.c_str());
  std::vector<uint8_t> bytes;
  // The size first, then the bytes; another thread may not grow it meanwhile
  // (the stream is the caller's).
  int32_t size = ram.Get(w, nullptr, 0);
  if (size < 0) throw Error(size, name, 0);
  bytes.resize(size_t(size));
  size = ram.Get(w, bytes.data(), size);
  if (size < 0) throw Error(size, name, 0);
  bytes.resize(size_t(size) < bytes.size() ? size_t(size) : bytes.size());
  ram.Table()->remove(w, 0);
  return bytes;
}

}  // namespace tavpcx::doc
