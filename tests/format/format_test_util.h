// Helpers of the format tests: warning boxes caught through the platform
// layer, and names asked for through the enumeration.
#pragma once

#include <tav/tavpcxn.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavpcx::test {

// The warning box's text about a tag library that is too old, for the PCX
// format, with the phrase that says what was loaded.
std::string VersionWarningText(const std::string& phrase);

struct Box {
  std::string text, caption;
  uint32_t type;
};

// While alive, warning boxes are recorded instead of shown.
class BoxRecorder {
 public:
  BoxRecorder();
  ~BoxRecorder();
  const std::vector<Box>& boxes() const;
};

// A name from a name-answering entry (narrow), or the status when it fails.
struct NameAnswer {
  int32_t status = 0;
  std::string name;
  int32_t length = -1;
};
using NameFn = int32_t(TAV_CALL*)(TavHostValue, TavHostValue, TavHostValue, TavHostValue,
                                  TavHostValue);
NameAnswer AskName(NameFn fn, int32_t item, int32_t format, int32_t subFormat = -1,
                   int32_t compression = -1, int32_t size = 128);

struct WideAnswer {
  int32_t status = 0;
  std::u16string name;
  int32_t length = -1;
};
WideAnswer AskWideName(NameFn fn, int32_t item, int32_t format, int32_t subFormat = -1,
                       int32_t compression = -1, int32_t size = 128);

}  // namespace tavpcx::test
