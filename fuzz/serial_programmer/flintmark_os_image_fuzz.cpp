// Opens fuzz bytes as an OS image file: trailer and record checks, the
// name through its export directory, the hardware record, the thunk
// setting and the write (scrambled or not) to a recording link. Nothing
// may be read outside the image. The first byte chooses the thunk blocks.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "serial_programmer/images/OsImage.h"
#include "serial_programmer/registry/ApiRegistry.h"
#include "serial_programmer/registry/ExportRegistry.h"
#include "serial_programmer/support/RecordingBootLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The section-overlap text is expected output; keep the log quiet.
  static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  const uint32_t thunks = data[0] % 8;
  auto bytes = std::make_shared<flintmark::FileBytes>(data + 1, data + size);
  flintmark::OsImage os;
  if (!os.Open(bytes)) return 0;
  (void)os.HardwareName();
  (void)os.SetThunkBlocks(thunks);
  flintmark::ExportRegistry exports;
  flintmark::ApiRegistry apis;
  os.AddExports(exports);
  os.AddImports(apis);
  (void)apis.ApiCheck();
  if (os.Place({os.Base(), 0xFFFFFFFF, 0, 0})) {
    flintmark_test::RecordingBootLink link;
    (void)os.Write(link, nullptr);
  }
  return 0;
}
