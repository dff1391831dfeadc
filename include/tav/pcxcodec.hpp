// tavpcxcodec: the PCX run-length coding of whole images, for C++ hosts.
//
// A C++20 header (std::span, default member initialisers): it does not
// compile as C or as older C++. The library is static and is built on the
// shared C library of pcxcodec.h (tavpcxcodecn), which its users link too.
//
// The driver hands page data out exactly as stored and stores what it is given;
// decoding and encoding the scan lines is the host's part, and this library is
// that part.
//
// Layout of decoded data: the image is `lines` scan lines one after another;
// each scan line holds `planes` plane lines one after another, and each plane
// line is `bytesPerLine` bytes (the header's bytesPerLine, padding included).
//
// Coding: a byte with both top bits set (0xC0..0xFF) is a run: its low six
// bits are a count (0..63) and the next byte is repeated that many times. Any
// other byte stands for itself.
//
// Positions in results and messages count from 0: line 0 is the first scan
// line, plane 0 the first plane, byte 0 the first byte of a plane line.
#ifndef TAV_PCXCODEC_HPP
#define TAV_PCXCODEC_HPP

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "tav/pcxcodec.hpp is a C++20 header"
#endif

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pcxcodec.h"

namespace tavpcx::host::codec {

struct PcxLayout {
  int32_t bytesPerLine = 0;  // bytes of one decoded plane line, at least 1
  int32_t planes = 0;        // plane lines per scan line, at least 1
  int32_t lines = 0;         // scan lines, 0 or more
};

enum class CodecError {
  kNone = 0,
  kBadLayout,     // bytesPerLine or planes below 1, lines below 0, or too large to address
  kSizeMismatch,  // a buffer does not have the size the layout calls for
  kTruncated,     // the coded data end before the image is complete
  kOverlongRun,   // a run reaches past the end of the image
  kBadPixel,      // a pixel value does not fit its bit depth
  kBadDepth,      // not one of 1, 2, 4, 8 bits x 1 plane or 8 bits x 3 planes
};

// Outcome of every operation. On failure the position fields say where the
// coded data or the image went wrong and `message` says it in words.
struct CodecResult {
  CodecError error = CodecError::kNone;
  size_t consumed = 0;     // input bytes used (for the decoder: coded bytes)
  size_t produced = 0;     // output bytes written
  int64_t line = -1;       // scan line of the failure, -1 when not about a position
  int32_t plane = -1;      // plane within that scan line
  int32_t lineByte = -1;   // byte within that plane line
  size_t inputOffset = 0;  // offset in the input of the byte that failed
  std::string message;     // empty on success

  bool ok() const { return error == CodecError::kNone; }
  explicit operator bool() const { return ok(); }
};

// Size of the decoded image in bytes: planes x bytesPerLine x lines. Returns 0
// and kBadLayout in *error when the layout is invalid or the size does not fit
// size_t (error may be null).
size_t DecodedSize(const PcxLayout& layout, CodecError* error = nullptr);

// Decodes exactly the image's bytes into out, whose size must be exactly
// DecodedSize() (else kSizeMismatch). Runs may cross the ends of plane lines and scan lines.
// Decoding stops at the end of the image: bytes after it (a trailing palette, say) are not read,
// and `consumed` tells how many coded bytes the image used. A run whose count reaches past the end
// of the image is refused (kOverlongRun), as are coded data that end early (kTruncated), including
// a run byte that is the last coded byte. Runs of count 0 are accepted and produce nothing. Never
// reads outside `coded` nor writes outside `out`; on failure `produced` bytes
// of out are valid.
CodecResult DecodePcxRle(std::span<const uint8_t> coded, const PcxLayout& layout,
                         std::span<uint8_t> out);

// The same, every decoded byte inverted (~b) as it is written: bilevel PCX
// has set bits for white, most other formats for black.
CodecResult DecodePcxRleInverted(std::span<const uint8_t> coded, const PcxLayout& layout,
                                 std::span<uint8_t> out);

// What DecodePcxRle would say of the coded data, decoding nothing and
// allocating nothing: a reader that decodes line by line (TavPcxDecodeLine)
// can refuse damaged data before its first line, in the same words.
CodecResult CheckPcxRle(std::span<const uint8_t> coded, const PcxLayout& layout);

// CheckPcxRle and DecodePcxRle of coded data that come in pieces, one after
// another, for a reader that never holds them whole. What crosses a piece's
// end (a run byte whose value is the next piece's first byte) or the end of
// out (repeats of a run that did not fit) is carried to the next call. The
// failures are those CheckPcxRle gives for the pieces put together, in the
// same words, offsets counted from the first piece's first byte: a run too
// long for the image as soon as it is seen, data that end early at Finish.
// A failure stays: later calls return it again and use nothing. A stream
// checks or decodes; Check after Decode skips the repeats still owed.
// Allocates nothing after the constructor; one thread at a time.
class PcxRleStream {
 public:
  explicit PcxRleStream(const PcxLayout& layout);

