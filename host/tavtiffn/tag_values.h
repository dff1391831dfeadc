// How a tag's values are laid out in memory and converted between field types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tavpcx::host::tiff {

// The storage a value takes, which the field type and the Unicode flag decide.
enum class ValueKind { Byte, Unit, Short, Long, Rational };

// The kind of fieldType in a tag with that flag word, or none for an unknown type.
std::optional<ValueKind> KindOf(int32_t fieldType, uint32_t flags);
std::size_t SizeOf(ValueKind kind);

// One value, read from storage of some kind.
struct Value {
  bool rational = false;
  int64_t integer = 0;     // when not rational
  uint32_t numerator = 0;  // when rational
  uint32_t denominator = 0;
};

Value LoadValue(ValueKind kind, const unsigned char* from);
bool IsZero(const Value& value);
// Stores the value as kind; false, nothing written, when it has no conversion.
bool StoreValue(ValueKind kind, const Value& value, unsigned char* to);

}  // namespace tavpcx::host::tiff
