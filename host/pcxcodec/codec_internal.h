// Shared pieces of the codec's sources: layout checks and error reports.
#pragma once

#include <tav/pcxcodec.hpp>

namespace tavpcx::host::codec::detail {

// A failure whose position is a byte of the decoded image.
CodecResult FailAt(CodecError error, const PcxLayout& layout, size_t imagePos, size_t inputOffset,
                   std::string message);
CodecResult Fail(CodecError error, std::string message);

// "bytesPerLine 0, planes 1, lines 5"
std::string DescribeLayout(const PcxLayout& layout);

// "line 3, plane 1, byte 12" for a byte of the decoded image.
std::string DescribePosition(const PcxLayout& layout, size_t imagePos);

}  // namespace tavpcx::host::codec::detail
