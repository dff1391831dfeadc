/*
 * Records warning boxes and puts questions to the name entries for the format tests. Creating a
 * recorder empties one process-wide list and hooks the platform layer, which then appends to it;
 * destroying it removes the hook but keeps the list. Recorders must therefore not overlap: a
 * second one clears the boxes of the first, and the first to end stops the recording for both. The
 * name helpers lend the entry a filled buffer and copy the text out on success alone.
 */
#include "tests/format/format_test_util.h"

#include "platform/platform.h"

namespace tavpcx::test {
namespace {

std::vector<Box>& Recorded() {
  static std::vector<Box> boxes;
  return boxes;
}

int Record(const char* text, const char* caption, uint32_t type) {
  Recorded().push_back({text ? text : "(null)", caption ? caption : "(null)", type});
  return 1;
}

}  // namespace

BoxRecorder::BoxRecorder() {
  Recorded().clear();
  platform::SetMessageBoxHook(Record);
}

BoxRecorder::~BoxRecorder() { platform::SetMessageBoxHook(nullptr); }

const std::vector<Box>& BoxRecorder::boxes() const { return Recorded(); }

NameAnswer AskName(NameFn fn, int32_t item, int32_t format, int32_t subFormat, int32_t compression,
                   int32_t size) {
  // Eight characters lie behind the stated room, and at least one counts as room: 128 gives 136, 0
  // gives 9.
  std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 1) + 8, '#');
  TavFormatText text{buffer.data(), size, -1};
  NameAnswer answer;
  answer.status = fn(item, format, subFormat, compression, reinterpret_cast<TavHostValue>(&text));
  answer.length = text.length;
  if (answer.status == 0 && size > 0) answer.name = buffer.data();
  return answer;
}

WideAnswer AskWideName(NameFn fn, int32_t item, int32_t format, int32_t subFormat,
                       int32_t compression, int32_t size) {
  std::vector<TavWChar> buffer(static_cast<size_t>(size > 0 ? size : 1) + 8, u'#');
  TavFormatText text{buffer.data(), size, -1};
  WideAnswer answer;
  answer.status = fn(item, format, subFormat, compression, reinterpret_cast<TavHostValue>(&text));
  answer.length = text.length;
  if (answer.status == 0 && size > 0) {
    // Relies on the entry ending the text with a zero, as the '#' filling holds none.
    for (size_t i = 0; buffer[i] != 0; ++i) answer.name += static_cast<char16_t>(buffer[i]);
  }
  return answer;
}

std::string VersionWarningText(const std::string& phrase) {
  return "Couldn't load file driver for Paintbrush (*.PCX) files.\n"
         "It requires a TAVTIFF library of version 51.180 or newer.\n"
         "The loaded version of TAVTIFF " +
         phrase +
         ".\n"
         "You may receive this warning for other file drivers also.";
}

}  // namespace tavpcx::test
