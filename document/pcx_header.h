// The 128-byte PCX header and the trailing 256-colour palette.
//
// The document keeps the header as a raw byte buffer (PcxDoc.header). Every
// field is read and written here, byte by byte in little-endian order, so the
// layout is the same on 32-bit Windows and 64-bit Linux; nothing overlays a
// struct on the bytes.
//
// Getters return int32_t: 8-bit fields and paletteInfo zero-extended, the
// signed 16-bit fields sign-extended. Setters take int32_t and store the low
// 8 or 16 bits of the value, which is what writing a tag value into a field
// means everywhere in the driver.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <cstddef>
#include <cstdint>

#include "document/byte_order.h"

namespace tavpcx::document {

// The document keeps one buffer of this size (PcxDoc.header).
constexpr int kPcxHeaderSize = 128;

// Byte offsets of the header fields.
enum PcxHeaderOffset : int {
  kOffManufacturer = 0,
  kOffVersion = 1,
  kOffEncoding = 2,
  kOffBitsPerPixel = 3,
  kOffXMin = 4,
  kOffYMin = 6,
  kOffXMax = 8,
  kOffYMax = 10,
  kOffHDpi = 12,
  kOffVDpi = 14,
  kOffPalette16 = 16,
  kOffReserved = 64,
  kOffPlanes = 65,
  kOffBytesPerLine = 66,
  kOffPaletteInfo = 68,
  kOffFiller = 70,
};

constexpr int kPalette16Entries = 16;
constexpr int kPalette16Size = 48;
constexpr int kFillerSize = 58;

// The trailing palette of a one-plane 256-colour PCX file: the marker byte,
// then 256 entries of red, green, blue, at the very end of the stream.
constexpr uint8_t kTrailingPaletteMarker = 0x0C;
constexpr int kTrailingPaletteEntries = 256;
constexpr int kTrailingPaletteDataSize = 768;  // the entries without the marker
constexpr int kTrailingPaletteSize = 769;      // marker and entries

// Defaults of a new page.
constexpr int kDefaultManufacturer = 10;
constexpr int kDefaultVersion = 5;
constexpr int kDefaultDpi = 300;
constexpr int kDefaultBytesPerLine = 318;
constexpr int kDefaultPaletteInfo = 1;

// Unsigned 8-bit fields.
inline int32_t GetManufacturer(const uint8_t* h) { return h[kOffManufacturer]; }
inline int32_t GetVersion(const uint8_t* h) { return h[kOffVersion]; }
inline int32_t GetEncoding(const uint8_t* h) { return h[kOffEncoding]; }
inline int32_t GetBitsPerPixel(const uint8_t* h) { return h[kOffBitsPerPixel]; }
inline int32_t GetReserved(const uint8_t* h) { return h[kOffReserved]; }
inline int32_t GetPlanes(const uint8_t* h) { return h[kOffPlanes]; }

inline void SetManufacturer(uint8_t* h, int32_t v) {
  h[kOffManufacturer] = static_cast<uint8_t>(v);
}
inline void SetVersion(uint8_t* h, int32_t v) { h[kOffVersion] = static_cast<uint8_t>(v); }
inline void SetEncoding(uint8_t* h, int32_t v) { h[kOffEncoding] = static_cast<uint8_t>(v); }
inline void SetBitsPerPixel(uint8_t* h, int32_t v) {
  h[kOffBitsPerPixel] = static_cast<uint8_t>(v);
}
inline void SetReserved(uint8_t* h, int32_t v) { h[kOffReserved] = static_cast<uint8_t>(v); }
inline void SetPlanes(uint8_t* h, int32_t v) { h[kOffPlanes] = static_cast<uint8_t>(v); }

// Signed 16-bit fields.
inline int32_t GetXMin(const uint8_t* h) { return LoadLeI16(h + kOffXMin); }
inline int32_t GetYMin(const uint8_t* h) { return LoadLeI16(h + kOffYMin); }
inline int32_t GetXMax(const uint8_t* h) { return LoadLeI16(h + kOffXMax); }
inline int32_t GetYMax(const uint8_t* h) { return LoadLeI16(h + kOffYMax); }
inline int32_t GetHDpi(const uint8_t* h) { return LoadLeI16(h + kOffHDpi); }
inline int32_t GetVDpi(const uint8_t* h) { return LoadLeI16(h + kOffVDpi); }
inline int32_t GetBytesPerLine(const uint8_t* h) { return LoadLeI16(h + kOffBytesPerLine); }

inline void SetXMin(uint8_t* h, int32_t v) { StoreLe16(h + kOffXMin, static_cast<uint32_t>(v)); }
inline void SetYMin(uint8_t* h, int32_t v) { StoreLe16(h + kOffYMin, static_cast<uint32_t>(v)); }
inline void SetXMax(uint8_t* h, int32_t v) { StoreLe16(h + kOffXMax, static_cast<uint32_t>(v)); }
inline void SetYMax(uint8_t* h, int32_t v) { StoreLe16(h + kOffYMax, static_cast<uint32_t>(v)); }
inline void SetHDpi(uint8_t* h, int32_t v) { StoreLe16(h + kOffHDpi, static_cast<uint32_t>(v)); }
inline void SetVDpi(uint8_t* h, int32_t v) { StoreLe16(h + kOffVDpi, static_cast<uint32_t>(v)); }
inline void SetBytesPerLine(uint8_t* h, int32_t v) {
  StoreLe16(h + kOffBytesPerLine, static_cast<uint32_t>(v));
}

// paletteInfo is the one unsigned 16-bit field.
inline int32_t GetPaletteInfo(const uint8_t* h) { return LoadLe16(h + kOffPaletteInfo); }
inline void SetPaletteInfo(uint8_t* h, int32_t v) {
  StoreLe16(h + kOffPaletteInfo, static_cast<uint32_t>(v));
}

struct PaletteEntry {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

// Entry i (0..15) of palette16. An index outside 0..15 reads as black and is
// not written: the 48 bytes are all there is.
PaletteEntry GetPalette16Entry(const uint8_t* h, int i);
void SetPalette16Entry(uint8_t* h, int i, PaletteEntry e);

// 0 when the driver accepts the header, else TAV_E_BAD_HEADER: encoding must
// be 1 and (bitsPerPixel, planes) one of (1,1) (2,1) (4,1) (8,1) (8,3).
// The manufacturer byte and the version are not examined.
int32_t ValidatePcxHeader(const uint8_t* header);

// The header of a new page: all 128 bytes zeroed, then the defaults (an image
// 1 pixel wide and 0 lines long, 300 x 300 dpi, a 16-step gray ramp).
void InitPageHeader(uint8_t* header);

}  // namespace tavpcx::document
