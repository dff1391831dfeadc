#include "io/doc_tags.h"

#include <tav/tavpcxn.h>

#include <cstdint>
#include <memory>

#include "io/name_convert.h"
#include "io/tav_exception.h"
#include "platform/owned.h"
#include "platform/platform.h"

namespace tavpcx::io {
namespace {

using UnicodeCountFn = int32_t(TAV_CALL*)(Tag, int32_t*);

void Check(int32_t result) {
  if (result < 0) throw TavException{result};
}

// A work buffer of the local heap, freed when the reader returns or throws.
platform::LocalOwned<void> WorkBuffer(uint64_t bytes) {
  // No tag holds more than this; a larger request could only fail.
  if (bytes > TAV_TAG_MAX_VALUE_BYTES) throw TavException{TAV_E_NO_MEMORY};
  void* block = platform::LocalAlloc(0, static_cast<size_t>(bytes));
  if (block == nullptr) throw TavException{TAV_E_NO_MEMORY};
  return platform::LocalOwned<void>(block);
}

UnicodeCountFn FindUnicodeCount() {
  // Only a host that has the tag library loaded can have made the tag; it is
  // never loaded from here.
  platform::ModuleHandle host = platform::FindLoadedModule(kTagLibraryModule);
  if (host == nullptr) return nullptr;
  return reinterpret_cast<UnicodeCountFn>(platform::GetSymbol(host, "TavtTagUnicodeGetCount"));
}

Tag FindTag(TagList tags, int32_t id) {
  Tag tag = TagListFind(tags, id);
  if (tag == nullptr) throw TavException{TAV_E_TAG_MISSING};
  return tag;
}

int32_t ReadLong(TagList tags, int32_t id) {
  int32_t value = 0;
  Check(TagGetLong(FindTag(tags, id), &value));
  return value;
}

// The base URL's address: one LONG in a 32-bit process; in a 64-bit one two
// LONGs, low half first, or one LONG taken as a 32-bit address.
TavBase ReadBase(TagList tags) {
  Tag tag = FindTag(tags, TAV_TAG_BASE_URL);
  int32_t low = 0;
  Check(TagGetLong(tag, &low));
#if UINTPTR_MAX > 0xFFFFFFFFu
  int32_t count = 0;
  Check(TagGetCount(tag, &count));
  if (count >= 2) {
    int32_t halves[2] = {0, 0};
    Check(TagGetValues(tag, 0, TAV_FT_LONG, 2, halves));
    const uint64_t address = static_cast<uint64_t>(static_cast<uint32_t>(halves[0])) |
                             (static_cast<uint64_t>(static_cast<uint32_t>(halves[1])) << 32);
    return static_cast<TavBase>(address);
  }
  return static_cast<TavBase>(static_cast<uint32_t>(low));
#else
  return static_cast<TavBase>(low);
#endif
}

}  // namespace

int32_t TagUnicodeLength(Tag tag) {
  static const UnicodeCountFn unicodeCount = FindUnicodeCount();
  if (unicodeCount == nullptr) throw TavException{TAV_E_MISSING_FUNCTION};
  int32_t count = 0;
  Check(unicodeCount(tag, &count));
  return count;
}

std::string GetTagAsciiString(Tag tag) {
  int32_t count = 0;
  Check(TagGetCount(tag, &count));
  if (count < 0) throw TavException{TAV_E_NO_MEMORY};
  if (count == 0) return std::string();
  auto buffer = WorkBuffer(static_cast<uint64_t>(count));
  Check(TagGetValues(tag, 0, TAV_FT_ASCII, count, buffer.get()));
  // Exactly count bytes: a tag without a terminating zero ends here too.
  return std::string(static_cast<const char*>(buffer.get()), static_cast<size_t>(count));
}

std::u16string GetTagUnicodeString(Tag tag) {
  const int32_t count = TagUnicodeLength(tag);
  if (count < 0) throw TavException{TAV_E_NO_MEMORY};
  if (count == 0) return std::u16string();
  auto buffer = WorkBuffer(static_cast<uint64_t>(count) * sizeof(char16_t));
  Check(TagGetValues(tag, 0, TAV_FT_UNDEFINED, count, buffer.get()));
  return std::u16string(static_cast<const char16_t*>(buffer.get()), static_cast<size_t>(count));
}

std::u16string GetTagFileName(TagList tags) {
  Tag tag = FindTag(tags, TAV_TAG_FILE_NAME);
  uint32_t flags = 0;
  Check(TagGetFlags(tag, &flags));
  if (flags & TAV_TAGF_UNICODE) return GetTagUnicodeString(tag);
  // c_str() stops at the first zero, and at the end of the bytes read.
  return NarrowToWide(GetTagAsciiString(tag));
}

StreamTags ReadStreamTags(TagList tags) {
  StreamTags result;
  result.name = GetTagFileName(tags);
  result.kind = ReadLong(tags, TAV_TAG_DOC_KIND);
  result.signature = ReadLong(tags, TAV_TAG_IO_SIGNATURE);
  result.base = ReadBase(tags);
  result.flags = static_cast<uint32_t>(ReadLong(tags, TAV_TAG_STREAM_FLAGS));
  return result;
}

}  // namespace tavpcx::io
