// "mem:" names served by the real RAM-stream library, which the driver loads
// at run time; the test reaches the library's host functions the same way.
#include <gtest/gtest.h>
#include <tav/tavramn.h>

#include <string>
#include <vector>

#include "io/file_stream.h"
#include "io/stream_rec.h"
#include "platform/platform.h"
#include "tests/io/io_test_util.h"

namespace tavpcx::test {
namespace {

using namespace tavpcx::io;

using PutFn = int32_t(TAV_CALL*)(const TavWChar*, const void*, int32_t);
using GetFn = int32_t(TAV_CALL*)(const TavWChar*, void*, int32_t);
using ClearFn = void(TAV_CALL*)(void);

// The library is loaded once for the suite and emptied around each test. Put and Get call its host
// functions directly, past the driver, so a test can prepare a stream or check its bytes without
// relying on the calls it is testing.
class RamStreams : public ::testing::Test {
 protected:
  // A failed load only leaves the pointers null here; SetUp decides for each test whether that is
  // a failure or a skip.
  static void SetUpTestSuite() {
    library_ = platform::LoadModule(u"tavramn");
    if (library_ == nullptr) return;
    put_ = reinterpret_cast<PutFn>(platform::GetSymbol(library_, "RamStreamPut"));
    get_ = reinterpret_cast<GetFn>(platform::GetSymbol(library_, "RamStreamGet"));
    clear_ = reinterpret_cast<ClearFn>(platform::GetSymbol(library_, "RamStreamClear"));
  }

  // A library that was built must load, otherwise its tests would pass unnoticed as skipped. FAIL
  // and GTEST_SKIP both return from here, and the test body does not run.
  void SetUp() override {
    if (library_ == nullptr) {
#if defined(TAV_HAVE_TAVRAMN)
      FAIL() << "the RAM-stream library was built but cannot be loaded";
#else
      GTEST_SKIP() << "no RAM-stream library in this build";
#endif
    }
    ASSERT_TRUE(put_ && get_ && clear_);
    clear_();
    ASSERT_EQ(LiveStreamCount(), 0);
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed or skipped, so clear_ may still be null.
    if (clear_) clear_();
    EXPECT_EQ(LiveStreamCount(), 0);
  }

  // The result points into s and is valid only while that string lives unchanged.
  static const TavWChar* W(const std::u16string& s) {
    return reinterpret_cast<const TavWChar*>(s.c_str());
  }
  void Put(const std::u16string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(put_(W(name), bytes.data(), static_cast<int32_t>(bytes.size())), 0);
  }
  // The stream's bytes, or nothing when the library has no such stream.
  bool Get(const std::u16string& name, std::vector<uint8_t>* bytes) {
    // A null buffer with count 0 asks for the size alone; a negative answer means no stream, while
    // 0 is an empty one that was found.
    const int32_t size = get_(W(name), nullptr, 0);
    if (size < 0) return false;
    bytes->assign(static_cast<size_t>(size), 0);
    return get_(W(name), bytes->data(), size) == size;
  }

