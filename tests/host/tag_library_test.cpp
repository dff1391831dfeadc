// The host tag library: values, conversions, growth, limits, lists, flags.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tav/tavtiffn.h"

namespace tavpcx::host::test {
namespace {

struct TagDeleter {
  void operator()(TavTag* tag) const { TagFree(tag); }
};
using TagPtr = std::unique_ptr<TavTag, TagDeleter>;

struct ListDeleter {
  void operator()(TavTagList* list) const { TagListFree(list); }
};
using ListPtr = std::unique_ptr<TavTagList, ListDeleter>;

TagPtr Make(int32_t id, int32_t type) {
  TagPtr tag(TagCreate(id, type, 0));
  EXPECT_NE(tag, nullptr);
  return tag;
}

ListPtr MakeList() {
  TagList list = nullptr;
  EXPECT_EQ(TagListNew(&list), 0);
  return ListPtr(list);
}

int32_t CountOf(Tag tag) {
  int32_t n = -1;
  EXPECT_EQ(TagGetCount(tag, &n), 0);
  return n;
}

int32_t TypeOf(Tag tag) {
  int32_t t = -1;
  EXPECT_EQ(TagGetType(tag, &t), 0);
  return t;
}

std::vector<int32_t> Longs(Tag tag) {
  std::vector<int32_t> v(static_cast<size_t>(CountOf(tag)));
  EXPECT_EQ(TagGetValues(tag, 0, TAV_FT_LONG, static_cast<int32_t>(v.size()), v.data()), 0);
  return v;
}

std::vector<uint16_t> Shorts(Tag tag) {
  std::vector<uint16_t> v(static_cast<size_t>(CountOf(tag)));
  EXPECT_EQ(TagGetValues(tag, 0, TAV_FT_SHORT, static_cast<int32_t>(v.size()), v.data()), 0);
  return v;
}

TagPtr LongTag(std::vector<int32_t> values) {
  TagPtr tag = Make(1, TAV_FT_LONG);
  EXPECT_EQ(
      TagSetValues(tag.get(), 0, TAV_FT_LONG, static_cast<int32_t>(values.size()), values.data()),
      0);
  EXPECT_EQ(TagSetCount(tag.get(), static_cast<int32_t>(values.size())), 0);
  return tag;
}

// A new tag of each type holds exactly one value, zero, whatever the type.
TEST(TagCreate, HoldsOneZeroValueOfItsType) {
  const struct {
    int32_t type;
    size_t size;
  } cases[] = {{TAV_FT_ASCII, 1},
               {TAV_FT_SHORT, 2},
               {TAV_FT_LONG, 4},
               {TAV_FT_RATIONAL, 8},
               {TAV_FT_UNDEFINED, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    TagPtr tag = Make(4104, c.type);
    int32_t id = 0;
    uint32_t flags = 99;
    EXPECT_EQ(TagGetId(tag.get(), &id), 0);
    EXPECT_EQ(id, 4104);
    EXPECT_EQ(TypeOf(tag.get()), c.type);
    EXPECT_EQ(CountOf(tag.get()), 1);
    EXPECT_EQ(TagGetFlags(tag.get(), &flags), 0);
    EXPECT_EQ(flags, 0u);
    unsigned char value[8];
    std::memset(value, 0xAB, sizeof value);
    EXPECT_EQ(TagGetValues(tag.get(), 0, c.type, 1, value), 0);
    for (size_t i = 0; i < sizeof value; ++i) EXPECT_EQ(value[i], i < c.size ? 0 : 0xAB) << i;
  }
}

TEST(TagCreate, RefusesUnknownFieldTypes) {
  for (int32_t type : {0, 1, 6, 8, 12, -1}) EXPECT_EQ(TagCreate(1, type, 0), nullptr) << type;
}

// Values come back byte for byte as stored, for every type.
TEST(TagValues, RoundTripEachType) {
  {
    TagPtr tag = Make(4104, TAV_FT_ASCII);
    const char text[] = "a.pcx";
    ASSERT_EQ(TagSetValues(tag.get(), 0, TAV_FT_ASCII, sizeof text, text), 0);
    EXPECT_EQ(CountOf(tag.get()), 6);  // the count includes the terminating zero
    char out[6];
    ASSERT_EQ(TagGetValues(tag.get(), 0, TAV_FT_ASCII, 6, out), 0);
    EXPECT_EQ(std::memcmp(out, text, 6), 0);
  }
  {
    TagPtr tag = Make(320, TAV_FT_SHORT);
    const uint16_t v[] = {0, 0xFF00, 0xFFFF};
    ASSERT_EQ(TagSetValues(tag.get(), 0, TAV_FT_SHORT, 3, v), 0);
    EXPECT_EQ(Shorts(tag.get()), (std::vector<uint16_t>{0, 0xFF00, 0xFFFF}));
  }
  {
    TagPtr tag = Make(2306, TAV_FT_LONG);
    const int32_t v[] = {INT32_MIN, -1, INT32_MAX};
    ASSERT_EQ(TagSetValues(tag.get(), 0, TAV_FT_LONG, 3, v), 0);
    EXPECT_EQ(Longs(tag.get()), (std::vector<int32_t>{INT32_MIN, -1, INT32_MAX}));
  }
  {
    TagPtr tag = Make(282, TAV_FT_RATIONAL);
    const uint32_t v[] = {600, 2, 0xFFFFFFFFu, 1};
    ASSERT_EQ(TagSetValues(tag.get(), 0, TAV_FT_RATIONAL, 2, v), 0);
    EXPECT_EQ(CountOf(tag.get()), 2);
    uint32_t out[4] = {};
    ASSERT_EQ(TagGetValues(tag.get(), 1, TAV_FT_RATIONAL, 1, out), 0);
    EXPECT_EQ(out[0], 0xFFFFFFFFu);
    EXPECT_EQ(out[1], 1u);
  }
  {
    TagPtr tag = Make(9, TAV_FT_UNDEFINED);
    const unsigned char v[] = {0, 0x80, 0xFF};
    ASSERT_EQ(TagSetValues(tag.get(), 0, TAV_FT_UNDEFINED, 3, v), 0);
    unsigned char out[3] = {};
    ASSERT_EQ(TagGetValues(tag.get(), 0, TAV_FT_UNDEFINED, 3, out), 0);
    EXPECT_EQ(std::memcmp(out, v, 3), 0);
  }
}

// Callers pass byte buffers at any address.
TEST(TagValues, UnalignedBuffers) {
  TagPtr tag = Make(1, TAV_FT_LONG);
  unsigned char in[1 + 8] = {0, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(TagSetValues(tag.get(), 0, TAV_FT_LONG, 2, in + 1), 0);
  unsigned char out[1 + 8] = {};
  ASSERT_EQ(TagGetValues(tag.get(), 0, TAV_FT_LONG, 2, out + 1), 0);
  EXPECT_EQ(std::memcmp(in + 1, out + 1, 8), 0);
  EXPECT_EQ(Longs(tag.get()), (std::vector<int32_t>{0x12345678, -1}));
}

TEST(TagValues, GetFailsForAnIndexWithoutAValue) {
  TagPtr tag = LongTag({10, 20, 30});
  const struct {
    int32_t index, count, result;
  } cases[] = {
      {0, 3, 0},
      {2, 1, 0},
      {3, 0, 0},  // an empty run at the end copies nothing
      {3, 1, TAV_TAG_E_RANGE},
      {2, 2, TAV_TAG_E_RANGE},
      {4, 0, TAV_TAG_E_RANGE},
      {-1, 1, TAV_TAG_E_RANGE},
      {0, -1, TAV_TAG_E_RANGE},
      {INT32_MAX, 1, TAV_TAG_E_RANGE},
      {1, INT32_MAX, TAV_TAG_E_RANGE},  // index + count must not wrap
      {INT32_MAX, INT32_MAX, TAV_TAG_E_RANGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << "," << c.count);
    std::array<int32_t, 4> out;
    out.fill(-7);
    EXPECT_EQ(TagGetValues(tag.get(), c.index, TAV_FT_LONG, c.count, out.data()), c.result);
    if (c.result != 0) {
      for (int32_t v : out) EXPECT_EQ(v, -7);  // a failed read writes nothing
    } else if (c.count > 0) {
      EXPECT_EQ(out[0], 10 * (c.index + 1));
    }
  }
}

// Storing at or past the end grows the tag and fills the gap with zeros:
// the driver builds its page directory this way, from a one-value tag.
TEST(TagValues, SetPastTheEndGrowsWithZeros) {
  TagPtr tag = Make(2306, TAV_FT_LONG);
  const int32_t first = 1000, far = 9000;
  ASSERT_EQ(TagSetValues(tag.get(), 1, TAV_FT_LONG, 1, &first), 0);
  EXPECT_EQ(Longs(tag.get()), (std::vector<int32_t>{0, 1000}));
  ASSERT_EQ(TagSetValues(tag.get(), 5, TAV_FT_LONG, 1, &far), 0);
  EXPECT_EQ(Longs(tag.get()), (std::vector<int32_t>{0, 1000, 0, 0, 0, 9000}));
  // Inside the run nothing grows.
  ASSERT_EQ(TagSetValues(tag.get(), 2, TAV_FT_LONG, 1, &far), 0);
  EXPECT_EQ(CountOf(tag.get()), 6);
  // A count of 0 stores nothing, wherever it points.
  ASSERT_EQ(TagSetValues(tag.get(), 100, TAV_FT_LONG, 0, nullptr), 0);
  EXPECT_EQ(CountOf(tag.get()), 6);
}

TEST(TagValues, SetRefusesBadArguments) {
  TagPtr tag = LongTag({5});
  const int32_t v = 1;
  EXPECT_EQ(TagSetValues(tag.get(), -1, TAV_FT_LONG, 1, &v), TAV_TAG_E_RANGE);
  EXPECT_EQ(TagSetValues(tag.get(), 0, TAV_FT_LONG, -1, &v), TAV_TAG_E_RANGE);
  EXPECT_EQ(TagSetValues(tag.get(), 0, TAV_FT_LONG, 1, nullptr), TAV_TAG_E_NULL);
  EXPECT_EQ(TagSetValues(tag.get(), 0, 6, 1, &v), TAV_TAG_E_TYPE);
  EXPECT_EQ(TagGetValues(tag.get(), 0, 9, 1, nullptr), TAV_TAG_E_TYPE);
  EXPECT_EQ(TagGetValues(tag.get(), 0, TAV_FT_LONG, 1, nullptr), TAV_TAG_E_NULL);
  EXPECT_EQ(Longs(tag.get()), (std::vector<int32_t>{5}));
  EXPECT_EQ(TypeOf(tag.get()), TAV_FT_LONG);
}

// Counts near 2^31 fail before anything is allocated and never wrap into a
// small size; the tag stays as it was.
TEST(TagValues, HugeCountsFailCleanly) {
  TagPtr tag = LongTag({1, 2});
  const int32_t v = 3;
  EXPECT_EQ(TagSetValues(tag.get(), INT32_MAX, TAV_FT_LONG, 1, &v), TAV_TAG_E_NO_MEMORY);
  EXPECT_EQ(TagSetValues(tag.get(), INT32_MAX - 1, TAV_FT_LONG, 2, &v), TAV_TAG_E_NO_MEMORY);
  EXPECT_EQ(TagSetValues(tag.get(), 0x40000000, TAV_FT_LONG, 1, &v), TAV_TAG_E_NO_MEMORY);  // 4 GiB
  EXPECT_EQ(TagSetCount(tag.get(), INT32_MAX), TAV_TAG_E_NO_MEMORY);
  EXPECT_EQ(TagSetCount(tag.get(), TAV_TAG_MAX_VALUE_BYTES / 4 + 1), TAV_TAG_E_NO_MEMORY);
  EXPECT_EQ(Longs(tag.get()), (std::vector<int32_t>{1, 2}));

  TagPtr bytes = Make(2, TAV_FT_UNDEFINED);
  EXPECT_EQ(TagSetCount(bytes.get(), INT32_MAX), TAV_TAG_E_NO_MEMORY);
  EXPECT_EQ(TagSetCount(bytes.get(), TAV_TAG_MAX_VALUE_BYTES + 1), TAV_TAG_E_NO_MEMORY);
  EXPECT_EQ(CountOf(bytes.get()), 1);
}

TEST(TagCount, ShrinksAndGrowsWithZeros) {
  TagPtr tag = LongTag({1, 2, 3});
  ASSERT_EQ(TagSetCount(tag.get(), 1), 0);
  EXPECT_EQ(Longs(tag.get()), (std::vector<int32_t>{1}));
  ASSERT_EQ(TagSetCount(tag.get(), 3), 0);
  EXPECT_EQ(Longs(tag.get()), (std::vector<int32_t>{1, 0, 0}));  // old values do not come back
  EXPECT_EQ(TagSetCount(tag.get(), -1), TAV_TAG_E_RANGE);
  EXPECT_EQ(CountOf(tag.get()), 3);
  ASSERT_EQ(TagSetCount(tag.get(), 0), 0);
  EXPECT_EQ(CountOf(tag.get()), 0);
  int32_t v = 77;
  EXPECT_EQ(TagGetLong(tag.get(), &v), TAV_TAG_E_RANGE);
  EXPECT_EQ(v, 77);
  EXPECT_EQ(TagGetValues(tag.get(), 0, TAV_FT_LONG, 1, &v), TAV_TAG_E_RANGE);
  // A colour map is sized before its values are set.
  TagPtr map = Make(320, TAV_FT_SHORT);
  ASSERT_EQ(TagSetCount(map.get(), 768), 0);
  EXPECT_EQ(CountOf(map.get()), 768);
  EXPECT_EQ(TypeOf(map.get()), TAV_FT_SHORT);
}

// SHORT and LONG read as each other where the value fits; a value that does
// not fit, or a RATIONAL, is refused rather than cut.
TEST(TagValues, GetConvertsBetweenIntegerTypes) {
  TagPtr shorts = Make(262, TAV_FT_SHORT);
  const uint16_t sv[] = {1, 65535};
  ASSERT_EQ(TagSetValues(shorts.get(), 0, TAV_FT_SHORT, 2, sv), 0);
  EXPECT_EQ(Longs(shorts.get()), (std::vector<int32_t>{1, 65535}));

  TagPtr longs = LongTag({65535, 70000, -1});
  uint16_t out[2] = {7, 7};
  ASSERT_EQ(TagGetValues(longs.get(), 0, TAV_FT_SHORT, 1, out), 0);
  EXPECT_EQ(out[0], 65535);
  out[0] = 7;
  EXPECT_EQ(TagGetValues(longs.get(), 0, TAV_FT_SHORT, 2, out), TAV_TAG_E_TYPE);
  EXPECT_EQ(TagGetValues(longs.get(), 2, TAV_FT_SHORT, 1, out), TAV_TAG_E_TYPE);
  EXPECT_EQ(out[0], 7);  // nothing copied, not even the values that fit

  // Text bytes read as UNDEFINED bytes and back.
  TagPtr text = Make(4104, TAV_FT_ASCII);
  ASSERT_EQ(TagSetValues(text.get(), 0, TAV_FT_ASCII, 3, "ab"), 0);
  unsigned char raw[3] = {};
  ASSERT_EQ(TagGetValues(text.get(), 0, TAV_FT_UNDEFINED, 3, raw), 0);
  EXPECT_EQ(std::memcmp(raw, "ab", 3), 0);

  TagPtr rational = Make(282, TAV_FT_RATIONAL);
  const uint32_t r[] = {300, 1};
  ASSERT_EQ(TagSetValues(rational.get(), 0, TAV_FT_RATIONAL, 1, r), 0);
  int32_t l = 0;
  EXPECT_EQ(TagGetValues(rational.get(), 0, TAV_FT_LONG, 1, &l), TAV_TAG_E_TYPE);
  uint32_t rr[2];
  EXPECT_EQ(TagGetValues(longs.get(), 0, TAV_FT_RATIONAL, 1, rr), TAV_TAG_E_TYPE);
}

// Storing another type makes the tag that type; the values kept are converted,
// and a kept value without conversion refuses the whole store.
TEST(TagValues, SetWithAnotherTypeConvertsTheTag) {
  {
    TagPtr tag = LongTag({1, 70000, 3});
    const uint16_t five = 5;
    ASSERT_EQ(TagSetValues(tag.get(), 1, TAV_FT_SHORT, 1, &five), 0);  // 70000 is overwritten
    EXPECT_EQ(TypeOf(tag.get()), TAV_FT_SHORT);
    EXPECT_EQ(Shorts(tag.get()), (std::vector<uint16_t>{1, 5, 3}));
  }
  {
    TagPtr tag = LongTag({1, 70000, 3});
    const uint16_t five = 5;
    EXPECT_EQ(TagSetValues(tag.get(), 0, TAV_FT_SHORT, 1, &five), TAV_TAG_E_TYPE);
    EXPECT_EQ(TypeOf(tag.get()), TAV_FT_LONG);
    EXPECT_EQ(Longs(tag.get()), (std::vector<int32_t>{1, 70000, 3}));
  }
  {
    TagPtr tag = Make(320, TAV_FT_SHORT);
    const uint16_t s[] = {65535, 2};
    ASSERT_EQ(TagSetValues(tag.get(), 0, TAV_FT_SHORT, 2, s), 0);
    const int32_t big = -9;
    ASSERT_EQ(TagSetValues(tag.get(), 3, TAV_FT_LONG, 1, &big), 0);
    EXPECT_EQ(TypeOf(tag.get()), TAV_FT_LONG);
    EXPECT_EQ(Longs(tag.get()), (std::vector<int32_t>{65535, 2, 0, -9}));
  }
  {
    // The zero of a new tag becomes the zero of any type, so a LONG-made tag
    // can take a resolution.
    TagPtr tag = Make(282, TAV_FT_LONG);
    const uint32_t r[] = {72, 1};
    ASSERT_EQ(TagSetValues(tag.get(), 1, TAV_FT_RATIONAL, 1, r), 0);
    EXPECT_EQ(TypeOf(tag.get()), TAV_FT_RATIONAL);
    uint32_t out[4] = {9, 9, 9, 9};
    ASSERT_EQ(TagGetValues(tag.get(), 0, TAV_FT_RATIONAL, 2, out), 0);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 4), (std::vector<uint32_t>{0, 0, 72, 1}));
    // A non-zero rational kept has no LONG form.
    const int32_t l = 1;
    EXPECT_EQ(TagSetValues(tag.get(), 0, TAV_FT_LONG, 1, &l), TAV_TAG_E_TYPE);
    EXPECT_EQ(TypeOf(tag.get()), TAV_FT_RATIONAL);
    EXPECT_EQ(CountOf(tag.get()), 2);
  }
}

TEST(TagLong, GetReadsTheFirstValueAsLong) {
  int32_t v = 0;
  TagPtr shorts = Make(284, TAV_FT_SHORT);
  const uint16_t s[] = {5000, 1};
  ASSERT_EQ(TagSetValues(shorts.get(), 0, TAV_FT_SHORT, 2, s), 0);
  ASSERT_EQ(TagGetLong(shorts.get(), &v), 0);
  EXPECT_EQ(v, 5000);

  TagPtr longs = LongTag({-5, 6});
  ASSERT_EQ(TagGetLong(longs.get(), &v), 0);
  EXPECT_EQ(v, -5);

  TagPtr rational = Make(282, TAV_FT_RATIONAL);
  v = 11;
  EXPECT_EQ(TagGetLong(rational.get(), &v), TAV_TAG_E_TYPE);
  EXPECT_EQ(v, 11);
  EXPECT_EQ(TagGetLong(nullptr, &v), TAV_TAG_E_NULL);
  EXPECT_EQ(TagGetLong(longs.get(), nullptr), TAV_TAG_E_NULL);
}

TEST(TagLong, SetLeavesExactlyOneValue) {
  {
    // A SHORT tag stays SHORT; the colour map's 768 values give way to one.
    TagPtr tag = Make(262, TAV_FT_SHORT);
    ASSERT_EQ(TagSetCount(tag.get(), 768), 0);
    ASSERT_EQ(TagSetLong(tag.get(), 65535), 0);
    EXPECT_EQ(TypeOf(tag.get()), TAV_FT_SHORT);
    EXPECT_EQ(Shorts(tag.get()), (std::vector<uint16_t>{65535}));
    // A value that a SHORT cannot hold is refused, not cut.
    EXPECT_EQ(TagSetLong(tag.get(), 65536), TAV_TAG_E_TYPE);
    EXPECT_EQ(TagSetLong(tag.get(), -1), TAV_TAG_E_TYPE);
    EXPECT_EQ(Shorts(tag.get()), (std::vector<uint16_t>{65535}));
  }
  for (int32_t type : {TAV_FT_ASCII, TAV_FT_LONG, TAV_FT_RATIONAL, TAV_FT_UNDEFINED}) {
    SCOPED_TRACE(type);
    TagPtr tag = Make(2311, type);
    ASSERT_EQ(TagSetCount(tag.get(), 4), 0);
    ASSERT_EQ(TagSetFlags(tag.get(), TAV_TAGF_CLEARED_ON_READ), 0);
    ASSERT_EQ(TagSetLong(tag.get(), 0x00050000), 0);
    EXPECT_EQ(TypeOf(tag.get()), TAV_FT_LONG);
    EXPECT_EQ(Longs(tag.get()), (std::vector<int32_t>{0x00050000}));
    uint32_t flags = 0;
    ASSERT_EQ(TagGetFlags(tag.get(), &flags), 0);
    EXPECT_EQ(flags, static_cast<uint32_t>(TAV_TAGF_CLEARED_ON_READ));
  }
  EXPECT_EQ(TagSetLong(nullptr, 1), TAV_TAG_E_NULL);
}

// The flag word is the host's; only the Unicode bit changes how values read.
TEST(TagFlags, ReplaceTheWholeWord) {
  TagPtr tag = LongTag({1, 2});
  ASSERT_EQ(TagSetFlags(tag.get(), 0xFFFFFFFFu), 0);
  uint32_t flags = 0;
  ASSERT_EQ(TagGetFlags(tag.get(), &flags), 0);
  EXPECT_EQ(flags, 0xFFFFFFFFu);
  EXPECT_EQ(Longs(tag.get()), (std::vector<int32_t>{1, 2}));
  ASSERT_EQ(TagSetFlags(tag.get(), TAV_TAGF_IN_STREAM), 0);
  ASSERT_EQ(TagGetFlags(tag.get(), &flags), 0);
  EXPECT_EQ(flags, static_cast<uint32_t>(TAV_TAGF_IN_STREAM));
  EXPECT_EQ(TagGetFlags(tag.get(), nullptr), TAV_TAG_E_NULL);
}

// The way a host names a document in UTF-16: the ASCII file-name tag is
// flagged Unicode, then given 16-bit units with field type UNDEFINED.
TEST(TagUnicode, HoldsSixteenBitUnits) {
  TagPtr tag = Make(4104, TAV_FT_ASCII);
  ASSERT_EQ(TagSetFlags(tag.get(), TAV_TAGF_UNICODE), 0);
  const uint16_t name[] = {'m', 'e', 'm', ':', 0x00E9, 0x263A, 0xD83D, 0xDE00, 0};
  ASSERT_EQ(TagSetValues(tag.get(), 0, TAV_FT_UNDEFINED, 9, name), 0);
  EXPECT_EQ(TypeOf(tag.get()), TAV_FT_UNDEFINED);
  EXPECT_EQ(CountOf(tag.get()), 9);
  int32_t units = 0;
  ASSERT_EQ(TavtTagUnicodeGetCount(tag.get(), &units), 0);
  EXPECT_EQ(units, 9);
  uint16_t out[9] = {};
  ASSERT_EQ(TagGetValues(tag.get(), 0, TAV_FT_UNDEFINED, 9, out), 0);
  EXPECT_EQ(std::memcmp(out, name, sizeof name), 0);
  // Units above 255 have no ASCII byte.
  char bytes[9];
  EXPECT_EQ(TagGetValues(tag.get(), 0, TAV_FT_ASCII, 9, bytes), TAV_TAG_E_TYPE);
  ASSERT_EQ(TagGetValues(tag.get(), 0, TAV_FT_ASCII, 4, bytes), 0);
  EXPECT_EQ(std::memcmp(bytes, "mem:", 4), 0);
}

TEST(TagUnicode, CountNeedsTheUnicodeFlag) {
  TagPtr tag = Make(4104, TAV_FT_UNDEFINED);
  int32_t units = 42;
  EXPECT_EQ(TavtTagUnicodeGetCount(tag.get(), &units), TAV_TAG_E_TYPE);
  EXPECT_EQ(units, 42);
  EXPECT_EQ(TavtTagUnicodeGetCount(nullptr, &units), TAV_TAG_E_NULL);
  EXPECT_EQ(TavtTagUnicodeGetCount(tag.get(), nullptr), TAV_TAG_E_NULL);
  // A flagged ASCII tag yields its bytes as units.
  TagPtr ascii = Make(4104, TAV_FT_ASCII);
  ASSERT_EQ(TagSetValues(ascii.get(), 0, TAV_FT_ASCII, 4, "a.b"), 0);
  ASSERT_EQ(TagSetFlags(ascii.get(), TAV_TAGF_UNICODE), 0);
  ASSERT_EQ(TavtTagUnicodeGetCount(ascii.get(), &units), 0);
  EXPECT_EQ(units, 4);
  uint16_t out[4] = {};
  ASSERT_EQ(TagGetValues(ascii.get(), 0, TAV_FT_UNDEFINED, 4, out), 0);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 4), (std::vector<uint16_t>{'a', '.', 'b', 0}));
}

