/*
 * Maps field types to storage kinds and moves single values between raw bytes and a neutral Value.
 * A conversion is LoadValue in the old kind followed by StoreValue in the new one, which checks
 * the range. Integers and rationals never convert into each other. Multi-byte values use the
 * host's own byte order.
 */
#include "tag_values.h"

#include <cstring>

#include "tav/tavtiffn.h"

namespace tavpcx::host::tiff {

std::optional<ValueKind> KindOf(int32_t fieldType, uint32_t flags) {
  switch (fieldType) {
    case TAV_FT_ASCII: return ValueKind::Byte;
    case TAV_FT_SHORT: return ValueKind::Short;
    case TAV_FT_LONG: return ValueKind::Long;
    case TAV_FT_RATIONAL: return ValueKind::Rational;
    // The flag word matters for this type alone.
    case TAV_FT_UNDEFINED: return (flags & TAV_TAGF_UNICODE) ? ValueKind::Unit : ValueKind::Byte;
    default: return std::nullopt;
  }
}

std::size_t SizeOf(ValueKind kind) {
  switch (kind) {
    case ValueKind::Byte: return 1;
    case ValueKind::Unit:
    case ValueKind::Short: return 2;
    case ValueKind::Long: return 4;
    case ValueKind::Rational: return 8;
  }
  return 1;
}

// Callers' buffers need not be aligned: every access goes through memcpy.
Value LoadValue(ValueKind kind, const unsigned char* from) {
  Value v;
  switch (kind) {
    case ValueKind::Byte: v.integer = from[0]; break;
    case ValueKind::Unit:
    case ValueKind::Short: {
      uint16_t s;
      std::memcpy(&s, from, sizeof s);
      // 16-bit values are read as unsigned, so 0xFFFF is 65535; a LONG below is signed, and the
      // same bits widened to 32 give -1.
      v.integer = s;
      break;
    }
    case ValueKind::Long: {
      int32_t l;
      std::memcpy(&l, from, sizeof l);
      v.integer = l;
      break;
    }
    case ValueKind::Rational:
      v.rational = true;
      std::memcpy(&v.numerator, from, 4);
      std::memcpy(&v.denominator, from + 4, 4);
      break;
  }
  return v;
}

bool IsZero(const Value& value) {
  // Only 0/0 counts as a zero rational; 0/1 does not, so recoding cannot silently drop it.
  return value.rational ? value.numerator == 0 && value.denominator == 0 : value.integer == 0;
}

bool StoreValue(ValueKind kind, const Value& value, unsigned char* to) {
  if (kind == ValueKind::Rational) {
    if (!value.rational) return false;
    std::memcpy(to, &value.numerator, 4);
    std::memcpy(to + 4, &value.denominator, 4);
    return true;
  }
  if (value.rational) return false;
  const int64_t i = value.integer;
  switch (kind) {
    case ValueKind::Byte:
      // Out-of-range values are refused, not cut: 300 fails instead of becoming 44.
      if (i < 0 || i > 0xFF) return false;
      to[0] = static_cast<unsigned char>(i);
      return true;
    case ValueKind::Unit:
    case ValueKind::Short: {
      if (i < 0 || i > 0xFFFF) return false;
      const auto s = static_cast<uint16_t>(i);
      std::memcpy(to, &s, sizeof s);
      return true;
    }
    case ValueKind::Long: {
      if (i < INT32_MIN || i > INT32_MAX) return false;
      const auto l = static_cast<int32_t>(i);
      std::memcpy(to, &l, sizeof l);
      return true;
    }
    case ValueKind::Rational: break;
  }
  return false;
}

}  // namespace tavpcx::host::tiff
