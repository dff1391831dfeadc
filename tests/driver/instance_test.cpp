/*
 * Tests the life of a PcxDoc instance: its default tags and fields, its I/O tables, who owns the
 * tag list, what is left after a failed allocation, and the driver name with its translation.
 * Instances come from TavPcxNew, which supplies a tag list, or TavPcxNew2, which takes the
 * caller's, and go back through TavPcxFree. The allocation-failure switch and the registered
 * translations outlast a single call, so the tests that set them also reset them.
 */
#include <gtest/gtest.h>
#include <tav/tavlocn.h>
#include <tav/tavpcxn.h>

#include <cstring>
#include <string>
#include <vector>

#include "document/pcx_doc.h"
#include "platform/platform.h"

namespace {

using tavpcx::platform::SetAllocFailure;

// Lets a unique_ptr release the instance through TavPcxFree, also when a failed ASSERT leaves the
// test early.
struct InstanceDeleter {
  void operator()(PcxDoc* d) const { TavPcxFree(d); }
};

// If nothing is stored, the odd starting value is returned, so the caller's comparison fails as
// well as the status check.
int32_t LongOf(TagList list, int32_t id) {
  int32_t v = -12345;
  EXPECT_EQ(TagGetLong(TagListFind(list, id), &v), 0) << "tag " << id;
  return v;
}

TEST(Instance, DefaultTagListHasTheSixTagsInOrderWithTheirValues) {
  PcxDoc* doc = nullptr;
  ASSERT_EQ(TavPcxNew(&doc), 0);
  ASSERT_NE(doc, nullptr);
  TagList list = TavPcxDocTags(doc);
  // The six defaults, then the page-offset tag that every instance adds.
  const int32_t ids[] = {4104, 2311, 2323, 2324, 2314, 2322, 2306};
  const int32_t types[] = {TAV_FT_ASCII, TAV_FT_LONG, TAV_FT_LONG, TAV_FT_LONG,
                           TAV_FT_LONG,  TAV_FT_LONG, TAV_FT_LONG};
  // A fatal check, because the loop below reads positions 0 to 6.
  ASSERT_EQ(TagListCount(list), 7);
  for (int i = 0; i < 7; ++i) {
    int32_t id = 0, type = 0;
    Tag t = TagListGetAt(list, i);
    ASSERT_EQ(TagGetId(t, &id), 0);
    ASSERT_EQ(TagGetType(t, &type), 0);
    EXPECT_EQ(id, ids[i]) << "position " << i;
    EXPECT_EQ(type, types[i]) << "position " << i;
  }
  EXPECT_EQ(LongOf(list, 2311), 0x00010000);
  EXPECT_EQ(LongOf(list, 2323), 0x54415656);
  EXPECT_EQ(LongOf(list, 2324), 0);
  EXPECT_EQ(LongOf(list, 2314), 0x00010002);
  EXPECT_EQ(LongOf(list, 2322), 1024);
  EXPECT_EQ(doc->ownsTags, 1);
  // The instance keeps handles to tags inside the list, so these must be the very tags a search
  // finds.
  EXPECT_EQ(doc->modeTag, TagListFind(list, 2311));
  EXPECT_EQ(doc->pageOffsetsTag, TagListFind(list, 2306));
  EXPECT_EQ(TavPcxFree(doc), 0);
}

TEST(Instance, FreshInstanceState) {
  PcxDoc* doc = nullptr;
  ASSERT_EQ(TavPcxNew(&doc), 0);
  std::unique_ptr<PcxDoc, InstanceDeleter> guard(doc);
  EXPECT_EQ(TavPcxDocPageCount(doc), 0);
  EXPECT_EQ(TavPcxError(doc), 0);
  EXPECT_EQ(doc->stream, -1);
  EXPECT_EQ(doc->filePos, 0);
  EXPECT_EQ(doc->dataEnd, 0);
  EXPECT_EQ(doc->maxPages, 0);
  EXPECT_EQ(doc->created, 0);
  EXPECT_EQ(doc->defaultIo, 1);
  EXPECT_EQ(doc->deletedOffsetsTag, nullptr);
  EXPECT_TRUE(tavpcx::document::PageListEmpty(doc));
  ASSERT_NE(doc->header, nullptr);
  EXPECT_EQ(doc->header[2], 0);
}

TEST(Instance, IoTablesOfAFreshInstance) {
  PcxDoc* doc = nullptr;
  ASSERT_EQ(TavPcxNew(&doc), 0);
  std::unique_ptr<PcxDoc, InstanceDeleter> guard(doc);
  IoFns wide, ansi;
  // Filling both tables with non-zero bytes first means that the zero and null checks below pass
  // only if the getters wrote those fields.
  std::memset(&wide, 0xEE, sizeof wide);
  std::memset(&ansi, 0xEE, sizeof ansi);
  EXPECT_EQ(TavPcxGetIOFnsW(doc, &wide), 0);
  EXPECT_EQ(TavPcxGetIOFns(doc, &ansi), 0);
  EXPECT_EQ(wide.version, 4);
  EXPECT_EQ(ansi.version, 3);
  EXPECT_EQ(wide.reserved, 0);
  EXPECT_EQ(ansi.reserved, 0);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(wide.reservedSlots[i], nullptr);
    EXPECT_EQ(ansi.reservedSlots[i], nullptr);
  }
  // The two tables differ in the entries that take names, and only there.
  EXPECT_NE((void*)wide.create, (void*)ansi.create);
  EXPECT_NE((void*)wide.remove, (void*)ansi.remove);
  EXPECT_NE((void*)wide.open, (void*)ansi.open);
  EXPECT_EQ((void*)wide.close, (void*)ansi.close);
  EXPECT_EQ((void*)wide.write, (void*)ansi.write);
  EXPECT_EQ((void*)wide.read, (void*)ansi.read);
  EXPECT_EQ((void*)wide.seek, (void*)ansi.seek);
  for (void* p : {(void*)wide.create, (void*)wide.remove, (void*)wide.open, (void*)wide.close,
                  (void*)wide.write, (void*)wide.read, (void*)wide.seek}) {
    EXPECT_NE(p, nullptr);
  }
}

