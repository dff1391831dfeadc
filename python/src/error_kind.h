// What kind of failure a tavdoc error is, as the package's exceptions tell
// them apart.
#pragma once

#include <tav/tavdoc.hpp>

namespace tavpcx::python {

// tavdoc's kind; for errors it leaves as Other, what the code, the words
// and the file system tell. One of "not_found", "permission_denied", "not_a_document", "damaged",
// "no_space", "busy", "too_large", "unsupported", "network", "invalid_argument", "other".
const char* ErrorKindOf(const doc::Error& error);

}  // namespace tavpcx::python