// Turning the Unicode bit on or off in an UNDEFINED tag recodes its values one
// for one; a unit that has no byte keeps the flag on.
TEST(TagUnicode, FlagChangeRecodesUndefinedValues) {
  TagPtr tag = Make(7, TAV_FT_UNDEFINED);
  const unsigned char b[] = {0x41, 0xFF};
  ASSERT_EQ(TagSetValues(tag.get(), 0, TAV_FT_UNDEFINED, 2, b), 0);
  ASSERT_EQ(TagSetFlags(tag.get(), TAV_TAGF_UNICODE), 0);
  EXPECT_EQ(CountOf(tag.get()), 2);
  uint16_t units[2] = {};
  ASSERT_EQ(TagGetValues(tag.get(), 0, TAV_FT_UNDEFINED, 2, units), 0);
  EXPECT_EQ(units[0], 0x41);
  EXPECT_EQ(units[1], 0xFF);

  const uint16_t smile = 0x263A;
  ASSERT_EQ(TagSetValues(tag.get(), 1, TAV_FT_UNDEFINED, 1, &smile), 0);
  EXPECT_EQ(TagSetFlags(tag.get(), 0), TAV_TAG_E_TYPE);
  uint32_t flags = 0;
  ASSERT_EQ(TagGetFlags(tag.get(), &flags), 0);
  EXPECT_EQ(flags, static_cast<uint32_t>(TAV_TAGF_UNICODE));
  ASSERT_EQ(TagGetValues(tag.get(), 1, TAV_FT_UNDEFINED, 1, units), 0);
  EXPECT_EQ(units[0], 0x263A);

  ASSERT_EQ(TagSetCount(tag.get(), 1), 0);
  ASSERT_EQ(TagSetFlags(tag.get(), 0), 0);
  unsigned char back = 0;
  ASSERT_EQ(TagGetValues(tag.get(), 0, TAV_FT_UNDEFINED, 1, &back), 0);
  EXPECT_EQ(back, 0x41);
  EXPECT_EQ(CountOf(tag.get()), 1);
}

