// The peak memory of some work, measured in a child process of its own (its
// ru_maxrss), so that what the test itself holds does not count. POSIX only.
#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tavpcx::test {

// KiB at the child's peak; -1 when work throws, returns nonzero, or the child
// cannot be made.
inline long PeakOfChild(const std::function<int()>& work) {
  const pid_t child = fork();
  if (child == 0) {
    int status = 1;
    try {
      status = work();
    } catch (...) {
    }
    _exit(status);
  }
  int status = -1;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

}  // namespace tavpcx::test
#endif
