// The built-in tables, the wrappers' name flavours, and the name conversions.
#include "io/io_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "io/file_stream.h"
#include "io/name_convert.h"
#include "io/tav_exception.h"
#include "platform/platform.h"
#include "support/io_double.h"
#include "tests/io/io_test_util.h"

namespace tavpcx::test {
namespace {

using namespace tavpcx::io;

// Run on tables first filled with 0xEE, so a reserved field that the set-up skipped is seen as
// non-zero.
bool ReservedIsZero(const IoFns& table) {
  if (table.reserved != 0) return false;
  for (void* slot : table.reservedSlots) {
    if (slot != nullptr) return false;
  }
  return true;
}

TEST(IoTables, DefaultTableIsWideWithTheFileEntries) {
  IoFns table;
  // The fill makes a field that is never written stand out; stack memory that happened to be zero
  // would hide it.
  std::memset(&table, 0xEE, sizeof table);
  EXPECT_EQ(InitDefaultIo(&table), 0);
  EXPECT_EQ(table.version, 4);
  EXPECT_TRUE(ReservedIsZero(table));
  EXPECT_EQ(table.create, &FileCreate);
  EXPECT_EQ(table.remove, &FileRemove);
  EXPECT_EQ(table.open, &FileOpen);
  EXPECT_EQ(table.close, &FileClose);
  EXPECT_EQ(table.write, &FileWrite);
  EXPECT_EQ(table.read, &FileRead);
  EXPECT_EQ(table.seek, &FileSeek);
}

// Create, remove and open take a name and so need an ANSI variant. The other four work on a handle
// and are shared with the wide table. Version 3 is what makes the wrappers narrow the names they
// pass.
TEST(IoTables, AnsiTableDiffersOnlyInTheNamedEntries) {
  IoFns table;
  std::memset(&table, 0xEE, sizeof table);
  InitAnsiIo(&table);
  EXPECT_EQ(table.version, 3);
  EXPECT_TRUE(ReservedIsZero(table));
  EXPECT_EQ(table.create, &FileCreateA);
  EXPECT_EQ(table.remove, &FileRemoveA);
  EXPECT_EQ(table.open, &FileOpenA);
  EXPECT_EQ(table.close, &FileClose);
  EXPECT_EQ(table.write, &FileWrite);
  EXPECT_EQ(table.read, &FileRead);
  EXPECT_EQ(table.seek, &FileSeek);
}

#if UINTPTR_MAX == 0xFFFFFFFFu
// Holds for 4-byte pointers only, hence the condition. The seven entries fill offsets 4 to 31, and
// the reserved slots take the remaining 20 bytes, 32 to 51. Moving or resizing a field breaks
// callers that fill the table by this layout.
TEST(IoTables, TableIs52BytesWithTheEntriesAtTheirOffsets) {
  EXPECT_EQ(sizeof(IoFns), 52u);
  EXPECT_EQ(offsetof(IoFns, create), 4u);
  EXPECT_EQ(offsetof(IoFns, remove), 8u);
  EXPECT_EQ(offsetof(IoFns, open), 12u);
  EXPECT_EQ(offsetof(IoFns, close), 16u);
  EXPECT_EQ(offsetof(IoFns, write), 20u);
  EXPECT_EQ(offsetof(IoFns, read), 24u);
  EXPECT_EQ(offsetof(IoFns, seek), 28u);
  EXPECT_EQ(offsetof(IoFns, reservedSlots), 32u);
}
#endif

// The bytes that the ANSI code page gives for a wide string, as the system
// converts it (UTF-8 on POSIX, the system's code page on Windows).
std::string Ansi(const std::u16string& wide) {
  // With no buffer the call only measures. The length -1 means up to and including the terminator,
  // so u"abc" gives 4, and the last resize drops the terminator to leave 3.
  const int bytes = platform::WideToAnsi(wide.c_str(), -1, nullptr, 0);
  std::string out(static_cast<size_t>(bytes), '\0');
  platform::WideToAnsi(wide.c_str(), -1, out.data(), bytes);
  out.resize(static_cast<size_t>(bytes - 1));
  return out;
}

class WrapperNames : public ::testing::TestWithParam<uint16_t> {};

// Every version but 4 takes ANSI names; the base goes through as a value.
TEST_P(WrapperNames, NameFlavourFollowsTheVersionAndBaseIsUntouched) {
  const uint16_t version = GetParam();
  const bool wide = version == 4;
  RecordingIo io(version);
  // The accented letter tells a real conversion from a plain copy of the low bytes: in UTF-8 it
  // becomes two bytes.
  const std::u16string name = u"caf\u00E9-doc.pcx";
  // A bare number, not the address of a string: a wrapper that tried to convert the base along
  // with the name could not pass this test.
  const TavBase base = static_cast<TavBase>(0x5A5A1234);
  const int32_t created = IoCreate(*io.Table(), name, 0x50000, 0x54415656, base, 0x8000);
  ASSERT_GT(created, 0) << io.Trace();
  const int32_t opened = IoOpen(*io.Table(), name, 0x10000, 7, base, 0x22);
  ASSERT_GT(opened, 0) << io.Trace();
  EXPECT_EQ(IoRemove(*io.Table(), name, 9), 0) << io.Trace();

  const auto calls = io.Calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) {
    SCOPED_TRACE(IoCallName(call.call));
    if (wide) {
      EXPECT_EQ(call.name, name);
      EXPECT_EQ(call.ansiName, "");
    } else {
      EXPECT_EQ(call.ansiName, Ansi(name));
    }
  }
  // Create and open get different kinds, signatures and flags, so swapped or dropped arguments
  // show up.
  EXPECT_EQ(calls[0].kind, 0x50000);
  EXPECT_EQ(calls[0].signature, 0x54415656);
  EXPECT_EQ(calls[0].base, base);
  EXPECT_EQ(calls[0].flags, 0x8000u);
  EXPECT_EQ(calls[1].kind, 0x10000);
  EXPECT_EQ(calls[1].signature, 7);
  EXPECT_EQ(calls[1].base, base);
  EXPECT_EQ(calls[1].flags, 0x22u);
  EXPECT_EQ(calls[2].reserved, 9);
}

// 4 is the wide version and 3 the ANSI one. 0 and 5 lie outside that pair and show that the choice
// is "equal to 4", not "4 or higher".
INSTANTIATE_TEST_SUITE_P(Versions, WrapperNames, ::testing::Values<uint16_t>(4, 3, 0, 5),
                         [](const auto& info) { return "Version" + std::to_string(info.param); });

TEST(Wrappers, PassArgumentsAndResultsThroughUnchanged) {
  RecordingIo io;
  io.SetFile(u"a", Counting(50));
  const int32_t h = IoOpen(*io.Table(), u"a", 0, 0, 0, 0);
  ASSERT_GT(h, 0);
  EXPECT_EQ(IoSeek(*io.Table(), h, 40, 0), 40);
  uint8_t buffer[20] = {};
  // 50 bytes less the 40 skipped leave 10 of the 20 asked for.
  EXPECT_EQ(IoRead(*io.Table(), h, buffer, 20), 10);  // short at the end: not an error here
  EXPECT_EQ(buffer[0], Counting(50)[40]);
  io.FailNth(IoCall::Write, 1, TAV_E_DISK_FULL);
  EXPECT_EQ(IoWrite(*io.Table(), h, buffer, 4), TAV_E_DISK_FULL);
  EXPECT_EQ(IoSeek(*io.Table(), h, -3, 7), TAV_E_NO_ROOM);  // the double's own answer
  EXPECT_EQ(IoClose(*io.Table(), h), 0);
  const auto seeks = io.CallsOf(IoCall::Seek);
  // The refused seek is recorded with its odd origin, so the wrapper neither checked nor changed
  // the arguments.
  ASSERT_EQ(seeks.size(), 2u);
  EXPECT_EQ(seeks[1].offset, -3);
  EXPECT_EQ(seeks[1].origin, 7);
}

TEST(Wrappers, NullEntryIsAMissingFunctionNotACall) {
  // Value initialization sets every entry to null. The handle 1 used below belongs to no stream,
  // which doesn't matter, as the missing entry is reported first.
  IoFns empty{};
  empty.version = 4;
  uint8_t byte = 0;
  EXPECT_EQ(IoCreate(empty, u"x", 0, 0, 0, 0), TAV_E_MISSING_FUNCTION);
  EXPECT_EQ(IoOpen(empty, u"x", 0, 0, 0, 0), TAV_E_MISSING_FUNCTION);
  EXPECT_EQ(IoRemove(empty, u"x", 0), TAV_E_MISSING_FUNCTION);
  EXPECT_EQ(IoClose(empty, 1), TAV_E_MISSING_FUNCTION);
  EXPECT_EQ(IoRead(empty, 1, &byte, 1), TAV_E_MISSING_FUNCTION);
  EXPECT_EQ(IoWrite(empty, 1, &byte, 1), TAV_E_MISSING_FUNCTION);
  EXPECT_EQ(IoSeek(empty, 1, 0, 0), TAV_E_MISSING_FUNCTION);
}

// A narrowed name whose buffer cannot be had must not reach the table as a
// null or empty name.
TEST(Wrappers, NameThatCannotBeNarrowedFailsWithNoMemoryAndCallsNothing) {
  AllocFailureGuard guard;
  RecordingIo io(3);
  io.SetFile(u"doc.pcx", Bytes("x"));
  // The second argument keeps the failure in force, so one setting covers all three calls.
  platform::SetAllocFailure(1, true);
  EXPECT_EQ(IoOpen(*io.Table(), u"doc.pcx", 0, 0, 0, 0), TAV_E_NO_MEMORY);
  EXPECT_EQ(IoCreate(*io.Table(), u"doc.pcx", 0, 0, 0, 0), TAV_E_NO_MEMORY);
  EXPECT_EQ(IoRemove(*io.Table(), u"doc.pcx", 0), TAV_E_NO_MEMORY);
  platform::SetAllocFailure(0);
  // No call recorded means that the conversion failed before the table was reached, so a caller's
  // table never sees a name it was not given.
  EXPECT_EQ(io.Count(IoCall::Any), 0u) << io.Trace();
  // A wide table needs no conversion, and so no memory.
  RecordingIo wide;
  wide.SetFile(u"doc.pcx", Bytes("x"));
  platform::SetAllocFailure(1, true);
  // The failure is still in force here, so a handle proves that the name was passed on without a
  // converted copy.
  const int32_t h = IoOpen(*wide.Table(), u"doc.pcx", 0, 0, 0, 0);
  platform::SetAllocFailure(0);
  EXPECT_GT(h, 0);
}

TEST(NameConversions, RoundTripThroughTheAnsiCodePage) {
  const std::u16string name = u"Doc 1.pcx";
  EXPECT_EQ(WideToNarrow(name), "Doc 1.pcx");
  EXPECT_EQ(NarrowToWide(std::string("Doc 1.pcx")), name);
  EXPECT_EQ(WideToNarrow(u""), "");
  EXPECT_EQ(NarrowToWide(""), u"");
  // Its narrow bytes depend on the code page, so only the round trip is compared, not a fixed
  // spelling as for the ASCII name.
  const std::u16string accented = u"r\u00E9sum\u00E9";
  EXPECT_EQ(NarrowToWide(WideToNarrow(accented)), accented);
}

// Both converters hand the caller a plain pointer to the text, which the caller must give back
// through FreeConvertedBuffer. The block's handle is looked up from that pointer, so the pointer
// itself has to be kept unchanged.
TEST(NameConversions, BuffersAreLockedGlobalBlocksAndFreedOnce) {
  char* narrow = WideToAnsiBuffer(u"abc");
  ASSERT_NE(narrow, nullptr);
  EXPECT_STREQ(narrow, "abc");
  platform::GlobalHandle block = platform::GlobalHandleOf(narrow);
  EXPECT_NE(block, nullptr);
  // A movable block's handle is not its address.
  EXPECT_NE(block, static_cast<void*>(narrow));
  EXPECT_EQ(FreeConvertedBuffer(narrow), 0);

  char16_t* wide = AnsiToWideBuffer("xyz");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::u16string(wide), u"xyz");
  EXPECT_EQ(FreeConvertedBuffer(wide), 0);
  // Null is accepted as nothing to free, so a caller can pass on the result of a failed
  // conversion.
  EXPECT_EQ(FreeConvertedBuffer(nullptr), 0);
}

// The two layers report the same failure differently: the buffer functions return null, which the
// caller must check, while the string functions throw, since an empty string is also the valid
// result for an empty name.
TEST(NameConversions, FailedBufferIsNoMemoryNotAnEmptyName) {
  AllocFailureGuard guard;
  platform::SetAllocFailure(1);
  EXPECT_EQ(WideToAnsiBuffer(u"abc"), nullptr);
  platform::SetAllocFailure(1);
  EXPECT_EQ(AnsiToWideBuffer("abc"), nullptr);
  for (int which = 0; which < 2; ++which) {
    // Set anew in each round, so that the first allocation of either conversion is the one that
    // fails.
    platform::SetAllocFailure(1);
    try {
      if (which == 0) {
        WideToNarrow(u"abc");
      } else {
        NarrowToWide("abc");
      }
      // Reached only if nothing was thrown; without it a conversion that returned normally would
      // pass unnoticed.
      ADD_FAILURE() << "conversion " << which << " did not fail";
    } catch (const TavException& e) {
      EXPECT_EQ(e.code, TAV_E_NO_MEMORY);
    }
  }
}

}  // namespace
}  // namespace tavpcx::test
