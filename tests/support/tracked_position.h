// The driver's tracked stream position seen through the stream's calls: the
// driver takes the stream to stand at a place when putting it there costs no
// seek, and knows no place when putting it even where it stands seeks.
#pragma once

#include <gtest/gtest.h>

#include "document/stream_bookkeeping.h"
#include "support/io_double.h"

namespace tavpcx::test {

// Places the stream at `at` as the driver does before an access there.
inline ::testing::AssertionResult PlacesWithoutSeek(PcxDoc* doc, const RecordingIo& io,
                                                    int32_t at) {
  const size_t seeks = io.Count(IoCall::Seek);
  if (!document::PlaceStream(doc, at)) {
    return ::testing::AssertionFailure() << "the stream could not be placed at " << at;
  }
  if (io.Count(IoCall::Seek) != seeks) {
    return ::testing::AssertionFailure()
           << "placing the stream at " << at << " seeks: the driver took it to be elsewhere";
  }
  return ::testing::AssertionSuccess();
}

// Places the stream where it stands; the driver must seek to get there.
inline ::testing::AssertionResult PositionIsUnknown(PcxDoc* doc, const RecordingIo& io) {
  const int32_t at = io.Position(doc->stream);
  const size_t seeks = io.Count(IoCall::Seek);
  document::PlaceStream(doc, at);
  if (io.Count(IoCall::Seek) == seeks) {
    return ::testing::AssertionFailure()
           << "placing the stream at " << at << " without a seek: the driver took it as known";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tavpcx::test