TEST(TagList, AddFindCountGetAt) {
  ListPtr list = MakeList();
  EXPECT_EQ(TagListCount(list.get()), 0);
  EXPECT_EQ(TagListFind(list.get(), 4104), nullptr);
  Tag a = TagCreate(4104, TAV_FT_ASCII, 0);
  Tag b = TagCreate(2311, TAV_FT_LONG, 0);
  Tag c = TagCreate(4104, TAV_FT_LONG, 0);
  ASSERT_EQ(TagListAdd(list.get(), a), 0);
  ASSERT_EQ(TagListAdd(list.get(), b), 0);
  ASSERT_EQ(TagListAdd(list.get(), c), 0);
  EXPECT_EQ(TagListCount(list.get()), 3);
  EXPECT_EQ(TagListFind(list.get(), 4104), a);  // the first with that id
  EXPECT_EQ(TagListFind(list.get(), 2311), b);
  EXPECT_EQ(TagListFind(list.get(), 2306), nullptr);
  EXPECT_EQ(TagListGetAt(list.get(), 0), a);
  EXPECT_EQ(TagListGetAt(list.get(), 2), c);
  EXPECT_EQ(TagListGetAt(list.get(), 3), nullptr);
  EXPECT_EQ(TagListGetAt(list.get(), -1), nullptr);
  EXPECT_EQ(TagListGetAt(list.get(), INT32_MAX), nullptr);
}

