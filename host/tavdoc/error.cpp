// The library's one error type: the message, and the kind a program
// branches on.
#include <tav/tavbase.h>

#include <string>
#include <tav/tavdoc.hpp>

namespace tavpcx::doc {
namespace {

// Parts without a value drop out: an empty document, a page of 0 or less, a code of 0. With
// "a.dcx", page 2, cause "disk full" and code 7 the result is "a.dcx: page 2: disk full (7)".
std::string Message(int32_t code, const std::string& document, int32_t page,
                    const std::string& cause) {
  std::string m;
  if (!document.empty()) m += document + ": ";
  if (page > 0) m += "page " + std::to_string(page) + ": ";
  m += cause;
  if (code != 0) m += " (" + std::to_string(code) + ")";
  return m;
}

std::string CauseOf(int32_t code, std::string detail) {
  return detail.empty() ? std::string(TavErrorText(code)) : std::move(detail);
}

}  // namespace

// The switch has no default, so a compiler can warn when a new kind lacks a name here.
const char* ErrorKindName(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::NotFound: return "not-found";
    case ErrorKind::PermissionDenied: return "permission-denied";
    case ErrorKind::NotADocument: return "not-a-document";
    case ErrorKind::Damaged: return "damaged";
    case ErrorKind::NoSpace: return "no-space";
    case ErrorKind::Busy: return "busy";
    case ErrorKind::TooLarge: return "too-large";
    case ErrorKind::Unsupported: return "unsupported";
    case ErrorKind::Network: return "network";
    case ErrorKind::InvalidArgument: return "invalid-argument";
    case ErrorKind::Other: break;
  }
  return "other";
}

// Codes without a case, such as TAV_E_CANNOT_OPEN, become Other. failure::OfOpen can still find a
// more exact kind for those.
ErrorKind ErrorKindOf(int32_t code) noexcept {
  switch (code) {
    case TAV_E_NOT_FOUND: return ErrorKind::NotFound;
    case TAV_E_ACCESS_DENIED: return ErrorKind::PermissionDenied;
    case TAV_E_BAD_HEADER: return ErrorKind::NotADocument;
    // Data that end before the page's information says they do.
    case TAV_E_SHORT_READ: return ErrorKind::Damaged;
    case TAV_E_DISK_FULL: return ErrorKind::NoSpace;
    case TAV_E_LOCK_VIOLATION:
    case TAV_E_SHARING_BUFFER: return ErrorKind::Busy;
    case TAV_E_MISSING_FUNCTION:
    case TAV_E_HOST_TOO_OLD: return ErrorKind::Unsupported;
    // The library passes the driver valid parameters: what is left is a
    // page directory that is full.
    case TAV_E_NO_ROOM: return ErrorKind::TooLarge;
    case TAV_E_TAG_MISSING:
    case TAV_E_INVALID_HANDLE:
    case TAV_E_PAGE_NUMBER:
    case TAV_E_X_RANGE:
    case TAV_E_Y_RANGE:
    case TAV_TAG_E_NULL:
    case TAV_TAG_E_RANGE:
    case TAV_TAG_E_TYPE:
    case TAV_TAG_E_DUPLICATE: return ErrorKind::InvalidArgument;
    default: return ErrorKind::Other;
  }
}

// For callers that know just the code. Those that found a better kind themselves use the
// constructor below.
Error::Error(int32_t code, std::string document, int32_t page, std::string detail)
    : Error(ErrorKindOf(code), code, std::move(document), page, std::move(detail)) {}

// The cause is worked out twice, for what() and for cause_. The base is initialised before the
// members, so the message is built from document and detail while both are still whole; the moves
// come after.
Error::Error(ErrorKind kind, int32_t code, std::string document, int32_t page, std::string detail)
    : std::runtime_error(Message(code, document, page, CauseOf(code, detail))),
      kind_(kind),
      code_(code),
      document_(std::move(document)),
      page_(page),
      cause_(CauseOf(code, std::move(detail))) {}

// Code 0 stands for an error without a driver code, so it has no name.
const char* Error::codeName() const noexcept { return code_ == 0 ? "" : TavErrorName(code_); }

}  // namespace tavpcx::doc
