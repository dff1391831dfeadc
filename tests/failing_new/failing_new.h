// A replacement of the global operator new whose allocations can be failed:
// linked only into the test programs that fail C++ allocations (the tag
// library's among them). Each such program decides, in its own
// ShouldFailAllocation(), which allocation fails.
#pragma once

namespace tavpcx::test {

// Called for every allocation through operator new; true makes it fail (the
// throwing forms then throw std::bad_alloc, the nothrow forms give null).
bool ShouldFailAllocation();

}  // namespace tavpcx::test
