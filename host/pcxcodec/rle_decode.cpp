#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "codec_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavpcx::host::codec {
namespace {

using detail::DescribePosition;
using detail::FailAt;

// Fax pages are runs and literal stretches: the bulk loops take 64 or eight
// coded bytes a step, copy literals in whole words and write every run as 64
// bytes, whatever its count. Those stores reach past the bytes they are due,
// so they go to a small stage with slack behind it and only the exact bytes
// are copied out: bytes of `out` past what a failing call produced stay as
// they were. Anything the bulk loops cannot take whole (the last coded bytes,
// the image's last bytes, a run reaching past the end) goes through the byte
// loop, which makes every error report.
constexpr size_t kStage = 4096;
constexpr size_t kSlack = 64;
constexpr uint64_t kTopBits = 0x8080808080808080u;
constexpr uint64_t kEveryByte = 0x0101010101010101u;
constexpr uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAu;

// Eight bytes as a little-endian word: the first byte lowest.
uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

void Store8(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// Bit 7 of each byte of the result is set where that byte of w is a run byte.
uint64_t RunBytes(uint64_t w) { return w & (w << 1) & kTopBits; }

// Bit i set where byte i of the 64 at p is a run byte: 16 bytes a step
// where SSE2 is there (about a tenth of a fax page's decode), else eight.
uint64_t RunMask64(const uint8_t* p) {
#if defined(__SSE2__)
  uint64_t looks = 0;
  for (size_t k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    // Bit 7 of each byte of v & (v << 1) is its bit 7 and bit 6.
    const int m = _mm_movemask_epi8(_mm_and_si128(v, _mm_slli_epi16(v, 1)));
    looks |= uint64_t(uint32_t(m)) << (16 * k);
  }
  return looks;
#else
  uint64_t looks = 0;
  for (size_t k = 0; k < 8; ++k) {
    const uint64_t w = Load8(p + 8 * k);
    looks |= (((RunBytes(w) >> 7) * 0x0102040810204080u) >> 56) << (8 * k);
  }
  return looks;
#endif
}

struct Cursor {
  size_t in = 0;
  size_t pos = 0;
};

// Decodes from c while eight coded bytes are left and at least eight image
// bytes, up to `most` image bytes (into stage when it is not null, each byte
// xor flip). Returns the image bytes decoded; c moves past them.
template <bool kWrite>
size_t Bulk(const uint8_t* coded, size_t n, size_t total, size_t most, Cursor& c, uint8_t* stage,
            uint64_t flip) {
  const size_t left = total - c.pos;
  if (left < 8 || c.in + 8 > n) return 0;
  const size_t stop = std::min(most, left - 7);  // a literal word always fits
  size_t in = c.in;
  size_t s = 0;
  while (s < stop && in + 8 <= n) {
    const uint64_t w = Load8(coded + in);
    const uint64_t runs = RunBytes(w);
    if (runs == 0) {
      if constexpr (kWrite) Store8(stage + s, w ^ flip);
      s += 8;
      in += 8;
      continue;
    }
    const size_t literals = size_t(std::countr_zero(runs)) >> 3;
    if constexpr (kWrite) Store8(stage + s, w ^ flip);
    s += literals;
    in += literals;
    // The run byte's value may lie past this word, or past the data.
    if (in + 1 >= n) break;
    const size_t count = coded[in] & 0x3F;
    if (count > left - s) break;
    if constexpr (kWrite) {
      const uint64_t v = (coded[in + 1] * kEveryByte) ^ flip;
      for (size_t k = 0; k < kSlack; k += 8) Store8(stage + s + k, v);
    }
    s += count;
    in += 2;
  }
  c.in = in;
  c.pos += s;
  return s;
}

void Copy16(uint8_t* to, const uint8_t* from, uint64_t flip) {
  Store8(to, Load8(from) ^ flip);
  Store8(to + 8, Load8(from + 8) ^ flip);
}

// A block of 64 coded bytes gives at most 32 runs of 63 bytes, or 64 literals.
constexpr size_t kBlockMost = 32 * 63 + 64;

// Decodes 64 coded bytes a step while 80 are left and the image has room
// for a whole block: first where every run of the block begins (as a mask of
// the block's bytes, with no branch), then each run and the literals before it, so that
// the next token's place never waits for the last one's bytes. Stores reach
// up to 64 bytes past what is due (literal stretches in 16-byte steps, every
// run as 64 bytes: cheaper than a branch on its count). Into stage, up to
// kStage bytes and a block more; returns the image bytes decoded.
size_t Blocks(const uint8_t* coded, size_t n, size_t total, Cursor& c, uint8_t* stage,
              uint64_t flip) {
  const size_t room = total - c.pos;
  size_t in = c.in;
  size_t s = 0;
  while (in + 80 <= n && s < kStage && room - s >= kBlockMost) {
    const size_t base = in;
    // Bit i: coded byte base + i looks like a run byte.
    const uint64_t looks = RunMask64(coded + base);
    // The block begins with a token, and so does every stretch of run-like
    // bytes after a literal: its runs begin at every second byte from its
    // first. Adding a stretch's first bit carries through the stretch, which
    // marks the stretches that begin at odd places.
    const uint64_t firsts = looks & ~(looks << 1);
    const uint64_t oddStretches = ((looks + (firsts & kOddBits)) ^ looks) & looks;
    uint64_t starts = looks & ((oddStretches & kOddBits) | (~oddStretches & ~kOddBits));
    while (starts != 0) {
      const size_t r = base + size_t(std::countr_zero(starts));
      starts &= starts - 1;
      const size_t literals = r - in;
      Copy16(stage + s, coded + in, flip);
      for (size_t k = 16; k < literals; k += 16) Copy16(stage + s + k, coded + in + k, flip);
      s += literals;
      const size_t count = coded[r] & 0x3F;
      const uint64_t v = (coded[r + 1] * kEveryByte) ^ flip;
      for (size_t k = 0; k < 64; k += 8) Store8(stage + s + k, v);
      s += count;
      in = r + 2;
    }
    if (in < base + 64) {  // literals up to the block's end
      const size_t literals = base + 64 - in;
      for (size_t k = 0; k < literals; k += 16) Copy16(stage + s + k, coded + in + k, flip);
      s += literals;
      in = base + 64;
    }
  }
  c.in = in;
  c.pos += s;
  return s;
}

// The coded data end at in with the image filled up to pos, of total bytes.
CodecResult DataEnded(const PcxLayout& layout, size_t pos, size_t in, size_t total) {
  CodecResult r = FailAt(CodecError::kTruncated, layout, pos, in,
                         "coded data end after " + std::to_string(in) + " bytes at " +
                             DescribePosition(layout, pos) + ": " + std::to_string(total - pos) +
                             " of " + std::to_string(total) + " image bytes missing");
  r.consumed = in;
  r.produced = pos;
  return r;
}

// The last coded byte, at `at`, is a run byte without its value.
CodecResult RunValueMissing(const PcxLayout& layout, size_t pos, size_t at) {
  CodecResult r = FailAt(CodecError::kTruncated, layout, pos, at,
                         "run byte at offset " + std::to_string(at) +
                             " is the last coded byte, its value is missing, at " +
                             DescribePosition(layout, pos));
  r.consumed = at;
  r.produced = pos;
  return r;
}

// One pass over the coded bytes. Without an output buffer it only checks and
// counts, so that the vector form can allocate exactly what the data produce.
CodecResult Decode(std::span<const uint8_t> coded, const PcxLayout& layout, size_t total,
                   uint8_t* out, uint8_t flip = 0) {
  const size_t n = coded.size();
  const uint64_t flipWord = flip * kEveryByte;
  // A block may begin just short of kStage; a run after up to seven literals
  // of the word loop just short of kStage + 7; 64-byte stores past either.
  alignas(64) uint8_t stage[kStage + kBlockMost + kSlack + 16];
  Cursor c;
  while (c.pos < total) {
    if (out != nullptr) {
      const size_t at = c.pos;
      size_t got = Blocks(coded.data(), n, total, c, stage, flipWord);
      if (got == 0) got = Bulk<true>(coded.data(), n, total, kStage, c, stage, flipWord);
      if (got != 0) {
        std::memcpy(out + at, stage, got);
        continue;
      }
    } else if (Bulk<false>(coded.data(), n, total, total, c, nullptr, 0) != 0) {
      continue;
    }
    // One byte or run pair, with every check.
    const size_t in = c.in;
    const size_t pos = c.pos;
    if (in >= n) {
      return DataEnded(layout, pos, in, total);
    }
    const uint8_t b = coded[in];
    if ((b & 0xC0) != 0xC0) {
      if (out) out[pos] = b ^ flip;
      ++c.pos;
      ++c.in;
      continue;
    }
    const size_t count = b & 0x3F;
    if (in + 1 >= n) {
      return RunValueMissing(layout, pos, in);
    }
    if (count > total - pos) {
      CodecResult r =
          FailAt(CodecError::kOverlongRun, layout, pos, in,
                 "run of " + std::to_string(count) + " bytes at offset " + std::to_string(in) +
                     ", " + DescribePosition(layout, pos) + ", reaches " +
                     std::to_string(count - (total - pos)) + " bytes past the end of the image");
      r.consumed = in;
      r.produced = pos;
      return r;
    }
    if (out) std::memset(out + pos, coded[in + 1] ^ flip, count);
    c.pos += count;
    c.in += 2;
  }
  CodecResult r;
  r.consumed = c.in;
  r.produced = c.pos;
  return r;
}

CodecResult DecodeInto(std::span<const uint8_t> coded, const PcxLayout& layout,
                       std::span<uint8_t> out, uint8_t flip) {
  CodecError error;
  const size_t total = DecodedSize(layout, &error);
  if (error != CodecError::kNone)
    return detail::Fail(error, "invalid layout: " + detail::DescribeLayout(layout));
  if (out.size() != total)
    return detail::Fail(CodecError::kSizeMismatch, "output holds " + std::to_string(out.size()) +
                                                       " bytes, the image " +
                                                       std::to_string(total));
  return Decode(coded, layout, total, out.data(), flip);
}

}  // namespace

CodecResult DecodePcxRle(std::span<const uint8_t> coded, const PcxLayout& layout,
                         std::span<uint8_t> out) {
  return DecodeInto(coded, layout, out, 0);
}

CodecResult DecodePcxRleInverted(std::span<const uint8_t> coded, const PcxLayout& layout,
                                 std::span<uint8_t> out) {
  return DecodeInto(coded, layout, out, 0xFF);
}

CodecResult CheckPcxRle(std::span<const uint8_t> coded, const PcxLayout& layout) {
  CodecError error;
  const size_t total = DecodedSize(layout, &error);
  if (error != CodecError::kNone)
    return detail::Fail(error, "invalid layout: " + detail::DescribeLayout(layout));
  return Decode(coded, layout, total, nullptr);
}

CodecResult DecodePcxRle(std::span<const uint8_t> coded, const PcxLayout& layout,
                         std::vector<uint8_t>& out) {
  CodecError error;
  const size_t total = DecodedSize(layout, &error);
  if (error != CodecError::kNone) {
    out.clear();
    return detail::Fail(error, "invalid layout: " + detail::DescribeLayout(layout));
  }
  const CodecResult check = Decode(coded, layout, total, nullptr);
  out.resize(check.produced);
  return Decode(coded, layout, total, out.data());
}

// ---- Coded data in pieces --------------------------------------------------

PcxRleStream::PcxRleStream(const PcxLayout& layout) : layout_(layout) {
  CodecError error;
  total_ = DecodedSize(layout, &error);
  if (error != CodecError::kNone) {
    failure_ = detail::Fail(error, "invalid layout: " + detail::DescribeLayout(layout));
  }
}

CodecResult PcxRleStream::Failed(CodecError error, size_t pos, size_t in, std::string message) {
  failure_ = FailAt(error, layout_, pos, in, std::move(message));
  failure_.consumed = in;
  failure_.produced = pos;
  return failure_;
}

bool PcxRleStream::TakeRun(size_t& count) {
  runByte_ = false;
  count = runCount_;
  const size_t at = in_ - 1;  // the run byte, at the end of the last piece
  if (count > total_ - pos_) {
    Failed(CodecError::kOverlongRun, pos_, at,
           "run of " + std::to_string(count) + " bytes at offset " + std::to_string(at) + ", " +
               DescribePosition(layout_, pos_) + ", reaches " +
               std::to_string(count - (total_ - pos_)) + " bytes past the end of the image");
    return false;
  }
  return true;
}

CodecResult PcxRleStream::Check(std::span<const uint8_t> piece) {
  if (!failure_.ok()) return failure_;
  owed_ = 0;
  const size_t n = piece.size();
  size_t k = 0;
  if (runByte_ && n > 0) {
    size_t count = 0;
    if (!TakeRun(count)) return failure_;
    pos_ += count;
    k = 1;
  }
  Cursor c{k, pos_};
  while (c.pos < total_) {
    if (Bulk<false>(piece.data(), n, total_, total_, c, nullptr, 0) != 0) continue;
    if (c.in >= n) break;
    const uint8_t b = piece[c.in];
    if ((b & 0xC0) != 0xC0) {
      ++c.pos;
      ++c.in;
      continue;
    }
    const size_t count = b & 0x3F;
    if (c.in + 1 >= n) {  // its value is in the next piece, or missing
      runByte_ = true;
      runCount_ = uint8_t(count);
      ++c.in;
      break;
    }
    if (count > total_ - c.pos) {
      const size_t at = in_ + c.in;
      in_ += c.in;
      return Failed(CodecError::kOverlongRun, c.pos, at,
                    "run of " + std::to_string(count) + " bytes at offset " + std::to_string(at) +
                        ", " + DescribePosition(layout_, c.pos) + ", reaches " +
                        std::to_string(count - (total_ - c.pos)) +
                        " bytes past the end of the image");
    }
    c.pos += count;
    c.in += 2;
  }
  in_ += c.in;
  pos_ = c.pos;
  CodecResult r;
  r.consumed = c.in;
  return r;
}

CodecResult PcxRleStream::Decode(std::span<const uint8_t> piece, std::span<uint8_t> out) {
  if (!failure_.ok()) return failure_;
  const size_t n = piece.size();
  const size_t room = out.size();
  size_t k = 0;
  size_t w = 0;
  // Repeats of a run of the last call that did not fit into its out.
  const auto repeat = [&](uint8_t value, size_t count) {
    const size_t here = std::min(count, room - w);
    std::memset(out.data() + w, value, here);
    w += here;
    owed_ = count - here;
    owedValue_ = value;
  };
  if (owed_ != 0) repeat(owedValue_, owed_);
  if (runByte_ && n > 0 && w < room) {
    size_t count = 0;
    if (!TakeRun(count)) return failure_;
    pos_ += count;
    k = 1;
    repeat(piece[0], count);
  }
  while (w < room && pos_ < total_ && k < n) {
    const uint8_t b = piece[k];
    if ((b & 0xC0) != 0xC0) {
      // A stretch of literals, copied at once.
      const size_t most = k + std::min({n - k, room - w, total_ - pos_});
      size_t end = k + 1;
      while (end < most && (piece[end] & 0xC0) != 0xC0) ++end;
      std::memcpy(out.data() + w, piece.data() + k, end - k);
      w += end - k;
      pos_ += end - k;
      k = end;
      continue;
    }
    const size_t count = b & 0x3F;
    if (k + 1 >= n) {
      runByte_ = true;
      runCount_ = uint8_t(count);
      ++k;
      break;
    }
    if (count > total_ - pos_) {
      const size_t at = in_ + k;
      in_ += k;
      return Failed(CodecError::kOverlongRun, pos_, at,
                    "run of " + std::to_string(count) + " bytes at offset " + std::to_string(at) +
                        ", " + DescribePosition(layout_, pos_) + ", reaches " +
                        std::to_string(count - (total_ - pos_)) +
                        " bytes past the end of the image");
    }
    pos_ += count;
    repeat(piece[k + 1], count);
    k += 2;
  }
  in_ += k;
  CodecResult r;
  r.consumed = k;
  r.produced = w;
  return r;
}

CodecResult PcxRleStream::Finish() const {
  if (!failure_.ok()) return failure_;
  CodecResult r;
  if (pos_ == total_) {
    r.consumed = in_;
    r.produced = pos_ - owed_;
    return r;
  }
  return runByte_ ? RunValueMissing(layout_, pos_, in_ - 1) : DataEnded(layout_, pos_, in_, total_);
}

}  // namespace tavpcx::host::codec
