// Tags: creation, values, conversions and the flag word.
#include <algorithm>
#include <cstring>
#include <new>

#include "live_handles.h"
#include "tag_objects.h"
#include "tav/tavtiffn.h"

namespace tavpcx::host::tiff {
namespace {

// Whether count values of kind stay within a tag's limit (counted in 64 bits,
// so that no count can wrap).
bool FitsLimit(int64_t count, ValueKind kind) {
  return count >= 0 && count * static_cast<int64_t>(SizeOf(kind)) <=
                           static_cast<int64_t>(TAV_TAG_MAX_VALUE_BYTES);
}

// Recodes every value of from (kind fk) into kind tk; false when one of them
// has no conversion. Values in [skipBegin, skipEnd) are left zero: the caller
// overwrites them. Zero values become the zero of the new kind.
bool Recode(const std::vector<unsigned char>& from, ValueKind fk, ValueKind tk, std::size_t count,
            std::size_t skipBegin, std::size_t skipEnd, std::vector<unsigned char>& to) {
  const std::size_t fs = SizeOf(fk), ts = SizeOf(tk);
  for (std::size_t i = 0; i < count; ++i) {
    // A value about to be overwritten is not even loaded, so one that has no conversion cannot
    // make the call fail.
    if (i >= skipBegin && i < skipEnd) continue;
    const Value v = LoadValue(fk, from.data() + i * fs);
    // StoreValue writes nothing when it refuses, so a refused zero keeps what the target already
    // held; this is why callers pass a zero-filled buffer. SHORT 0 to RATIONAL becomes 0/0, while
    // SHORT 5 ends the recoding with false.
    if (!StoreValue(tk, v, to.data() + i * ts) && !IsZero(v)) return false;
  }
  return true;
}

}  // namespace
}  // namespace tavpcx::host::tiff

using namespace tavpcx::host::tiff;

// The dereference relies on type being a known field type: TagCreate and TagSetValues store one
// only after KindOf accepted it, and TagSetLong picks SHORT or LONG itself.
tavpcx::host::tiff::ValueKind TavTag::kind() const { return *KindOf(type, flags); }
std::size_t TavTag::count() const { return data.size() / SizeOf(kind()); }