// A tag has one owner: adding it twice, or to a second list, would free it
// twice; freeing a listed tag alone would leave the list dangling.
TEST(TagList, OneOwnerPerTag) {
  ListPtr first = MakeList();
  ListPtr second = MakeList();
  Tag tag = TagCreate(2306, TAV_FT_LONG, 0);
  ASSERT_EQ(TagListAdd(first.get(), tag), 0);
  EXPECT_EQ(TagListAdd(first.get(), tag), TAV_TAG_E_DUPLICATE);
  EXPECT_EQ(TagListAdd(second.get(), tag), TAV_TAG_E_DUPLICATE);
  EXPECT_EQ(TagListCount(first.get()), 1);
  EXPECT_EQ(TagListCount(second.get()), 0);

  TagFree(tag);  // refused: the list owns it
  ASSERT_EQ(TagListFind(first.get(), 2306), tag);
  ASSERT_EQ(TagSetLong(tag, 128), 0);
  int32_t v = 0;
  ASSERT_EQ(TagGetLong(TagListGetAt(first.get(), 0), &v), 0);
  EXPECT_EQ(v, 128);
  // TagListFree (by the deleters) frees the tag once; the sanitizer build
  // reports a double free or a leak.
}

TEST(TagNull, EveryCallSurvivesNullHandles) {
  ListPtr list = MakeList();
  TagPtr tag = Make(1, TAV_FT_LONG);
  int32_t i = 0;
  uint32_t u = 0;
  EXPECT_EQ(TagListNew(nullptr), TAV_TAG_E_NULL);
  TagListFree(nullptr);
  EXPECT_EQ(TagListAdd(nullptr, tag.get()), TAV_TAG_E_NULL);
  EXPECT_EQ(TagListAdd(list.get(), nullptr), TAV_TAG_E_NULL);
  EXPECT_EQ(TagListFind(nullptr, 1), nullptr);
  EXPECT_EQ(TagListCount(nullptr), TAV_TAG_E_NULL);
  EXPECT_EQ(TagListGetAt(nullptr, 0), nullptr);
  TagFree(nullptr);
  EXPECT_EQ(TagGetId(nullptr, &i), TAV_TAG_E_NULL);
  EXPECT_EQ(TagGetId(tag.get(), nullptr), TAV_TAG_E_NULL);
  EXPECT_EQ(TagGetType(nullptr, &i), TAV_TAG_E_NULL);
  EXPECT_EQ(TagGetType(tag.get(), nullptr), TAV_TAG_E_NULL);
  EXPECT_EQ(TagGetCount(nullptr, &i), TAV_TAG_E_NULL);
  EXPECT_EQ(TagGetCount(tag.get(), nullptr), TAV_TAG_E_NULL);
  EXPECT_EQ(TagSetCount(nullptr, 1), TAV_TAG_E_NULL);
  EXPECT_EQ(TagGetValues(nullptr, 0, TAV_FT_LONG, 1, &i), TAV_TAG_E_NULL);
  EXPECT_EQ(TagSetValues(nullptr, 0, TAV_FT_LONG, 1, &i), TAV_TAG_E_NULL);
  EXPECT_EQ(TagGetLong(nullptr, &i), TAV_TAG_E_NULL);
  EXPECT_EQ(TagSetLong(nullptr, 1), TAV_TAG_E_NULL);
  EXPECT_EQ(TagGetFlags(nullptr, &u), TAV_TAG_E_NULL);
  EXPECT_EQ(TagSetFlags(nullptr, 1), TAV_TAG_E_NULL);
  EXPECT_EQ(TavtTagUnicodeGetCount(nullptr, &i), TAV_TAG_E_NULL);
  EXPECT_EQ(TagListCount(list.get()), 0);
}

