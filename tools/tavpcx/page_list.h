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

// One page number as a command's argument N. Throws UsageError, in the
// user's words ("page numbers start at 1").
int32_t ParsePageNumber(const std::string& text);

// The pages of the list in a document of count pages, in the order given.
// A page beyond the count is an error (std::runtime_error naming it).
std::vector<int32_t> ResolvePages(const std::vector<PageRange>& list, int32_t count);

// An output name pattern: "%d", with an optional printf width ("%03d"),
// stands for the page number, padded with zeros to the width ("%3d" too: a
// name has no spaces to sort by); "%%" for a percent sign. Throws UsageError
// for any other conversion or for more than one page number.
class NamePattern {
 public:
  explicit NamePattern(std::string pattern);
  // Names the tool makes itself, from parts taken as they stand (a document
  // named "fax 100%.dcx" gives "fax 100%-1.png"): before, the number padded
  // with zeros to width, after.
  static NamePattern Numbered(std::string before, int width, std::string after);
  static NamePattern Literal(std::string name);
  bool HasNumber() const { return hasNumber_; }
  std::string Name(int32_t page) const;

 private:
  NamePattern() = default;
  std::string before_, after_;
  bool hasNumber_ = false;
  int width_ = 0;
};

// The digits of count: the width that makes page names of a document of
// count pages sort in page order.
int DigitsOf(int32_t count);

}  // namespace tavpcx::tool
