// The bound on new pages that an edit holds in memory, set for one test and
// put back after it.
#pragma once

#include <cstdint>
#include <tav/tavdoc.hpp>

namespace tavpcx::test {

class HeldBytes {
 public:
  explicit HeldBytes(uint64_t bytes) : saved_(doc::HeldPageBytes()) {
    doc::SetHeldPageBytes(bytes);
  }
  ~HeldBytes() { doc::SetHeldPageBytes(saved_); }
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;

 private:
  uint64_t saved_;
};

}  // namespace tavpcx::test