// Every call given a tag or list that is not a live one of this library
// refuses it as null and touches nothing: the good tag and list stay as they
// were.
void ExpectEveryCallRefuses(Tag bad, TagList badList, Tag good, TagList goodList) {
  int32_t i = 7;
  uint32_t u = 7;
  const int32_t goodCount = TagListCount(goodList);
  EXPECT_EQ(TagListAdd(badList, good), TAV_TAG_E_NULL);
  EXPECT_EQ(TagListAdd(goodList, bad), TAV_TAG_E_NULL);
  EXPECT_EQ(TagListFind(badList, 1), nullptr);
  EXPECT_EQ(TagListCount(badList), TAV_TAG_E_NULL);
  EXPECT_EQ(TagListGetAt(badList, 0), nullptr);
  EXPECT_EQ(TagGetId(bad, &i), TAV_TAG_E_NULL);
  EXPECT_EQ(TagGetType(bad, &i), TAV_TAG_E_NULL);
  EXPECT_EQ(TagGetCount(bad, &i), TAV_TAG_E_NULL);
  EXPECT_EQ(TagSetCount(bad, 1), TAV_TAG_E_NULL);
  EXPECT_EQ(TagGetValues(bad, 0, TAV_FT_LONG, 1, &i), TAV_TAG_E_NULL);
  EXPECT_EQ(TagSetValues(bad, 0, TAV_FT_LONG, 1, &i), TAV_TAG_E_NULL);
  EXPECT_EQ(TagGetLong(bad, &i), TAV_TAG_E_NULL);
  EXPECT_EQ(TagSetLong(bad, 1), TAV_TAG_E_NULL);
  EXPECT_EQ(TagGetFlags(bad, &u), TAV_TAG_E_NULL);
  EXPECT_EQ(TagSetFlags(bad, 1), TAV_TAG_E_NULL);
  EXPECT_EQ(TavtTagUnicodeGetCount(bad, &i), TAV_TAG_E_NULL);
  // Freeing them again does nothing (the sanitizer build reports a double
  // free).
  TagFree(bad);
  TagListFree(badList);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(u, 7u);
  EXPECT_EQ(TagListCount(goodList), goodCount);
  int32_t v = 0;
  EXPECT_EQ(TagGetLong(good, &v), 0);
  EXPECT_EQ(v, 5);
}

