// libtiff's handles over memory and over an Output, and its messages.
#include "tiff_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tavpcx::imageio::detail::tiff {
namespace {

// Backs libtiff's I/O with a byte span for reading or an Output for writing, and turns its
// failures into ImageError. Open hands libtiff the callbacks, which share one position per handle:
// reads and writes advance it, seeks replace it. Errors can't be thrown through libtiff's C code,
// so the callbacks record them in Messages and Sink, and Fail throws once control is back in C++.
tmsize_t SourceRead(thandle_t h, void* buf, tmsize_t size) {
  auto* s = static_cast<Source*>(h);
  if (size < 0 || s->pos >= s->bytes.size()) return 0;
  size_t n = std::min<uint64_t>(static_cast<uint64_t>(size), s->bytes.size() - s->pos);
  std::memcpy(buf, s->bytes.data() + s->pos, n);
  s->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t NoWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t SourceSeek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<Source*>(h);
  // toff_t is unsigned, so a backward seek arrives as a huge offset and works by wrapping: from
  // 100, an offset of 2^64 - 4 gives 96. A position past the end is kept, and SourceRead then
  // returns 0.
  uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->bytes.size() : 0;
  s->pos = base + off;
  return s->pos;
}
int NoClose(thandle_t) { return 0; }
toff_t SourceSize(thandle_t h) { return static_cast<Source*>(h)->bytes.size(); }
// Lends libtiff the span itself, not a copy, so the bytes must outlive the TIFF handle.
int SourceMap(thandle_t h, void** base, toff_t* size) {
  auto* s = static_cast<Source*>(h);
  *base = const_cast<uint8_t*>(s->bytes.data());
  *size = s->bytes.size();
  return 1;
}
// Returning 0 makes libtiff use the read and seek callbacks instead of a mapping.
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

tmsize_t SinkRead(thandle_t h, void* buf, tmsize_t size) {
  auto* s = static_cast<Sink*>(h);
  if (size < 0) return 0;
  size_t n = s->out->ReadAt(s->pos, buf, static_cast<size_t>(size));
  s->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t SinkWrite(thandle_t h, void* buf, tmsize_t size) {
  auto* s = static_cast<Sink*>(h);
  try {
    s->out->WriteAt(s->pos, buf, static_cast<size_t>(size));
  } catch (const std::exception& e) {
    // Later failures keep the first reason. An exception of another type sets only failed and
    // leaves why as it was.
    if (!s->failed) s->why = e.what();
    s->failed = true;
    return -1;
  } catch (...) {
    s->failed = true;
    return -1;
  }
  s->pos += static_cast<uint64_t>(size);
  return size;
}
toff_t SinkSeek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<Sink*>(h);
  uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->out->Size() : 0;
  s->pos = base + off;
  return s->pos;
}
toff_t SinkSize(thandle_t h) { return static_cast<Sink*>(h)->out->Size(); }

int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<Messages*>(user);
  if (m->first_error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    m->first_error = std::string(module ? module : "TIFF") + ": " + text;
  }
  // Nonzero keeps libtiff from also calling its global handler, which prints to standard error.
  return 1;
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

// Null if libtiff cannot open the file, with the reason in messages. Both handle and messages must
// outlive the result, since closing can still write and report errors.
TiffPtr Open(const char* mode, thandle_t handle, bool reading, Messages& messages) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &messages);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxRasterBytes));
  TIFF* tif = reading ? TIFFClientOpenExt("memory", mode, handle, SourceRead, NoWrite, SourceSeek,
                                          NoClose, SourceSize, SourceMap, NoUnmap, options)
                      : TIFFClientOpenExt("output", mode, handle, SinkRead, SinkWrite, SinkSeek,
                                          NoClose, SinkSize, NoMap, NoUnmap, options);
  TIFFOpenOptionsFree(options);
  return TiffPtr(tif);
}

[[noreturn]] void Fail(const Messages& messages, const std::string& what, const Sink* sink) {
  // A write that failed says why better than libtiff's report of it.
  if (sink != nullptr && !sink->why.empty()) throw ImageError(sink->why);
  throw ImageError("TIFF: " + (messages.first_error.empty() ? what : messages.first_error));
}

uint64_t Get(std::span<const uint8_t> b, uint64_t at, int size, bool big) {
  uint64_t v = 0;
  // With bytes 01 02, big gives 0x0102 = 258, otherwise 0x0201 = 513. Nothing is bounds-checked:
  // at + size must lie within b, and size be at most 8.
  for (int i = 0; i < size; ++i) v |= uint64_t{b[at + i]} << (8 * (big ? size - 1 - i : i));
  return v;
}

}  // namespace tavpcx::imageio::detail::tiff
