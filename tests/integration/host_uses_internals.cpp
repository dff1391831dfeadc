// A host that reaches for the driver's and the platform layer's internal
// headers: both refuse it.
#include "document/pcx_doc.h"
#include "platform/platform.h"
