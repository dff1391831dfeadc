// The driver as a host meets it: loaded by file name, set up through
// TavIFSetupEx, used only through the entry table and the tag library.
#include <gtest/gtest.h>
#include <tav/tavpcxn.h>
#include <tav/tavtiffn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using namespace tavpcx;

struct Export {
  std::string name;
  int ordinal;
};

std::vector<Export> ReadExportList() {
  std::ifstream in(TAV_DRIVER_DEF);
  std::vector<Export> list;
  std::string line;
  const std::regex entry(R"(^\s*([A-Za-z_][A-Za-z0-9_]*)@\d+(\s*=\s*\S+)?\s+@(\d+))");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, entry)) list.push_back({m[1], std::stoi(m[3])});
  }
  return list;
}

class HostLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = platform::LoadModule(u"tavpcxn.dll");
    ASSERT_NE(module_, nullptr) << "system error " << platform::GetLastError();
    auto setup = reinterpret_cast<TavIFSetupExFn>(platform::GetSymbol(module_, "TavIFSetupEx"));
    ASSERT_NE(setup, nullptr);
    std::memset(&table_, 0, sizeof table_);
    int32_t count = 0;
    ASSERT_EQ(setup(&count, &table_, TAV_SLOT_COUNT), 0);
    ASSERT_EQ(count, 22);
    for (int i = 0; i < TAV_SLOT_COUNT; ++i) ASSERT_NE(table_.entry[i], nullptr) << "slot " << i;
  }
  void TearDown() override {
    if (module_ != nullptr) platform::UnloadModule(module_);
  }
  template <typename F>
  F Slot(int index) {
    return reinterpret_cast<F>(table_.entry[index]);
  }

  platform::ModuleHandle module_ = nullptr;
  DriverEntryTable table_;
};

TEST_F(HostLoad, EveryListedNameIsExportedAndTheTableUsesTheExports) {
  const auto exports = ReadExportList();
  ASSERT_EQ(exports.size(), 28u);
  for (const auto& e : exports) {
    EXPECT_NE(platform::GetSymbol(module_, e.name.c_str()), nullptr) << e.name;
  }
  EXPECT_EQ(reinterpret_cast<void*>(table_.entry[TAV_SLOT_DOC_OPEN]),
            platform::GetSymbol(module_, "TavPcxDocOpen"));
  // One function under two names.
  EXPECT_EQ(platform::GetSymbol(module_, "TavPcxSetIOFnsW"),
            platform::GetSymbol(module_, "TavPcxSetIOFns"));
  EXPECT_EQ(reinterpret_cast<void*>(table_.entry[TAV_SLOT_SET_IO_FNS_W]),
            reinterpret_cast<void*>(table_.entry[TAV_SLOT_SET_IO_FNS]));
#if defined(_WIN32)
  // Exports by ordinal reach the same functions as by name.
  for (const auto& e : exports) {
    auto byOrdinal = reinterpret_cast<void*>(
        ::GetProcAddress(static_cast<HMODULE>(module_), MAKEINTRESOURCEA(e.ordinal)));
    EXPECT_EQ(byOrdinal, platform::GetSymbol(module_, e.name.c_str())) << e.name;
  }
#endif
}

TEST_F(HostLoad, InstanceLifeThroughTheTable) {
  PcxDoc* doc = nullptr;
  ASSERT_EQ(Slot<TavPcxNewFn>(TAV_SLOT_NEW)(&doc), 0);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(Slot<TavPcxErrorFn>(TAV_SLOT_ERROR)(doc), 0);
  EXPECT_EQ(Slot<TavPcxDocPageCountFn>(TAV_SLOT_DOC_PAGE_COUNT)(doc), 0);
  TagList tags = Slot<TavPcxDocTagsFn>(TAV_SLOT_DOC_TAGS)(doc);
  int32_t kind = 0;
  ASSERT_EQ(TagGetLong(TagListFind(tags, TAV_TAG_DOC_KIND), &kind), 0);
  EXPECT_EQ(kind, TAV_KIND_PCX);
  IoFns ansi, wide;
  Slot<TavPcxGetIOFnsFn>(TAV_SLOT_GET_IO_FNS)(doc, &ansi);
  Slot<TavPcxGetIOFnsFn>(TAV_SLOT_GET_IO_FNS_W)(doc, &wide);
  EXPECT_EQ(ansi.version, 3);
  EXPECT_EQ(wide.version, 4);
  char name[128] = {};
  EXPECT_EQ(Slot<TavPcxGetNameFn>(TAV_SLOT_GET_NAME)(name), 0);
  EXPECT_STREQ(name, "Paintbrush (*.PCX)");
  EXPECT_EQ(Slot<TavPcxFreeFn>(TAV_SLOT_FREE)(doc), 0);
}

