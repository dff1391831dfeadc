/* The three public headers of the host libraries compile as C. */
#include "tav/tavlocn.h"
#include "tav/tavramn.h"
#include "tav/tavtiffn.h"

int tav_host_headers_as_c(void) {
  Tag tag = TagCreate(TAV_TAG_E_NULL < 0 ? 1 : 0, TAV_FT_LONG, 0);
  int32_t value = -1;
  LocHandle handle = 0;
  const IoFns* io = RIOGetIOFuncsW();
  TagSetLong(tag, 42);
  TagGetLong(tag, &value);
  TagFree(tag);
  (void)handle;
  return value == 42 && io->version == TAV_IO_VERSION_WIDE ? (int)sizeof(IoFns) : -1;
}
