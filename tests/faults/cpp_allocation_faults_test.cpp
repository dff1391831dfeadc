// Every scenario with the 1st, 2nd, ... C++ allocation failing: those of the
// tag library (tags, tag lists and their values) and of the driver's own
// C++ code, reached through this program's replacement of operator new.
// Only allocations made while the driver works are counted and failed: the
// test's own, and those of the recording stream double, never fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "document/pcx_doc.h"
#include "failing_new/failing_new.h"
#include "faults/fault_harness.h"
#include "platform/platform.h"

namespace {

// Above 0 while a scenario runs, except inside the stream double's entries.
thread_local int t_armed = 0;
std::atomic<int64_t> g_counted{0};
std::atomic<int64_t> g_failAt{0};  // 0: none
std::atomic<bool> g_sticky{false};

bool FailThisOne() {
  if (t_armed <= 0) return false;
  const int64_t number = ++g_counted;
  const int64_t failAt = g_failAt.load();
  return failAt != 0 && (number == failAt || (number > failAt && g_sticky.load()));
}

}  // namespace

// The failing operator new asks here.
bool tavpcx::test::ShouldFailAllocation() { return FailThisOne(); }

namespace tavpcx::faults {
namespace {

using test::RecordingIo;

// The double's table, with the failures paused inside its entries.
struct Paused {
  Paused() { --t_armed; }
  ~Paused() { ++t_armed; }
};
// The double's entries serve the newest double alive; any double's table
// reaches them.
IoFns g_inner{};
const IoFns* Inner() { return &g_inner; }
int32_t TAV_CALL Create(const void* n, int32_t k, int32_t s, TavBase b, uint32_t f) {
  Paused p;
  return Inner()->create(n, k, s, b, f);
}
int32_t TAV_CALL Open(const void* n, int32_t k, int32_t s, TavBase b, uint32_t f) {
  Paused p;
  return Inner()->open(n, k, s, b, f);
}
int32_t TAV_CALL Remove(const void* n, int32_t r) {
  Paused p;
  return Inner()->remove(n, r);
}
int32_t TAV_CALL Close(int32_t h) {
  Paused p;
  return Inner()->close(h);
}
int32_t TAV_CALL Write(int32_t h, const void* b, int32_t c) {
  Paused p;
  return Inner()->write(h, b, c);
}
int32_t TAV_CALL Read(int32_t h, void* b, int32_t c) {
  Paused p;
  return Inner()->read(h, b, c);
}
int32_t TAV_CALL Seek(int32_t h, int32_t o, int32_t r) {
  Paused p;
  return Inner()->seek(h, o, r);
}
const IoFns kPausingTable = {
    TAV_IO_VERSION_WIDE, 0, Create, Remove, Open, Close, Write, Read, Seek, {}};

int64_t Counted() { return g_counted.load(); }

Injection NewFails(bool sticky) {
  Injection injection;
  injection.name = sticky ? "NewFailsFromThenOn" : "NewFails";
  injection.arm = [sticky](RecordingIo& io, int n) {
    g_inner = *io.Table();
    g_sticky = sticky;
    g_failAt = g_counted.load() + n;
    ++t_armed;
  };
  injection.disarm = [](RecordingIo&) {
    --t_armed;
    g_failAt = 0;
  };
  injection.reachedAt = [](const RecordingIo&, int n, int64_t countedAtArm) -> int64_t {
    return g_counted.load() - countedAtArm >= n ? countedAtArm + n - 1 : -1;
  };
  injection.countsAllocations = true;
  injection.sticky = sticky;
  injection.table = &kPausingTable;
  return injection;
}

class NewFaults : public ::testing::TestWithParam<std::tuple<size_t, bool>> {
 protected:
  void SetUp() override { g_allocationCount = Counted; }
  void TearDown() override { g_allocationCount = platform::AllocCount; }
};

TEST_P(NewFaults, EveryRunEndsWithACodeAndLosesNothingItMayNot) {
#if defined(_WIN32)
  GTEST_SKIP()
      << "the tag library DLL has an operator new of its own, which this program cannot fail";
#endif
  const Scenario& scenario = Scenarios().at(std::get<0>(GetParam()));
  const Injection injection = NewFails(std::get<1>(GetParam()));
  const Summary summary = RunUntilThrough(scenario, injection);
  EXPECT_GT(summary.runs, 0);
  RecordProperty("runs", summary.runs);
  std::printf("[ faults   ] %s, %s: %s\n", scenario.name, injection.name,
              Describe(summary).c_str());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, NewFaults,
                         ::testing::Combine(::testing::Range<size_t>(0, Scenarios().size()),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>>& info) {
                           return std::string(Scenarios().at(std::get<0>(info.param)).name) +
                                  (std::get<1>(info.param) ? "_NewFailsFromThenOn" : "_NewFails");
                         });

}  // namespace
}  // namespace tavpcx::faults

