// Allocation failure injection, shared by both back-ends: tests use it to
// reach every out-of-memory path of the driver.
#include <atomic>

#include "platform/internal.h"

namespace tavpcx::platform {
namespace {

std::atomic<int64_t> g_allocCount{0};
// The number (in g_allocCount's counting) of the first allocation to fail; 0: none.
std::atomic<int64_t> g_failAt{0};
std::atomic<bool> g_sticky{false};

}  // namespace

void SetAllocFailure(int64_t nth, bool sticky) {
  if (nth <= 0) {
    g_failAt.store(0);
    g_sticky.store(false);
    return;
  }
  g_sticky.store(sticky);
  g_failAt.store(g_allocCount.load() + nth);
}

int64_t AllocCount() { return g_allocCount.load(); }

namespace internal {

bool AllocationShouldFail() {
  const int64_t number = g_allocCount.fetch_add(1) + 1;
  const int64_t failAt = g_failAt.load();
  if (failAt == 0) return false;
  return number == failAt || (number > failAt && g_sticky.load());
}

}  // namespace internal
}  // namespace tavpcx::platform
