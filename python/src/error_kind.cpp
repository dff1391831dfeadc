#include "error_kind.h"

#include <tav/tavbase.h>

#include <string>

namespace tavpcx::python {
namespace {
bool Has(const std::string& text, const char* words) {
  return text.find(words) != std::string::npos;
}
}  // namespace

const char* ErrorKindOf(const doc::Error& e) {
  const std::string& cause = e.cause();
  switch (e.code()) {
    case TAV_E_NOT_FOUND: return "not_found";
    case TAV_E_ACCESS_DENIED: return "permission_denied";
    case TAV_E_BAD_HEADER: return "not_a_document";
    case TAV_E_SHORT_READ:
    case TAV_E_READ_FAILED: return "damaged";
    case TAV_E_NO_MEMORY:
    case TAV_E_RESOURCES: return "too_large";
    case TAV_E_DISK_FULL: return "no_space";
    case TAV_E_LOCK_VIOLATION:
    case TAV_E_SHARING_BUFFER: return "busy";
    case TAV_E_PAGE_NUMBER:
    case TAV_E_X_RANGE:
    case TAV_E_Y_RANGE: return "invalid_argument";
    case TAV_E_CANNOT_OPEN:
    case TAV_E_CANNOT_CREATE:
      if (Has(cause, "no such file")) return "not_found";
      return "other";
    case 0:
      // The library's own refusals, told by their words.
      if (Has(cause, "no such file")) return "not_found";
      if (Has(cause, "row ") || Has(cause, "cannot be decoded") || Has(cause, "cannot hold")) {
        return "damaged";
      }
      if (Has(cause, "cannot decode") || Has(cause, "cannot be stored") ||
          Has(cause, "does not fit") || Has(cause, "needs a trailing palette")) {
        return "unsupported";
      }
      if (Has(cause, "too large")) return "too_large";
      return "invalid_argument";
    default: return "other";
  }
}

}  // namespace tavpcx::python
