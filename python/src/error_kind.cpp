/*
 * Turns a document error into one of a fixed set of words, returned as string literals that
 * callers need not free. A kind the library has already settled is translated directly; the rest
 * is judged by error code, then by phrases in the cause text. Failures to open or create a file
 * also look at the name and at the disk as it is now, so the answer can differ from the state at
 * the moment of failure.
 */
#include "error_kind.h"

#include <tav/tavbase.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tavpcx::python {
namespace {

bool Has(const std::string& text, const char* words) {
  return text.find(words) != std::string::npos;
}

// A file that could not be opened or created: what the file system says of
// it, the driver's code having no errno.
const char* KindOfUnopened(const doc::Error& e) {
  if (Has(e.cause(), "no such file")) return "not_found";
  const std::string& name = e.document();
  if (Has(name, "://") && name.rfind("file://", 0) != 0) return "network";
  if (name.empty() || Has(name, "://") || name.rfind("mem:", 0) == 0) return "other";
  namespace fs = std::filesystem;
  // The error_code overloads return false when a query fails, so classifying one error doesn't
  // throw another.
  std::error_code ec;
  const fs::path path(name);
  if (fs::exists(path, ec)) {
    return ::access(name.c_str(), e.code() == TAV_E_CANNOT_CREATE ? W_OK : R_OK) != 0
               ? "permission_denied"
               : "other";
  }
  // A bare name such as "a.pcx" has no parent path, so the current directory is examined instead.
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (!fs::is_directory(parent, ec)) return "not_found";
  return ::access(parent.c_str(), W_OK) != 0 ? "permission_denied" : "other";
}

// For errors that tavdoc does not classify yet: the code and the words.
const char* KindOfUnclassified(const doc::Error& e) {
  const std::string& cause = e.cause();
  switch (e.code()) {
    case TAV_E_READ_FAILED: return "damaged";
    case TAV_E_NO_MEMORY:
    case TAV_E_RESOURCES: return "too_large";
    case TAV_E_CANNOT_OPEN:
    case TAV_E_CANNOT_CREATE: return KindOfUnopened(e);
    case 0:
      // The library's own refusals, told by their words.
      if (Has(cause, "no such file")) return "not_found";
      if (Has(cause, "cannot decode") || Has(cause, "cannot be stored") ||
          Has(cause, "does not fit") || Has(cause, "needs a trailing palette")) {
        return "unsupported";
      }
      // Order matters: a message with both "does not fit" and "row " has already been called
      // unsupported above.
      if (Has(cause, "row ") || Has(cause, "cannot be decoded") ||
          Has(cause, "bytes cannot hold")) {
        return "damaged";
      }
      if (Has(cause, "too large")) return "too_large";
      return "invalid_argument";
    default: return "other";
  }
}

}  // namespace

const char* ErrorKindOf(const doc::Error& e) {
  switch (e.kind()) {
    case doc::ErrorKind::NotFound: return "not_found";
    case doc::ErrorKind::PermissionDenied: return "permission_denied";
    case doc::ErrorKind::NotADocument: return "not_a_document";
    case doc::ErrorKind::Damaged: return "damaged";
    case doc::ErrorKind::NoSpace: return "no_space";
    case doc::ErrorKind::Busy: return "busy";
    case doc::ErrorKind::TooLarge: return "too_large";
    case doc::ErrorKind::Unsupported: return "unsupported";
    case doc::ErrorKind::Network: return "network";
    case doc::ErrorKind::InvalidArgument: return "invalid_argument";
    case doc::ErrorKind::Other: break;
  }
  // Reached for Other, and for a value outside the enumerators, since the switch has no default.
  return KindOfUnclassified(e);
}

}  // namespace tavpcx::python
