/*
 * Checks which functions TavIFSetup and TavIFSetupEx write into which slots of a DriverEntryTable,
 * and how LibraryEntry counts process attachments. The table tests start from slots holding a
 * marker, so one comparison per slot tells a written slot from one left alone. The attachment test
 * works on a count that outlives it, so it measures against the starting value and puts that value
 * back.
 */
#include <gtest/gtest.h>
#include <tav/tavpcxn.h>

#include "driver/library_entry.h"

namespace {

TavProc P(void* f) { return reinterpret_cast<TavProc>(f); }

// A table pre-filled with a marker, so that untouched slots can be told apart.
DriverEntryTable MarkedTable() {
  DriverEntryTable t;
  for (auto& e : t.entry) e = reinterpret_cast<TavProc>(uintptr_t(0x5A5A5A5A));
  return t;
}

// Must stay equal to the value MarkedTable writes, or the checks for untouched slots fail.
const TavProc kMarker = reinterpret_cast<TavProc>(uintptr_t(0x5A5A5A5A));

TEST(EntryTable, SetupFillsTheFirst23SlotsAndCounts22) {
  DriverEntryTable t = MarkedTable();
  int32_t count = -1;
  EXPECT_EQ(TavIFSetup(&count, &t), 0);
  // The reported number is the index of the last slot filled here, not the number of slots: slots
  // 0 to 22 are 23 entries.
  EXPECT_EQ(count, 22);
  const TavProc expected[23] = {P((void*)TavPcxNew),           P((void*)TavPcxNew2),
                                P((void*)TavPcxFree),          P((void*)TavPcxError),
                                P((void*)TavPcxDocOpen),       P((void*)TavPcxDocClose),
                                P((void*)TavPcxDocTags),       P((void*)TavPcxDocPageCount),
                                P((void*)TavPcxDocPageCheck),  P((void*)TavPcxDocPageMove),
                                P((void*)TavPcxDocPageDelete), P((void*)TavPcxPageOpen),
                                P((void*)TavPcxPageReset),     P((void*)TavPcxPageClose),
                                P((void*)TavPcxPageTags),      P((void*)TavPcxPageRead),
                                P((void*)TavPcxPageWrite),     P((void*)TavPcxPageGetData),
                                P((void*)TavPcxGetName),       P((void*)TavPcxSetIOFns),
                                P((void*)TavPcxGetIOFns),      P((void*)TavPcxGetFormatCount),
                                P((void*)TavPcxGetFormatName)};
  for (int i = 0; i < 23; ++i) EXPECT_EQ(t.entry[i], expected[i]) << "slot " << i;
  for (int i = 23; i < TAV_SLOT_COUNT; ++i) EXPECT_EQ(t.entry[i], kMarker) << "slot " << i;
}

// The size is an exclusive upper bound for slots 23 to 25: size 24 admits slot 23 alone, 25 adds
// slot 24, and 26 adds slot 25. Slot 22 is filled even for size 0, and the count stays 22 for each
// size tried.
TEST(EntryTable, SetupExFillsTheLaterSlotsAsTheSizeAllows) {
  struct Case {
    int32_t size;
    bool slot23, slot24, slot25;
  };
  const Case cases[] = {{23, false, false, false}, {24, true, false, false},
                        {25, true, true, false},   {26, true, true, true},
                        {40, true, true, true},    {0, false, false, false}};
  for (const auto& c : cases) {
    DriverEntryTable t = MarkedTable();
    int32_t count = -1;
    EXPECT_EQ(TavIFSetupEx(&count, &t, c.size), 0);
    EXPECT_EQ(count, 22) << "size " << c.size;
    EXPECT_EQ(t.entry[22], P((void*)TavPcxGetFormatName));
    EXPECT_EQ(t.entry[23], c.slot23 ? P((void*)TavPcxGetIOFnsW) : kMarker) << "size " << c.size;
    EXPECT_EQ(t.entry[24], c.slot24 ? P((void*)TavPcxGetFormatNameW) : kMarker)
        << "size " << c.size;
    // Slot 25 repeats the function already stored in slot 19.
    EXPECT_EQ(t.entry[25], c.slot25 ? P((void*)TavPcxSetIOFns) : kMarker) << "size " << c.size;
  }
}

TEST(LibraryEntry, CountsProcessAttachments) {
  using namespace tavpcx::driver;
  const int32_t before = AttachCount();
  EXPECT_TRUE(LibraryEntry(nullptr, kProcessAttach, nullptr));
  EXPECT_EQ(AttachCount(), before + 1);
  EXPECT_TRUE(LibraryEntry(nullptr, kThreadAttach, nullptr));
  EXPECT_TRUE(LibraryEntry(nullptr, kThreadDetach, nullptr));
  EXPECT_EQ(AttachCount(), before + 1);
  EXPECT_TRUE(LibraryEntry(nullptr, kProcessDetach, nullptr));
  EXPECT_EQ(AttachCount(), before);
  // Detaches beyond the attachments are refused and change nothing.
  while (AttachCount() > 0) LibraryEntry(nullptr, kProcessDetach, nullptr);
  EXPECT_FALSE(LibraryEntry(nullptr, kProcessDetach, nullptr));
  EXPECT_EQ(AttachCount(), 0);
  // The draining loop removed the attachments that existed before the test, so they are made
  // again.
  for (int32_t i = 0; i < before; ++i) LibraryEntry(nullptr, kProcessAttach, nullptr);
}

}  // namespace
