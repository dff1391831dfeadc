// Page lists as users write them ("1,3-5,8-") and output name patterns
// ("page-%03d.png").
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavpcx::tool {

// A mistake in what the user typed: reported with exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PageRange {
  int32_t first = 1;
  int32_t last = 0;  // 0: to the end
};

// Parses a list of pages and ranges, counted from 1: "3", "3-5", "8-" (to the
// end), separated by commas. Throws UsageError.
std::vector<PageRange> ParsePageList(const std::string& text);

// The pages of the list in a document of count pages, in the order given.
// A page beyond the count is an error (std::runtime_error naming it).
std::vector<int32_t> ResolvePages(const std::vector<PageRange>& list, int32_t count);

// An output name pattern: "%d", with an optional printf width ("%03d"),
// stands for the page number; "%%" for a percent sign. Throws UsageError for
// any other conversion or for more than one page number.
class NamePattern {
 public:
  explicit NamePattern(std::string pattern);
  bool HasNumber() const { return hasNumber_; }
  std::string Name(int32_t page) const;

 private:
  std::string before_, after_;
  bool hasNumber_ = false;
  bool zeros_ = false;
  int width_ = 0;
};

}  // namespace tavpcx::tool