// A careless host: null handles, a page used after its document was closed,
// pages and instances closed or freed twice. Each is refused with
// TAV_E_INVALID_HANDLE (counts 0, tag lists null) and never touches freed
// memory (the sanitizer build would report it).
class CarelessHost : public HostLoad {
 protected:
  void SetUp() override {
    HostLoad::SetUp();
    if (HasFatalFailure()) return;
    // One file per test: ctest runs the tests of this program side by side.
    path_ = ::testing::TempDir() + "careless_host_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcx";
    // One 8 x 1 bilevel page: a run of two 0xFF bytes.
    uint8_t file[130] = {10, 5, 1, 1, 0, 0, 0, 0, 7, 0, 0, 0};
    file[65] = 1;  // planes
    file[66] = 2;  // bytes per line
    file[128] = 0xC2;
    file[129] = 0xFF;
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(file), sizeof file);
  }
  void TearDown() override {
    std::remove(path_.c_str());
    // The driver stays loaded: what it keeps for the process once a document
    // was opened (version check, stream libraries) would read as leaked once
    // its module is gone.
    module_ = nullptr;
    HostLoad::TearDown();
  }
  PcxDoc* OpenDocument() {
    PcxDoc* doc = nullptr;
    EXPECT_EQ(Slot<TavPcxNewFn>(TAV_SLOT_NEW)(&doc), 0);
    TagList tags = Slot<TavPcxDocTagsFn>(TAV_SLOT_DOC_TAGS)(doc);
    Tag name = TagListFind(tags, TAV_TAG_FILE_NAME);
    EXPECT_EQ(TagSetValues(name, 0, TAV_FT_ASCII, int32_t(path_.size() + 1), path_.c_str()), 0);
    EXPECT_EQ(TagSetLong(TagListFind(tags, TAV_TAG_STREAM_FLAGS), TAV_OPEN_READ), 0);
    EXPECT_EQ(Slot<TavPcxDocOpenFn>(TAV_SLOT_DOC_OPEN)(doc), 0);
    return doc;
  }
  PcxPage* OpenPage(PcxDoc* doc) {
    PcxPage* page = nullptr;
    EXPECT_EQ(Slot<TavPcxPageOpenFn>(TAV_SLOT_PAGE_OPEN)(doc, &page, 1, TAV_PAGE_READ), 0);
    return page;
  }
  // Every page entry on a page handle that is not (or no longer) a page.
  void ExpectPageRefused(PcxPage* page) {
    uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(Slot<TavPcxPageReadFn>(TAV_SLOT_PAGE_READ)(page, buffer, 4), TAV_E_INVALID_HANDLE);
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_EQ(Slot<TavPcxPageWriteFn>(TAV_SLOT_PAGE_WRITE)(page, buffer, 4), TAV_E_INVALID_HANDLE);
    EXPECT_EQ(Slot<TavPcxPageResetFn>(TAV_SLOT_PAGE_RESET)(page), TAV_E_INVALID_HANDLE);
    EXPECT_EQ(Slot<TavPcxPageTagsFn>(TAV_SLOT_PAGE_TAGS)(page), nullptr);
    EXPECT_EQ(Slot<TavPcxPageGetDataFn>(TAV_SLOT_PAGE_GET_DATA)(page, nullptr, 0, TAV_FT_LONG, 0,
                                                                nullptr),
              TAV_E_INVALID_HANDLE);
    EXPECT_EQ(Slot<TavPcxPageCloseFn>(TAV_SLOT_PAGE_CLOSE)(page), TAV_E_INVALID_HANDLE);
  }
  // Every instance entry on an instance handle that is not (or no longer) one.
  void ExpectDocRefused(PcxDoc* doc) {
    EXPECT_EQ(Slot<TavPcxErrorFn>(TAV_SLOT_ERROR)(doc), TAV_E_INVALID_HANDLE);
    EXPECT_EQ(Slot<TavPcxDocOpenFn>(TAV_SLOT_DOC_OPEN)(doc), TAV_E_INVALID_HANDLE);
    EXPECT_EQ(Slot<TavPcxDocCloseFn>(TAV_SLOT_DOC_CLOSE)(doc), TAV_E_INVALID_HANDLE);
    EXPECT_EQ(Slot<TavPcxDocTagsFn>(TAV_SLOT_DOC_TAGS)(doc), nullptr);
    EXPECT_EQ(Slot<TavPcxDocPageCountFn>(TAV_SLOT_DOC_PAGE_COUNT)(doc), 0);
    int32_t flag = 7;
    EXPECT_EQ(Slot<TavPcxDocPageCheckFn>(TAV_SLOT_DOC_PAGE_CHECK)(doc, 0, &flag), 0);
    EXPECT_EQ(flag, 7);
    EXPECT_EQ(Slot<TavPcxDocPageDeleteFn>(TAV_SLOT_DOC_PAGE_DELETE)(doc, 1, 1),
              TAV_E_INVALID_HANDLE);
    PcxPage* page = reinterpret_cast<PcxPage*>(0x1);
    EXPECT_EQ(Slot<TavPcxPageOpenFn>(TAV_SLOT_PAGE_OPEN)(doc, &page, 1, TAV_PAGE_READ),
              TAV_E_INVALID_HANDLE);
    EXPECT_EQ(page, reinterpret_cast<PcxPage*>(0x1));
    IoFns io{};
    EXPECT_EQ(Slot<TavPcxGetIOFnsFn>(TAV_SLOT_GET_IO_FNS)(doc, &io), TAV_E_INVALID_HANDLE);
    EXPECT_EQ(Slot<TavPcxGetIOFnsFn>(TAV_SLOT_GET_IO_FNS_W)(doc, &io), TAV_E_INVALID_HANDLE);
    EXPECT_EQ(Slot<TavPcxSetIOFnsFn>(TAV_SLOT_SET_IO_FNS)(doc, &io), TAV_E_INVALID_HANDLE);
  }

  std::string path_;
};

