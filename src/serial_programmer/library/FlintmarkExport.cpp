// The deliverable's one export. Everything else of the library is linked
// in statically and stays hidden.

#include "flintmark/FlintmarkAbi.h"
#include "serial_programmer/entry/FlintmarkLibrary.h"

extern "C" __attribute__((visibility("default"))) FlintmarkBool Start(const FlintmarkHostCallbacks* callbacks,
                                                                      FlintmarkApi* api) {
  try {
    return flintmark::StartLibrary(callbacks, api);
  } catch (...) {
    return 0;
  }
}
