// The driver as this library meets it: loaded once per process by file name,
// its entry table filled through TavIFSetupEx; and the RAM-stream library,
// whose host calls carry standard input into a "mem:" stream.
#pragma once

#include <tav/tavpcxn.h>
#include <tav/tavramn.h>

#include <string>

namespace tavpcx::doc::link {

struct Driver {
  TavPcxNewFn New;
  TavPcxFreeFn Free;
  TavPcxErrorFn LastError;
  TavPcxDocOpenFn DocOpen;
  TavPcxDocCloseFn DocClose;
  TavPcxDocTagsFn DocTags;
  TavPcxDocPageCountFn PageCount;
  TavPcxDocPageDeleteFn PageDelete;
  TavPcxPageOpenFn PageOpen;
  TavPcxPageCloseFn PageClose;
  TavPcxPageTagsFn PageTags;
  TavPcxPageReadFn PageRead;
  TavPcxPageWriteFn PageWrite;
  TavPcxGetNameFn GetName;
  TavPcxGetFormatCountFn FormatCount;
  TavPcxGetFormatNameFn FormatName;
  TavPcxSetIOFnsFn SetIOFns;
  TavPcxGetIOFnsFn GetIOFnsW;
  std::string path;  // the file it was loaded from
};

// The loaded driver; throws Error (TAV_E_MISSING_FUNCTION, document "tavpcxn")
// when it cannot be loaded or set up.
const Driver& TheDriver();

struct RamStreams {
  decltype(&RamStreamPut) Put;
  decltype(&RamStreamGet) Get;
  decltype(&RIOGetIOFuncsW) Table;
};
// Throws Error when the RAM-stream library is missing.
const RamStreams& TheRamStreams();

}  // namespace tavpcx::doc::link
