// A page open for writing that fails part-way (here: the tag library runs
// out of memory while the page's tags are made, after a replace has already
// moved the old page aside) leaves the page list and the document as they
// were. The tag library's allocations are failed through this program's
// replacement of the global operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "failing_new/failing_new.h"
#include "write/write_support.h"

namespace {

// 0: no failure armed; n: the n-th allocation from now fails.
std::atomic<int> g_countdown{0};
std::atomic<int> g_injected{0};

bool FailThisOne() {
  int n = g_countdown.load();
  while (n > 0 && !g_countdown.compare_exchange_weak(n, n - 1)) {
  }
  if (n == 1) {
    ++g_injected;
    return true;
  }
  return false;
}

}  // namespace

// The failing operator new asks here.
bool tavpcx::test::ShouldFailAllocation() { return FailThisOne(); }

namespace tavpcx::write {
namespace {

struct Case {
  const char* name;
  int32_t kind;
  int32_t pageNo, mode;
};

class FailedWriteOpen : public ::testing::TestWithParam<Case> {};

TEST_P(FailedWriteOpen, LeavesThePageListAndTheStreamAsTheyWere) {
#if defined(_WIN32)
  GTEST_SKIP()
      << "the tag library DLL carries its own operator new, which this program cannot fail";
#endif
  const Case& c = GetParam();
  const Image pages[3] = {Pattern(40, 5, 1, 1, 1), Pattern(50, 6, 1, 1, 2),
                          Pattern(60, 7, 1, 1, 3)};
  test::RecordingIo io;
  {
    Session session(&io, "doc", c.kind);
    ASSERT_EQ(session.Open(), 0);
    for (int32_t p = 1; p <= (c.kind == TAV_KIND_DCX ? 3 : 1); ++p) {
      WriteImage(session, p, TAV_PAGE_INSERT, pages[p - 1]);
    }
  }
  const Bytes original = io.File(u"doc");
  int failedOpens = 0;
  for (int k = 1; k < 400; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    io.SetFile(u"doc", original);
    Session session(&io, "doc");
    ASSERT_EQ(session.Open(), 0);
    const std::vector<int32_t> offsets = session.Offsets();
    PcxPage* page = nullptr;
    const int before = g_injected.load();
    g_countdown = k;
    const int32_t status = TavPcxPageOpen(session.doc(), &page, c.pageNo, c.mode);
    g_countdown = 0;
    if (g_injected.load() == before) {
      // Past the open's last allocation: it succeeded, and the search ends.
      ASSERT_EQ(status, 0);
      ASSERT_EQ(TavPcxPageClose(page), 0);
      break;
    }
    if (status == 0) {
      ASSERT_EQ(TavPcxPageClose(page), 0);
    } else {
      ++failedOpens;
      EXPECT_EQ(session.Error(), status);
    }
    EXPECT_EQ(session.Offsets(), offsets);
    EXPECT_EQ(session.doc()->deletedOffsetsTag, nullptr);
    ASSERT_EQ(session.Close(), 0);
    EXPECT_EQ(io.File(u"doc"), original);
  }
  // The page's tags are made after the replace has deleted the old page:
  // many of the failures come after that point.
  EXPECT_GT(failedOpens, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedWriteOpen,
    ::testing::Values(Case{"DcxReplace", TAV_KIND_DCX, 2, TAV_PAGE_REPLACE},
                      Case{"DcxReplaceLast", TAV_KIND_DCX, 3, TAV_PAGE_REPLACE},
                      Case{"DcxInsert", TAV_KIND_DCX, 2, TAV_PAGE_INSERT},
                      Case{"PcxReplace", TAV_KIND_PCX, 1, TAV_PAGE_REPLACE}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavpcx::write
