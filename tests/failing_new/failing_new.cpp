/*
 * Replaces the global operator new and delete, so that ShouldFailAllocation can refuse a C++
 * allocation before malloc is reached.
 */
#include "failing_new/failing_new.h"

#include <cstdlib>
#include <new>

namespace {

// Null means refused or out of memory. A request for 0 bytes asks for 1, since malloc(0) may
// return null and would look like a failure.
void* Allocate(std::size_t size) {
  if (tavpcx::test::ShouldFailAllocation()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// Every form allocates with malloc and frees with free; the compiler cannot
// see that the replaced operators pair up.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Goes through the throwing form above, so a refusal throws here too and the hook is asked once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