  // Walks on through piece, decoding nothing. consumed: the bytes of piece
  // used, all of them unless the image is complete or fails.
  CodecResult Check(std::span<const uint8_t> piece);
  // Decodes on from piece into out, up to out.size() image bytes. consumed
  // and produced are this call's (a failure's tell where in the joined data,
  // as CheckPcxRle's do); it stops when piece is used up, out is full, or the
  // image is complete or fails. Repeats of a run that did not
  // fit come first into the next call's out, before any byte of its piece.
  CodecResult Decode(std::span<const uint8_t> piece, std::span<uint8_t> out);
  // The data end here: success when the image is complete, else the
  // failure CheckPcxRle gives for data that end early.
  CodecResult Finish() const;

  // Every image byte accounted for (and, decoding, written out).
  bool Complete() const { return failure_.ok() && pos_ == total_ && owed_ == 0; }
  // Coded bytes used so far, and image bytes written out (Check: walked).
  size_t Consumed() const { return in_; }
  size_t Produced() const { return pos_ - owed_; }

 private:
  // Takes the run whose run byte ended the last piece (its value is the
  // next piece's first byte): its count. False when it is too long for the
  // image (failure_ set).
  bool TakeRun(size_t& count);
  CodecResult Failed(CodecError error, size_t pos, size_t in, std::string message);

  PcxLayout layout_;
  size_t total_ = 0;
  CodecResult failure_;
  size_t in_ = 0;   // coded bytes used, over all pieces
  size_t pos_ = 0;  // image bytes accounted for, those owed included
  bool runByte_ = false;
  uint8_t runCount_ = 0;
  size_t owed_ = 0;
  uint8_t owedValue_ = 0;
};

// The same into a vector, resized to the decoded size on success and to the
// bytes produced on failure. Memory grows with the decoded bytes, not with
// what the layout claims: a layout far larger than its coded data fails
// before much is allocated.
CodecResult DecodePcxRle(std::span<const uint8_t> coded, const PcxLayout& layout,
                         std::vector<uint8_t>& out);

// Encodes decoded lines (exactly DecodedSize() bytes, else kSizeMismatch;
// already padded to bytesPerLine)
// and appends the coded bytes to out. Each plane line is coded on its own, so
// no run crosses the end of a plane line or a scan line: the form that every
// reader accepts. Runs are at most 63 bytes; a single byte below 0xC0 is
// stored as itself, every other byte or repetition as a run pair (count, byte),
// so bytes 0xC0..0xFF always go out as a run, a lone one as (0xC1, byte).
CodecResult EncodePcxRle(std::span<const uint8_t> lines, const PcxLayout& layout,
                         std::vector<uint8_t>& out);

// TavPcxMinBytesPerLine and TavPcxEvenBytesPerLine of pcxcodec.h: fewest
// bytes that hold width pixels of bits each, and that count rounded up to an
// even number (what PCX writers put in bytesPerLine); -1 when width is
// negative, bits below 1, or the count does not fit int32_t. The driver
// writes EvenBytesPerLine(width, bits per sample) into the header of a page
// it writes: the lines handed to TavPcxPageWrite must be padded to it.
int32_t MinBytesPerLine(int32_t width, int32_t bits);
int32_t EvenBytesPerLine(int32_t width, int32_t bits);

// Pixels of a simple array into padded plane lines, and back.
//
// Pixel array: row by row, top row first, `width` pixels per row. With one
// plane each pixel is one byte holding its value (0 .. 2^bits - 1); with
// 8 bits x 3 planes each pixel is three bytes, red, green, blue.
//
// Packed lines: the layout above with `planes` planes of `bytesPerLine`
// bytes each (at least MinBytesPerLine). Pixels are packed from the most
// significant bit of each byte down, leftmost pixel first; with 3 planes the
// reds, greens and blues of a row form planes 0, 1 and 2. Every bit after a
// plane line's last pixel comes from `pad` (the unused low bits of a partly
// filled byte take pad's bits at the same places).
CodecResult PackPcxLines(std::span<const uint8_t> pixels, int32_t width, int32_t height,
                         int32_t bits, int32_t planes, int32_t bytesPerLine,
                         std::vector<uint8_t>& lines, uint8_t pad = 0);

// The inverse: plane lines (planes x bytesPerLine x height bytes) into the
// pixel array. Padding is dropped.
CodecResult UnpackPcxLines(std::span<const uint8_t> lines, int32_t width, int32_t height,
                           int32_t bits, int32_t planes, int32_t bytesPerLine,
                           std::vector<uint8_t>& pixels);

}  // namespace tavpcx::host::codec

#endif