namespace tavpcx::faults {
namespace {

std::vector<int32_t> Values(Tag tag) {
  std::vector<int32_t> out;
  int32_t count = 0;
  if (tag == nullptr || TagGetCount(tag, &count) != 0) return out;
  for (int32_t i = 1; i < count; ++i) {
    int32_t v = 0;
    TagGetValues(tag, i, TAV_FT_LONG, 1, &v);
    out.push_back(v);
  }
  return out;
}

// A deletion whose offset the deleted pages' list could not take (no memory
// to grow it) took the page out of the list all the same and reported
// success: compaction never learnt of the gap, and the deleted page's bytes
// read for good as part of the page before them.
TEST(DeletedOffset, IsKeptOrThePageStaysListed) {
#if defined(_WIN32)
  GTEST_SKIP()
      << "the tag library DLL has an operator new of its own, which this program cannot fail";
#endif
  const World world = DcxWorld();
  int failed = 0;
  for (int n = 1; n < 100; ++n) {
    SCOPED_TRACE(n);
    RecordingIo io;
    io.SetFile(world.stream, DcxBytes(world));
    Host host(io, world, TAV_KIND_DCX);
    host.Open();
    ASSERT_TRUE(host.ok());
    // A first deletion makes the list; the second has to grow it.
    ASSERT_EQ(TavPcxDocPageDelete(host.doc(), 3, 3), 0);
    const std::vector<int32_t> listed = Values(host.doc()->pageOffsetsTag);
    const std::vector<int32_t> deleted = Values(host.doc()->deletedOffsetsTag);
    ASSERT_EQ(listed.size(), 2u);
    const int64_t counted = Counted();
    g_sticky = false;
    g_failAt = counted + n;
    ++t_armed;
    const int32_t status = TavPcxDocPageDelete(host.doc(), 2, 2);
    --t_armed;
    g_failAt = 0;
    const bool reached = Counted() - counted >= n;
    if (status == 0) {
      EXPECT_EQ(Values(host.doc()->pageOffsetsTag), std::vector<int32_t>{listed[0]});
      EXPECT_EQ(Values(host.doc()->deletedOffsetsTag),
                (std::vector<int32_t>{deleted[0], listed[1]}));
    } else {
      ++failed;
      EXPECT_EQ(status, TAV_TAG_E_NO_MEMORY);
      EXPECT_EQ(TavPcxError(host.doc()), status);
      EXPECT_EQ(Values(host.doc()->pageOffsetsTag), listed);
      EXPECT_EQ(Values(host.doc()->deletedOffsetsTag), deleted);
    }
    if (!reached) break;
  }
  EXPECT_GT(failed, 0) << "the deleted pages' list never had to grow";
}

}  // namespace
}  // namespace tavpcx::faults

namespace tavpcx::faults {
namespace {

// The POSIX back-end's registry of global blocks was made on the heap at its
// first use: when that first use came while memory was short, GlobalAlloc
// threw bad_alloc and lost the block it had just made. Each test case runs in
// a process of its own under ctest, so this is the process's first use.
TEST(GlobalMemory, FirstUseWhileMemoryIsShortNeitherThrowsNorLeaks) {
#if defined(_WIN32)
  GTEST_SKIP() << "the Win32 back-end keeps no registry of its own";
#endif
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    platform::GlobalHandle block = nullptr;
    g_sticky = true;
    g_failAt = Counted() + n;
    ++t_armed;
    bool threw = false;
    try {
      block = platform::GlobalAlloc(platform::kMemMoveable, 8);
    } catch (...) {
      threw = true;
    }
    --t_armed;
    g_failAt = 0;
    EXPECT_FALSE(threw);
    if (block != nullptr) {
      EXPECT_EQ(platform::GlobalFree(block), nullptr);
    }
  }
  // And the registry works afterwards.
  platform::GlobalHandle block = platform::GlobalAlloc(platform::kMemMoveable, 8);
  ASSERT_NE(block, nullptr);
  void* data = platform::GlobalLock(block);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(platform::GlobalHandleOf(data), block);
  EXPECT_EQ(platform::GlobalFree(block), nullptr);
}

}  // namespace
}  // namespace tavpcx::faults
