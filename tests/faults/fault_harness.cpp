#include "faults/fault_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/platform.h"

namespace tavpcx::faults {
namespace {

// More runs than any scenario makes calls: a scenario still failing here
// never runs through.
constexpr int kMaxRuns = 20000;

// Handles the driver opened or created and never handed to close.
std::set<int32_t> UnclosedHandles(const test::RecordingIo& io) {
  std::set<int32_t> open;
  for (const test::IoCallRecord& r : io.Calls()) {
    if ((r.call == test::IoCall::Open || r.call == test::IoCall::Create) && r.result > 0) {
      open.insert(r.result);
    }
    if (r.call == test::IoCall::Close) open.erase(r.handle);
  }
  return open;
}

// Closes that the fault failed: the double keeps such a handle open, as
// nothing could close it.
int InjectedCloses(const test::RecordingIo& io) {
  int n = 0;
  for (const test::IoCallRecord& r : io.Calls()) {
    if (r.call == test::IoCall::Close && r.injected && r.handle > 0) ++n;
  }
  return n;
}

}  // namespace

Summary RunUntilThrough(const Scenario& scenario, const Injection& injection) {
  Summary summary;
  const World world = scenario.world();
  const Bytes original = scenario.document != nullptr ? scenario.document(world) : Bytes();
  for (int n = 1; n <= kMaxRuns; ++n) {
    test::RecordingIo io;
    if (scenario.document != nullptr) io.SetFile(world.stream, original);
    int32_t status = 0;
    int64_t reached = -1;
    int64_t beforeClose = -1;
    int64_t made = 0;  // calls or allocations of the whole run
    {
      std::optional<Host> host;
      host.emplace(io, world, scenario.kind, injection.table);
      const int64_t allocsAtArm = g_allocationCount();
      injection.arm(io, n);
      try {
        scenario.run(*host, world);
        status = host->status();
        beforeClose =
            injection.countsAllocations ? host->allocsBeforeClose() : host->callsBeforeClose();
        host.reset();  // frees the instance with the fault still armed
      } catch (const std::exception& e) {
        // Every entry point returns a code; nothing may be thrown through one.
        injection.disarm(io);
        ADD_FAILURE() << scenario.name << ", " << injection.name << " " << n
                      << ": an exception left the driver: " << e.what();
        return summary;
      }
      injection.disarm(io);
      reached = injection.reachedAt(io, n, allocsAtArm);
      made = injection.countsAllocations ? g_allocationCount() : int64_t(io.Calls().size());
    }
    SCOPED_TRACE(std::string(scenario.name) + ", " + injection.name + " " + std::to_string(n));
    const std::string outcome = Outcome(io, world);
    // The calls of the first failing run are shown; later ones only say what
    // failed. TAV_FAULTS_TRACE=n prints the calls of run n.
    const std::string trace = ::testing::Test::HasFailure() ? std::string() : io.Trace();
    if (const char* wanted = std::getenv("TAV_FAULTS_TRACE"); wanted && std::atoi(wanted) == n) {
      std::printf("run %d: status %d, outcome \"%s\"\n%s", n, status, outcome.c_str(),
                  io.Trace().c_str());
    }
    EXPECT_TRUE(UnclosedHandles(io).empty()) << "a stream was left open\n" << trace;
    EXPECT_EQ(io.OpenHandles(), InjectedCloses(io)) << trace;
    if (reached < 0) {
      // Past the last call: the scenario runs through.
      EXPECT_EQ(status, 0);
      EXPECT_EQ(outcome, scenario.complete);
      break;
    }
    ++summary.runs;
    ++summary.outcomes[outcome];
    EXPECT_TRUE(status == 0 || IsKnownCode(status)) << "status " << status;
    if (scenario.allowed.empty()) {  // a reading scenario
      EXPECT_EQ(io.File(world.stream), original) << "a reading scenario changed the stream";
    }
    // The close reports nothing; a fault that reaches into it (a sticky one
    // fails every call the close makes) may leave what the close leaves.
    const bool inClose =
        beforeClose >= 0 && (reached >= beforeClose || (injection.sticky && made > beforeClose));
    if (status == 0 && !inClose) {
      // A fault met before the close and reported as success must have
      // been made good.
      EXPECT_EQ(outcome, scenario.complete) << "a failure reported as success\n" << trace;
    } else if (outcome != scenario.complete) {
      const auto allowed = scenario.allowed.find(outcome);
      EXPECT_NE(allowed, scenario.allowed.end())
          << "outcome \"" << outcome << "\" (status " << status << ")\n"
          << trace;
      if (allowed != scenario.allowed.end()) {
        // Where the stream (or the memory) fails once and recovers, what
        // these windows leave is made good: the cut or the directory that
        // follows succeeds.
        EXPECT_TRUE(injection.sticky || !NeedsLastingFailure(allowed->second))
            << "outcome \"" << outcome << "\" (" << WindowName(allowed->second)
            << ") after a failure that did not last\n"
            << trace;
        ++summary.windows[allowed->second];
        if (DamagesOldPage(allowed->second)) ++summary.damaged;
      }
    }
  }
  return summary;
}

std::string Describe(const Summary& summary) {
  std::ostringstream out;
  out << summary.runs << " runs;";
  for (const auto& [outcome, runs] : summary.outcomes) out << " \"" << outcome << "\" x" << runs;
  out << "; a page of before damaged in " << summary.damaged << " runs";
  for (const auto& [window, runs] : summary.windows) {
    if (DamagesOldPage(window)) out << " (" << WindowName(window) << " x" << runs << ")";
  }
  return out.str();
}

}  // namespace tavpcx::faults