// Freed tags and lists (a tag freed with its list included), a list handed
// in as a tag and the other way round, and addresses that were never a
// handle: all refused, none read.
TEST(TagStale, FreedAndForgedHandlesAreRefused) {
  ListPtr goodList = MakeList();
  TagPtr good = Make(9, TAV_FT_LONG);
  ASSERT_EQ(TagSetLong(good.get(), 5), 0);

  Tag freed = TagCreate(1, TAV_FT_LONG, 0);
  ASSERT_NE(freed, nullptr);
  TagFree(freed);
  TagList freedList = nullptr;
  ASSERT_EQ(TagListNew(&freedList), 0);
  Tag inFreedList = TagCreate(2, TAV_FT_SHORT, 0);
  ASSERT_EQ(TagListAdd(freedList, inFreedList), 0);
  TagListFree(freedList);
  {
    SCOPED_TRACE("freed");
    ExpectEveryCallRefuses(freed, freedList, good.get(), goodList.get());
    ExpectEveryCallRefuses(inFreedList, freedList, good.get(), goodList.get());
  }
  {
    SCOPED_TRACE("the other kind");
    ExpectEveryCallRefuses(reinterpret_cast<Tag>(goodList.get()),
                           reinterpret_cast<TagList>(good.get()), good.get(), goodList.get());
  }
  {
    SCOPED_TRACE("forged");
    alignas(16) unsigned char bytes[256];
    std::memset(bytes, 0xFF, sizeof bytes);
    ExpectEveryCallRefuses(reinterpret_cast<Tag>(bytes + 16), reinterpret_cast<TagList>(bytes + 64),
                           good.get(), goodList.get());
  }
  // A tag added once its list was freed goes nowhere; the good list takes it.
  Tag later = TagCreate(3, TAV_FT_LONG, 0);
  EXPECT_EQ(TagListAdd(freedList, later), TAV_TAG_E_NULL);
  EXPECT_EQ(TagListAdd(goodList.get(), later), 0);
  EXPECT_EQ(TagListFind(goodList.get(), 3), later);
}

// Threads making, using and freeing tags of their own at once: a live tag
// is never refused while other threads' tags come and go.
TEST(TagStale, LiveTagsStayLiveWhileOthersComeAndGo) {
  std::vector<std::thread> threads;
  std::vector<int> faults(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &faults] {
      std::vector<Tag> mine;
      for (int round = 0; round < 4000; ++round) {
        Tag tag = TagCreate(round, TAV_FT_LONG, 0);
        if (tag == nullptr || TagSetLong(tag, round) != 0) ++faults[size_t(t)];
        mine.push_back(tag);
        // Keep some, free others: the table grows and shrinks its runs.
        if (round % 3 == 0) {
          Tag gone = mine.front();
          mine.erase(mine.begin());
          // (Whether gone is refused now cannot be asked: another thread's
          // new tag may have its address already.)
          TagFree(gone);
        }
        for (size_t k = 0; k < mine.size(); k += 97) {
          int32_t id = -1, v = -1;
          if (TagGetId(mine[k], &id) != 0 || TagGetLong(mine[k], &v) != 0 || v != id) {
            ++faults[size_t(t)];
          }
        }
      }
      for (Tag tag : mine) TagFree(tag);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace tavpcx::host::test