TEST_F(CarelessHost, NullHandlesAreRefused) {
  ExpectDocRefused(nullptr);
  ExpectPageRefused(nullptr);
  EXPECT_EQ(Slot<TavPcxNewFn>(TAV_SLOT_NEW)(nullptr), TAV_E_INVALID_HANDLE);
  EXPECT_EQ(Slot<TavPcxNew2Fn>(TAV_SLOT_NEW2)(nullptr, nullptr), TAV_E_INVALID_HANDLE);
  EXPECT_EQ(Slot<TavPcxGetNameFn>(TAV_SLOT_GET_NAME)(nullptr), TAV_E_INVALID_HANDLE);
  // Freeing nothing stays harmless, as free(NULL) is.
  EXPECT_EQ(Slot<TavPcxFreeFn>(TAV_SLOT_FREE)(nullptr), 0);
  // Null pointers beside a live instance are refused without recording.
  PcxDoc* doc = OpenDocument();
  EXPECT_EQ(Slot<TavPcxPageOpenFn>(TAV_SLOT_PAGE_OPEN)(doc, nullptr, 1, TAV_PAGE_READ),
            TAV_E_INVALID_HANDLE);
  EXPECT_EQ(Slot<TavPcxGetIOFnsFn>(TAV_SLOT_GET_IO_FNS)(doc, nullptr), TAV_E_INVALID_HANDLE);
  EXPECT_EQ(Slot<TavPcxSetIOFnsFn>(TAV_SLOT_SET_IO_FNS)(doc, nullptr), TAV_E_INVALID_HANDLE);
  EXPECT_EQ(Slot<TavPcxErrorFn>(TAV_SLOT_ERROR)(doc), 0);
  // The instance still works.
  PcxPage* page = OpenPage(doc);
  uint8_t data[2] = {};
  EXPECT_EQ(Slot<TavPcxPageReadFn>(TAV_SLOT_PAGE_READ)(page, data, 2), 2);
  EXPECT_EQ(data[0], 0xC2);
  EXPECT_EQ(Slot<TavPcxPageCloseFn>(TAV_SLOT_PAGE_CLOSE)(page), 0);
  EXPECT_EQ(Slot<TavPcxFreeFn>(TAV_SLOT_FREE)(doc), 0);
}

TEST_F(CarelessHost, PagesAfterTheirDocumentClosedAndDoubleClosesAreRefused) {
  PcxDoc* doc = OpenDocument();
  PcxPage* closedTwice = OpenPage(doc);
  EXPECT_EQ(Slot<TavPcxPageCloseFn>(TAV_SLOT_PAGE_CLOSE)(closedTwice), 0);
  ExpectPageRefused(closedTwice);
  // Closing the document closes and frees the pages still open.
  PcxPage* leftOpen = OpenPage(doc);
  EXPECT_EQ(Slot<TavPcxDocCloseFn>(TAV_SLOT_DOC_CLOSE)(doc), 0);
  ExpectPageRefused(leftOpen);
  // Refusals record nothing in the instance.
  EXPECT_EQ(Slot<TavPcxErrorFn>(TAV_SLOT_ERROR)(doc), 0);
  EXPECT_EQ(Slot<TavPcxDocCloseFn>(TAV_SLOT_DOC_CLOSE)(doc), 0);
  EXPECT_EQ(Slot<TavPcxFreeFn>(TAV_SLOT_FREE)(doc), 0);
  // A freed instance is no instance.
  EXPECT_EQ(Slot<TavPcxFreeFn>(TAV_SLOT_FREE)(doc), TAV_E_INVALID_HANDLE);
  ExpectDocRefused(doc);
}

TEST_F(CarelessHost, MadeUpHandlesAreRefused) {
  alignas(8) uint8_t junk[512];
  std::memset(junk, 0x5A, sizeof junk);
  ExpectDocRefused(reinterpret_cast<PcxDoc*>(junk));
  ExpectPageRefused(reinterpret_cast<PcxPage*>(junk));
  EXPECT_EQ(Slot<TavPcxFreeFn>(TAV_SLOT_FREE)(reinterpret_cast<PcxDoc*>(junk)),
            TAV_E_INVALID_HANDLE);
  for (uint8_t b : junk) ASSERT_EQ(b, 0x5A);
}

}  // namespace
