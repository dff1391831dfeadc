// Every scenario under failing stream calls and failing allocations of the
// platform layer: the 1st, 2nd, ... call fails, until a run goes through.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <tuple>

#include "faults/fault_harness.h"
#include "platform/platform.h"

namespace tavpcx::faults {
namespace {

using test::IoCall;
using test::RecordingIo;

// The first injected call's index, or -1.
int64_t FirstInjected(const RecordingIo& io) {
  const auto& calls = io.Calls();
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].injected) return int64_t(i);
  }
  return -1;
}

// The index of the n-th read, or -1 when fewer were made.
int64_t NthRead(const RecordingIo& io, int n) {
  const auto& calls = io.Calls();
  int reads = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    // The && counts a call just when it is a read, so n starts at 1, while the result is a
    // position in the whole call log. With the log write, read, read and n = 2, the answer is 2,
    // not 1.
    if (calls[i].call == IoCall::Read && ++reads == n) return int64_t(i);
  }
  return -1;
}

// The index of the n-th write, or -1 when fewer were made.
int64_t NthWrite(const RecordingIo& io, int n) {
  const auto& calls = io.Calls();
  int writes = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].call == IoCall::Write && ++writes == n) return int64_t(i);
  }
  return -1;
}

// The number of the n-th allocation since arming, counted from 0 on the process-wide counter, or
// -1 when fewer were made. Armed at 10 with n = 3, a counter of 13 gives 12, and a counter of 12
// gives -1 because the third never came.
int64_t NthAllocation(int n, int64_t allocsAtArm) {
  return platform::AllocCount() - allocsAtArm >= n ? allocsAtArm + n - 1 : -1;
}

// A row holds a name, how to arm the n-th failure, how to disarm it, and how to find the failed
// call afterwards. The allocation rows ignore the stream because their switch belongs to the
// platform layer, and they set the first trailing flag. The second flag marks the rows that go on
// failing after the n-th call. The names become part of test names, so they must stay unique and
// keep to letters, digits and underscores.
const Injection kInjections[] = {
    {"StreamCallFails", [](RecordingIo& io, int n) { io.FailNth(IoCall::Any, n, TAV_E_DISK_FULL); },
     [](RecordingIo& io) { io.ClearFailures(); },
     [](const RecordingIo& io, int, int64_t) { return FirstInjected(io); }},
    {"StreamFailsFromThenOn",
     [](RecordingIo& io, int n) { io.FailFrom(IoCall::Any, n, TAV_E_READ_FAILED); },
     [](RecordingIo& io) { io.ClearFailures(); },
     [](const RecordingIo& io, int, int64_t) { return FirstInjected(io); }, false, true},
    {"ReadComesShort", [](RecordingIo& io, int n) { io.ShortRead(n, 3); },
     [](RecordingIo& io) { io.ClearFailures(); },
     [](const RecordingIo& io, int n, int64_t) { return NthRead(io, n); }},
    // As on a full disk: the write stores its first bytes, then fails.
    {"WriteComesShort", [](RecordingIo& io, int n) { io.ShortWrite(n, 5, TAV_E_DISK_FULL); },
     [](RecordingIo& io) { io.ClearFailures(); },
     [](const RecordingIo& io, int n, int64_t) { return NthWrite(io, n); }},
    {"AllocationFails", [](RecordingIo&, int n) { platform::SetAllocFailure(n); },
     [](RecordingIo&) { platform::SetAllocFailure(0); },
     [](const RecordingIo&, int n, int64_t at) { return NthAllocation(n, at); }, true},
    {"AllocationsFailFromThenOn",
     [](RecordingIo&, int n) { platform::SetAllocFailure(n, /*sticky*/ true); },
     [](RecordingIo&) { platform::SetAllocFailure(0); },
     [](const RecordingIo&, int n, int64_t at) { return NthAllocation(n, at); }, true, true},
};

// The parameters are indices, first into Scenarios() and then into kInjections.
class Faults : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(Faults, EveryRunEndsWithACodeAndLosesNothingItMayNot) {
  const Scenario& scenario = Scenarios().at(std::get<0>(GetParam()));
  const Injection& injection = kInjections[std::get<1>(GetParam())];
  // The row is recognised by its name, so renaming it in kInjections means changing the text here
  // too. Without the skip, no read would fail and the check for at least one run below could not
  // be relied on.
  if (scenario.document == nullptr && std::string(injection.name) == "ReadComesShort") {
    GTEST_SKIP() << "a document being created is never read";
  }
  // An empty allowed list marks a scenario that writes nothing, so a short write would never
  // strike.
  if (scenario.allowed.empty() && std::string(injection.name) == "WriteComesShort") {
    GTEST_SKIP() << "a reading scenario writes nothing";
  }
  const Summary summary = RunUntilThrough(scenario, injection);
  // Every scenario makes stream calls and allocations.
  EXPECT_GT(summary.runs, 0);
  RecordProperty("runs", summary.runs);
  std::printf("[ faults   ] %s, %s: %s\n", scenario.name, injection.name,
              Describe(summary).c_str());
}

// Range leaves out its end, so the sizes pair each scenario with each injection, and a new row in
// either table is picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Scenarios, Faults,
                         ::testing::Combine(::testing::Range<size_t>(0, Scenarios().size()),
                                            ::testing::Range<size_t>(0, std::size(kInjections))),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
                           return std::string(Scenarios().at(std::get<0>(info.param)).name) + "_" +
                                  kInjections[std::get<1>(info.param)].name;
                         });

}  // namespace
}  // namespace tavpcx::faults
