/*
 * Parses the page lists, page numbers and output name patterns that users type, and applies them
 * to a document. ParsePageList checks only the form of a list, since the page count may not be
 * known yet; ResolvePages later sets the ranges against the count and spells out the pages.
 * NamePattern splits its pattern once, and Name then puts a page number between the two parts.
 * Mistakes in the typed text throw UsageError, whereas a page the document lacks is a plain
 * runtime_error.
 */
#include "page_list.h"

#include <cctype>
#include <cstdio>

namespace tavpcx::tool {
namespace {

// Reads digits from at and leaves at on the first character after them; whole serves only the
// messages.
int32_t Number(const std::string& text, size_t& at, const std::string& whole) {
  if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) {
    throw UsageError("bad page list '" + whole + "': a page number is expected");
  }
  int64_t v = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    v = v * 10 + (text[at++] - '0');
    // Checked after each digit, so v cannot overflow however long the input is, and the result
    // fits int32_t.
    if (v > 1000000) throw UsageError("bad page list '" + whole + "': page number too large");
  }
  if (v < 1) throw UsageError("bad page list '" + whole + "': pages count from 1");
  return int32_t(v);
}

}  // namespace

// Takes one range per round: "1,3-5,8-" gives {1,1}, {3,5} and {8,0}.
std::vector<PageRange> ParsePageList(const std::string& text) {
  std::vector<PageRange> list;
  size_t at = 0;
  if (text.empty()) throw UsageError("bad page list '': it is empty");
  for (;;) {
    PageRange r;
    r.first = Number(text, at, text);
    r.last = r.first;
    if (at < text.size() && text[at] == '-') {
      ++at;
      if (at == text.size() || text[at] == ',') {
        // Number never returns 0, so 0 is free to mean an open end.
        r.last = 0;
      } else {
        r.last = Number(text, at, text);
        if (r.last < r.first) {
          throw UsageError("bad page list '" + text + "': " + std::to_string(r.first) + "-" +
                           std::to_string(r.last) + " runs backwards");
        }
      }
    }
    list.push_back(r);
    // The end is accepted only after a range, so in "3," the comma leads to another round, where
    // Number throws.
    if (at == text.size()) break;
    if (text[at] != ',') {
      throw UsageError("bad page list '" + text + "': unexpected '" + text.substr(at, 1) + "'");
    }
    ++at;
  }
  return list;
}

int32_t ParsePageNumber(const std::string& text) {
  int64_t v = 0;
  for (char c : text) {
    // The digit test must come first, as the second half adds the digit to v. Signs and spaces are
    // refused too.
    if (!std::isdigit(static_cast<unsigned char>(c)) || (v = v * 10 + (c - '0')) > 1000000) {
      throw UsageError("'" + text + "' is no page number (page numbers start at 1)");
    }
  }
  if (text.empty() || v < 1) {
    throw UsageError("page numbers start at 1, and " + text + " was given");
  }
  return int32_t(v);
}

std::vector<int32_t> ResolvePages(const std::vector<PageRange>& list, int32_t count) {
  std::vector<int32_t> pages;
  for (const PageRange& r : list) {
    const int32_t last = r.last == 0 ? count : r.last;
    // Testing first as well catches "8-" in a document of 5 pages, which would otherwise run from
    // 8 to 5 and quietly select nothing.
    if (r.first > count || last > count) {
      const int32_t bad = r.first > count ? r.first : last;
      throw std::runtime_error("page " + std::to_string(bad) + ": no such page (the document has " +
                               std::to_string(count) + (count == 1 ? " page)" : " pages)"));
    }
    // Ranges may overlap: "2,1-2" gives 2, 1, 2.
    for (int32_t p = r.first; p <= last; ++p) pages.push_back(p);
  }
  return pages;
}

NamePattern::NamePattern(std::string pattern) {
  // Text goes to before_ until the number is met, then to after_: "page-%03d.pcx" gives "page-",
  // width 3 and ".pcx".
  std::string* part = &before_;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '%') {
      *part += c;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      *part += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    int width = 0;
    while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) {
      width = width * 10 + (pattern[j++] - '0');
      // The limit also keeps the padded number within the buffer of Name.
      if (width > 20) throw UsageError("bad output pattern '" + pattern + "': width too large");
    }
    if (j >= pattern.size() || pattern[j] != 'd') {
      throw UsageError("bad output pattern '" + pattern +
                       "': only %d (with a width such as %03d) and %% are understood");
    }
    if (hasNumber_) {
      throw UsageError("bad output pattern '" + pattern + "': more than one page number");
    }
    hasNumber_ = true;
    width_ = width;
    part = &after_;
    // Leaves i on the 'd', which the loop's increment then passes.
    i = j;
  }
}

NamePattern NamePattern::Numbered(std::string before, int width, std::string after) {
  NamePattern p;
  p.before_ = std::move(before);
  p.after_ = std::move(after);
  p.hasNumber_ = true;
  p.width_ = width;
  return p;
}

NamePattern NamePattern::Literal(std::string name) {
  NamePattern p;
  p.before_ = std::move(name);
  return p;
}

std::string NamePattern::Name(int32_t page) const {
  if (!hasNumber_) return before_;
  char number[32];
  // The width is a minimum: with 3, page 7 becomes "007" and page 1234 stays "1234".
  std::snprintf(number, sizeof number, "%0*d", width_, int(page));
  return before_ + number + after_;
}

// 120 is divided to 12 and then 1, giving 3; counts below 10, 0 among them, give 1.
int DigitsOf(int32_t count) {
  int digits = 1;
  for (; count >= 10; count /= 10) ++digits;
  return digits;
}

}  // namespace tavpcx::tool
