// Runs a scenario with the 1st, 2nd, ... fault of one kind until a run no
// longer reaches the fault, checking every run: codes, streams closed,
// outcomes allowed, no failure reported as success.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "faults/fault_scenarios.h"

namespace tavpcx::faults {

struct Injection {
  const char* name;
  // Arms the n-th fault (1 = the first from now) on io or on the allocator.
  std::function<void(test::RecordingIo& io, int n)> arm;
  std::function<void(test::RecordingIo& io)> disarm;
  // The index in io.Calls() of the call the fault hit, or the number of
  // allocations made before it; -1 when this run did not reach it.
  std::function<int64_t(const test::RecordingIo& io, int n, int64_t allocsAtArm)> reachedAt;
  // True when reachedAt counts allocations (compared with
  // Host::allocsBeforeClose), false for stream calls.
  bool countsAllocations = false;
  // Every call (or allocation) after the n-th fails too.
  bool sticky = false;
  // The I/O table the instance gets in place of io's own, or null.
  const IoFns* table = nullptr;
};

struct Summary {
  int runs = 0;                         // runs that reached the fault
  std::map<std::string, int> outcomes;  // outcome -> runs
  std::map<Window, int> windows;        // why -> runs, outcomes other than complete
  int damaged = 0;                      // runs that damaged a page of before
};

// Runs scenario under injection; failures are reported through gtest.
Summary RunUntilThrough(const Scenario& scenario, const Injection& injection);

std::string Describe(const Summary& summary);

}  // namespace tavpcx::faults
