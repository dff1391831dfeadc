#include "io/doc_stream.h"

#include <tav/tavpcxn.h>

#include <new>

#include "io/doc_tags.h"
#include "io/io_table.h"
#include "io/tav_exception.h"

namespace tavpcx::io {
namespace {

constexpr uint32_t kHighStreamFlags = TAV_SF_CREATE | TAV_SF_NO_OPEN;

// Runs an operation that reads tags; a thrown code becomes its result.
template <typename Operation>
int32_t Guarded(Operation operation) {
  try {
    return operation();
  } catch (const TavException& e) {
    return e.code;
  } catch (const std::bad_alloc&) {
    return TAV_E_NO_MEMORY;
  }
}

// Whether a failed open says that the stream is not there. Any other failure
// (no memory, a read error, access refused) may have met an existing
// document, which a create would replace with an empty one.
bool SaysMissing(int32_t openError) {
  return openError == 0 || openError == TAV_E_NOT_FOUND || openError == TAV_E_CANNOT_OPEN;
}

}  // namespace

int32_t OpenDocStream(const IoFns& io, TagList tags) {
  return Guarded([&] {
    const StreamTags stream = ReadStreamTags(tags);
    if (stream.flags & TAV_SF_NO_OPEN) return static_cast<int32_t>(TAV_E_CANNOT_OPEN);
    return IoOpen(io, stream.name, stream.kind, stream.signature, stream.base,
                  stream.flags & ~kHighStreamFlags);
  });
}

int32_t CreateDocStream(const IoFns& io, TagList tags, int32_t expectedKind, int32_t openError) {
  return Guarded([&] {
    const StreamTags stream = ReadStreamTags(tags);
    if (!(stream.flags & TAV_SF_CREATE) && openError != 0) return openError;
    // Without TAV_SF_NO_OPEN an existing stream is to be kept, not replaced.
    if (!(stream.flags & TAV_SF_NO_OPEN) && !SaysMissing(openError)) return openError;
    if (stream.kind != expectedKind) return static_cast<int32_t>(TAV_E_BAD_HEADER);
    return IoCreate(io, stream.name, stream.kind, stream.signature, stream.base, 0);
  });
}

int32_t RemoveDocStream(const IoFns& io, TagList tags, int32_t reserved) {
  return Guarded([&] { return IoRemove(io, GetTagFileName(tags), reserved); });
}

int32_t CloseDocStream(const IoFns& io, int32_t handle) { return IoClose(io, handle); }

}  // namespace tavpcx::io