  static inline platform::ModuleHandle library_ = nullptr;
  static inline PutFn put_ = nullptr;
  static inline GetFn get_ = nullptr;
  static inline ClearFn clear_ = nullptr;
};

TEST_F(RamStreams, OpenReadWriteAndSeekGoToTheLibrary) {
  Put(u"mem:doc", Bytes("hello"));
  OpenStream s(FileOpen(u"mem:doc", 0x10000, 0x54415656, 0, 2));
  ASSERT_GT(s.get(), 0);
  char buffer[8] = {};
  EXPECT_EQ(FileRead(s.get(), buffer, 8), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // Offset 0 from origin 2 is the end, so the result is the length, 5, and the next write appends.
  EXPECT_EQ(FileSeek(s.get(), 0, 2), 5);
  EXPECT_EQ(FileWrite(s.get(), " world", 6), 0);
  // The stream now holds 11 bytes; going back to 5 and writing nothing drops " world", which is
  // why the final check finds "hello" again.
  EXPECT_EQ(FileSeek(s.get(), 5, 0), 5);
  EXPECT_EQ(FileWrite(s.get(), nullptr, 0), 0);  // cuts the stream here
  EXPECT_EQ(s.Close(), 0);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(Get(u"mem:doc", &bytes));
  EXPECT_EQ(bytes, Bytes("hello"));
}

TEST_F(RamStreams, CreateRemoveAndTheLibrarysRefusals) {
  OpenStream s(FileCreate(u"mem:new", 0x50000, 0, 0, 0));
  ASSERT_GT(s.get(), 0);
  EXPECT_EQ(FileWrite(s.get(), "abc", 3), 0);
  // Closing by hand checks the result; the wrapper then holds 0, so its destructor does not close
  // a second time.
  EXPECT_EQ(s.Close(), 0);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(Get(u"mem:new", &bytes));
  EXPECT_EQ(bytes, Bytes("abc"));

  // The library refuses a second stream of that name under "new only".
  EXPECT_EQ(FileCreate(u"mem:new", 0, 0, 0, 0x8000), TAV_E_CANNOT_CREATE);
  EXPECT_EQ(FileOpen(u"mem:absent", 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
  EXPECT_EQ(FileRemove(u"mem:new", 0), 0);
  EXPECT_FALSE(Get(u"mem:new", &bytes));
  // The library's own result for a missing stream passes through.
  EXPECT_EQ(FileRemove(u"mem:new", 0), TAV_E_NOT_FOUND);
}

TEST_F(RamStreams, ClosedHandleOfALibraryStreamIsInvalid) {
  Put(u"mem:s", Bytes("x"));
  // A bare handle instead of OpenStream, because the test goes on using the number after closing
  // it.
  const int32_t h = FileOpen(u"mem:s", 0, 0, 0, 0);
  ASSERT_GT(h, 0);
  EXPECT_EQ(FileClose(h), 0);
  uint8_t byte = 0;
  EXPECT_EQ(FileRead(h, &byte, 1), TAV_E_INVALID_HANDLE);
  EXPECT_EQ(FileWrite(h, &byte, 1), TAV_E_INVALID_HANDLE);
  EXPECT_EQ(FileSeek(h, 0, 0), TAV_E_INVALID_HANDLE);
  EXPECT_EQ(FileClose(h), TAV_E_INVALID_HANDLE);
}

TEST_F(RamStreams, AnsiEntriesHandMemNamesToTheLibraryToo) {
  // Stored under the wide name and opened by the narrow one, so the open succeeds only if both
  // reach the library as the same name.
  Put(u"mem:ansi", Bytes("narrow"));
  OpenStream s(FileOpenA("mem:ansi", 0, 0, 0, 0));
  ASSERT_GT(s.get(), 0);
  char buffer[8] = {};
  EXPECT_EQ(FileRead(s.get(), buffer, 8), 6);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_EQ(FileRemoveA("mem:ansi", 0), 0);
}

TEST_F(RamStreams, LongMemNamesAreRefusedBeforeTheLibrarySeesThem) {
  const std::u16string name = u"mem:" + std::u16string(256, u'r');  // 260 characters
  // The library itself takes the 260-character name, so the refusals below are the driver's own.
  Put(name, Bytes("long"));
  const int64_t before = platform::AllocCount();
  EXPECT_EQ(FileOpen(name.c_str(), 0, 0, 0, 0), TAV_E_CANNOT_OPEN);
  EXPECT_EQ(FileCreate(name.c_str(), 0, 0, 0, 0), TAV_E_CANNOT_CREATE);
  // An unchanged count shows that the name is refused before a stream record is allocated.
  EXPECT_EQ(platform::AllocCount(), before);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(Get(name, &bytes));
  EXPECT_EQ(bytes, Bytes("long")) << "a refused create must not empty the stream";
  // One character less fits the record.
  const std::u16string fits = name.substr(0, 259);
  // The shortened name is a different stream and needs contents of its own, or the open would fail
  // for want of a stream.
  Put(fits, Bytes("fits"));
  OpenStream s(FileOpen(fits.c_str(), 0, 0, 0, 0));
  EXPECT_GT(s.get(), 0);
}

TEST_F(RamStreams, RecordThatCannotBeAllocatedIsNoMemory) {
  AllocFailureGuard guard;
  Put(u"mem:m", Bytes("m"));
  // The failure has to last over both calls below, since each is expected to run out of memory.
  platform::SetAllocFailure(1, true);
  EXPECT_EQ(FileOpen(u"mem:m", 0, 0, 0, 0), TAV_E_NO_MEMORY);
  EXPECT_EQ(FileCreate(u"mem:m", 0, 0, 0, 0), TAV_E_NO_MEMORY);
  platform::SetAllocFailure(0);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(Get(u"mem:m", &bytes));
  // The create failed without emptying the existing stream, so running out of memory costs the
  // caller no data.
  EXPECT_EQ(bytes, Bytes("m"));
}

}  // namespace
}  // namespace tavpcx::test
