// The causes of failures in the user's words: what the system says about a
// file that cannot be opened or created, and what the bytes of a document
// say about one the driver cannot read. The driver gives codes only, so the
// cause is found out afresh: the failing call made once more through the
// platform layer, which keeps the system's error, or the stream's size and
// first bytes looked at.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <tav/tavdoc.hpp>

namespace tavpcx::doc::failure {

enum class Intent { Read, Edit, Create };
// The intent of the driver's stream flags (tag 2314).
Intent IntentOf(int32_t streamFlags);

// The Error for a failed open of stream (a path, a "mem:" name or a URL),
// told about as name: driverError with its cause (and kind) found out where
// that can be done, else driverError unchanged. An error whose cause is
// already more than its code's text is left as it is.
Error OfOpen(const Error& driverError, const std::string& name, const std::string& stream,
             Intent intent);

// The same for a document whose bytes the caller held.
Error OfBytes(const Error& driverError, const std::string& name, std::span<const uint8_t> bytes);

// Bytes in the stream, -1 when they cannot be known (not a plain path).
int64_t SizeOf(const std::string& stream);

// The system error number (Win32 numbering) in words and its kind.
struct Cause {
  ErrorKind kind;
  std::string words;
};
Cause OfSystemError(uint32_t error, const std::string& systemText);

// The cause found for URLs: "" until the internet library tells its
// failures (see the hook in failure.cpp).
std::string UrlCause();

}  // namespace tavpcx::doc::failure