extern "C" {

// A new tag holds one zero value, not none: a RATIONAL tag starts with 8 zero bytes and a count of
// 1. Null stands for an unknown field type as well as for lack of memory.
TAV_API Tag TAV_CALL TagCreate(int32_t id, int32_t fieldType, int32_t /*reserved*/) {
  const auto kind = KindOf(fieldType, 0);
  if (!kind) return nullptr;
  Tag tag = new (std::nothrow) TavTag;
  if (!tag) return nullptr;
  try {
    tag->data.assign(SizeOf(*kind), 0);
  } catch (...) {
    delete tag;
    return nullptr;
  }
  if (!RegisterTag(tag)) {
    delete tag;
    return nullptr;
  }
  tag->id = id;
  tag->type = fieldType;
  return tag;
}

TAV_API void TAV_CALL TagFree(Tag tag) {
  // A tag in a list belongs to the list; freeing it here would leave the list
  // holding a dangling pointer.
  if (!IsLiveTag(tag) || tag->owner) return;
  // Unregister before deleting: once the memory is released, another tag may be created at the
  // same address, and a late unregistration would strike out that live tag.
  UnregisterTag(tag);
  delete tag;
}

TAV_API int32_t TAV_CALL TagGetId(Tag tag, int32_t* id) {
  if (!IsLiveTag(tag) || !id) return TAV_TAG_E_NULL;
  *id = tag->id;
  return 0;
}

TAV_API int32_t TAV_CALL TagGetType(Tag tag, int32_t* fieldType) {
  if (!IsLiveTag(tag) || !fieldType) return TAV_TAG_E_NULL;
  *fieldType = tag->type;
  return 0;
}

TAV_API int32_t TAV_CALL TagGetCount(Tag tag, int32_t* count) {
  if (!IsLiveTag(tag) || !count) return TAV_TAG_E_NULL;
  *count = static_cast<int32_t>(tag->count());
  return 0;
}

// Cuts values off the end or appends zeros, keeping the type. A SHORT tag going from 2 to 5 values
// grows from 4 to 10 bytes; a count of 0 empties it.
TAV_API int32_t TAV_CALL TagSetCount(Tag tag, int32_t count) {
  if (!IsLiveTag(tag)) return TAV_TAG_E_NULL;
  if (count < 0) return TAV_TAG_E_RANGE;
  const ValueKind kind = tag->kind();
  if (!FitsLimit(count, kind)) return TAV_TAG_E_NO_MEMORY;
  try {
    tag->data.resize(static_cast<std::size_t>(count) * SizeOf(kind), 0);
  } catch (...) {
    return TAV_TAG_E_NO_MEMORY;
  }
  return 0;
}

TAV_API int32_t TAV_CALL TagGetValues(Tag tag, int32_t index, int32_t fieldType, int32_t count,
                                      void* values) {
  if (!IsLiveTag(tag)) return TAV_TAG_E_NULL;
  // The tag's own flags apply to the requested type, so reading UNDEFINED from a tag with
  // TAV_TAGF_UNICODE delivers 2 bytes per value, and the caller's buffer must have room for them.
  const auto want = KindOf(fieldType, tag->flags);
  if (!want) return TAV_TAG_E_TYPE;
  if (index < 0 || count < 0) return TAV_TAG_E_RANGE;
  // Either operand may be near INT32_MAX, so the sum is taken in 64 bits.
  if (static_cast<int64_t>(index) + count > static_cast<int64_t>(tag->count()))
    return TAV_TAG_E_RANGE;
  if (count == 0) return 0;
  if (!values) return TAV_TAG_E_NULL;
  const ValueKind have = tag->kind();
  const std::size_t hs = SizeOf(have), ws = SizeOf(*want);
  const unsigned char* from = tag->data.data() + static_cast<std::size_t>(index) * hs;
  auto* to = static_cast<unsigned char*>(values);
  // Equal storage does not mean equal type: ASCII and UNDEFINED without the Unicode flag are both
  // plain bytes and are copied as they are.
  if (have == *want) {
    std::memcpy(to, from, static_cast<std::size_t>(count) * hs);
    return 0;
  }
  // Check every value first, so that a failure leaves the buffer untouched.
  unsigned char scratch[8];
  for (int32_t i = 0; i < count; ++i)
    if (!StoreValue(*want, LoadValue(have, from + i * hs), scratch)) return TAV_TAG_E_TYPE;
  for (int32_t i = 0; i < count; ++i)
    StoreValue(*want, LoadValue(have, from + i * hs), to + i * ws);
  return 0;
}

// Writes count values at index and gives the whole tag the new type, so values outside the range
// are converted as well. Writing 1 LONG at index 1 of 3 SHORT values recodes values 0 and 2 and
// leaves 12 bytes. A count of 0 changes nothing, not even the type.
TAV_API int32_t TAV_CALL TagSetValues(Tag tag, int32_t index, int32_t fieldType, int32_t count,
                                      const void* values) {
  if (!IsLiveTag(tag)) return TAV_TAG_E_NULL;
  const auto kind = KindOf(fieldType, tag->flags);
  if (!kind) return TAV_TAG_E_TYPE;
  if (index < 0 || count < 0) return TAV_TAG_E_RANGE;
  if (count == 0) return 0;
  if (!values) return TAV_TAG_E_NULL;
  const std::size_t n = tag->count();
  // Writing past the end grows the tag, writing inside it never shrinks it: 3 values, index 5 and
  // count 2 give an end of 7, with values 3 and 4 zero.
  const int64_t end =
      std::max<int64_t>(static_cast<int64_t>(n), static_cast<int64_t>(index) + count);
  if (!FitsLimit(end, *kind)) return TAV_TAG_E_NO_MEMORY;
  const std::size_t size = SizeOf(*kind);
  const auto first = static_cast<std::size_t>(index),
             last = first + static_cast<std::size_t>(count);
  try {
    if (tag->kind() == *kind) {
      tag->data.resize(static_cast<std::size_t>(end) * size, 0);
    } else {
      std::vector<unsigned char> recoded(static_cast<std::size_t>(end) * size, 0);
      // Recoding goes into a separate buffer that is swapped in only when complete, so a value
      // without a conversion leaves the tag unchanged.
      if (!Recode(tag->data, tag->kind(), *kind, n, first, last, recoded)) return TAV_TAG_E_TYPE;
      tag->data.swap(recoded);
    }
  } catch (...) {
    return TAV_TAG_E_NO_MEMORY;
  }
  std::memcpy(tag->data.data() + first * size, values, static_cast<std::size_t>(count) * size);
  // The type changes last, because kind() above still had to describe the old data.
  tag->type = fieldType;
  return 0;
}

// Reads only the first value, whatever the count. A RATIONAL has no conversion to LONG and gives
// TAV_TAG_E_TYPE, with the caller's value untouched.
TAV_API int32_t TAV_CALL TagGetLong(Tag tag, int32_t* value) {
  if (!IsLiveTag(tag) || !value) return TAV_TAG_E_NULL;
  if (tag->count() == 0) return TAV_TAG_E_RANGE;
  unsigned char out[4];
  if (!StoreValue(ValueKind::Long, LoadValue(tag->kind(), tag->data.data()), out))
    return TAV_TAG_E_TYPE;
  std::memcpy(value, out, sizeof out);
  return 0;
}

// Replaces all values by this single one. A SHORT tag stays SHORT and refuses what does not fit,
// such as -1 or 70000; a tag of another type becomes LONG.
TAV_API int32_t TAV_CALL TagSetLong(Tag tag, int32_t value) {
  if (!IsLiveTag(tag)) return TAV_TAG_E_NULL;
  const int32_t type = tag->type == TAV_FT_SHORT ? TAV_FT_SHORT : TAV_FT_LONG;
  const ValueKind kind = type == TAV_FT_SHORT ? ValueKind::Short : ValueKind::Long;
  Value v;
  v.integer = value;
  try {
    std::vector<unsigned char> one(SizeOf(kind), 0);
    if (!StoreValue(kind, v, one.data())) return TAV_TAG_E_TYPE;
    tag->data.swap(one);
  } catch (...) {
    return TAV_TAG_E_NO_MEMORY;
  }
  tag->type = type;
  return 0;
}

TAV_API int32_t TAV_CALL TagGetFlags(Tag tag, uint32_t* flags) {
  if (!IsLiveTag(tag) || !flags) return TAV_TAG_E_NULL;
  *flags = tag->flags;
  return 0;
}

TAV_API int32_t TAV_CALL TagSetFlags(Tag tag, uint32_t flags) {
  if (!IsLiveTag(tag)) return TAV_TAG_E_NULL;
  const ValueKind before = tag->kind();
  // Has a value for the same reason as in kind(): the stored type is a known one, and no flag word
  // makes it unknown.
  const ValueKind after = *KindOf(tag->type, flags);
  // Only an UNDEFINED tag whose Unicode bit flips gets here. The count stays and each value
  // changes width: 3 bytes become 3 units in 6 bytes, and going back fails if a unit exceeds 255.
  if (before != after) {
    const std::size_t n = tag->count();
    if (!FitsLimit(static_cast<int64_t>(n), after)) return TAV_TAG_E_NO_MEMORY;
    try {
      std::vector<unsigned char> recoded(n * SizeOf(after), 0);
      // The empty skip range 0 to 0 makes every value take part, since none is overwritten
      // afterwards.
      if (!Recode(tag->data, before, after, n, 0, 0, recoded)) return TAV_TAG_E_TYPE;
      tag->data.swap(recoded);
    } catch (...) {
      return TAV_TAG_E_NO_MEMORY;
    }
  }
  // Set only once the data match, as kind() and count() read the data through the flags.
  tag->flags = flags;
  return 0;
}

TAV_API int32_t TAV_CALL TavtTagUnicodeGetCount(Tag tag, int32_t* count) {
  if (!IsLiveTag(tag) || !count) return TAV_TAG_E_NULL;
  if (!(tag->flags & TAV_TAGF_UNICODE)) return TAV_TAG_E_TYPE;
  *count = static_cast<int32_t>(tag->count());
  return 0;
}

}  // extern "C"