// A table set by the caller comes back byte for byte from both getters, even when its version is
// neither the 3 nor the 4 of the built-in tables.
TEST(Instance, AfterSetIoFnsBothGettersReturnTheGivenBytes) {
  for (uint16_t version : {uint16_t(4), uint16_t(3), uint16_t(0), uint16_t(77)}) {
    PcxDoc* doc = nullptr;
    ASSERT_EQ(TavPcxNew(&doc), 0);
    std::unique_ptr<PcxDoc, InstanceDeleter> guard(doc);
    IoFns given;
    auto* bytes = reinterpret_cast<unsigned char*>(&given);
    // The bytes run 1, 8, 15 and so on, wrapping at 256, so a shifted or skipped field shows up.
    // The function pointers made this way must not be called.
    for (size_t i = 0; i < sizeof given; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    given.version = version;
    EXPECT_EQ(TavPcxSetIOFns(doc, &given), 0);
    EXPECT_EQ(doc->defaultIo, 0);
    IoFns a, w;
    EXPECT_EQ(TavPcxGetIOFns(doc, &a), 0);
    EXPECT_EQ(TavPcxGetIOFnsW(doc, &w), 0);
    EXPECT_EQ(std::memcmp(&a, &given, sizeof given), 0) << "version " << version;
    EXPECT_EQ(std::memcmp(&w, &given, sizeof given), 0) << "version " << version;
    // Leave a working table behind: TavPcxFree closes through it.
    IoFns builtin;
    PcxDoc* other = nullptr;
    ASSERT_EQ(TavPcxNew(&other), 0);
    // The built-in table is taken from a second, fresh instance, because this one now hands out
    // the patterned table.
    TavPcxGetIOFnsW(other, &builtin);
    TavPcxFree(other);
    TavPcxSetIOFnsW(doc, &builtin);
    // On a fresh instance this getter gives version 3 and other name-taking entries; once the
    // version 4 table has been set explicitly, it gives that one unchanged.
    TavPcxGetIOFns(doc, &a);
    EXPECT_EQ(std::memcmp(&a, &builtin, sizeof builtin), 0)
        << "a set copy of the built-in table is handed out as it is";
  }
}

TEST(Instance, New2UsesTheCallersListAndLeavesItToTheCaller) {
  TagList list = nullptr;
  ASSERT_EQ(TagListNew(&list), 0);
  PcxDoc* doc = nullptr;
  // No tag 2311 at all: the instance is still made.
  ASSERT_EQ(TavPcxNew2(&doc, list), 0);
  // The instance works on the caller's own list, so the page-offset tag it adds becomes visible
  // there: the count goes from 0 to 1.
  EXPECT_EQ(doc->tags, list);
  EXPECT_EQ(doc->ownsTags, 0);
  EXPECT_EQ(doc->modeTag, nullptr);
  EXPECT_EQ(TagListCount(list), 1);
  EXPECT_EQ(TagListFind(list, 2306), doc->pageOffsetsTag);
  EXPECT_EQ(TavPcxDocPageCount(doc), 0);
  EXPECT_EQ(TavPcxFree(doc), 0);
  // The list survives the instance.
  EXPECT_EQ(TagListCount(list), 1);
  // Freed last, since the instance holds the list and a tag inside it until TavPcxFree.
  TagListFree(list);
}

TEST(Instance, New2WithoutAListFailsAndStoresNothing) {
  // A made-up address that is only compared, never followed; finding it unchanged proves that the
  // failing call stored nothing.
  PcxDoc* doc = reinterpret_cast<PcxDoc*>(uintptr_t(0x1234));
  EXPECT_NE(TavPcxNew2(&doc, nullptr), 0);
  EXPECT_EQ(doc, reinterpret_cast<PcxDoc*>(uintptr_t(0x1234)));
}

TEST(Instance, OutOfMemoryGivesNoMemoryAndLeavesTheVariableAlone) {
  // The first allocation is the record, the second the header buffer.
  for (int nth : {1, 2}) {
    TagList list = nullptr;
    ASSERT_EQ(TagListNew(&list), 0);
    PcxDoc* doc = reinterpret_cast<PcxDoc*>(uintptr_t(0x1234));
    SetAllocFailure(nth);
    EXPECT_EQ(TavPcxNew2(&doc, list), TAV_E_NO_MEMORY) << "allocation " << nth;
    // Switched off before the checks and clean-up, so that no later allocation is made to fail.
    SetAllocFailure(0);
    EXPECT_EQ(doc, reinterpret_cast<PcxDoc*>(uintptr_t(0x1234)));
    // A successful call would have left one tag here, so the failure must come before the
    // page-offset tag is added or undo it.
    EXPECT_EQ(TagListCount(list), 0) << "nothing added to the caller's list";
    TagListFree(list);
  }
  PcxDoc* doc = reinterpret_cast<PcxDoc*>(uintptr_t(0x1234));
  SetAllocFailure(1);
  EXPECT_EQ(TavPcxNew(&doc), TAV_E_NO_MEMORY);
  SetAllocFailure(0);
  EXPECT_EQ(doc, reinterpret_cast<PcxDoc*>(uintptr_t(0x1234)));
}

TEST(Instance, FreeWithoutADocumentReturnsZero) {
  PcxDoc* doc = nullptr;
  ASSERT_EQ(TavPcxNew(&doc), 0);
  EXPECT_EQ(TavPcxFree(doc), 0);
}

// Labels and patterns alternate, each ended by a NUL. The last written NUL and the one the
// compiler appends together form the empty string that closes the list.
const char kFilterList[] = "Paintbrush (*.PCX)\0*.pcx\0FAX (*.DCX)\0*.dcx\0";

TEST(DriverName, IsTheFilterListWithItsFinalNul) {
  // Removes any translation still registered, which would replace the default list.
  LocClear();
  std::vector<char> buffer(128, 'x');
  EXPECT_EQ(TavPcxGetName(buffer.data()), 0);
  const size_t n = sizeof kFilterList;  // includes the final NUL after the last NUL
  // The explicit length makes the comparison run past the embedded NULs; without it only the first
  // label would be compared.
  EXPECT_EQ(std::string(buffer.data(), n), std::string(kFilterList, n));
  EXPECT_EQ(buffer[n], 'x') << "nothing written beyond the list";
}

TEST(DriverName, IsLocalised) {
  const char translated[] = "Pinsel (*.PCX)\0*.pcx\0Fax (*.DCX)\0*.dcx\0";
  // The untranslated list itself is the key under which the translation is found.
  ASSERT_EQ(LocRegister(kFilterList, translated), 0);
  std::vector<char> buffer(128, 'x');
  EXPECT_EQ(TavPcxGetName(buffer.data()), 0);
  const size_t n = sizeof translated;
  EXPECT_EQ(std::string(buffer.data(), n), std::string(translated, n));
  EXPECT_EQ(buffer[n], 'x');
  // Keeps the translation from reaching tests that run later in the same process.
  LocClear();
}

}  // namespace
